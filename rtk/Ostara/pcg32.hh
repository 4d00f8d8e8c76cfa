// PCG32 random number generator (64-bit state, XSH-RR output) with its default stream, so that random
// sequences are identical on every platform and for every thread count.
#pragma once

#include <cstdint>
#include <cstring>

namespace Ostara {

class Pcg32
{
public:
    static constexpr std::uint64_t default_state = 0x853c49e6748fea9bULL;
    static constexpr std::uint64_t default_stream = 0xda3e39cb94b95bdbULL;
    static constexpr std::uint64_t multiplier = 0x5851f42d4c957f2dULL;

    // The published default state and increment.
    Pcg32() = default;

    // The next 32-bit output.
    std::uint32_t next_uint()
    {
        std::uint64_t old = state;
        state = old * multiplier + inc;
        std::uint32_t xorshifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
        std::uint32_t rot = static_cast<std::uint32_t>(old >> 59u);
        return (xorshifted >> rot) | (xorshifted << ((~rot + 1u) & 31u));
    }

    // Uniform draw in [0, bound) without modulo bias: outputs below (2^32 - bound) mod bound are
    // rejected. bound must be positive.
    std::uint32_t next_uint(std::uint32_t bound)
    {
        std::uint32_t threshold = (~bound + 1u) % bound;
        for (;;) {
            std::uint32_t r = next_uint();
            if (r >= threshold)
                return r % bound;
        }
    }

    // Uniform float in [0, 1): the top 23 bits of an output as the mantissa of a float in [1, 2), minus 1.
    float next_float()
    {
        std::uint32_t bits = (next_uint() >> 9) | 0x3f800000u;
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f - 1.0f;
    }

    // Jumps ahead by delta outputs in O(log delta) steps (the generator's standard advance).
    void advance(std::uint64_t delta)
    {
        std::uint64_t cur_mult = multiplier, cur_plus = inc, acc_mult = 1u, acc_plus = 0u;
        while (delta > 0) {
            if (delta & 1) {
                acc_mult *= cur_mult;
                acc_plus = acc_plus * cur_mult + cur_plus;
            }
            cur_plus = (cur_mult + 1) * cur_plus;
            cur_mult *= cur_mult;
            delta /= 2;
        }
        state = acc_mult * state + acc_plus;
    }

    std::uint64_t state = default_state;
    std::uint64_t inc = default_stream;
};

} // namespace Ostara
