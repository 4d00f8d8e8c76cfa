// Directed-edge tables of a face mesh with a fixed number of corners per face. Directed edge e = d f + k
// runs from corner k to corner (k + 1) mod d of face f.
#pragma once

#include "Ostara/common.hh"

namespace Ostara {

// Next and previous directed edge inside a triangle.
inline std::uint32_t dedge_next_3(std::uint32_t e) { return (e % 3 == 2) ? e - 2 : e + 1; }
inline std::uint32_t dedge_prev_3(std::uint32_t e) { return (e % 3 == 0) ? e + 2 : e - 1; }

// Visits the outgoing edges of a vertex's triangle fan from e0, turning by opposite-then-next, until the
// fan closes or meets a boundary. visit(e) returns false to stop early.
template <typename Visit>
void walk_fan_3(const VectorXu& opposite_edge, std::uint32_t e0, Visit&& visit)
{
    for (std::uint32_t e = e0;;) {
        if (!visit(e))
            return;
        const std::uint32_t o = opposite_edge[e];
        if (o == INVALID)
            return;
        e = dedge_next_3(o);
        if (e == e0)
            return;
    }
}

// Throws std::runtime_error "Mesh data contains an out-of-bounds vertex reference!" when an entry of F
// is not below vertex_count.
void check_face_indices(const MatrixXu& F, std::uint32_t vertex_count);

// Builds, for the d x m face matrix F over the n vertices of V (only the column count of V is read):
// outgoing_edge (n: one outgoing edge per vertex; the smallest of a closed fan, the edge at which an
// open fan ends, INVALID for isolated and non-manifold vertices), opposite_edge (d m: INVALID on open
// boundaries, degenerate corners and where no unique opposite exists), boundary (n flags: open manifold
// fan) and non_manifold (n flags: ends of an edge with two or more candidate opposites). Prints its
// console lines unless quiet. Throws std::runtime_error "Mesh data contains an out-of-bounds vertex
// reference!" when a face names a vertex outside V; the outputs are then partly written.
void build_directed_edges(const MatrixXu& F, const MatrixXf& V, VectorXu& outgoing_edge,
                          VectorXu& opposite_edge, VectorXb& boundary, VectorXb& non_manifold,
                          bool quiet = false);

} // namespace Ostara
