// Small numeric helpers: cyclic index steps and the relative-tolerance comparison of the geodesic code.
#pragma once

#include <algorithm>
#include <cmath>

namespace NumericUtils {

// i + 1 wrapped to 0 at n.
inline int next_wrap(int i, int n) { return i + 1 == n ? 0 : i + 1; }
// i - 1 wrapped to n - 1 below 0.
inline int prev_wrap(int i, int n) { return i == 0 ? n - 1 : i - 1; }

// |a - b| <= tolerance * max(|a|, |b|, 1): relative for large values, absolute below 1.
inline bool numerically_close(double a, double b, double tolerance)
{
    return std::abs(a - b) <= tolerance * std::max({std::abs(a), std::abs(b), 1.0});
}

} // namespace NumericUtils
