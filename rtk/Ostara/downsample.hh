// One coarsening step of the multiresolution hierarchy: a greedy matching of neighbouring vertex pairs
// in score order, collapsed into the next coarser graph.
#pragma once

#include "Ostara/adjacency.hh"
#include "Ostara/common.hh"

namespace Ostara {

// Makes the coarser level from a fine one. Outputs (resized here): coarse positions, normals and areas,
// the 2 x m coarse-to-fine map (second row INVALID for a vertex carried over alone) and the n-entry
// fine-to-coarse map. Returns the coarse graph; its weights are the sums of the fine links mapped onto
// each coarse edge. With deterministic the sort is stable and unmatched vertices are numbered in fine
// order, so the result does not depend on thread timing.
AdjacencyMatrix downsample_graph(const AdjacencyMatrix& adj, const MatrixXf& V, const MatrixXf& N,
                                 const VectorXf& A, MatrixXf& V_p, MatrixXf& N_p, VectorXf& A_p,
                                 MatrixXu& to_upper, VectorXu& to_lower, bool deterministic,
                                 const ProgressCallback& progress = {});

} // namespace Ostara
