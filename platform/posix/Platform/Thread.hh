// Threads.
#pragma once

#include <functional>

namespace Platform {

// Starts a detached thread running `body`. Throws std::system_error when the thread cannot be created.
// `body` must not throw; an exception that escapes it is swallowed at the thread's entry.
void start_detached(std::function<void()> body);

// Gives up the rest of the calling thread's time slice.
void yield();

} // namespace Platform
