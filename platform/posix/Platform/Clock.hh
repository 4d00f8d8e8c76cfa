// The monotonic clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace Platform {

// Nanoseconds on the monotonic clock (arbitrary origin).
inline std::int64_t monotonic_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace Platform
