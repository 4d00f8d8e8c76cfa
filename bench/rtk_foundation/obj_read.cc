// Reading a 1M-face OBJ file: RTK::MeshTopology::read_obj (parallel parse, fans built) and the bare
// ObjReader, against OpenMesh's OBJ reader into a polygon mesh. Best of three runs each.
#include "Foundation/Mesh/mesh_topology.hh"
#include "Foundation/Mesh/obj_reader.hh"
#include "foundation_test_helpers.hh"
#include "test_data.hh"

#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace {

// Takes the minimum and not the mean, since other load on the machine can only lengthen a run.
// Whatever the work constructs and destroys inside its own body is part of the time.
double best_of(int runs, const std::function<void()>& work)
{
    // Larger than any real run, so the first one replaces it; with runs at 0 this value itself
    // would be returned.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::atoi(argv[1]) : tbb::info::default_concurrency();
    tbb::global_control control(tbb::global_control::max_allowed_parallelism, threads);
    const std::string path = (std::filesystem::temp_directory_path() / "rtk_bench_1m_faces.obj").string();
    {
        // Both meshes live only in this block, so they are released before the timed reads begin.
        const RTK::MeshTopology base = rtk_test::load_off(testdata::mesh_path("fandisk").string());
        const RTK::MeshTopology big = base.subdivide(9);
        // A failed write ends the program here, before anything is timed against a missing or
        // partial input.
        if (!big.write_obj(path.c_str(), false, 6)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("input: fandisk subdivided 9x9, %d vertices, %d faces, %.1f MB\n", big.num_vertices(), big.num_faces(),
                    std::filesystem::file_size(path) / 1e6);
    }
    // Each run overwrites the count, so the last one is printed; the three readers' counts can
    // then be compared to see that they read the same faces.
    int rtk_faces = 0;
    const double t_rtk = best_of(3, [&] {
        // A new mesh per run makes each read start from empty; its destruction at the end of the
        // lambda falls inside the measured time, as it does for the other two readers.
        RTK::MeshTopology mesh;
        // A read that gave up early would look like a very fast one, so a failure stops the
        // program instead of counting.
        if (!mesh.read_obj(path.c_str()))
            std::abort();
        rtk_faces = mesh.num_faces();
    });
    int parsed = 0;
    const double t_parse = best_of(3, [&] {
        RTK::ObjReader reader;
        if (!reader.read(path.c_str()))
            std::abort();
        parsed = reader.num_faces();
    });
    size_t om_faces = 0;
    const double t_om = best_of(3, [&] {
        OpenMesh::PolyMesh_ArrayKernelT<> mesh;
        if (!OpenMesh::IO::read_mesh(mesh, path))
            std::abort();
        om_faces = mesh.n_faces();
    });
    // The file has to stay until the last of the three readers is done with it.
    std::filesystem::remove(path);
    std::printf("threads: %d\n", threads);
    std::printf("RTK MeshTopology::read_obj (with fans): %.3f s (%d faces)\n", t_rtk, rtk_faces);
    std::printf("RTK ObjReader parse only:               %.3f s (%d faces)\n", t_parse, parsed);
    std::printf("OpenMesh read_mesh (PolyMesh):          %.3f s (%zu faces)\n", t_om, om_faces);
    // The goal grows with the thread count: 8 threads ask for 3.20x, which 4.0 s for OpenMesh
    // against 1.0 s for read_obj would meet at 4.00x. It is only printed; the exit status stays 0.
    std::printf("speed-up read_obj over OpenMesh: %.2fx (goal: %.2fx = 0.4 x %d threads)\n", t_om / t_rtk, 0.4 * threads, threads);
    return 0;
}
