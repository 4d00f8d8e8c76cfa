// Benchmark of the patch mesh. Per mesh the layout tests' set-up (features sharper than 60 degrees, cross
// field, relaxed parametrization) runs once; then for 1x, 4x and 16x (the parametrized mesh subdivided 1-to-4
// zero, one or two times, corner UVs and FEATURE marks carried) a child process traces the motorcycle graph
// on that mesh and makes and initializes the patch mesh, so the peak memory is the run's own. Prints the
// input and output triangles, overlay vertices, split passes, the stage's wall time, the time per 1,000 input
// triangles, the child's peak resident memory and what the stage added to it, and the checks; per mesh the
// ratio of the time per 1,000 triangles at 16x to that at 1x (goal: at most 1.5).
// Usage: bench_layout [mesh ...]   (default: fandisk knot1 bunny00)
#include "Verrix/Base/Error.hh"
#include "Verrix/IGM/MotorcycleGraphGenerator.hh"
#include "Verrix/IGM/UVMeshAccessor.hh"
#include "Platform/Process.hh"

#include "PMeshChecks.hh"
#include "ParamFixtures.hh"
#include "child_process.hh"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace IGM;

struct Result
{
    int triangles_before = 0, triangles_after = 0, overlay_vertices = 0, split_passes = 0;
    double seconds = 0.0, added_mib = 0.0;
    char checks[200] = {};
};

Result run_level(const TriMesh& _parametrized, int _levels)
{
    Result r;
    TriMesh mesh = _parametrized;
    for (int k = 0; k < _levels; ++k)
        mesh = test::subdivide_with_uv(mesh);
    const int chi = test::euler_characteristic(mesh);
    UVAccessor uv(mesh, "IGM:uv");
    MotorcycleGraphGenerator g(uv);
    g.extension_mode = 0;
    g.extension_angle = 45.0 * M_PI / 180.0;
    std::vector<int> new_sources;
    std::string checks;
    try {
        g.generate_motorcycle_graph({}, 0.0, new_sources);
        g.compute_halfedge_directions();
    } catch (const Base::Error& e) {
        checks = "graph error " + std::to_string(e.code);
    }
    if (checks.empty()) {
        MappedTMesh& t = g.tmesh();
        const test::LayoutSnapshot before = test::snapshot(t);
        Platform::reset_peak_resident();
        const double base = Platform::peak_resident_mib();
        const auto t0 = std::chrono::steady_clock::now();
        const test::PatchMeshRun run = test::run_patch_mesh(mesh, t);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.added_mib = std::max(0.0, Platform::peak_resident_mib() - base);
        r.triangles_before = run.triangles_before;
        r.triangles_after = run.triangles_after;
        r.overlay_vertices = run.overlay_vertices;
        r.split_passes = run.split_passes;
        const std::string errors = test::patch_mesh_errors(mesh, t, before, run, chi);
        checks = errors.empty() ? "ok" : "FAILED:" + errors;
    }
    std::snprintf(r.checks, sizeof r.checks, "%s", checks.c_str());
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i)
        names.emplace_back(argv[i]);
    if (names.empty())
        names = {"fandisk", "knot1", "bunny00"};
    std::printf("%-10s %4s %9s %9s %9s %6s %9s %9s %9s %9s  %s\n", "mesh", "size", "tri in", "tri out", "overlay", "passes",
                "time [s]", "ms/1k tri", "peak[MB]", "added[MB]", "checks");
    int failures = 0;
    for (const std::string& name : names) {
        TriMesh mesh = test::load_mesh(name);
        std::unique_ptr<Parametrization> param; // holds "IGM:uv"
        try {
            param = test::relaxed_parametrization(mesh);
        } catch (const Base::Error& e) {
            std::printf("%-10s parametrization failed: error %d\n", name.c_str(), e.code);
            ++failures;
            continue;
        }
        double per_k[3] = {0.0, 0.0, 0.0};
        for (int levels = 0; levels <= 2; ++levels) {
            Result r;
            long peak = 0;
            const bool ok = bench_child::run_in_child(
                [&] {
                    r = run_level(mesh, levels);
                    return 0;
                },
                &r, sizeof r, &peak);
            const char* size = levels == 0 ? "1x" : levels == 1 ? "4x" : "16x";
            if (!ok) {
                std::printf("%-10s %4s failed\n", name.c_str(), size);
                ++failures;
                continue;
            }
            per_k[levels] = r.triangles_before > 0 ? 1e6 * r.seconds / r.triangles_before : 0.0;
            std::printf("%-10s %4s %9d %9d %9d %6d %9.3f %9.3f %9.1f %9.1f  %s\n", name.c_str(), size, r.triangles_before,
                        r.triangles_after, r.overlay_vertices, r.split_passes, r.seconds, per_k[levels], peak / 1024.0,
                        r.added_mib, r.checks);
            failures += std::strcmp(r.checks, "ok") != 0;
        }
        if (per_k[0] > 0.0 && per_k[2] > 0.0)
            std::printf("%-10s time per 1,000 triangles 16x / 1x: %.2f (goal: at most 1.5)\n", name.c_str(), per_k[2] / per_k[0]);
    }
    return failures == 0 ? 0 : 1;
}
