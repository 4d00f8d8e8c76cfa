// Benchmark of the quantization of T-mesh edge lengths (type 0). Per mesh the layout tests' set-up
// (features sharper than 60 degrees, cross field, relaxed parametrization) runs once; then per request (no
// target, 1000 quads within 100, 5000 quads within 500) a child process traces the motorcycle graph and
// quantizes its real lengths, so the peak memory is the run's own. Prints the layout's patches and live
// edges, the quads of the integer layout, the scale, the squared normalized error, the quantization's wall
// time, the child's peak resident memory and what the quantization added to it, and the checks (equal
// opposite sides, no negative length, no keep-positive edge with a real length at 0).
// With --types: per mesh the same set-up, then one child per quantization type (0 without target as the
// baseline, 1, 3, 4 and 5 to 10), the graph traced in that type's extension mode (for type 1 the patch mesh
// then writes the layout's mesh paths, as in the rounding, before the clock starts): the quantization's wall
// and processor time (up to the error for the types that end in one; with --repeat N the least of N runs
// on fresh layouts), the live edges, the quads, a checksum of the integer lengths, what it added to the
// peak memory and its outcome.
// Usage: bench_quantization [--types [--repeat N]] [mesh ...]   (default: bunny00; with --types bunny00 and
// fandisk)
#include "Verrix/Base/Error.hh"
#include "Verrix/IGM/Layout/MotorcycleGraphGenerator.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Rounding/Quantization.hh"
#include "Verrix/IGM/Core/Splitter.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Platform/Process.hh"

#include "LoopLayouts.hh"
#include "PMeshChecks.hh"
#include "ParamFixtures.hh"
#include "child_process.hh"

#include <algorithm>
#include <cmath>
#include <memory>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

double cpu_now()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// One quantization type on a fresh copy of the parametrized mesh, the graph traced in the type's extension
// mode (45 degrees).
struct TypeResult
{
    int edges = 0, quads = 0, code = 0;
    double cpu_seconds = 0.0; // the child's processor time: steadier than the wall time on a loaded machine
    unsigned long long lengths = 0; // FNV-1a of every edge's integer length: equal runs give equal lengths
    double seconds = 0.0, added_mib = 0.0;
};

TypeResult run_type(const TriMesh& _parametrized, int _type)
{
    TypeResult r;
    TriMesh mesh = _parametrized;
    UVAccessor uv(mesh, "IGM:uv");
    MotorcycleGraphGenerator g(uv);
    g.extension_mode = _type;
    g.extension_angle = 45.0 * M_PI / 180.0;
    try {
        std::vector<int> new_sources;
        g.generate_motorcycle_graph({}, 0.0, new_sources);
        g.compute_halfedge_directions();
    } catch (const Base::Error& e) {
        r.code = -e.code; // the graph failed
        return r;
    }
    MappedTMesh& t = g.tmesh();
    // Type 1 collapses edges along their mesh paths: as in the rounding, the patch mesh writes them first
    // (outside the timed part).
    if (_type == 1) {
        const test::PatchMeshRun pm = test::run_patch_mesh(mesh, t);
        if (!pm.error.empty()) {
            r.code = -1000; // the patch mesh failed
            return r;
        }
    }
    BasicSplitter basic(mesh);
    TMeshSimplification::SimplificationSplitter splitter(basic, uv);
    Platform::reset_peak_resident();
    const double base = Platform::peak_resident_mib();
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_now();
    try {
        Quantization q(t, false);
        q.stop_angle = 45.0;
        q.quantize(_type, 1.0, FLT_MAX, &splitter);
    } catch (const Base::Error& e) {
        r.code = e.code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "type %d: %s\n", _type, e.what());
        r.code = 1000;
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu_seconds = cpu_now() - c0;
    r.added_mib = std::max(0.0, Platform::peak_resident_mib() - base);
    r.lengths = 14695981039346656037ull;
    for (int e = 0; e < t.n_edges(); ++e) {
        r.edges += !t.deleted(e);
        r.lengths = (r.lengths ^ unsigned(t.deleted(e) ? -1 : t.integer_length(e))) * 1099511628211ull;
    }
    r.quads = int(t.integer_area());
    return r;
}

int run_types(const std::vector<std::string>& _names, int _repeat)
{
    std::printf("%-10s %5s %8s %8s %10s %9s %9s %8s %9s %8s %16s  %s\n", "mesh", "type", "edges", "quads",
                "time [ms]", "peak[MB]", "added[MB]", "x type 0", "cpu [ms]", "x type 0", "lengths", "outcome");
    int failures = 0;
    for (const std::string& name : _names) {
        TriMesh mesh = test::load_mesh(name);
        std::unique_ptr<Parametrization> param;
        try {
            param = test::relaxed_parametrization(mesh);
        } catch (const Base::Error& e) {
            std::printf("%-10s parametrization failed: error %d\n", name.c_str(), e.code);
            ++failures;
            continue;
        }
        double baseline = 0.0, cpu_baseline = 0.0;
        for (int type : {0, 1, 3, 4, 5, 6, 7, 8, 9, 10}) {
            TypeResult r;
            long peak = 0;
            const bool ok = bench_child::run_in_child(
                [&] {
                    r = run_type(mesh, type);
                    for (int i = 1; i < _repeat; ++i) {
                        const TypeResult again = run_type(mesh, type);
                        r.seconds = std::min(r.seconds, again.seconds);
                        r.cpu_seconds = std::min(r.cpu_seconds, again.cpu_seconds);
                    }
                    return 0;
                },
                &r, sizeof r, &peak);
            if (!ok) {
                std::printf("%-10s %5d crashed\n", name.c_str(), type);
                ++failures;
                continue;
            }
            if (type == 0) {
                baseline = r.seconds;
                cpu_baseline = r.cpu_seconds;
            }
            const std::string outcome = r.code == 0        ? "ok"
                                        : r.code == -1000 ? "patch mesh error"
                                        : r.code < 0      ? "graph error " + std::to_string(-r.code)
                                                          : "IGM::Error " + std::to_string(r.code);
            std::printf("%-10s %5d %8d %8d %10.2f %9.1f %9.2f %8.1f %9.2f %8.1f %016llx  %s\n", name.c_str(), type,
                        r.edges, r.quads, 1000.0 * r.seconds, peak / 1024.0, r.added_mib,
                        baseline > 0.0 ? r.seconds / baseline : 0.0, 1000.0 * r.cpu_seconds,
                        cpu_baseline > 0.0 ? r.cpu_seconds / cpu_baseline : 0.0, r.lengths, outcome.c_str());
            std::fflush(stdout);
        }
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> names;
    bool types = false;
    int repeat = 1;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--types"))
            types = true;
        else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else
            names.emplace_back(argv[i]);
    }
    if (types)
        return run_types(names.empty() ? std::vector<std::string> {"bunny00", "fandisk"} : names, repeat);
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
