// Import benchmark: a real mesh of the test data is subdivided 1-to-4 until it has at least the wanted
// number of triangles and written as an OFF file; then, each in a child process of its own so that peak
// memory is its own, the engine's file import (with vertex welding) and OpenMesh's OFF reader read that
// file. Prints wall time, peak resident memory and the mesh sizes.
//
// usage: bench_import [mesh name, default bunny00] [minimum triangles, default 1000000] [repeats, default 3]
#include "test_data.hh"

#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"

#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using Mesh = OpenMesh::TriMesh_ArrayKernelT<OpenMesh::DefaultTraitsDouble>;

struct Soup
{
    std::vector<double> coords;
    std::vector<unsigned> triangles;
};

Soup read(const std::filesystem::path& _path)
{
    Mesh mesh;
    if (!OpenMesh::IO::read_mesh(mesh, _path.string())) {
        std::fprintf(stderr, "cannot read %s\n", _path.c_str());
        std::exit(1);
    }
    Soup soup;
    for (auto vh : mesh.vertices())
        for (int j = 0; j < 3; ++j)
            soup.coords.push_back(mesh.point(vh)[j]);
    for (auto fh : mesh.faces())
        for (auto vh : mesh.fv_range(fh))
            soup.triangles.push_back(static_cast<unsigned>(vh.idx()));
    return soup;
}

// 1-to-4 split with one shared midpoint per edge.
Soup subdivide(const Soup& _soup)
{
    Soup out {_soup.coords, {}};
    std::map<std::pair<unsigned, unsigned>, unsigned> midpoints;
    const auto midpoint = [&](unsigned a, unsigned b) {
        const auto key = std::minmax(a, b);
        auto [it, inserted] = midpoints.try_emplace(key, 0u);
        if (inserted) {
            it->second = static_cast<unsigned>(out.coords.size() / 3);
            for (int j = 0; j < 3; ++j)
                out.coords.push_back(0.5 * (_soup.coords[3 * a + j] + _soup.coords[3 * b + j]));
        }
        return it->second;
    };
    for (std::size_t k = 0; k < _soup.triangles.size(); k += 3) {
        const unsigned a = _soup.triangles[k], b = _soup.triangles[k + 1], c = _soup.triangles[k + 2];
        const unsigned ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
        out.triangles.insert(out.triangles.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
    }
    return out;
}

void write_off(const Soup& _soup, const std::filesystem::path& _path)
{
    std::FILE* file = std::fopen(_path.c_str(), "w");
    std::fprintf(file, "OFF\n%zu %zu 0\n", _soup.coords.size() / 3, _soup.triangles.size() / 3);
    for (std::size_t i = 0; i < _soup.coords.size(); i += 3)
        std::fprintf(file, "%.17g %.17g %.17g\n", _soup.coords[i], _soup.coords[i + 1], _soup.coords[i + 2]);
    for (std::size_t k = 0; k < _soup.triangles.size(); k += 3)
        std::fprintf(file, "3 %u %u %u\n", _soup.triangles[k], _soup.triangles[k + 1], _soup.triangles[k + 2]);
    std::fclose(file);
}

// Runs `_job` in a child process; returns its wall time in seconds and peak resident memory in MiB.
template <typename JobT> std::pair<double, double> measure(JobT&& _job)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0)
        std::_Exit(_job() ? 0 : 1);
    int status = 0;
    rusage usage {};
    wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "job failed\n");
        std::exit(1);
    }
    return {seconds, usage.ru_maxrss / 1024.0};
}

} // namespace

int main(int argc, char** argv)
{
    const std::string name = argc > 1 ? argv[1] : "bunny00";
    const std::size_t wanted = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;

    Soup soup = read(testdata::mesh_path(name));
    while (soup.triangles.size() / 3 < wanted)
        soup = subdivide(soup);
    const auto path = std::filesystem::temp_directory_path() / ("bench_import_" + std::to_string(getpid()) + ".off");
    write_off(soup, path);
    std::printf("mesh %s subdivided: %zu vertices, %zu triangles, file %.1f MiB\n", name.c_str(),
                soup.coords.size() / 3, soup.triangles.size() / 3,
                std::filesystem::file_size(path) / (1024.0 * 1024.0));
    soup = Soup();

    for (int r = 0; r < repeats; ++r) {
        const auto [mesh_seconds, mesh_mib] = measure([&] {
            Mesh mesh;
            return OpenMesh::IO::read_mesh(mesh, path.string()) && mesh.n_faces() > 0;
        });
        const auto [import_seconds, import_mib] = measure([&] {
            Verrix::Import::TriangleMesh import;
            const bool ok = import.setup(path.c_str()).ok();
            Verrix::WorkMeshPtr work(import.release());
            return ok && !work.null();
        });
        std::printf("run %d: OpenMesh OFF reader %.3f s, %.0f MiB peak | Verrix import with welding %.3f s, "
                    "%.0f MiB peak | ratio %.2f\n",
                    r + 1, mesh_seconds, mesh_mib, import_seconds, import_mib, import_seconds / mesh_seconds);
    }
    std::filesystem::remove(path);
    return 0;
}
