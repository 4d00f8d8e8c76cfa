// zenda-host: runs a host command script and prints one line per result.
//
//   zenda-host SCRIPT     the commands of the file
//   zenda-host -          the commands of standard input
//   zenda-host            the commands of standard input when it is not a terminal (a pipe or a file);
//                         on a terminal, the usage on standard error and exit code 2
//   zenda-host --help     the usage and every script command
//
// Exit code 0 when every command ran (and for --help), 2 on a bad command, file, plug-in or argument.
#include "ScriptRunner.h"

#include <ZendaSDK/ZendaOpenVDBInterface.h>

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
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

const char* const kUsage = "usage: zenda-host [SCRIPT | - | --help]";

} // namespace

int main(int argc, char** argv)
{
    const std::string argument = argc == 2 ? argv[1] : "";
    if (argument == "--help" || argument == "-h") {
        std::cout << kUsage << "\n\nRuns the host commands of SCRIPT, or of standard input with \"-\" (and without an "
                     "argument when standard input is not a terminal), one command per line; blank lines and lines "
                     "starting with '#' are skipped. Prints one line per result.\n\nCommands:\n"
                  << ZendaHost::ScriptRunner::CommandHelp()
                  << "\nExit codes: 0 every command ran, 2 a bad command, file, plug-in or argument.\n";
        return 0;
    }
    // Without an argument a terminal would wait for commands with no prompt: the usage says what to give.
    if (argc > 2 || (argument.size() > 1 && argument[0] == '-') || (argc == 1 && ::isatty(STDIN_FILENO))) {
        std::cerr << kUsage << " (zenda-host --help lists the script commands)\n";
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
        if (argc == 2 && argument != "-") {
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
