#include "Platform/Thread.hh"

namespace Platform {

std::thread start(std::function<void()> body)
{
    return std::thread([body = std::move(body)]() noexcept {
        try {
            body();
        } catch (...) {
            // A thread's entry never lets an exception out; the owner learns of failures its own way.
        }
    });
}

void yield() { std::this_thread::yield(); }

} // namespace Platform
