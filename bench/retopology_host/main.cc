// retopology_host_bench: the host program with retopology.so (preprocessing and hard edges off, the block at
// rtk-remesh's settings) against rtk-remesh --engine E on bunny00 at 5000 faces, for each engine; each side
// runs three times in turns and the best wall time, the best CPU time (user + system) and the best peak
// resident memory count. The goal is judged on wall time as asked and printed on CPU time as well, which a
// loaded machine disturbs less.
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
    double cpuSeconds = 1e300;
    double peakMiB = 1e300;
    bool ok = true;
};

// Runs the program (no shell) with its output sent to /dev/null; wall time, the child's CPU time and its peak
// resident size.
bool RunOnce(const std::vector<std::string>& args, double& seconds, double& cpuSeconds, double& peakMiB)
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
    auto toSeconds = [](const timeval& v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6; };
    cpuSeconds = toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main()
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("retopology_host_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string mesh = testdata::mesh_path("bunny00").string();
    const char* names[3] = {"verrix", "ostara", "velund"};
    // The block's values that match rtk-remesh's engine settings (its adapters' defaults and flags): Verrix
    // with the face target and its 10% tolerance, regularity 0.5, adaptivity 1, anisotropy 0.75, refinement 1;
    // Ostara pure quads, deterministic, extrinsic, two smoothing iterations, no creases, free boundaries;
    // Velund aligned to boundaries, without sharp edges or adaptive scale.
    const char* settings[3] = {"param a/0 verrixQuadTolerance 10\nparam a/0 verrixSubdivisionFactor 1\n"
                               "param a/0 verrixRegularize 0.5\nparam a/0 verrixAdaptivity 1.0\n"
                               "param a/0 verrixAnisotropy 0.75\n",
                               "param a/0 ostaraDoPureQuadMesh true\nparam a/0 ostaraDoDeterministic true\n"
                               "param a/0 ostaraUseExtrinsicSmoothness true\n"
                               "param a/0 ostaraSmoothingIterations 2\nparam a/0 ostaraUseSharpCreases false\n"
                               "param a/0 ostaraAlignToBoundaries false\n",
                               "param a/0 velundAlignToBoundaries true\nparam a/0 velundUseSharpEdges false\n"
                               "param a/0 velundUseAdaptive false\n"};
    std::printf("bunny00, 5000 faces, best of 3 in turns\n");
    bool allMet = true;
    for (int e = 0; e < 3; ++e) {
        const std::string script = (dir / (std::string(names[e]) + ".txt")).string();
        std::ofstream(script) << "plugin " << RETOPOLOGY_PLUGIN << "\nnode a " << mesh
                              << "\nmodifier a RetopologyComponent\nparam a/0 engineType " << e
                              << "\nparam a/0 doAutomatedRemesh false\nparam a/0 useHardEdges false\n"
                                 "param a/0 numFacesTarget 5000\n"
                              << settings[e] << "call a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\neval a "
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
            for (Measure* side : {&h, &r}) {
                double s = 0, cpu = 0, m = 0;
                side->ok = RunOnce(side == &h ? host : rtk, s, cpu, m) && side->ok;
                side->seconds = std::min(side->seconds, s);
                side->cpuSeconds = std::min(side->cpuSeconds, cpu);
                side->peakMiB = std::min(side->peakMiB, m);
            }
        }
        const double timeRatio = h.seconds / r.seconds, cpuRatio = h.cpuSeconds / r.cpuSeconds,
                     memRatio = h.peakMiB / r.peakMiB;
        const bool met = h.ok && r.ok && timeRatio <= 1.3 && memRatio <= 1.5;
        allMet = allMet && met;
        std::printf("%-7s host %.2f s (CPU %.2f s) %.1f MiB%s | rtk-remesh %.2f s (CPU %.2f s) %.1f MiB%s | time %.2fx "
                    "(CPU %.2fx; goal 1.3x), memory %.2fx (goal 1.5x): %s\n",
                    names[e], h.seconds, h.cpuSeconds, h.peakMiB, h.ok ? "" : " (failed)", r.seconds, r.cpuSeconds,
                    r.peakMiB, r.ok ? "" : " (failed)", timeRatio, cpuRatio, memRatio, met ? "MET" : "NOT MET");
    }
    std::filesystem::remove_all(dir);
    return allMet ? 0 : 1;
}
