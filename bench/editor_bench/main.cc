// editor-bench: the retopology editor driven in the plug-in's calling order (update right after the
// request, then every 25 ms until the Retopology job's record) against the adapter calls it makes
// (create_retopology_engine, set_input_mesh, compute_cross_field, compute_quads, and for Verrix
// subdivide_quads_and_remap onto the input), for each engine on fandisk at 1000 faces and bunny00 at 5000;
// and the Decimation job of fandisk to 2000 triangles (Verrix), fresh against served by its cache. Every
// run is a process of its own (this program started again in its child mode); per row the best of R runs:
// wall time, peak resident memory, faces.
//
//   editor-bench [--repeat R] [--engines LIST] [--work-dir DIR]
//
// Goals: the editor takes at most 1.10 times the adapter calls' time plus 0.05 s (two polling periods) and
// at most 1.5 times their peak memory, with the same face count; the cached Decimation job at most 0.1
// times the fresh one. Exit code 0 when every run succeeds and every goal is met, 1 otherwise, 2 for bad
// options.
#include "Decimation/mesh_decimation_mapping.hh"
#include "RetopologyEditor/retopology_editor.hh"
#include "RetopologyEditor/retopology_proxy.hh"
#include "foundation_test_helpers.hh"
#include "engine_bench.hh"
#include "run_program.hh"

#include "Platform/Process.hh"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using engine_bench::engine_type;
using engine_bench::keep_best;
using engine_bench::Measure;
using engine_bench::parameters_for;
using engine_bench::parse_positive;

constexpr double kTimeFactor = 1.10;
constexpr double kTimeAllowance = 0.05;
constexpr double kMemoryFactor = 1.5;
constexpr double kCacheFactor = 0.1;

// The adapter calls the editor's tasks make, on the owner's thread.
std::string run_adapter(int type, const RTK::MeshTopology& mesh, int faces, int& quad_count)
{
    const auto parameters = parameters_for(type, faces);
    const auto engine = RTK::RetopologyEngineBase::create_retopology_engine(type);
    RTK::MeshTopology quads;
    RTK::Outcome o = engine->set_input_mesh(mesh);
    if (o.code == 0)
        o = engine->compute_cross_field(*parameters);
    if (o.code == 0)
        o = engine->compute_quads(*parameters, {}, quads);
    if (o.code != 0)
        return "error " + std::to_string(o.error) + ": " + o.message;
    if (type == RTK::RetopologyEngineBase::Verrix) {
        RTK::MeshTopology input = mesh;
        input.update_vertex_neighbours();
        input.ensure_bvh(5);
        RTK::MeshDecimationMapping mapping;
        RTK::MeshTopology out;
        int factor = 0;
        if (!RTK::RetopologyProxy::subdivide_quads_and_remap(input, false, input, mapping, quads, quads.num_faces(),
                                                             nullptr, out, factor))
            return "subdivide_quads_and_remap failed";
        quads = std::move(out);
    }
    quad_count = quads.num_faces();
    return "";
}

// The plug-in's calling order; returns the failure text of a job, or empty. With a decimation target the
// run ends at the Decimation job's record and `seconds` is its time.
std::string run_editor(int type, const RTK::MeshTopology& mesh, int faces, int decimate, const std::string& cache,
                       int& quad_count)
{
    RTK::RetopologyEditor editor;
    editor.set_decimation_auto_compute(false);
    editor.set_cross_field_auto_compute(false);
    editor.set_quad_preview_auto_compute(false);
    editor.set_retopology_auto_compute(false);
    editor.set_retopology_engine_type(type);
    editor.set_target_face_count(faces);
    if (type == RTK::RetopologyEngineBase::Verrix) {
        editor.set_verrix_use_face_target(true);
        editor.set_verrix_use_face_tolerance(true);
    }
    if (type == RTK::RetopologyEngineBase::Ostara)
        editor.set_ostara_deterministic(true);
    if (decimate > 0) {
        editor.set_use_decimation(true);
        editor.set_decimation_target(decimate);
        editor.set_decimation_cache_folder(cache);
    }
    editor.set_input_mesh(mesh);
    editor.set_use_hard_edges(true);
    editor.set_use_hard_edges(false);
    std::mutex mutex;
    std::vector<RTK::RetopologyEditor::JobInfo> finished;
    editor.set_job_info_callback(
        [&](RTK::RetopologyEditor::JobInfo info) {
            if (info.report_type == 0)
                return;
            std::lock_guard<std::mutex> lock(mutex);
            finished.push_back(info);
        },
        0.25);
    editor.request_retopology(false);
    const int last_job = decimate > 0 ? RTK::TaskManager::Task::Decimation : RTK::TaskManager::Task::Retopology;
    // As the plug-in polls: update and status at once after the request, then every 25 ms.
    for (;;) {
        editor.update();
        std::string text;
        double progress = 0.0;
        editor.get_job_status(text, progress);
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const auto& info : finished) {
                if (info.report_type == 2)
                    return std::string(info.job_name) + ": error " + std::to_string(info.outcome.error) + ": " +
                           info.outcome.message;
                if (info.job == last_job) {
                    quad_count =
                        decimate > 0 ? editor.proxy_mesh().num_faces() : editor.retopology_mesh().num_faces();
                    return "";
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

// Child mode: one run, its figures written to `result` ("seconds S", "faces F", "error E", "peak_mib M").
int run_child(const std::string& mode, const std::string& engine, const std::string& mesh_path, int faces,
              const std::string& cache, const std::string& result)
{
    std::ofstream out(result);
    out.imbue(std::locale::classic());
    std::string error;
    try {
        RTK::Message::set_print_callback([](int, const char*) {}); // progress lines
        std::fflush(stdout);
        std::freopen("/dev/null", "w", stdout); // the engines' own chatter
        const RTK::MeshTopology mesh = rtk_test::load_off(mesh_path);
        int quad_count = 0;
        const auto start = std::chrono::steady_clock::now();
        if (mode == "adapter")
            error = run_adapter(engine_type(engine), mesh, faces, quad_count);
        else if (mode == "editor")
            error = run_editor(engine_type(engine), mesh, faces, 0, "", quad_count);
        else // decimation: the Decimation job to `faces` triangles through the cache folder
            error = run_editor(RTK::RetopologyEngineBase::Verrix, mesh, 1000, faces, cache, quad_count);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        out << "seconds " << seconds << "\n";
        if (error.empty())
            out << "faces " << quad_count << "\n";
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty())
        out << "error " << error.substr(0, error.find('\n')) << "\n";
    out << "peak_mib " << Platform::peak_resident_mib() << std::endl;
    return out ? 0 : 1;
}

Measure run_once(const std::string& self, const std::string& mode, const std::string& engine, const std::string& mesh,
                 int faces, const std::string& cache, const fs::path& work)
{
    return engine_bench::run_child(
        self, {"--child", mode, engine, mesh, std::to_string(faces), cache.empty() ? "-" : cache,
               (work / (mode + "_" + engine + ".result")).string()},
        (work / (mode + "_" + engine + ".result")).string(), (work / (mode + "_" + engine)).string());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 8 && std::strcmp(argv[1], "--child") == 0) {
        const auto faces = parse_positive(argv[5]);
        const std::string cache = std::strcmp(argv[6], "-") == 0 ? "" : argv[6];
        return faces ? run_child(argv[2], argv[3], argv[4], *faces, cache, argv[7]) : 2;
    }
    int repeat = 2;
    std::vector<std::string> engines = {"verrix", "ostara", "velund"};
    fs::path work = fs::temp_directory_path() / ("editor-bench-" + std::to_string(getpid()));
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        const std::string v = i + 1 < argc ? argv[i + 1] : "";
        std::optional<int> n;
        if (a == "--repeat" && (n = parse_positive(v))) {
            repeat = *n;
        } else if (a == "--work-dir" && !v.empty()) {
            work = v;
        } else if (a == "--engines" && !v.empty()) {
            engines.clear();
            std::istringstream list(v);
            for (std::string e; std::getline(list, e, ',');)
                if (e == "verrix" || e == "ostara" || e == "velund")
                    engines.push_back(e);
                else {
                    std::fprintf(stderr, "editor-bench: unknown engine %s\n", e.c_str());
                    return 2;
                }
        } else {
            std::fprintf(stderr, "editor-bench: bad option %s %s (usage: editor-bench [--repeat R] [--engines LIST] "
                                 "[--work-dir DIR])\n", a.c_str(), v.c_str());
            return 2;
        }
    }
    fs::create_directories(work);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    struct Row
    {
        const char* mesh;
        int faces;
    };
    const Row rows[] = {{"fandisk", 1000}, {"bunny00", 5000}};

    std::printf("editor (plug-in order) against its adapter calls, best of %d run(s) each, every run in its own "
                "process\n", repeat);
    std::printf("%-7s %-8s %6s | %9s %9s %7s | %9s %9s %7s | %6s %6s %s\n", "engine", "mesh", "target", "adapter s",
                "editor s", "ratio", "adapt. MB", "editor MB", "ratio", "faces", "same", "goals");
    bool all_met = true;
    for (const std::string& engine : engines)
        for (const Row& row : rows) {
            const fs::path mesh = fs::path(EDITOR_BENCH_MESH_DIR) / (std::string(row.mesh) + ".off");
            Measure adapter, editor;
            for (int r = 0; r < repeat; ++r) {
                keep_best(adapter, run_once(self, "adapter", engine, mesh.string(), row.faces, "", work), r == 0);
                keep_best(editor, run_once(self, "editor", engine, mesh.string(), row.faces, "", work), r == 0);
            }
            if (!adapter.ok || !editor.ok) {
                std::printf("%-7s %-8s %6d | failed: %s\n", engine.c_str(), row.mesh, row.faces,
                            (!adapter.ok ? "adapter: " + adapter.error : "editor: " + editor.error).c_str());
                all_met = false;
                continue;
            }
            const double time_ratio = editor.seconds / adapter.seconds;
            const double memory_ratio = editor.peak_mib / adapter.peak_mib;
            const bool same = editor.faces == adapter.faces;
            const bool met = editor.seconds <= kTimeFactor * adapter.seconds + kTimeAllowance &&
                             memory_ratio <= kMemoryFactor && same;
            all_met = all_met && met;
            std::printf("%-7s %-8s %6d | %9.3f %9.3f %7.3f | %9.1f %9.1f %7.3f | %6zu %6s %s\n", engine.c_str(),
                        row.mesh, row.faces, adapter.seconds, editor.seconds, time_ratio, adapter.peak_mib,
                        editor.peak_mib, memory_ratio, editor.faces, same ? "yes" : "NO", met ? "met" : "FAILED");
            std::fflush(stdout);
        }

    // The Decimation job: fresh (an empty cache folder each time) against served by the cache.
    const fs::path fandisk = fs::path(EDITOR_BENCH_MESH_DIR) / "fandisk.off";
    Measure fresh, cached;
    for (int r = 0; r < repeat; ++r) {
        const fs::path cache = work / ("cache" + std::to_string(r));
        fs::remove_all(cache);
        keep_best(fresh, run_once(self, "decimation", "verrix", fandisk.string(), 2000, cache.string(), work), r == 0);
        keep_best(cached, run_once(self, "decimation", "verrix", fandisk.string(), 2000, cache.string(), work), r == 0);
    }
    if (!fresh.ok || !cached.ok) {
        std::printf("\ndecimation fandisk 2000: failed: %s\n", (!fresh.ok ? fresh.error : cached.error).c_str());
        all_met = false;
    } else {
        const double ratio = cached.seconds / fresh.seconds;
        const bool met = ratio <= kCacheFactor && cached.faces == fresh.faces;
        all_met = all_met && met;
        std::printf("\ndecimation job, fandisk to 2000 triangles: fresh %.3f s (%.1f MB), cached %.3f s (%.1f MB), "
                    "ratio %.3f, %zu triangles: %s\n", fresh.seconds, fresh.peak_mib, cached.seconds, cached.peak_mib,
                    ratio, cached.faces, met ? "met" : "FAILED");
    }
    fs::remove_all(work);
    std::printf("\ngoals: editor time at most %.2fx the adapter calls' + %.2f s, peak memory at most %.1fx, same "
                "faces; cached decimation at most %.1fx the fresh one: %s\n",
                kTimeFactor, kTimeAllowance, kMemoryFactor, kCacheFactor, all_met ? "met" : "FAILED");
    return all_met ? 0 : 1;
}
