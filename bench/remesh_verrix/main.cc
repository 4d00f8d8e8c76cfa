// verrix-bench: remeshes bunny00 into 5000 quads with the Verrix engine and with Velund, each run in a
// process of its own (this program started again in its child mode), and prints per engine the engine's
// time, the process's wall time and its peak resident memory, and the Verrix engine's time per stage
// (import, fields, quads: the adapter calls) in wall and in CPU seconds (the process's user and system time over
// the stage, all threads). A run that fails still reports the stages it finished and the time
// and memory up to the failure, with the engine's message.
//
//   verrix-bench [--mesh NAME] [--faces N] [--threads T] [--repeat R] [--work-dir DIR] [--subdivide K] [--routes]
//
// --subdivide K runs on the mesh with every triangle split into four at its edge midpoints, K times (the
// same surface with 4^K times the triangles; bunny00 with K = 1 and 2 has 302k and 1.2M triangles), and
// the line with Verrix's time, its quads stage's (the map and its extraction) wall and CPU time and its peak
// memory per thousand input triangles (printed at every K) shows how the engine grows with its input: run
// it at K = 0, 1 and 2.
//
// --routes compares the Verrix engine's two map routes instead: the first (the rounding) and the cross-field
// route, on bunny00 at 5000 and fandisk at 2000 quads, each run in its own process, with the cross-field
// route's time per step (route-trace, route-layout, ... route-optimize) among its stages; goal: the second
// route takes at most 1.5 times the first route's time and peak memory.
//
// Goals: the Verrix engine takes at most 8 times Velund's time and at most 4 times its peak memory; each
// goal is printed as met or failed, and not judged while a run fails. Exit code 0 when both runs succeed
// and both goals are met, 1 otherwise, 2 for bad options. The engine's practical targets (at most 3 times
// Velund's time, at most 2.5 KB of peak memory per input triangle) are printed after them as targets: they
// are where the engine is headed, not yet part of the exit code.
#include "blas_threads.hh"
#include "mesh_io.hh"
#include "process_allocator.hh"
#include "remesh_engine.hh"
#include "run_program.hh"

#include "Platform/Process.hh"

#include <tbb/global_control.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double kTimeFactor = 8.0;
constexpr double kMemoryFactor = 4.0;
// The practical targets, printed but not judged in the exit code.
constexpr double kTargetTimeFactor = 3.0;
constexpr double kTargetKibPerTriangle = 2.5;
// --routes: the second map route against the first, at most these factors.
constexpr double kRouteFactor = 1.5;
constexpr const char* kCrossFieldRoute = "verrix-cross-field";

std::optional<int> parse_positive(const std::string& text)
{
    int value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || value < 1)
        return std::nullopt;
    return value;
}

// Splits every triangle into four at its edge midpoints (one shared midpoint per edge) and writes the mesh
// as OFF; false when the mesh cannot be read or the file cannot be written.
bool write_subdivided(const std::string& source, int levels, const fs::path& target, std::size_t& triangles)
{
    remesh::TriangleMesh mesh;
    std::string error;
    if (!remesh::read_triangle_mesh(source, mesh, error))
        return false;
    for (int level = 0; level < levels; ++level) {
        std::map<std::pair<int, int>, int> midpoints;
        const auto midpoint = [&](int a, int b) {
            const auto key = std::minmax(a, b);
            const auto [it, added] = midpoints.emplace(key, int(mesh.vertices.size()));
            if (added) {
                const auto& p = mesh.vertices[std::size_t(a)];
                const auto& q = mesh.vertices[std::size_t(b)];
                mesh.vertices.push_back({0.5 * (p[0] + q[0]), 0.5 * (p[1] + q[1]), 0.5 * (p[2] + q[2])});
            }
            return it->second;
        };
        std::vector<std::array<int, 3>> split;
        split.reserve(4 * mesh.triangles.size());
        for (const auto& [a, b, c] : mesh.triangles) {
            const int ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
            split.insert(split.end(), {{a, ab, ca}, {ab, b, bc}, {ca, bc, c}, {ab, bc, ca}});
        }
        mesh.triangles = std::move(split);
    }
    std::ofstream out(target);
    out.imbue(std::locale::classic());
    out.precision(17);
    out << "OFF\n" << mesh.vertices.size() << " " << mesh.triangles.size() << " 0\n";
    for (const auto& p : mesh.vertices)
        out << p[0] << " " << p[1] << " " << p[2] << "\n";
    for (const auto& t : mesh.triangles)
        out << "3 " << t[0] << " " << t[1] << " " << t[2] << "\n";
    triangles = mesh.triangles.size();
    return bool(out.flush());
}

// Child mode: runs one engine on one mesh and writes what it measured to `result`, one record a line
// ("stage NAME SECONDS" and "cpu NAME SECONDS" per stage, then "seconds S", "faces F", "error MESSAGE" and "peak_mib M"), flushed as it
// goes so that the stages finished before a crash are still there.
int run_child(const std::string& engine_name, const std::string& mesh, int faces, int threads, const std::string& result)
{
    std::ofstream out(result);
    out.imbue(std::locale::classic());
    // "verrix-cross-field" is the Verrix engine on its second map route.
    const bool cross_field_route = engine_name == kCrossFieldRoute;
    const remesh::RemeshEngine* engine = nullptr;
    for (const auto& e : remesh::remesh_engines())
        if (engine_name == e.name || (cross_field_route && std::strcmp(e.name, "verrix") == 0))
            engine = &e;
    remesh::TriangleMesh input;
    std::string error;
    if (!engine)
        error = "unknown engine " + engine_name;
    else if (!remesh::read_triangle_mesh(mesh, input, error))
        error = "cannot read " + mesh + ": " + error;
    std::unique_ptr<tbb::global_control> limit;
    if (threads > 0)
        limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, std::size_t(threads));
    if (error.empty()) {
        remesh::RemeshOptions options;
        options.target_faces = faces;
        options.pure_quad = true;
        options.cross_field_route = cross_field_route;
        options.stage_time = [&out](const char* stage, double seconds) {
            out << "stage " << stage << " " << seconds << std::endl;
        };
        options.stage_cpu_time = [&out](const char* stage, double seconds) {
            out << "cpu " << stage << " " << seconds << std::endl;
        };
        const auto start = std::chrono::steady_clock::now();
        try {
            const remesh::QuadMesh quads = engine->run(input, options);
            out << "faces " << quads.faces.size() << "\n";
        } catch (const std::exception& e) {
            error = e.what();
        }
        out << "seconds " << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << "\n";
    }
    if (!error.empty())
        out << "error " << error.substr(0, error.find('\n')) << "\n";
    out << "peak_mib " << Platform::peak_resident_mib() << std::endl;
    return out ? 0 : 1;
}

struct Measure
{
    bool ok = false;
    std::string error;
    std::size_t faces = 0;
    double seconds = 0.0;      // the engine's run
    double wall_seconds = 0.0; // the whole process, reading the mesh included
    double peak_mib = 0.0;
    std::vector<std::pair<std::string, double>> stages;     // wall seconds
    std::vector<std::pair<std::string, double>> cpu_stages; // CPU seconds of the process
    double stage_seconds(const std::string& name, bool cpu) const
    {
        for (const auto& [stage, seconds] : cpu ? cpu_stages : stages)
            if (stage == name)
                return seconds;
        return 0.0;
    }
};

Measure run_engine(const std::string& self, const std::string& engine, const std::string& mesh, int faces,
                   int threads, const fs::path& work)
{
    const std::string result = (work / (engine + ".result")).string();
    fs::remove(result);
    const auto start = std::chrono::steady_clock::now();
    const remesh::ProgramResult r = remesh::run_program(
        self, {"--child", engine, mesh, std::to_string(faces), std::to_string(threads), result},
        (work / engine).string());
    Measure m;
    m.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ifstream in(result);
    in.imbue(std::locale::classic());
    bool has_faces = false, has_peak = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        words.imbue(std::locale::classic());
        std::string key;
        words >> key;
        if (key == "stage") {
            std::string name;
            double s = 0.0;
            if (words >> name >> s)
                m.stages.emplace_back(name, s);
        } else if (key == "cpu") {
            std::string name;
            double s = 0.0;
            if (words >> name >> s)
                m.cpu_stages.emplace_back(name, s);
        } else if (key == "seconds") {
            words >> m.seconds;
        } else if (key == "faces") {
            has_faces = bool(words >> m.faces);
        } else if (key == "peak_mib") {
            has_peak = bool(words >> m.peak_mib);
        } else if (key == "error") {
            m.error = line.substr(6);
        }
    }
    if (m.error.empty() && (r.exit_code != 0 || !has_peak))
        m.error = "the run ended without its figures (exit " + std::to_string(r.exit_code) + ")";
    m.ok = m.error.empty() && has_faces;
    fs::remove(result);
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::strcmp(argv[1], "--child") == 0) {
        // A run's process uses the allocator and BLAS settings of rtk-remesh, so the figures are the driver's.
        remesh::keep_freed_memory();
        remesh::single_threaded_blas();
        const auto faces = parse_positive(argv[4]);
        return faces ? run_child(argv[2], argv[3], *faces, std::atoi(argv[5]), argv[6]) : 2;
    }
    std::string mesh_name = "bunny00";
    int faces = 5000, threads = 0, repeat = 1, subdivide = 0;
    bool routes = false;
    fs::path work = fs::temp_directory_path() / ("verrix-bench-" + std::to_string(getpid()));
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--routes") {
            routes = true;
            --i; // a switch without a value
            continue;
        }
        const std::string v = i + 1 < argc ? argv[i + 1] : "";
        std::optional<int> n;
        if (a == "--mesh" && !v.empty())
            mesh_name = v;
        else if (a == "--work-dir" && !v.empty())
            work = v;
        else if ((a == "--faces" || a == "--threads" || a == "--repeat") && (n = parse_positive(v)))
            (a == "--faces" ? faces : a == "--threads" ? threads : repeat) = *n;
        else if (a == "--subdivide" && (v == "0" || (n = parse_positive(v))) && (v == "0" || *n <= 4))
            subdivide = v == "0" ? 0 : *n;
        else {
            std::fprintf(stderr, "verrix-bench: bad option %s %s (usage: verrix-bench [--mesh NAME] [--faces N] "
                                 "[--threads T] [--repeat R] [--work-dir DIR] [--subdivide K] [--routes])\n", a.c_str(), v.c_str());
            return 2;
        }
    }
    fs::path mesh = fs::path(VERRIX_BENCH_MESH_DIR) / (mesh_name + ".off");
    if (!fs::exists(mesh)) {
        std::fprintf(stderr, "verrix-bench: no mesh %s\n", mesh.c_str());
        return 2;
    }
    fs::create_directories(work);
    std::size_t input_triangles = 0;
    if (subdivide > 0) {
        const fs::path split = work / (mesh_name + "-subdivided.off");
        if (!write_subdivided(mesh.string(), subdivide, split, input_triangles)) {
            std::fprintf(stderr, "verrix-bench: cannot subdivide %s into %s\n", mesh.c_str(), split.c_str());
            return 2;
        }
        mesh = split;
        mesh_name += " subdivided " + std::to_string(subdivide) + "x";
    } else {
        remesh::TriangleMesh input;
        std::string error;
        if (remesh::read_triangle_mesh(mesh.string(), input, error))
            input_triangles = input.triangles.size();
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    // Best of `repeat` runs of one engine on one mesh, printed as one row.
    const auto measure = [&](const char* _engine, const fs::path& _mesh, int _faces) {
        Measure best;
        for (int r = 0; r < repeat; ++r) {
            Measure m = run_engine(self, _engine, _mesh.string(), _faces, threads, work);
            if (r == 0 || (m.ok && (!best.ok || m.seconds < best.seconds)))
                best = std::move(m);
        }
        const auto list = [](const std::vector<std::pair<std::string, double>>& times) {
            std::string text;
            for (const auto& [name, s] : times) {
                char item[64];
                std::snprintf(item, sizeof(item), "%s%s %.3f", text.empty() ? "" : ", ", name.c_str(), s);
                text += item;
            }
            return text;
        };
        std::printf("%-18s %8s %10.3f %10.3f %10.1f  %s\n", _engine, best.ok ? std::to_string(best.faces).c_str() : "failed",
                    best.seconds, best.wall_seconds, best.peak_mib, list(best.stages).c_str());
        if (!best.cpu_stages.empty())
            std::printf("%-18s %8s %10s %10s %10s  cpu: %s\n", "", "", "", "", "", list(best.cpu_stages).c_str());
        if (!best.ok)
            std::printf("         %s\n", best.error.c_str());
        std::fflush(stdout);
        return best;
    };

    if (routes) {
        // The two map routes of the Verrix engine on two meshes.
        struct Case
        {
            const char* mesh;
            int faces;
        };
        bool all_met = true;
        for (const Case& c : {Case {"bunny00", 5000}, Case {"fandisk", 2000}}) {
            const fs::path path = fs::path(VERRIX_BENCH_MESH_DIR) / (std::string(c.mesh) + ".off");
            std::printf("%s to %d quads, %s threads, best of %d run(s) each, every run in its own process\n", c.mesh,
                        c.faces, threads ? std::to_string(threads).c_str() : "all", repeat);
            std::printf("%-18s %8s %10s %10s %10s  %s\n", "route", "faces", "seconds", "wall s", "peak MB", "stages (s)");
            const Measure first = measure("verrix", path, c.faces);
            const Measure second = measure(kCrossFieldRoute, path, c.faces);
            if (!first.ok || !second.ok) {
                std::printf("goals not judged: %s failed\n\n", !second.ok ? "the cross-field route" : "the first route");
                all_met = false;
                continue;
            }
            const double time_ratio = second.seconds / first.seconds, memory_ratio = second.peak_mib / first.peak_mib;
            const bool met = time_ratio <= kRouteFactor && memory_ratio <= kRouteFactor;
            std::printf("goal: cross-field route time %.2fx, peak memory %.2fx the first route's (at most %gx): %s\n\n",
                        time_ratio, memory_ratio, kRouteFactor, met ? "met" : "FAILED");
            all_met = all_met && met;
        }
        fs::remove_all(work);
        return all_met ? 0 : 1;
    }

    std::printf("%s to %d quads, %s threads, best of %d run(s) each, every run in its own process\n",
                mesh_name.c_str(), faces, threads ? std::to_string(threads).c_str() : "all", repeat);
    std::printf("%-18s %8s %10s %10s %10s  %s\n", "engine", "faces", "seconds", "wall s", "peak MB", "stages (s)");
    Measure by_engine[2];
    const char* const engines[2] = {"velund", "verrix"};
    for (int e = 0; e < 2; ++e)
        by_engine[e] = measure(engines[e], mesh, faces);
    fs::remove_all(work);

    const Measure& velund = by_engine[0];
    const Measure& verrix = by_engine[1];
    if (input_triangles > 0 && verrix.ok) {
        const double k = double(input_triangles) / 1000.0;
        std::printf("verrix per 1k input triangles (%zu): %.4f s, quads stage %.4f s wall, %.4f s CPU, peak %.3f MB\n",
                    input_triangles, verrix.seconds / k, verrix.stage_seconds("quads", false) / k,
                    verrix.stage_seconds("quads", true) / k, verrix.peak_mib / k);
    }
    std::printf("\n");
    if (!velund.ok || !verrix.ok) {
        std::printf("goals not judged: %s failed (time at most %gx Velund's, peak memory at most %gx)\n",
                    !verrix.ok ? "verrix" : "velund", kTimeFactor, kMemoryFactor);
        if (velund.seconds > 0.0 && velund.peak_mib > 0.0)
            std::printf("up to its failure: time %.2fx Velund's, peak memory %.2fx\n", verrix.seconds / velund.seconds,
                        verrix.peak_mib / velund.peak_mib);
        return 1;
    }
    const double time_ratio = verrix.seconds / velund.seconds, memory_ratio = verrix.peak_mib / velund.peak_mib;
    const bool time_met = time_ratio <= kTimeFactor, memory_met = memory_ratio <= kMemoryFactor;
    std::printf("goal time: verrix %.3f s = %.2fx velund %.3f s (at most %gx): %s\n", verrix.seconds, time_ratio,
                velund.seconds, kTimeFactor, time_met ? "met" : "FAILED");
    std::printf("goal peak memory: verrix %.1f MB = %.2fx velund %.1f MB (at most %gx): %s\n", verrix.peak_mib,
                memory_ratio, velund.peak_mib, kMemoryFactor, memory_met ? "met" : "FAILED");
    std::printf("target time: %.2fx velund (at most %gx): %s\n", time_ratio, kTargetTimeFactor,
                time_ratio <= kTargetTimeFactor ? "met" : "not met");
    if (input_triangles > 0) {
        // MiB per thousand triangles, the figure of the per-1k line above.
        const double kib_per_triangle = verrix.peak_mib * 1000.0 / double(input_triangles);
        std::printf("target peak memory: %.3f KB per input triangle (at most %g KB): %s\n", kib_per_triangle,
                    kTargetKibPerTriangle, kib_per_triangle <= kTargetKibPerTriangle ? "met" : "not met");
    }
    return time_met && memory_met ? 0 : 1;
}
