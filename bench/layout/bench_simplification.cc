// Benchmark of the layout simplification passes. Per mesh the layout tests' set-up (features sharper than 60
// degrees, cross field, relaxed parametrization) runs once; then for 1x, 4x and 16x (the parametrized mesh
// subdivided 1-to-4 zero, one or two times) a child process traces the motorcycle graph, makes the patch
// mesh, sets integer lengths with quantize_for_tests (unit 0.3 x the mean real edge length, at least 1) and
// times shorten_edge_paths (after update_faces) and then extend_t_junctions on the same object. Prints the
// triangles the passes work on, the shortening passes and the drop of the total path length, both wall
// times, the time per 1,000 triangles, the child's peak resident memory and what the passes added to it;
// per mesh the ratio of the shortening's time per 1,000 triangles at 16x to that at 1x (goal: at most 3).
// Usage: bench_simplification [mesh ...]   (default: bunny00)
#include "Verrix/Base/Error.hh"
#include "Verrix/IGM/MotorcycleGraphGenerator.hh"
#include "Verrix/IGM/Splitter.hh"
#include "Verrix/IGM/TMeshSimplification.hh"
#include "Verrix/IGM/UVMeshAccessor.hh"
#include "Platform/Process.hh"

#include "PMeshChecks.hh"
#include "ParamFixtures.hh"
#include "QuantizeForTests.hh"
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
    int triangles = 0, passes = 0, added_edges = 0;
    double drop_percent = 0.0, shorten_seconds = 0.0, extend_seconds = 0.0, added_mib = 0.0;
    char checks[200] = {};
};

double total_path_length(const TriMesh& _mesh, const MappedTMesh& _t)
{
    double l = 0.0;
    for (int e = 0; e < _t.n_edges(); ++e)
        if (!_t.deleted(e))
            for (int h : _t.path(2 * e))
                l += _mesh.calc_edge_length(HH(h));
    return l;
}

Result run_level(const TriMesh& _parametrized, int _levels)
{
    Result r;
    TriMesh mesh = _parametrized;
    for (int k = 0; k < _levels; ++k)
        mesh = test::subdivide_with_uv(mesh);
    UVAccessor uv(mesh, "IGM:uv");
    MotorcycleGraphGenerator g(uv);
    g.extension_mode = 0;
    g.extension_angle = 45.0 * M_PI / 180.0;
    std::vector<int> new_sources;
    std::string checks;
    try {
        g.generate_motorcycle_graph({}, 0.0, new_sources);
        g.compute_halfedge_directions();
        MappedTMesh& t = g.tmesh();
        const test::PatchMeshRun run = test::run_patch_mesh(mesh, t);
        if (!run.error.empty())
            throw std::runtime_error("patch mesh " + run.error);
        double mean = 0.0;
        int edges = 0;
        for (int e = 0; e < t.n_edges(); ++e)
            if (!t.deleted(e)) {
                mean += t.length(e);
                ++edges;
            }
        test::quantize_for_tests(t, 0.3 * mean / edges, 1);
        r.triangles = int(mesh.n_faces());

        BasicSplitter basic(mesh);
        TMeshSimplification::SimplificationSplitter caller(basic, uv);
        TMeshSimplification s(mesh, t, caller, true, true);
        const double before = total_path_length(mesh, t);
        Platform::reset_peak_resident();
        const double base = Platform::peak_resident_mib();
        auto t0 = std::chrono::steady_clock::now();
        t.update_faces();
        r.passes = s.shorten_edge_paths();
        r.shorten_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.drop_percent = 100.0 * (before - total_path_length(mesh, t)) / before;
        const int edges_before = t.n_edges();
        t0 = std::chrono::steady_clock::now();
        s.extend_t_junctions();
        r.extend_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.added_edges = t.n_edges() - edges_before;
        r.added_mib = std::max(0.0, Platform::peak_resident_mib() - base);
        const bool valid = t.check_links() && t.check_out_halfedges() && t.check_faces(false) && t.check_paths(mesh, false);
        checks = valid ? "ok" : "FAILED: structural checks";
    } catch (const Base::Error& e) {
        checks = "error " + std::to_string(e.code);
    } catch (const std::exception& e) {
        checks = e.what();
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
        names = {"bunny00"};
    std::printf("%-10s %4s %9s %6s %7s %10s %9s %10s %8s %9s %9s  %s\n", "mesh", "size", "triangles", "passes", "drop[%]",
                "shorten[s]", "ms/1k tri", "extend[s]", "+edges", "peak[MB]", "added[MB]", "checks");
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
            per_k[levels] = r.triangles > 0 ? 1e6 * r.shorten_seconds / r.triangles : 0.0;
            std::printf("%-10s %4s %9d %6d %7.2f %10.3f %9.3f %10.3f %8d %9.1f %9.1f  %s\n", name.c_str(), size, r.triangles,
                        r.passes, r.drop_percent, r.shorten_seconds, per_k[levels], r.extend_seconds, r.added_edges,
                        peak / 1024.0, r.added_mib, r.checks);
            failures += std::strcmp(r.checks, "ok") != 0;
        }
        if (per_k[0] > 0.0 && per_k[2] > 0.0)
            std::printf("%-10s shortening time per 1,000 triangles 16x / 1x: %.2f (goal: at most 3)\n", name.c_str(),
                        per_k[2] / per_k[0]);
    }
    return failures == 0 ? 0 : 1;
}
