// Extraction of the quad mesh from the integer edge graph: input vertices joined by edges of
// difference (0, 0) collapse into one quad vertex, the coarsest level of a fresh edge-graph hierarchy
// gives the triangles between quad vertices, and two triangles sharing a diagonal edge (difference
// (+-1, +-1)) form one quad. Pinched vertices are split, degenerate faces dropped and small holes filled.
#pragma once

#include "Velund/solver.hh"

namespace velcore {

// Fills the solver's quad mesh (quad_vertex_sets, quad_positions, quad_orientations, quad_normals,
// quad_faces and their connectivity, vertex_groups, quad_directed_edges) from level 0 of the
// hierarchy and the edge graph; the edge graph is taken back from the scratch hierarchy it builds.
// Throws the hierarchy's and the connectivity builder's std::runtime_error texts.
void extract_quads(Solver& solver);

// Closes the boundary loops of fewer than 25 vertices of the solver's quad mesh (the connectivity is
// rebuilt by the caller).
void fill_small_holes(Solver& solver);

} // namespace velcore
