// Small helpers of the extraction steps: the elapsed time since the previous closing console text, and
// a tangent direction of a unit normal.
#pragma once

#include "Ostara/common.hh"

#include <chrono>
#include <cmath>
#include <string>

namespace Ostara {

// Console time of a sequence of steps: lap() formats the whole milliseconds since the previous lap (or
// construction) and starts the next one.
class StepClock
{
public:
    std::string lap()
    {
        const auto now = std::chrono::high_resolution_clock::now();
        const double ms = double(std::chrono::duration_cast<std::chrono::milliseconds>(now - stamp_).count());
        stamp_ = now;
        return format_elapsed(ms, false);
    }

private:
    std::chrono::high_resolution_clock::time_point stamp_ = std::chrono::high_resolution_clock::now();
};

// A unit tangent of the unit normal n, built from its two largest components: (n.z, 0, -n.x) normalised
// when |n.x| > |n.y|, else (0, n.z, -n.y) normalised.
inline Vector3f tangent_of(const Vector3f& n)
{
    if (std::abs(n.x()) > std::abs(n.y()))
        return Vector3f(n.z(), 0.0f, -n.x()) / std::sqrt(n.x() * n.x() + n.z() * n.z());
    return Vector3f(0.0f, n.z(), -n.y()) / std::sqrt(n.y() * n.y() + n.z() * n.z());
}

} // namespace Ostara
