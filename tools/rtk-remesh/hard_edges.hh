// The hard edges of a triangle mesh as both drivers take them from the command line (--hard-edges DEG).
#pragma once

#include "Foundation/Mesh/mesh_topology.hh"

#include <utility>
#include <vector>

namespace remesh {

// The edges with exactly two faces whose normals differ by more than `degrees` (0 <= degrees < 180), each
// as its two vertex indices (smaller first), in ascending order. A face without area has no normal and
// meets every neighbour at 90 degrees.
std::vector<std::pair<int, int>> hard_edges_above(const RTK::MeshTopology& mesh, double degrees);

} // namespace remesh
