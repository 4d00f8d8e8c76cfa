// The 15-bit linear congruential generator x = x * 214013 + 2531011, output (x >> 16) & 0x7fff, so that
// fields seeded from it are the same on every platform.
#pragma once

#include <cstdint>

namespace velcore {

class Rand15
{
public:
    static constexpr int max_value = 0x7fff;
    explicit Rand15(std::uint32_t seed = 1) : state_(seed) {}
    void seed(std::uint32_t s) { state_ = s; }
    int next()
    {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7fffu);
    }

private:
    std::uint32_t state_;
};

} // namespace velcore
