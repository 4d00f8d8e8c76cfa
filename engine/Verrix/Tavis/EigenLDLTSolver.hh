// Sparse LDL^T factorization of a symmetric matrix (lower triangle read, approximate-minimum-degree ordering),
// with numeric refactorization for an unchanged pattern.
#pragma once

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

namespace TAVIS {

// Eigen's approximate-minimum-degree ordering for the full symmetric matrix the factorization hands its
// ordering. Eigen's AMDOrdering first forms the pattern of M^T + M; for a matrix whose pattern is symmetric
// with sorted columns that is M's own pattern, so the minimum-degree step runs on a copy of M instead: the same
// pattern in, the same permutation out. Any other matrix goes through AMDOrdering itself.
struct SymmetricAMDOrdering
{
  using PermutationType = Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int>;
  void operator()(const Eigen::SparseMatrix<double>& M, PermutationType& perm) const;
};

// Eigen's SimplicialLDLT with one more way in: compute_symmetric() for a matrix whose stored pattern is
// symmetric with sorted columns (both triangles stored). compute() forms the full symmetric matrix from the
// lower triangle only to hand its pattern to the ordering; for such a matrix that pattern is the matrix's own
// (the same index arrays), so the ordering reads the matrix itself. Everything else is compute()'s own steps:
// the same permutation, the same permuted matrix, the same factorization.
class SymmetricPatternLDLT
    : public Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower, SymmetricAMDOrdering>
{
public:
  void compute_symmetric(const Eigen::SparseMatrix<double>& A);
};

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
  SymmetricPatternLDLT ldlt_;
  bool analysed_ = false;
  bool ok_ = false;
  Eigen::Index size_ = 0;
};

} // namespace TAVIS
