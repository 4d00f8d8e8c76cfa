// Benchmark of the layout clean-up after coarse integer lengths. Per mesh the layout tests' set-up (features
// sharper than 60 degrees, cross field, relaxed parametrization) runs once; then for 1x, 4x and 16x (the
// parametrized mesh subdivided 1-to-4 zero, one or two times, corner UVs and FEATURE marks carried) a child
// process traces the motorcycle graph, makes the patch mesh and runs the clean-up: quantize_for_tests with
// zeros allowed at one unit for all three sizes (4 x half the median real edge length at 1x), the
// simplification object, new_collapse_zero_edges, trace_from_dead_ends, trace_from_singular_nodes,
// update_faces and shorten_edge_paths, the patch property and the patch parametrization, with the checks of
// the real-mesh test after every step. Prints for new_collapse_zero_edges, trace_from_dead_ends and
// shorten_edge_paths their input triangles, wall time, time and added peak memory per 1,000 input triangles;
// per mesh the ratio of the clean-up's time per triangle at 16x to that at 1x (goal: at most 2).
// Usage: bench_layout_cleanup [mesh ...]   (default: bunny00)
#include "Verrix/Base/Error.hh"
#include "Verrix/IGM/Layout/MotorcycleGraphGenerator.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Platform/Process.hh"

#include "LayoutCleanup.hh"
#include "PMeshChecks.hh"
#include "ParamFixtures.hh"
#include "child_process.hh"
#include "layout_sizes.hh"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace IGM;

struct StepFigures
{
    int triangles_in = 0;
    double seconds = 0.0, added_mib = 0.0;
};

// The three timed steps: new_collapse_zero_edges, trace_from_dead_ends, shorten_edge_paths.
constexpr const char* TIMED[3] = {"new_collapse_zero_edges", "trace_from_dead_ends", "update_faces + shorten"};

struct Result
{
    double unit = 0.0;
    int zero_edges = 0, patches_before = 0, patches_after = 0;
    StepFigures steps[3];
    char checks[300] = {};
};

Result run_level(const TriMesh& _parametrized, int _levels, double _unit)
{
    Result r;
    TriMesh mesh = _parametrized;
    for (int k = 0; k < _levels; ++k)
        mesh = test::subdivide_with_uv(mesh);
    const int chi = test::euler_characteristic(mesh);
    UVAccessor uv(mesh, "IGM:uv");
    MotorcycleGraphGenerator g(uv);
    const std::string failure = layout_bench::lay_out_patch_mesh(mesh, g, chi);
    if (!failure.empty()) {
        std::snprintf(r.checks, sizeof r.checks, "%s", failure.c_str());
        return r;
    }
    MappedTMesh& t = g.tmesh();
    r.unit = _unit > 0.0 ? _unit : 4.0 * test::chain_unit(t);
    double base = 0.0;
    const test::CleanupRun run = test::run_layout_cleanup(
        mesh, t, chi, r.unit, false,
        [&] {
            Platform::reset_peak_resident();
            base = Platform::peak_resident_mib();
        },
        [&](const std::string&) { return std::max(0.0, Platform::peak_resident_mib() - base); });
    r.zero_edges = run.zero_edges;
    for (const test::ChainStep& s : run.chain.steps) {
        for (int k = 0; k < 3; ++k)
            if (s.name == TIMED[k])
                r.steps[k] = {s.triangles_in, s.seconds, s.added_mib};
        if (s.name == "simplification")
            r.patches_before = s.patches;
        r.patches_after = s.patches;
    }
    std::snprintf(r.checks, sizeof r.checks, "%s", run.chain.failure.empty() ? "ok" : ("FAILED: " + run.chain.failure).c_str());
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    double total_k[3] = {0.0, 0.0, 0.0};
    return layout_bench::run_sizes<Result>(
        argc, argv, "bunny00", run_level,
        [&](const std::string& name, int levels, const Result& r, long peak) {
            const char* size = layout_bench::size_name(levels);
            std::printf("%-10s %4s unit %.4g, %d zero-length edges, patches %d -> %d, peak %.1f MB  %s\n", name.c_str(), size,
                        r.unit, r.zero_edges, r.patches_before, r.patches_after, peak / 1024.0, r.checks);
            double seconds = 0.0;
            for (int k = 0; k < 3; ++k) {
                const StepFigures& f = r.steps[k];
                const double per_1k = f.triangles_in > 0 ? 1e6 * f.seconds / f.triangles_in : 0.0;
                const double kib_1k = f.triangles_in > 0 ? 1024.0 * 1000.0 * f.added_mib / f.triangles_in : 0.0;
                std::printf("%-10s %4s   %-24s %9d tri %9.4f s %9.4f ms/1k tri %9.1f KiB/1k tri\n", name.c_str(), size,
                            TIMED[k], f.triangles_in, f.seconds, per_1k, kib_1k);
                seconds += f.seconds;
            }
            total_k[levels] = r.steps[0].triangles_in > 0 ? 1e6 * seconds / r.steps[0].triangles_in : 0.0;
            return int(std::strcmp(r.checks, "ok") != 0);
        },
        [&](const std::string& name) {
            if (total_k[0] > 0.0 && total_k[2] > 0.0)
                std::printf("%-10s clean-up time per 1,000 triangles 16x / 1x: %.2f (goal: at most 2)\n", name.c_str(),
                            total_k[2] / total_k[0]);
            total_k[0] = total_k[1] = total_k[2] = 0.0;
        });
}
