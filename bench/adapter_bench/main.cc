// adapter-bench: runs each engine through its toolkit adapter (create_retopology_engine, set_input_mesh,
// compute_cross_field, compute_quads) and through the same engine calls made directly (the baseline), on
// bunny00 at 5000 faces and fandisk at 1000, every run in a process of its own (this program started again
// in its child mode), and prints per engine and mesh the best of R runs of each: time of the engine work,
// peak resident memory, faces, and whether both gave the identical mesh.
//
//   adapter-bench [--repeat R] [--threads T] [--engines LIST] [--work-dir DIR]
//
// Goals per row: the adapter takes at most 1.10 times the direct time and 1.3 times its peak memory, and
// gives the identical mesh. Exit code 0 when every run succeeds and every goal is met, 1 otherwise, 2 for
// bad options.
#include "direct_engine_calls.hh"
#include "foundation_test_helpers.hh"
#include "engine_bench.hh"
#include "run_program.hh"

#include "Platform/Process.hh"

#include <tbb/global_control.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using engine_bench::engine_type;
using engine_bench::keep_best;
using engine_bench::Measure;
using engine_bench::parameters_for;
using engine_bench::parse_positive;

// Both limits are inclusive and apply to the ratio of adapter to direct: 2.1 s against 2.0 s gives
// 1.05 and meets the time goal, while 140 MiB against 100 gives 1.4 and misses the memory goal.
constexpr double kTimeFactor = 1.10;
constexpr double kMemoryFactor = 1.3;

// FNV-1a over the quads' indices and the positions' bits: equal for identical meshes.
std::uint64_t mesh_hash(const std::vector<std::array<float, 3>>& positions, const std::vector<int>& quads)
{
    // Positions go in before quads, and their order counts: the same surface with its vertices or
    // faces numbered differently hashes differently. Comparing bits also tells 0.0 from -0.0.
    std::uint64_t h = 1469598103934665603ULL;
    const auto add = [&h](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i)
            h = (h ^ bytes[i]) * 1099511628211ULL;
    };
    add(positions.data(), positions.size() * sizeof(positions[0]));
    add(quads.data(), quads.size() * sizeof(int));
    return h;
}

// Child mode: one run, its figures written to `result` ("seconds S", "faces F", "hash H", "error E",
// "peak_mib M").
int run_child(const std::string& mode, const std::string& engine, const std::string& mesh_path, int faces,
              int threads, const std::string& result)
{
    // Opened before any work, so that a failure while loading or solving can still be reported in
    // it.
    std::ofstream out(result);
    // The parent reads with the classic locale as well; another locale's decimal comma or digit
    // grouping would garble the figures.
    out.imbue(std::locale::classic());
    // The TBB limit holds only as long as this object lives, so it is declared outside the try
    // block and lasts for the whole run. With 0 threads it stays empty and TBB uses its default.
    std::unique_ptr<tbb::global_control> limit;
    if (threads > 0)
        limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, std::size_t(threads));
    std::string error;
    try {
        RTK::Message::set_print_callback([](int, const char*) {}); // the adapters' progress lines
        // The mesh is loaded and the parameters are built before the clock starts, so neither
        // counts towards the time.
        const RTK::MeshTopology mesh = rtk_test::load_off(mesh_path);
        const int type = engine_type(engine);
        const auto parameters = parameters_for(type, faces);
        std::vector<std::array<float, 3>> positions;
        std::vector<int> quads;
        const auto start = std::chrono::steady_clock::now();
        if (mode == "adapter") {
            const auto adapter = RTK::RetopologyEngineBase::create_retopology_engine(type);
            RTK::MeshTopology result_mesh;
            // Each step runs only if the one before succeeded, so o keeps the first failure and
            // its message.
            RTK::Outcome o = adapter->set_input_mesh(mesh);
            if (o.code == 0)
                o = adapter->compute_cross_field(*parameters);
            if (o.code == 0)
                o = adapter->compute_quads(*parameters, {}, result_mesh);
            if (o.code != 0)
                error = "error " + std::to_string(o.error) + ": " + o.message;
            // Flattens the result into the same arrays the direct calls return, so that both modes
            // hash the same layout. The clock stops only after this branch, so creating the
            // adapter and this copy are part of its time.
            for (int v = 0; v < result_mesh.num_vertices(); ++v)
                positions.push_back({result_mesh.vertex(v).x, result_mesh.vertex(v).y, result_mesh.vertex(v).z});
            for (int f = 0; f < result_mesh.num_faces(); ++f)
                quads.insert(quads.end(), result_mesh.face(f).begin(), result_mesh.face(f).end());
        } else {
            // The casts are to references, so parameters of the wrong engine throw std::bad_cast,
            // which the handler below turns into an error line.
            direct_engines::Result r;
            if (type == RTK::RetopologyEngineBase::Verrix)
                r = direct_engines::verrix(mesh, dynamic_cast<const RTK::VerrixEngine::Parameters&>(*parameters));
            else if (type == RTK::RetopologyEngineBase::Ostara)
                r = direct_engines::ostara(mesh, dynamic_cast<const RTK::OstaraEngine::Parameters&>(*parameters));
            else
                r = direct_engines::velund(mesh, dynamic_cast<const RTK::VelundEngine::Parameters&>(*parameters));
            error = r.error;
            positions = std::move(r.positions);
            quads = std::move(r.quads);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The time is written even for a failed run, but faces and hash only for a successful one;
        // the parent takes a run as good only if it finds the faces line. Four indices make one
        // face.
        out << "seconds " << seconds << "\n";
        if (error.empty())
            out << "faces " << quads.size() / 4 << "\nhash " << mesh_hash(positions, quads) << "\n";
    } catch (const std::exception& e) {
        error = e.what();
    }
    // The parent reads line by line, so only the first line of a message is kept; without a line
    // break substr takes all of it.
    if (!error.empty())
        out << "error " << error.substr(0, error.find('\n')) << "\n";
    // Read last, so that the peak covers the whole process, including the loading of the mesh.
    // endl flushes, which lets the stream test below notice a failed write. A run that ended in an
    // engine error still returns 0, as the error line carries the failure.
    out << "peak_mib " << Platform::peak_resident_mib() << std::endl;
    return out ? 0 : 1;
}

Measure run_once(const std::string& self, const std::string& mode, const std::string& engine, const std::string& mesh,
                 int faces, int threads, const fs::path& work)
{
    // File names depend on mode and engine only, for example adapter_verrix.result, and are reused
    // for each mesh and repeat. That works because runs follow one another and the shared
    // run_child deletes the result file before and after each. The result path must stay the last
    // argument, where the child mode expects it.
    return engine_bench::run_child(
        self, {"--child", mode, engine, mesh, std::to_string(faces), std::to_string(threads),
               (work / (mode + "_" + engine + ".result")).string()},
        (work / (mode + "_" + engine + ".result")).string(), (work / (mode + "_" + engine)).string());
}

} // namespace

int main(int argc, char** argv)
{
    // Eight arguments are the program, --child, and mode, engine, mesh, faces, threads and result
    // file, in the order run_once passes them.
    if (argc == 8 && std::strcmp(argv[1], "--child") == 0) {
        const auto faces = parse_positive(argv[5]);
        // The thread count goes through atoi because 0, meaning no limit, is valid here and
        // parse_positive would refuse it.
        return faces ? run_child(argv[2], argv[3], argv[4], *faces, std::atoi(argv[6]), argv[7]) : 2;
    }
    int repeat = 3, threads = 0;
    std::vector<std::string> engines = {"verrix", "ostara", "velund"};
    // The process id keeps benchmarks that run at the same time out of each other's files.
    fs::path work = fs::temp_directory_path() / ("adapter-bench-" + std::to_string(getpid()));
    // Options come in pairs. A last option without a value gets an empty v, which every branch
    // refuses, so it ends in the usage message.
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        const std::string v = i + 1 < argc ? argv[i + 1] : "";
        std::optional<int> n;
        // n is set inside the condition, so a value that is not a positive whole number falls
        // through to the bad-option branch. That includes --threads 0: using all threads is asked
        // for by leaving the option out.
        if ((a == "--repeat" || a == "--threads") && (n = parse_positive(v))) {
            (a == "--repeat" ? repeat : threads) = *n;
        } else if (a == "--work-dir" && !v.empty()) {
            work = v;
        } else if (a == "--engines" && !v.empty()) {
            // The given list replaces the default one. An empty item, as in verrix,,ostara, counts
            // as an unknown engine.
            engines.clear();
            std::istringstream list(v);
            for (std::string e; std::getline(list, e, ',');)
                if (e == "verrix" || e == "ostara" || e == "velund")
                    engines.push_back(e);
                else {
                    std::fprintf(stderr, "adapter-bench: unknown engine %s\n", e.c_str());
                    return 2;
                }
        } else {
            std::fprintf(stderr, "adapter-bench: bad option %s %s (usage: adapter-bench [--repeat R] [--threads T] "
                                 "[--engines LIST] [--work-dir DIR])\n", a.c_str(), v.c_str());
            return 2;
        }
    }
    fs::create_directories(work);
    // Resolved to the program's real path, so that children start whatever argv[0] or the current
    // directory is.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    struct Job
    {
        const char* mesh;
        int faces;
    };
    const Job jobs[] = {{"bunny00", 5000}, {"fandisk", 1000}};

    std::printf("adapter against direct calls, best of %d run(s) each, every run in its own process, %s threads\n",
                repeat, threads ? std::to_string(threads).c_str() : "all");
    std::printf("%-7s %-8s %6s | %9s %9s %7s | %9s %9s %7s | %6s %6s %s\n", "engine", "mesh", "target", "direct s",
                "adapter s", "ratio", "direct MB", "adapt. MB", "ratio", "faces", "same", "goals");
    bool all_met = true;
    for (const std::string& engine : engines)
        for (const Job& job : jobs) {
            const fs::path mesh = fs::path(ADAPTER_BENCH_MESH_DIR) / (std::string(job.mesh) + ".off");
            // Direct and adapter runs alternate, so that a change in the machine's load meets both alike.
            Measure direct, adapter;
            for (int r = 0; r < repeat; ++r) {
                // The first repeat overwrites the empty Measure; later ones lower time and peak
                // separately, so the two printed figures may come from different runs. Hash and
                // faces stay those of the first successful run.
                keep_best(direct, run_once(self, "direct", engine, mesh.string(), job.faces, threads, work), r == 0);
                keep_best(adapter, run_once(self, "adapter", engine, mesh.string(), job.faces, threads, work), r == 0);
            }
            // A side counts as failed only if none of its repeats succeeded. The row then spoils
            // the exit code, but the remaining rows still run.
            if (!direct.ok || !adapter.ok) {
                std::printf("%-7s %-8s %6d | failed: %s\n", engine.c_str(), job.mesh, job.faces,
                            (!direct.ok ? "direct: " + direct.error : "adapter: " + adapter.error).c_str());
                all_met = false;
                continue;
            }
            // A direct time of 0 would give infinity or NaN, and neither passes the <= test, so
            // such a row misses its goal.
            const double time_ratio = adapter.seconds / direct.seconds;
            const double memory_ratio = adapter.peak_mib / direct.peak_mib;
            const bool same = adapter.hash == direct.hash && adapter.faces == direct.faces;
            const bool met = time_ratio <= kTimeFactor && memory_ratio <= kMemoryFactor && same;
            all_met = all_met && met;
            std::printf("%-7s %-8s %6d | %9.3f %9.3f %7.3f | %9.1f %9.1f %7.3f | %6zu %6s %s\n", engine.c_str(),
                        job.mesh, job.faces, direct.seconds, adapter.seconds, time_ratio, direct.peak_mib,
                        adapter.peak_mib, memory_ratio, adapter.faces, same ? "yes" : "NO", met ? "met" : "FAILED");
            std::fflush(stdout);
        }
    fs::remove_all(work);
    std::printf("\ngoals: adapter time at most %.2fx the direct calls', peak memory at most %.1fx, identical mesh: %s\n",
                kTimeFactor, kMemoryFactor, all_met ? "met" : "FAILED");
    return all_met ? 0 : 1;
}
