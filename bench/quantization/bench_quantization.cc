// Benchmark of the quantization of T-mesh edge lengths (type 0). Per mesh the layout tests' set-up
// (features sharper than 60 degrees, cross field, relaxed parametrization) runs once; then per request (no
// target, 1000 quads within 100, 5000 quads within 500) a child process traces the motorcycle graph and
// quantizes its real lengths, so the peak memory is the run's own. Prints the layout's patches and live
// edges, the quads of the integer layout, the scale, the squared normalized error, the quantization's wall
// time, the child's peak resident memory and what the quantization added to it, and the checks (equal
// opposite sides, no negative length, no keep-positive edge with a real length at 0).
// Usage: bench_quantization [mesh ...]   (default: bunny00)
#include "Verrix/Base/Error.hh"
#include "Verrix/IGM/MotorcycleGraphGenerator.hh"
#include "Verrix/IGM/Quantization.hh"
#include "Verrix/IGM/UVMeshAccessor.hh"
#include "Platform/Process.hh"

#include "LoopLayouts.hh"
#include "ParamFixtures.hh"
#include "child_process.hh"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace IGM;

struct Result
{
    int patches = 0, edges = 0, quads = 0;
    double scale = 1.0, error = 0.0, seconds = 0.0, added_mib = 0.0;
    char checks[160] = {};
};

std::string check(const TMesh& _t)
{
    int bad = 0;
    for (int e = 0; e < _t.n_edges(); ++e)
        bad += !_t.deleted(e) && (_t.integer_length(e) < 0 ||
                                  (_t.adjustable(e) && _t.length(e) > 0.0 && _t.integer_length(e) == 0));
    const int unequal = test::unequal_patches(_t);
    if (unequal + bad == 0)
        return "ok";
    return "FAILED: unequal sides " + std::to_string(unequal) + ", bad lengths " + std::to_string(bad);
}

Result run(const TriMesh& _parametrized, int _target)
{
    Result r;
    TriMesh mesh = _parametrized;
    UVAccessor uv(mesh, "IGM:uv");
    MotorcycleGraphGenerator g(uv);
    std::string checks;
    if (const int code = test::trace_layout(g))
        checks = "graph error " + std::to_string(code);
    if (checks.empty()) {
        MappedTMesh& t = g.tmesh();
        Platform::reset_peak_resident();
        const double base = Platform::peak_resident_mib();
        const auto t0 = std::chrono::steady_clock::now();
        try {
            Quantization q(t, false);
            q.target_face_number = _target;
            q.target_face_number_tolerance = _target / 10;
            q.quantize(0, 1.0, FLT_MAX, nullptr);
            r.scale = q.scale;
            checks = check(t);
        } catch (const Base::Error& e) {
            checks = "quantization error " + std::to_string(e.code);
        }
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.added_mib = std::max(0.0, Platform::peak_resident_mib() - base);
        r.quads = int(t.integer_area());
        for (int e = 0; e < t.n_edges(); ++e)
            if (!t.deleted(e)) {
                ++r.edges;
                const double x = (t.integer_length(e) - t.length(e)) / std::max(t.length(e), 1.0);
                r.error += x * x;
            }
        r.patches = t.n_faces();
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
    std::printf("%-10s %7s %8s %8s %8s %8s %10s %10s %9s %9s  %s\n", "mesh", "target", "patches", "edges", "quads",
                "scale", "sq.error", "time [ms]", "peak[MB]", "added[MB]", "checks");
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
        for (int target : {0, 1000, 5000}) {
            Result r;
            long peak = 0;
            const bool ok = bench_child::run_in_child(
                [&] {
                    r = run(mesh, target);
                    return 0;
                },
                &r, sizeof r, &peak);
            if (!ok) {
                std::printf("%-10s %7d failed\n", name.c_str(), target);
                ++failures;
                continue;
            }
            std::printf("%-10s %7d %8d %8d %8d %8.4f %10.3f %10.2f %9.1f %9.2f  %s\n", name.c_str(), target, r.patches,
                        r.edges, r.quads, r.scale, r.error, 1000.0 * r.seconds, peak / 1024.0, r.added_mib, r.checks);
            failures += std::strcmp(r.checks, "ok") != 0;
        }
    }
    return failures == 0 ? 0 : 1;
}
