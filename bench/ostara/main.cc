// ostara-bench: runs rtk-remesh (Ostara, pure quads) on bunny00 and on armadillo subdivided twice (1-to-4
// midpoint subdivision each time), at 5k and 20k faces, with one thread and with all cores, and prints
// time and peak memory per run. Each run is a separate process, so its peak memory is its own.
//
//   ostara-bench [--repeat R] [--work-dir DIR]
//
// Goals: bunny00 to 5k quads in under 1.5 s on 8 cores; a speed-up from one thread to all cores of at
// least half the core count on the large mesh; peak memory under 1 KB per input triangle.
#include "mesh_io.hh"
#include "mesh_refine.hh"
#include "run_program.hh"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool write_triangles(const std::string& path, const remesh::TriangleMesh& mesh)
{
    remesh::QuadMesh as_obj;
    as_obj.vertices.reserve(mesh.vertices.size());
    for (const auto& v : mesh.vertices)
        as_obj.vertices.push_back({float(v[0]), float(v[1]), float(v[2])});
    for (const auto& t : mesh.triangles)
        as_obj.faces.push_back({t[0], t[1], t[2], t[2]});
    std::string error;
    return remesh::write_obj(path, as_obj, error);
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 1;
    fs::path work = fs::temp_directory_path() / ("ostara-bench-" + std::to_string(getpid()));
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--repeat")
            repeat = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--work-dir")
            work = argv[i + 1];
    }
    fs::create_directories(work);
    const fs::path dir = OSTARA_BENCH_MESH_DIR;

    std::string error;
    remesh::TriangleMesh armadillo;
    if (!remesh::read_triangle_mesh((dir / "armadillo.off").string(), armadillo, error)) {
        std::fprintf(stderr, "ostara-bench: %s\n", error.c_str());
        return 1;
    }
    const remesh::TriangleMesh armadillo16 = remesh::subdivide_at_midpoints(remesh::subdivide_at_midpoints(armadillo));
    const fs::path large = work / "armadillo-x16.obj";
    if (!write_triangles(large.string(), armadillo16)) {
        std::fprintf(stderr, "ostara-bench: cannot write %s\n", large.c_str());
        return 1;
    }

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::vector<std::pair<std::string, fs::path>> meshes = {{"bunny00", dir / "bunny00.off"},
                                                                   {"armadillo-x16", large}};
    std::printf("%-14s %8s %7s %8s %8s %8s %10s %10s\n", "mesh", "tris", "target", "threads", "faces", "seconds",
                "peak MB", "KB/tri");
    std::map<std::pair<std::string, int>, std::pair<double, double>> seconds_by_threads; // (1 thread, all)
    for (const auto& [name, path] : meshes)
        for (int target : {5000, 20000})
            for (unsigned threads : {1u, cores}) {
                double best = 1e300, peak = 0.0, tris = 0.0, faces = 0.0;
                for (int r = 0; r < repeat; ++r) {
                    const remesh::ProgramResult run = remesh::run_program(
                        RTK_REMESH_PROGRAM,
                        {"--faces", std::to_string(target), "--pure-quad", "--threads", std::to_string(threads),
                         path.string(), (work / "out.obj").string()},
                        (work / "run").string());
                    if (run.exit_code != 0) {
                        std::fprintf(stderr, "ostara-bench: %s failed: %s", name.c_str(), run.err.c_str());
                        return 1;
                    }
                    best = std::min(best, remesh::json_number(run.out, "seconds"));
                    peak = std::max(peak, remesh::json_number(run.out, "peak_memory_mb"));
                    tris = remesh::json_number(run.out, "input_faces");
                    faces = remesh::json_number(run.out, "output_faces");
                }
                std::printf("%-14s %8.0f %7d %8u %8.0f %8.3f %10.1f %10.3f\n", name.c_str(), tris, target, threads,
                            faces, best, peak, peak * 1024.0 / tris);
                std::fflush(stdout);
                auto& slot = seconds_by_threads[{name, target}];
                (threads == 1 ? slot.first : slot.second) = best;
            }
    std::printf("\nspeed-up from 1 to %u threads:", cores);
    for (const auto& [key, s] : seconds_by_threads)
        std::printf(" %s@%d %.2fx;", key.first.c_str(), key.second, s.first / s.second);
    std::printf("\n");
    fs::remove_all(work);
    return 0;
}
