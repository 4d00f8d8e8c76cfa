// Usage-tracking benchmark.
//  1. Imports of a real mesh through Verrix::Import::TriangleMesh::setup with tracking on and off
//     (the option disable_ovra_tracking), interleaved in one run: the cost tracking adds to an import
//     (goal: at most 1%).
//  2. A tracked call with an empty body against the two bare ProcessMessage round trips of the same two
//     event texts on the stand-in core library (goal: within 3x).
// The stand-in is put into this process's own folder below a temporary common program files folder.
//
// usage: bench_ovra [mesh name, default bunny00] [import repeats, default 21] [calls, default 20000]
#include "OffSoup.hh"
#include "test_data.hh"

#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Ovra/Session.hh"
#include "Verrix/Test/Options.hh"

#include "Platform/DynamicLibrary.hh"

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point _start) { return std::chrono::duration<double>(Clock::now() - _start).count(); }

double median(std::vector<double> _values)
{
    std::sort(_values.begin(), _values.end());
    return _values[_values.size() / 2];
}

using Soup = ovra_test::OffSoup;

double timed_import(const Soup& _soup)
{
    const auto start = Clock::now();
    Verrix::Import::TriangleMesh import;
    const Verrix::Outcome outcome = import.setup(_soup.vertices, 0, _soup.doubles.data(), _soup.triangles, _soup.unsigneds.data());
    delete import.release();
    const double time = seconds_since(start);
    if (!outcome.ok()) {
        std::fprintf(stderr, "import failed: %s\n", outcome.error_message());
        std::exit(1);
    }
    return time;
}

// The records "message <command> <n>\n<bytes>\n" of the stand-in's log.
std::vector<std::pair<std::string, std::string>> logged_messages(const fs::path& _log)
{
    std::ifstream in(_log, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::pair<std::string, std::string>> found;
    size_t at = 0;
    while (at < log.size()) {
        const size_t end = log.find('\n', at);
        std::istringstream header(log.substr(at, end - at));
        std::string kind, name;
        size_t size = 0;
        header >> kind >> name >> size;
        if (kind == "message")
            found.emplace_back(name, log.substr(end + 1, size));
        at = end + 1 + size + 1;
    }
    return found;
}

} // namespace

int main(int _argc, char** _argv)
{
    const std::string mesh_name = _argc > 1 ? _argv[1] : "bunny00";
    const int repeats = _argc > 2 ? std::atoi(_argv[2]) : 21;
    const int calls = _argc > 3 ? std::atoi(_argv[3]) : 20000;

    const fs::path root = fs::temp_directory_path() / ("bench_ovra_" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path bin = root / "common" / "Kelvaron" / "OvraDesktopSDK" / ("bin_" + std::to_string(::getpid()));
    fs::create_directories(bin);
    const fs::path core = bin / "libOvraSDKCore.so";
    fs::copy_file(OVRA_CORE_LIBRARY, core);
    fs::permissions(core, fs::perms(0755));
    ::setenv("VERRIX_COMMON_PROGRAM_FILES", (root / "common").c_str(), 1);
    ::setenv("VERRIX_PROGRAM_DATA", (root / "programdata").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "roaming").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "local").c_str(), 1);
    const fs::path log = root / "core.log";
    ::setenv("OVRA_CORE_STANDIN_LOG", log.c_str(), 1);

    const Soup soup = ovra_test::read_off(testdata::mesh_path(mesh_name).string());
    std::printf("mesh %s: %d vertices, %d triangles\n", mesh_name.c_str(), soup.vertices, soup.triangles);

    // Warm-up: the first tracked call builds the session and loads the library; its two events give the
    // texts of the bare round trips.
    Options::disable_ovra_tracking = false;
    const auto first = Clock::now();
    timed_import(soup);
    std::printf("first tracked import (session start and library load included): %.2f ms\n", 1e3 * seconds_since(first));
    const auto messages = logged_messages(log);
    if (messages.size() < 3 || messages[0].first != "Initialize") {
        std::fprintf(stderr, "the stand-in did not see the session start and the events\n");
        return 1;
    }
    ::unsetenv("OVRA_CORE_STANDIN_LOG");

    // 1. Tracked and untracked imports, interleaved.
    std::vector<double> tracked, untracked;
    // Alternating which one goes first, so that neither pays for the other's leftovers.
    for (int r = 0; r < repeats; ++r) {
        for (int k = 0; k < 2; ++k) {
            const bool track = (k == 0) == (r % 2 == 0);
            Options::disable_ovra_tracking = !track;
            (track ? tracked : untracked).push_back(timed_import(soup));
        }
    }
    Options::disable_ovra_tracking = false;
    const double t_on = median(tracked), t_off = median(untracked);
    std::vector<double> paired;
    for (size_t r = 0; r < tracked.size(); ++r)
        paired.push_back(tracked[r] - untracked[r]);
    std::printf("import, median of %d: tracked %.3f ms, untracked %.3f ms, tracking adds %.3f ms = %+.2f%% "
                "(goal <= 1%%)\n",
                repeats, 1e3 * t_on, 1e3 * t_off, 1e3 * (t_on - t_off), 100.0 * (t_on - t_off) / t_off);
    std::printf("import, median of the paired differences (tracked - untracked): %+.3f ms = %+.2f%%\n",
                1e3 * median(paired), 100.0 * median(paired) / t_off);

    // 2. A tracked empty call against the two bare round trips of the same texts.
    const auto empty_body = [] { return Verrix::Outcome(); };
    std::vector<double> tracked_call, bare_trip;
    void* handle = ::dlopen(core.c_str(), RTLD_NOW | RTLD_NOLOAD);
    using ProcessMessage = const char* (*)(const char*, const char*);
    using FreeMessage = void (*)(const char*);
    const auto process = reinterpret_cast<ProcessMessage>(handle ? ::dlsym(handle, "ProcessMessage_OvraSDKCore") : nullptr);
    const auto release = reinterpret_cast<FreeMessage>(handle ? ::dlsym(handle, "FreeMessage_OvraSDKCore") : nullptr);
    if (process == nullptr || release == nullptr) {
        std::fprintf(stderr, "the stand-in is not loaded\n");
        return 1;
    }
    const std::string& usage_text = messages[1].second;
    const std::string& outcome_text = messages[2].second;
    const int batch = 100;
    for (int round = 0; round < std::max(1, calls / batch); ++round) {
        auto start = Clock::now();
        for (int k = 0; k < batch; ++k)
            Verrix::Ovra::track_usage("Verrix::Import::TriangleMesh::setup", empty_body);
        tracked_call.push_back(seconds_since(start) / batch);
        start = Clock::now();
        for (int k = 0; k < batch; ++k) {
            release(process("TrackEvent", usage_text.c_str()));
            release(process("TrackEvent", outcome_text.c_str()));
        }
        bare_trip.push_back(seconds_since(start) / batch);
    }
    ::dlclose(handle);
    const double c_tracked = median(tracked_call), c_bare = median(bare_trip);
    std::printf("empty tracked call %.2f us, two bare ProcessMessage round trips %.2f us, ratio %.2fx (goal <= 3x)\n",
                1e6 * c_tracked, 1e6 * c_bare, c_tracked / c_bare);
    // The import difference above is at the mercy of the machine's noise; the tracked empty call is what
    // tracking adds to every import.
    std::printf("tracking cost per import from the empty tracked call: %.4f%% of the untracked import\n",
                100.0 * c_tracked / t_off);

    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory %.1f MiB\n", usage.ru_maxrss / 1024.0);
    fs::remove_all(root);
    return 0;
}
