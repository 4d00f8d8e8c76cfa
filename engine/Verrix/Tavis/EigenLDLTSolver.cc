#include "Verrix/Tavis/EigenLDLTSolver.hh"
#include "Verrix/Tavis/SolverSupport.hh"

#include <Eigen/OrderingMethods>

#include <algorithm>
#include <vector>

namespace TAVIS {

namespace {

// True when every column of M is sorted strictly ascending and (i, j) is stored exactly when (j, i) is.
// Columns are walked in order, so the mirrors of column j's entries arrive in each other column in ascending
// order too: one cursor per column checks them in one pass.
bool symmetric_sorted_pattern(const Eigen::SparseMatrix<double>& M)
{
  if (M.rows() != M.cols() || !M.isCompressed())
    return false;
  const int n = int(M.cols());
  const int* outer = M.outerIndexPtr();
  const int* inner = M.innerIndexPtr();
  std::vector<int> cursor(outer, outer + n);
  for (int j = 0; j < n; ++j)
    for (int k = outer[j]; k < outer[j + 1]; ++k)
    {
      const int i = inner[k];
      if (i < 0 || i >= n || (k > outer[j] && inner[k - 1] >= i))
        return false;
      int& c = cursor[std::size_t(i)];
      if (c >= outer[i + 1] || inner[c] != j)
        return false;
      ++c;
    }
  for (int i = 0; i < n; ++i)
    if (cursor[std::size_t(i)] != outer[i + 1])
      return false;
  return true;
}

// Eigen's minimum-degree ordering of a symmetric pattern with sorted columns.
void symmetric_minimum_degree(const Eigen::SparseMatrix<double>& M, SymmetricAMDOrdering::PermutationType& perm)
{
  // The minimum-degree step reads M's index arrays only and uses them as its workspace, first growing the
  // storage to nnz + nnz / 5 + 2 n entries. It gets a copy of the indices with one-byte values, allocated at
  // that size at once, so that neither M's values nor a reallocation are copied.
  const Eigen::Index n = M.cols();
  const Eigen::Index nnz = M.nonZeros();
  Eigen::SparseMatrix<char> pattern(n, n);
  pattern.reserve(nnz + nnz / 5 + 2 * n);
  pattern.resizeNonZeros(nnz);
  std::copy_n(M.outerIndexPtr(), n + 1, pattern.outerIndexPtr());
  std::copy_n(M.innerIndexPtr(), nnz, pattern.innerIndexPtr());
  Eigen::internal::minimum_degree_ordering(pattern, perm);
}

} // namespace

void SymmetricAMDOrdering::operator()(const Eigen::SparseMatrix<double>& M, PermutationType& perm) const
{
  if (!symmetric_sorted_pattern(M))
  {
    Eigen::AMDOrdering<int>()(M, perm);
    return;
  }
  symmetric_minimum_degree(M, perm);
}

void SymmetricPatternLDLT::compute_symmetric(const Eigen::SparseMatrix<double>& A)
{
  // compute(): the ordering of the full pattern (here A's own), its inverse, A permuted into the upper
  // triangle, the symbolic analysis and the numeric factorization.
  const Eigen::Index size = A.cols();
  symmetric_minimum_degree(A, m_Pinv);
  if (m_Pinv.size() > 0)
    m_P = m_Pinv.inverse();
  else
    m_P.resize(0);
  CholMatrixType ap(size, size);
  ap.selfadjointView<Eigen::Upper>() = A.selfadjointView<Eigen::Lower>().twistedBy(m_P);
  analyzePattern_preordered(ap, true);
  factorize_preordered<true>(ap);
}

bool EigenLDLTSolver::calc_system_eigen(const Matrix& A)
{
  support::Scope scope("TAVIS::EigenLDLTSolver::calc_system_eigen", 4);
  if (symmetric_sorted_pattern(A))
    ldlt_.compute_symmetric(A);
  else
    ldlt_.compute(A);
  analysed_ = true;
  size_ = A.rows();
  ok_ = ldlt_.info() == Eigen::Success;
  return ok_;
}

bool EigenLDLTSolver::update_system_eigen(const Matrix& A)
{
  support::Scope scope("TAVIS::EigenLDLTSolver::update_system_eigen", 4);
  if (!analysed_ || A.rows() != size_ || A.cols() != size_)
  {
    // No analysis to reuse (or a different size): analyse afresh rather than factorize garbage.
    return calc_system_eigen(A);
  }
  ldlt_.factorize(A);
  ok_ = ldlt_.info() == Eigen::Success;
  return ok_;
}

bool EigenLDLTSolver::solve(Vector& x, const Vector& b)
{
  if (!analysed_ || b.size() != size_)
  {
    x.setZero(size_);
    return false;
  }
  x = ldlt_.solve(b);
  return ok_ && ldlt_.info() == Eigen::Success && x.allFinite();
}

} // namespace TAVIS
