// Sparse LDL^T factorization of a symmetric matrix (lower triangle read, approximate-minimum-degree ordering),
// with numeric refactorization for an unchanged pattern.
#pragma once

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

namespace TAVIS {

class EigenLDLTSolver
{
public:
  using Matrix = Eigen::SparseMatrix<double>;
  using Vector = Eigen::VectorXd;

  // Analyses the pattern of A and factorizes it; false on a numerical failure.
  bool calc_system_eigen(const Matrix& A);
  // Factorizes A again with the ordering and symbolic analysis of the last calc_system_eigen (same pattern).
  bool update_system_eigen(const Matrix& A);
  // x = A^-1 b with the last factorization. False when that factorization failed, when there is none or b has
  // the wrong size, or when the result is not finite; x is written whenever a factorization exists.
  bool solve(Vector& x, const Vector& b);

  bool factorized() const { return analysed_ && ok_; }

private:
  Eigen::SimplicialLDLT<Matrix> ldlt_;
  bool analysed_ = false;
  bool ok_ = false;
  Eigen::Index size_ = 0;
};

} // namespace TAVIS
