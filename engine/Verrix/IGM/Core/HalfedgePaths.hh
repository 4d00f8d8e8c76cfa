// Conversions of paths of mesh halfedges (each starting where the previous one ends).
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <vector>

namespace IGM {

// The start vertex of the first halfedge and the end vertex of every halfedge; empty for an empty path.
std::vector<int> halfedge_path_to_vertices(const TriMesh& _mesh, const std::vector<int>& _path);

// The halfedges beside a path of two or more halfedges: at every inner vertex, the halfedges pointing into
// it from its neighbours on the left of the path, in circulation order; where the left side reaches the
// mesh boundary, the walk crosses to the right side (halfedges leaving the vertex) and back. Every entry has
// a face. IGM::Error 1 when consecutive halfedges do not meet or an entry would have no face. Progress
// checkpoints.
std::vector<int> path_side_halfedges(const TriMesh& _mesh, const std::vector<int>& _path);

} // namespace IGM
