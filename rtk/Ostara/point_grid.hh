// A uniform grid over a set of points, for the Ostara finishing steps' searches near a point.
#pragma once

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <unordered_map>
#include <vector>

namespace Ostara {

// A set of points filed in a uniform grid of cubic cells of side h, for the nearest of them to a point
// and those within a radius of it. The points are read through `point`, which must outlive the grid.
class PointGrid
{
public:
    using PointAt = std::function<Eigen::Vector3f(std::uint32_t)>;

    PointGrid(const std::vector<std::uint32_t>& ids, const PointAt& point, float h) : point_(point), h_(h)
    {
        for (std::uint32_t id : ids)
            cells_[cell_key(cell_of(point(id)))].push_back(id);
    }

    // The nearest point within reach cells of p's cell, or none (numeric max).
    std::uint32_t nearest(const Eigen::Vector3f& p, int reach) const
    {
        const std::array<long, 3> c = cell_of(p);
        std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
        float best_d = std::numeric_limits<float>::infinity();
        for (int r = 0; r <= reach; ++r) {
            // Every cell of ring r holds only points at least (r - 1) h away.
            if (best_d < float(r - 1) * h_ * float(r - 1) * h_)
                break;
            for (long dx = -r; dx <= r; ++dx)
                for (long dy = -r; dy <= r; ++dy)
                    for (long dz = -r; dz <= r; ++dz) {
                        if (std::max({std::labs(dx), std::labs(dy), std::labs(dz)}) != r)
                            continue;
                        const auto it = cells_.find(cell_key({c[0] + dx, c[1] + dy, c[2] + dz}));
                        if (it == cells_.end())
                            continue;
                        for (std::uint32_t id : it->second) {
                            const float d = (point_(id) - p).squaredNorm();
                            if (d < best_d || (d == best_d && id < best)) {
                                best_d = d;
                                best = id;
                            }
                        }
                    }
        }
        return best;
    }

    // The points within radius of p (their distance at most radius), cell by cell.
    std::vector<std::uint32_t> within(const Eigen::Vector3f& p, float radius) const
    {
        const std::array<long, 3> c = cell_of(p);
        const long reach = long(std::ceil(radius / h_));
        std::vector<std::uint32_t> found;
        for (long dx = -reach; dx <= reach; ++dx)
            for (long dy = -reach; dy <= reach; ++dy)
                for (long dz = -reach; dz <= reach; ++dz) {
                    const auto it = cells_.find(cell_key({c[0] + dx, c[1] + dy, c[2] + dz}));
                    if (it != cells_.end())
                        for (std::uint32_t id : it->second)
                            if ((point_(id) - p).norm() <= radius)
                                found.push_back(id);
                }
        return found;
    }

private:
    std::array<long, 3> cell_of(const Eigen::Vector3f& p) const
    {
        return {long(std::floor(p.x() / h_)), long(std::floor(p.y() / h_)), long(std::floor(p.z() / h_))};
    }
    static std::uint64_t cell_key(const std::array<long, 3>& c)
    {
        const auto part = [](long x) { return std::uint64_t(x + (1l << 20)) & ((1ull << 21) - 1); };
        return (part(c[0]) << 42) | (part(c[1]) << 21) | part(c[2]);
    }

    const PointAt& point_;
    float h_;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells_;
};

} // namespace Ostara
