// Benchmark of the simple quad extractor on hand-made planar maps: an n x n grid mesh whose charts hold
// `s` x `s` grid cells per mesh cell (so most grid points lie inside triangles and on edges, and every
// step crosses triangles). Prints per size the triangles, quads, errors, seconds, quads per second and
// the peak memory the run adds (MiB).
// Usage: bench_quad_extraction [n:s ...]   (default: 50:2 100:4 200:4 200:8)
#include "Verrix/IGM/QuadMeshExtractor.hh"
#include "Platform/Process.hh"

#include "HandMap.hh"
#include "Shapes.hh"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

int main(int _argc, char** _argv)
{
    std::vector<std::string> sizes(_argv + 1, _argv + _argc);
    if (sizes.empty())
        sizes = {"50:2", "100:4", "200:4", "200:8"};
    std::printf("%8s %4s %10s %10s %7s %9s %12s %9s\n", "mesh_n", "s", "triangles", "quads", "errors", "seconds",
                "quads/s", "peak_MiB");
    for (const std::string& size : sizes) {
        const int n = std::stoi(size.substr(0, size.find(':')));
        const double s = std::stod(size.substr(size.find(':') + 1));
        const IGM::TriMesh mesh = IGM::test::make_grid(n, n);
        const IGM::test::HandMap map(mesh, IGM::test::corners_of(mesh, [&](IGM::VH _v, IGM::FH) {
                                         const IGM::Vec3 p = mesh.point(_v);
                                         return IGM::Vec2(s * p[0], s * p[1]);
                                     }));
        Platform::reset_peak_resident();
        const double before = Platform::peak_resident_mib();
        const auto t0 = std::chrono::steady_clock::now();
        const auto extractor = IGM::create_quad_extractor(map);
        IGM::PolyMesh quads;
        extractor->extract(quads, -1);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%8d %4g %10zu %10zu %7zu %9.3f %12.0f %9.1f\n", n, s, std::size_t(mesh.n_faces()),
                    std::size_t(quads.n_faces()), extractor->errors().size(), seconds, double(quads.n_faces()) / seconds,
                    Platform::peak_resident_mib() - before);
    }
    return 0;
}
