/*
 * Asks the kernel for identities and memory figures, through system calls or the text of
 * /proc/self/status. The memory readers scan that text line by line and convert its kB values,
 * each with its own fallback when the line is not found.
 */
#include "Platform/Process.hh"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace Platform {

std::int64_t process_id() { return static_cast<std::int64_t>(::getpid()); }

std::int64_t thread_id()
{
    // Asked once per thread: the id does not change while the thread lives.
    thread_local const std::int64_t id = static_cast<std::int64_t>(::syscall(SYS_gettid));
    return id;
}

bool effective_user_is_root() { return ::geteuid() == 0; }

double peak_resident_mib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The number follows the 6 characters of the label, and `strtoull` skips the blanks: "VmHWM:
    // 2048 kB" gives 2.0.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return double(std::strtoull(line.c_str() + 6, nullptr, 10)) / 1024.0; // kB
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kB on Linux
}

std::uint64_t anonymous_resident_bytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssAnon:", 0) == 0)
            return std::strtoull(line.c_str() + 8, nullptr, 10) * 1024u; // kB
    return 0;
}

void reset_peak_resident()
{
    std::ofstream clear("/proc/self/clear_refs");
    // The text is buffered and reaches the kernel when the stream is destroyed at the end of the
    // function.
    clear << "5";
}

} // namespace Platform
