// A nonlinear problem over n variables, as the solvers of this library see it. Dense vectors are caller-owned
// arrays of exactly variable_count() doubles; hessians are n x n column-major sparse matrices sized by the callee.
#pragma once

#include <Eigen/SparseCore>

namespace TAVIS {

class NProblemInterface
{
public:
  using SMatrixNP = Eigen::SparseMatrix<double>;

  NProblemInterface() = default;
  virtual ~NProblemInterface() = default;

  virtual int variable_count() = 0;
  // Writes the start point.
  virtual void initial_point(double* x) = 0;
  // Objective at x; a problem may answer DBL_MAX for points it rejects.
  virtual double value(const double* x) = 0;
  // Writes the n partial derivatives at x.
  virtual void gradient(const double* x, double* g) = 0;
  // Sets H to the (symmetric) n x n second derivatives at x.
  virtual void hessian(const double* x, SMatrixNP& H) = 0;
  // Sets H to the second derivatives at x on and below the diagonal (row >= column), with the values
  // hessian() gives there; entries above the diagonal may be left out. Solvers that read only one triangle
  // of the symmetric matrix ask for this: a problem may then build half of it.
  virtual void hessian_lower(const double* x, SMatrixNP& H) { hessian(x, H); }
  // Receives the final point of a solve.
  virtual void store_solution(const double* x) = 0;

  virtual bool has_constant_gradient() { return false; }
  virtual bool has_constant_hessian() { return false; }
  // The largest t for which x + t * dx may be tried.
  virtual double max_step_length(const double* x, const double* dx);
};

} // namespace TAVIS
