// Small quad-mesh fixtures for the Velund tests.
#pragma once

#include <Eigen/Core>

#include <map>
#include <utility>
#include <vector>

namespace velund_test {

struct QuadGrid
{
    std::vector<Eigen::Vector3d> positions;
    std::vector<Eigen::Vector3d> normals;
    std::vector<Eigen::Vector4i> quads;
};

// An nx x ny grid of unit quads in the plane z = 0, counter-clockwise seen from +z; vertex (i, j) has
// index j * (nx + 1) + i. Quads listed in skip are left out.
inline QuadGrid make_grid(int nx, int ny, const std::vector<std::pair<int, int>>& skip = {})
{
    QuadGrid g;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            g.positions.emplace_back(i, j, 0.0);
            g.normals.emplace_back(0.0, 0.0, 1.0);
        }
    auto id = [nx](int i, int j) { return j * (nx + 1) + i; };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            bool skipped = false;
            for (const auto& s : skip)
                skipped = skipped || (s.first == i && s.second == j);
            if (!skipped)
                g.quads.emplace_back(id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1));
        }
    return g;
}

// Opposite half-edges of a quad list (-1 where an edge is used once).
inline std::vector<int> opposite_halfedges(const std::vector<Eigen::Vector4i>& quads)
{
    std::map<std::pair<int, int>, int> directed;
    for (int q = 0; q < static_cast<int>(quads.size()); ++q)
        for (int j = 0; j < 4; ++j)
            directed[{quads[q][j], quads[q][(j + 1) % 4]}] = 4 * q + j;
    std::vector<int> opposite(4 * quads.size(), -1);
    for (int q = 0; q < static_cast<int>(quads.size()); ++q)
        for (int j = 0; j < 4; ++j) {
            const auto it = directed.find({quads[q][(j + 1) % 4], quads[q][j]});
            if (it != directed.end())
                opposite[4 * q + j] = it->second;
        }
    return opposite;
}

} // namespace velund_test
