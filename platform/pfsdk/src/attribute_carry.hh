// Carrying attributes from a mesh's storage before an operation onto its storage after it (not installed).
#pragma once

#include "attribute_data.hh"
#include "mesh_data.hh"
#include "remesh_cgal.hh"

#include <vector>

namespace PFG::detail {

// The hard edges of every float-triple attribute and the marked edges (value 1) of every edge attribute, as
// edge keys: the feature lines an operation keeps.
std::vector<std::uint64_t> hard_edge_constraints(const std::vector<AttributeData>& attributes);

// Gives each attribute's data for `after`, from its data on `before`. Elements that kept their id and (for
// vertices) their position keep their values. New triangles take the triangle values of the `before`
// triangle nearest their centroid. Moved or new vertices take float values interpolated at their nearest
// point on `before`. Edges (and hard edges) that are not kept take value 1 (are hard) where both ends and the
// midpoint lie on `before` edges of value 1 (hard edges) within 1e-5 of the box diagonal. Float triples are
// interpolated per corner at the vertex, linearly on the plane of the `before` triangle found beside the vertex
// toward the corner's triangle, so a value is read on the corner's side of a seam; then every wedge of
// `after` takes one value (a kept corner's, else that of its lowest triangle id). The edges of `moved` (a
// remeshing's moved feature lines, may be null) are hard, and of value 1, where both ends and the midpoint
// lie within its shift of the hard edges (edges of value 1) of `before`. Throws std::bad_alloc.
void carry_attributes(const MeshData& before, const MeshData& after, std::vector<AttributeData>& attributes,
                      const MovedLines* moved = nullptr);

} // namespace PFG::detail
