// Benchmark of the patch simplification. Per mesh the layout tests' set-up (features sharper than 60 degrees,
// cross field, relaxed parametrization) runs once; then for 1x, 4x and 16x (the parametrized mesh subdivided
// 1-to-4 zero, one or two times, corner UVs and FEATURE marks carried) a child process traces the motorcycle
// graph, makes the patch mesh, sets per-edge integer lengths with even perimeters at one unit for all three
// sizes (half the median real edge length at 1x) and runs simplify, then the checks of the real-mesh test
// (every patch a rectangle, the layout sound, the integer-grid map after the patch parametrization). Prints
// the patches to split, the patches after, simplify's wall time, its time and added peak memory per 1,000
// input triangles, and per mesh the ratio of the time per triangle at 16x to that at 1x.
// The orientation checks of the layout operations look at the triangles each one traces through, splits or
// re-parametrizes, so the time per triangle should stay roughly flat from 1x to 16x.
// Usage: bench_layout_simplify [mesh ...]   (default: eight)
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

struct Result
{
    double unit = 0.0, seconds = 0.0, added_mib = 0.0;
    int triangles_in = 0, to_split = 0, patches_before = 0, patches_after = 0, new_singular = 0;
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
    r.unit = _unit > 0.0 ? _unit : test::chain_unit(t);
    double base = 0.0;
    const test::SimplifyRun run = test::run_patch_simplification(
        mesh, t, chi, r.unit, true,
        [&] {
            Platform::reset_peak_resident();
            base = Platform::peak_resident_mib();
        },
        [&] { return std::max(0.0, Platform::peak_resident_mib() - base); });
    r.seconds = run.seconds;
    r.added_mib = run.added_mib;
    r.triangles_in = run.triangles_in;
    r.to_split = run.one_pair + run.two_equal + run.two_unequal;
    r.patches_before = run.before[2];
    r.patches_after = run.after[2];
    for (const auto& [valence, count] : run.new_valences)
        r.new_singular += count;
    std::snprintf(r.checks, sizeof r.checks, "%s", run.failure.empty() ? "ok" : ("FAILED:" + run.failure).c_str());
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    double per_1k[3] = {0.0, 0.0, 0.0};
    return layout_bench::run_sizes<Result>(
        argc, argv, "eight", run_level,
        [&](const std::string& name, int levels, const Result& r, long peak) {
            per_1k[levels] = r.triangles_in > 0 ? 1e6 * r.seconds / r.triangles_in : 0.0;
            const double kib_1k = r.triangles_in > 0 ? 1024.0 * 1000.0 * r.added_mib / r.triangles_in : 0.0;
            std::printf("%-10s %4s unit %.4g: %d of %d patches to split -> %d patches, %d new singular nodes; simplify "
                        "%9d tri %8.3f s %9.4f ms/1k tri %9.1f KiB/1k tri; peak %.1f MB  %s\n",
                        name.c_str(), layout_bench::size_name(levels), r.unit, r.to_split, r.patches_before,
                        r.patches_after, r.new_singular, r.triangles_in, r.seconds, per_1k[levels], kib_1k,
                        peak / 1024.0, r.checks);
            return int(std::strcmp(r.checks, "ok") != 0);
        },
        [&](const std::string& name) {
            if (per_1k[0] > 0.0 && per_1k[2] > 0.0)
                std::printf("%-10s simplify time per 1,000 triangles 16x / 1x: %.2f\n", name.c_str(), per_1k[2] / per_1k[0]);
            per_1k[0] = per_1k[1] = per_1k[2] = 0.0;
        });
}
