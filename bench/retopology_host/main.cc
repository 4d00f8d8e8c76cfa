// retopology_host_bench: the host program with retopology.so (preprocessing and hard edges off, the block at
// rtk-remesh's settings) against rtk-remesh --engine E on bunny00 at 5000 faces, for each engine; each side
// runs three times in turns and the best wall time and the best peak resident memory count.
#include "test_data.hh"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Measure {
    double seconds = 1e300;
    double peakMiB = 1e300;
    bool ok = true;
};

// Runs the program (no shell) with its output sent to /dev/null; wall time and the child's peak resident size.
bool RunOnce(const std::vector<std::string>& args, double& seconds, double& peakMiB)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        std::FILE* null = std::fopen("/dev/null", "w");
        if (null) {
            ::dup2(::fileno(null), 1);
            ::dup2(::fileno(null), 2);
        }
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return false;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main()
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("retopology_host_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string mesh = testdata::mesh_path("bunny00").string();
    const char* names[3] = {"verrix", "ostara", "velund"};
    std::printf("bunny00, 5000 faces, best of 3 in turns\n");
    bool allMet = true;
    for (int e = 0; e < 3; ++e) {
        const std::string script = (dir / (std::string(names[e]) + ".txt")).string();
        std::ofstream(script) << "plugin " << RETOPOLOGY_PLUGIN << "\nnode a " << mesh
                              << "\nmodifier a RetopologyComponent\nparam a/0 engineType " << e
                              << "\nparam a/0 doAutomatedRemesh false\nparam a/0 useHardEdges false\n"
                                 "param a/0 numFacesTarget 5000\nparam a/0 instantmeshSmoothingIterations 2\n"
                                 "call a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\neval a "
                              << (dir / "host.obj").string() << "\n";
        std::vector<std::string> host = {ZENDA_HOST_EXE, script};
        std::vector<std::string> rtk = {RTK_REMESH_PROGRAM, "--quiet", "--engine", names[e], "--faces", "5000"};
        if (e == 1) {
            rtk.push_back("--pure-quad");
            rtk.push_back("--deterministic");
        }
        if (e == 2)
            rtk.push_back("--boundaries");
        rtk.push_back(mesh);
        rtk.push_back((dir / "rtk.obj").string());
        Measure h, r;
        for (int round = 0; round < 3; ++round) {
            double s = 0, m = 0;
            h.ok = RunOnce(host, s, m) && h.ok;
            h.seconds = std::min(h.seconds, s), h.peakMiB = std::min(h.peakMiB, m);
            r.ok = RunOnce(rtk, s, m) && r.ok;
            r.seconds = std::min(r.seconds, s), r.peakMiB = std::min(r.peakMiB, m);
        }
        const double timeRatio = h.seconds / r.seconds, memRatio = h.peakMiB / r.peakMiB;
        const bool met = h.ok && r.ok && timeRatio <= 1.3 && memRatio <= 1.5;
        allMet = allMet && met;
        std::printf("%-7s host %.2f s %.1f MiB%s | rtk-remesh %.2f s %.1f MiB%s | time %.2fx (goal 1.3x), memory %.2fx "
                    "(goal 1.5x): %s\n",
                    names[e], h.seconds, h.peakMiB, h.ok ? "" : " (failed)", r.seconds, r.peakMiB, r.ok ? "" : " (failed)",
                    timeRatio, memRatio, met ? "MET" : "NOT MET");
    }
    std::filesystem::remove_all(dir);
    return allMet ? 0 : 1;
}
