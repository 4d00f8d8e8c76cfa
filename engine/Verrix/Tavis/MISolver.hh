// Solves a sparse symmetric system A x = rhs in which the listed unknowns must come out integral. No branching:
// the continuous system is solved, then the integer unknowns are fixed greedily (nearest to an integer first,
// a small batch per step), and after each step the solution is repaired locally (queue-driven Gauss-Seidel,
// then capped conjugate gradients, then, as a last resort, a numeric refactorization).
// Failures: TAVIS::Error 4 ("Unspecified Eigen Failure") when a factorization or full solve fails; 3 for a
// system that is not square or whose rhs does not match it; 26 for an integer index outside the system.
#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <cstdint>
#include <vector>

namespace TAVIS {

class EigenLDLTSolver;
class IterativeRefiner;

class MISolver
{
public:
  using Matrix = Eigen::SparseMatrix<double>;
  using Vector = Eigen::VectorXd;

  enum RoundingType : int
  {
    NO_ROUNDING = 0,
    DIRECT_ROUNDING = 1,
    MULTIPLE_ROUNDING = 2
  };

  MISolver();
  ~MISolver();
  MISolver(const MISolver&) = delete;
  MISolver& operator=(const MISolver&) = delete;

  // A: n x n symmetric with both triangles stored (changed: rounded variables are pinned or removed); x: in
  // and out; rhs: working storage (changed); idx_to_round: the variables to make integral (duplicates allowed).
  void solve(Matrix& A, Vector& x, Vector& rhs, const std::vector<int>& idx_to_round);

  // Solves once more with the factorization the last solve left (after a solve without integer variables:
  // that of A). Raises error 4 when there is no valid factorization.
  void resolve(Vector& x, const Vector& rhs);

  int local_solve_count() const { return local_solve_count_; }
  int cg_solve_count() const { return cg_solve_count_; }
  int full_solve_count() const { return full_solve_count_; }

  // Settings.
  int rounding_type = MULTIPLE_ROUNDING;
  bool full_solve_first = true;
  bool full_solve_on_local_failure = true;
  bool full_solve_last = true;
  std::uint32_t local_iteration_limit = 100000;
  double local_tolerance = 1e-3;
  std::uint32_t cg_iteration_limit = 50;
  double cg_tolerance = 1e-3;
  double rounding_batch_threshold = 0.5;
  double time_limit = 60.0; // not read by this library

  // Halves away from zero: round(2.5) = 3, round(-2.5) = -3. NaN, infinities and values beyond 2^52 stay.
  static double round(double v);

private:
  void solve_no_rounding(Matrix& A, Vector& x, Vector& rhs);
  void solve_direct_rounding(Matrix& A, Vector& x, Vector& rhs, const std::vector<int>& idx_to_round);
  void solve_multiple_rounding(Matrix& A, Vector& x, Vector& rhs, const std::vector<int>& idx_to_round);
  bool update_solution(Matrix& A, Vector& x, Vector& rhs, const std::vector<int>& neighbours);
  void pin_variable(Matrix& A, Vector& x, Vector& rhs, int i, double v, std::vector<int>& scratch);
  void full_solve(const Matrix& A, Vector& x, const Vector& rhs);

  EigenLDLTSolver* direct_solver_;
  IterativeRefiner* iterative_solver_;
  bool factorization_ready_ = false;
  int local_solve_count_ = 0;
  int cg_solve_count_ = 0;
  int full_solve_count_ = 0;
};

} // namespace TAVIS
