#include "Platform/Process.hh"

#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {

std::int64_t process_id() { return static_cast<std::int64_t>(::getpid()); }

std::int64_t thread_id()
{
    // Asked once per thread: the id does not change while the thread lives.
    thread_local const std::int64_t id = static_cast<std::int64_t>(::syscall(SYS_gettid));
    return id;
}

bool effective_user_is_root() { return ::geteuid() == 0; }

} // namespace Platform
