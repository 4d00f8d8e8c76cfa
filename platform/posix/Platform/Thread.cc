#include "Platform/Thread.hh"

#include <thread>

namespace Platform {

void start_detached(std::function<void()> body)
{
    std::thread thread([body = std::move(body)]() noexcept {
        try {
            body();
        } catch (...) {
            // A thread's entry never lets an exception out; the owner learns of failures its own way.
        }
    });
    thread.detach();
}

void yield() { std::this_thread::yield(); }

} // namespace Platform
