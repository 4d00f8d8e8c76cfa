// Projection of a small element Hessian onto the positive semi-definite cone.
#pragma once

#include <Eigen/SparseCore>

#include <vector>

namespace IGM {

// `_triplets` hold the entries of a symmetric 6 x 6 element Hessian with local indices 0..5 (entries at the
// same position add up). When the matrix has a negative eigenvalue, the list is replaced by the 36 entries
// of the matrix with its negative eigenvalues clamped to 0 (self-adjoint eigendecomposition), in
// row-major order; otherwise it is left unchanged.
void project_hessian_psd(std::vector<Eigen::Triplet<double>>& _triplets);

} // namespace IGM
