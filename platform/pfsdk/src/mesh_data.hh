// The storage of a MESH, shared by the library's sources (not installed).
#pragma once

#include "sdk/pf_base/pf_types.h"

#include <array>
#include <cstdint>
#include <vector>

namespace PFG::detail {

using Position = std::array<double, 3>;
using Corners = std::array<VERTEX_ID, 3>;

// Whether a triangle names one vertex at two of its corners.
inline bool repeats_corner(const Corners& c) { return c[0] == c[1] || c[1] == c[2] || c[0] == c[2]; }

// Per-id arrays: an id indexes every array of its kind; a dead id keeps its slot for good.
struct MeshData
{
    std::vector<Position> positions;
    std::vector<std::uint8_t> vertex_alive;
    std::vector<Corners> triangles;
    std::vector<int> groups;
    std::vector<std::uint8_t> triangle_alive;
    unsigned int live_vertices = 0;
    unsigned int live_triangles = 0;

    bool is_triangle(TRIANGLE_ID t) const { return t < triangle_alive.size() && triangle_alive[t] != 0; }
    bool is_vertex(VERTEX_ID v) const { return v < vertex_alive.size() && vertex_alive[v] != 0; }
};

} // namespace PFG::detail
