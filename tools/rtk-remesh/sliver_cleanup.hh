// A hard-edge input with needles remeshed before Verrix maps it.
#pragma once

#include "remesh_engine.hh"

#include <optional>
#include <utility>
#include <vector>

namespace remesh {

// The share of the triangles of `mesh` (0 to 1; 0 for none) that have an angle under `degrees`.
double needle_share(const TriangleMesh& mesh, double degrees);

// A CAD tessellation joins its feature lines with needles (angles of a fraction of a degree) and fans of
// them. With hard edges, the relaxed map keeps each triangle from folding with rows around its shape and
// aligns the hard edges to iso-lines; on such needles the two cannot hold together, and the map's solve
// runs out of iterations (cad-candlestand: 2,417 of 8,064 triangles under 1 degree, its worst rows on a fan
// of needles of 0.05 to 0.6 degrees on a flat cap). The mesh is remeshed at `edge_length` with `hard`
// (vertex pairs, as hard_edges_above gives them) kept as constrained lines: split and collapsed along
// themselves, never flipped or moved off. The needles and caps the remeshing leaves between lines closer
// than `edge_length` are then repaired with the mesh-repair library's sliver repair, which moves a line by
// at most `line_shift`. None when `mesh` is not a manifold surface the remeshing can hold.
std::optional<TriangleMesh> remeshed_along_hard_edges(const TriangleMesh& mesh,
                                                      const std::vector<std::pair<int, int>>& hard,
                                                      double edge_length, double line_shift);

} // namespace remesh
