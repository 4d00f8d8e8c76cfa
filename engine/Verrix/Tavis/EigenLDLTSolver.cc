#include "Verrix/Tavis/EigenLDLTSolver.hh"
#include "Verrix/Tavis/SolverSupport.hh"

namespace TAVIS {

bool EigenLDLTSolver::calc_system_eigen(const Matrix& A)
{
  support::Scope scope("TAVIS::EigenLDLTSolver::calc_system_eigen", 4);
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
