// Local repair of a solution of a symmetric system A x = rhs (both triangles stored) after a few variables
// were fixed: a queue-driven Gauss-Seidel relaxation and a capped conjugate-gradient run. Both stop on the
// residual scaled by the diagonal, |(A x - rhs)_i / A_ii|.
#pragma once

#include <Eigen/SparseCore>

#include <cstdint>
#include <vector>

namespace TAVIS {

class IterativeRefiner
{
public:
  using Matrix = Eigen::SparseMatrix<double>;
  using Vector = Eigen::VectorXd;

  // Relaxes the seeds and, while their scaled residual exceeds tolerance, their neighbours. True when the work
  // queue ran empty with every visited residual finite; false at the update cap (0: at once) or when a residual
  // was not a number. updated_variables lists the changed variables in update order.
  bool relax_local(const Matrix& A, Vector& x, const Vector& rhs, const std::vector<int>& seeds,
                   std::uint32_t max_updates, double tolerance);

  // Unpreconditioned conjugate gradients from x. iterations: cap in, iterations done out; tolerance: threshold
  // in, last error out. True when the error reached the threshold (never for a NaN error).
  bool conjugate_gradient(const Matrix& A, Vector& x, const Vector& rhs, int& iterations, double& tolerance);

  const std::vector<int>& updated_variables() const { return updated_variables_; }

private:
  Vector d_, q_, r_, inv_diag_;
  std::vector<int> queue_; // the relaxation's work queue, first in first out

  std::vector<int> updated_variables_;
};

} // namespace TAVIS

namespace TAVIS_EIGEN {

// For E(x) = |B [x; 1]|^2 with B m x (n+1): A = B_x^T B_x (n x n) and rhs = -B_x^T b, b the last column.
void factored_to_quadratic(const Eigen::SparseMatrix<double, Eigen::RowMajor>& B, Eigen::SparseMatrix<double>& A,
                           Eigen::VectorXd& rhs);

} // namespace TAVIS_EIGEN
