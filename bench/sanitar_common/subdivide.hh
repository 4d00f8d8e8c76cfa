// The validator benchmarks' large input: a triangle soup split into four triangles per triangle through its
// edge midpoints (shared between neighbours), so bunny00 twice over gives about 1.2M triangles.
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <vector>

namespace sanitar_bench {

inline void Subdivide(std::vector<std::array<double, 3>>& points, std::vector<std::vector<std::size_t>>& triangles)
{
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> mid;
    auto midpoint = [&](std::size_t a, std::size_t b) {
        auto key = std::minmax(a, b);
        auto it = mid.find(key);
        if (it != mid.end())
            return it->second;
        const std::array<double, 3> p = points[a], q = points[b];
        points.push_back({0.5 * (p[0] + q[0]), 0.5 * (p[1] + q[1]), 0.5 * (p[2] + q[2])});
        return mid[key] = points.size() - 1;
    };
    std::vector<std::vector<std::size_t>> out;
    out.reserve(triangles.size() * 4);
    for (const auto& t : triangles) {
        const std::size_t ab = midpoint(t[0], t[1]), bc = midpoint(t[1], t[2]), ca = midpoint(t[2], t[0]);
        out.push_back({t[0], ab, ca});
        out.push_back({ab, t[1], bc});
        out.push_back({ca, bc, t[2]});
        out.push_back({ab, bc, ca});
    }
    triangles.swap(out);
}

} // namespace sanitar_bench
