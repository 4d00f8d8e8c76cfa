// Benchmark of the patch mesh. Per mesh the layout tests' set-up (features sharper than 60 degrees, cross
// field, relaxed parametrization) runs once; then for 1x, 4x and 16x (the parametrized mesh subdivided 1-to-4
// zero, one or two times, corner UVs and FEATURE marks carried) a child process traces the motorcycle graph
// on that mesh and makes and initializes the patch mesh, so the peak memory is the run's own. Prints the
// input and output triangles, overlay vertices, split passes, the stage's wall time, the time per 1,000 input
// triangles, the child's peak resident memory and what the stage added to it, and the checks; per mesh the
// ratio of the time per 1,000 triangles at 16x to that at 1x (goal: at most 1.5). Where the motorcycle graph
// fails on a size, one line says so and names its error instead of the patch mesh's row; the size counts as
// failed and its ratios are not computed.
// After the patch mesh the same child runs the layout chain (quantize_for_tests lengths at half the median
// real edge length, the simplification object, shorten_edge_paths, build_patch_property, the patch
// parametrization) and prints for shorten_edge_paths and parametrize their input triangles, wall time, time
// and added peak memory per 1,000 input triangles and the chain's checks; per mesh the ratio of the time per
// triangle at 16x to 1x of each (goal: at most 3).
// Usage: bench_layout [mesh ...]   (default: fandisk knot1 bunny00)
#include "Verrix/Base/Error.hh"
#include "Verrix/IGM/Layout/MotorcycleGraphGenerator.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Platform/Process.hh"

#include "LayoutChain.hh"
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

// One chain step's figures.
struct StepFigures
{
    int triangles_in = 0, triangles_out = 0;
    double seconds = 0.0, added_mib = 0.0;
};

struct Result
{
    int mesh_triangles = 0;   // the (subdivided) mesh handed to the graph
    char graph_error[200] = {}; // empty when the graph succeeded
    int triangles_before = 0, triangles_after = 0, overlay_vertices = 0, split_passes = 0;
    double seconds = 0.0, added_mib = 0.0;
    char checks[200] = {};
    StepFigures shorten, parametrize;
    int shorten_passes = 0, patches = 0;
    double quads = 0.0, path_drop = 0.0;
    char chain[300] = {};
};

// The chain after the patch mesh, with the peak memory each step adds.
void run_chain(TriMesh& _mesh, MappedTMesh& _t, int _chi, Result& _r)
{
    test::ChainOptions options;
    double base = 0.0;
    options.before_step = [&] {
        Platform::reset_peak_resident();
        base = Platform::peak_resident_mib();
    };
    options.after_step = [&](const std::string&) { return std::max(0.0, Platform::peak_resident_mib() - base); };
    const test::ChainRun run = test::run_layout_chain(_mesh, _t, _chi, options);
    for (const test::ChainStep& s : run.steps) {
        StepFigures* f = s.name == "shorten_edge_paths" ? &_r.shorten : s.name == "parametrize" ? &_r.parametrize : nullptr;
        if (f)
            *f = {s.triangles_in, s.triangles, s.seconds, s.added_mib};
        _r.patches = s.patches;
        _r.quads = s.integer_area;
    }
    _r.shorten_passes = run.shorten_passes;
    _r.path_drop = run.path_length_before - run.path_length_after;
    std::snprintf(_r.chain, sizeof _r.chain, "%s", run.failure.empty() ? "ok" : ("FAILED: " + run.failure).c_str());
}

Result run_level(const TriMesh& _parametrized, int _levels)
{
    Result r;
    TriMesh mesh = _parametrized;
    for (int k = 0; k < _levels; ++k)
        mesh = test::subdivide_with_uv(mesh);
    r.mesh_triangles = int(mesh.n_faces());
    const int chi = test::euler_characteristic(mesh);
    UVAccessor uv(mesh, "IGM:uv");
    MotorcycleGraphGenerator g(uv);
    g.extension_mode = 0;
    g.extension_angle = 45.0 * M_PI / 180.0;
    std::vector<int> new_sources;
    try {
        g.generate_motorcycle_graph({}, 0.0, new_sources);
        g.compute_halfedge_directions();
    } catch (const Base::Error& e) {
        std::snprintf(r.graph_error, sizeof r.graph_error, "IGM::Error %d", e.code);
        return r;
    }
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
    const std::string checks = errors.empty() ? "ok" : "FAILED:" + errors;
    if (errors.empty())
        run_chain(mesh, t, chi, r);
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
        double per_k[3] = {0.0, 0.0, 0.0}, shorten_k[3] = {0.0, 0.0, 0.0}, param_k[3] = {0.0, 0.0, 0.0};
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
            if (r.graph_error[0]) {
                std::printf("%-10s %4s %9d   not run: the motorcycle graph failed on this mesh: %s\n", name.c_str(), size,
                            r.mesh_triangles, r.graph_error);
                ++failures;
                continue;
            }
            // A failed stage's time is not the stage's cost: it gives the ratio no figure.
            const double row_k = r.triangles_before > 0 ? 1e6 * r.seconds / r.triangles_before : 0.0;
            per_k[levels] = std::strcmp(r.checks, "ok") == 0 ? row_k : 0.0;
            std::printf("%-10s %4s %9d %9d %9d %6d %9.3f %9.3f %9.1f %9.1f  %s\n", name.c_str(), size, r.triangles_before,
                        r.triangles_after, r.overlay_vertices, r.split_passes, r.seconds, row_k, peak / 1024.0,
                        r.added_mib, r.checks);
            failures += std::strcmp(r.checks, "ok") != 0;
            const auto per_1k = [](const StepFigures& _f) { return _f.triangles_in > 0 ? 1e6 * _f.seconds / _f.triangles_in : 0.0; };
            const auto kib_1k = [](const StepFigures& _f) { return _f.triangles_in > 0 ? 1024.0 * 1000.0 * _f.added_mib / _f.triangles_in : 0.0; };
            if (std::strcmp(r.chain, "ok") != 0 && std::strncmp(r.chain, "FAILED", 6) != 0) {
                std::printf("%-10s %4s   chain: not run\n", name.c_str(), size);
                continue;
            }
            shorten_k[levels] = per_1k(r.shorten);
            param_k[levels] = per_1k(r.parametrize);
            std::printf("%-10s %4s   chain: %d patches, %.0f quads; shorten_edge_paths %d tri, %d passes, 3D path drop %.4g, "
                        "%.3f s, %.3f ms/1k tri, %.1f KiB/1k tri; parametrize %d -> %d tri, %.3f s, %.3f ms/1k tri, "
                        "%.1f KiB/1k tri  %s\n",
                        name.c_str(), size, r.patches, r.quads, r.shorten.triangles_in, r.shorten_passes, r.path_drop,
                        r.shorten.seconds, shorten_k[levels], kib_1k(r.shorten), r.parametrize.triangles_in,
                        r.parametrize.triangles_out, r.parametrize.seconds, param_k[levels], kib_1k(r.parametrize), r.chain);
            failures += std::strcmp(r.chain, "ok") != 0;
        }
        if (per_k[0] > 0.0 && per_k[2] > 0.0)
            std::printf("%-10s time per 1,000 triangles 16x / 1x: %.2f (goal: at most 1.5)\n", name.c_str(), per_k[2] / per_k[0]);
        else
            std::printf("%-10s time per 1,000 triangles 16x / 1x: not measured (no passing patch mesh row at %s)\n", name.c_str(),
                        per_k[0] > 0.0 ? "16x" : per_k[2] > 0.0 ? "1x" : "1x and 16x");
        if (shorten_k[0] > 0.0 && shorten_k[2] > 0.0 && param_k[0] > 0.0 && param_k[2] > 0.0)
            std::printf("%-10s time per 1,000 triangles 16x / 1x: shorten_edge_paths %.2f, parametrize %.2f (goal: at most 3)\n",
                        name.c_str(), shorten_k[2] / shorten_k[0], param_k[2] / param_k[0]);
    }
    return failures == 0 ? 0 : 1;
}
