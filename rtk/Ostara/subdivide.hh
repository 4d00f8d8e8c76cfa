// Refinement of a triangle mesh that is too coarse for the target edge length.
#pragma once

#include "Ostara/common.hh"

namespace Ostara {

// Largest face count that the subdivision may create; beyond it the index tables would not fit the
// engine's 32-bit edge numbering with room to spare, and memory would run out long before.
inline constexpr std::uint64_t max_subdivided_faces = std::uint64_t(1) << 28;

// Splits every edge longer than max_length at its midpoint, longest first, until none is longer, keeping
// the directed-edge tables (valid on entry) valid. Existing vertices keep their indices; new vertices and
// faces are appended; a split rewrites the faces on the edge in place. With deterministic the candidate
// scan is serial, so the result does not depend on thread timing.
// Throws std::invalid_argument when max_length is not positive and finite, and std::runtime_error when
// the split would need more than max_subdivided_faces faces (checked from the surface area before any
// change, and again while splitting).
void subdivide_edges(MatrixXu& F, MatrixXf& V, VectorXu& outgoing_edge, VectorXu& opposite_edge,
                     VectorXb& boundary, VectorXb& non_manifold, float max_length, bool deterministic);

} // namespace Ostara
