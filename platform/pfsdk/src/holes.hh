// Filling holes into a mesh storage being changed, shared by PFO_REPLACE and PFO_INSPECT's repair.
#pragma once

#include "mesh_change.hh"
#include "repair_cgal.hh"

namespace PFG::detail {

// Fills the hole bounded by `loop` (border sides of the triangles that stay in `data`, each in its
// triangle's order) into `data`, appending new vertices and triangles and listing them in `change` and
// `new_triangles`. The triangles within two vertex rings of the loop that are live in `data` are the
// surface around (read through `mesh`'s adjacency, which may predate `data`); when they do not show the
// loop as border cycles, all live triangles of `data` are. A new triangle takes the group of the loop's
// triangle nearest its centroid.
FillResult fill_loop(const MESH& mesh, MeshData& data, const std::vector<Side>& loop, MeshChange& change,
                     std::vector<TRIANGLE_ID>& new_triangles);

} // namespace PFG::detail
