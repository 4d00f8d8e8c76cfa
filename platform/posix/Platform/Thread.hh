// Threads.
#pragma once

#include <functional>
#include <thread>

namespace Platform {

// Starts a thread running `body` and returns it, for its owner to join: a thread whose code lives in a
// library must be joined before that library is closed. Throws std::system_error when the thread cannot
// be created. `body` must not throw; an exception that escapes it is swallowed at the thread's entry.
std::thread start(std::function<void()> body);

// Gives up the rest of the calling thread's time slice.
void yield();

} // namespace Platform
