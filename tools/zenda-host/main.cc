// zenda-host: runs a host command script (a file, or standard input without one) and prints one line per
// result. Exit code 0 when every command ran, 2 on a bad command, file or plug-in.
#include "ScriptRunner.h"

#include <ZendaSDK/ZendaOpenVDBInterface.h>

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

// The host's volume remesher lives in its own library, which maps OpenVDB: it is loaded when a plug-in first
// asks for its interface (the library registers the interface while it loads) and stays loaded. The path is
// the one fixed at build time; nothing from a script or the environment chooses the file.
void LoadCoreInterface(Interface_ID id)
{
    if (!(id == ZENDA_OPENVDB_INTERFACE_ID))
        return;
    static std::once_flag once;
    std::call_once(once, [] {
        if (!::dlopen(ZENDA_OPENVDB_LIBRARY, RTLD_NOW | RTLD_LOCAL))
            std::cerr << "zenda-host: cannot load the volume remesher: " << ::dlerror() << '\n';
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2) {
        std::cerr << "usage: zenda-host [SCRIPT]\n";
        return 2;
    }
    // The C library allocator's settings hold for the whole process, so the host decides them, not a plug-in.
    // Large blocks come from the heap and freed memory stays there for the next request (1 GiB for both
    // thresholds): the engines free and allocate their solver workspaces many times over a run, and with
    // the defaults every such block is mapped afresh and its pages faulted in and zeroed again. The host
    // hands the kept memory back itself when a plug-in's run ends (the run-state service).
    constexpr int kKeepFreed = 1 << 30;
    ::mallopt(M_MMAP_THRESHOLD, kKeepFreed);
    ::mallopt(M_TRIM_THRESHOLD, kKeepFreed);
    // One heap arena per hardware thread at most (the allocator's default is eight per hardware thread): a
    // plug-in's engines run on many more threads than there are cores, and memory freed in one arena cannot
    // serve another, so every further arena adds what it keeps to the process's resident size.
    ::mallopt(M_ARENA_MAX, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    SetCOREInterfaceLoader(&LoadCoreInterface);
    int code = 0;
    {
        ZendaHost::ScriptRunner runner(std::cout, std::cerr);
        if (argc == 2) {
            std::ifstream in(argv[1]);
            if (!in) {
                std::cerr << "cannot read script " << argv[1] << '\n';
                return 2;
            }
            code = runner.Run(in);
        } else {
            code = runner.Run(std::cin);
        }
    }
    std::cout.flush();
    return code;
}
