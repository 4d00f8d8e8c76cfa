// The hard edges of a triangle mesh as both drivers take them from the command line (--hard-edges DEG).
#pragma once

#include "Foundation/Mesh/mesh_topology.hh"

#include <utility>
#include <vector>

namespace remesh {

// The edges with exactly two faces whose normals differ by more than `degrees` (0 <= degrees < 180), each
// as its two vertex indices (smaller first), in ascending order. A face whose height over its longest side
// is within eight float roundings of its largest corner coordinate (no area, or collinear corners up to
// the rounding of the float positions) has no normal: none of its edges is hard by it.
std::vector<std::pair<int, int>> hard_edges_above(const RTK::MeshTopology& mesh, double degrees);

} // namespace remesh
