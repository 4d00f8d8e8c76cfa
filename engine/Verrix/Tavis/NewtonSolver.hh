// Newton's method for a smooth problem under linear equality constraints: each iteration solves the
// equality-constrained Newton system (ConstrainedSolver), then searches along the step by backtracking with
// the Armijo test, refined by a golden-section search when the problem limits the step length.
// Constraint rows [a | beta] over n + 1 columns stand for a . x + beta = 0.
#pragma once

#include "Verrix/Tavis/NConstraintInterface.hh"
#include "Verrix/Tavis/NProblemInterface.hh"

#include <Eigen/SparseCore>

#include <utility>
#include <vector>

namespace TAVIS {

class ConstrainedSolver;

class NewtonSolver
{
public:
  explicit NewtonSolver(double tolerance = 1e-6, double min_step = 1e-9, int max_iterations = 200,
                        double armijo_factor = 0.2, double backtracking_factor = 0.6)
      : tolerance(tolerance), min_step(min_step), max_iterations(max_iterations), armijo_factor(armijo_factor),
        backtracking_factor(backtracking_factor)
  {}

  // Minimises the problem from its initial point; constraints: m x (n + 1), column-major, m may be 0.
  // Returns whether the convergence test |g . step| < tolerance held in the last iteration; the final point
  // goes to store_solution. With the option newton_convergence_test on, ending unconverged raises
  // TAVIS::Error 1 instead (nothing stored).
  bool solve(NProblemInterface* problem, const Eigen::SparseMatrix<double>& constraints);

  double tolerance;
  double min_step;
  int max_iterations;
  double armijo_factor;
  double backtracking_factor;
};

// Solves a quadratic problem in one step from its derivatives at 0, under its EQUAL constraints (others are
// ignored); the variables of discrete kind 1 or 2 are made integral. The result goes to store_solution.
void solve_quadratic_problem(ConstrainedSolver& solver, NProblemInterface* problem,
                             const std::vector<NConstraintInterface*>& constraints,
                             const std::vector<std::pair<int, int>>& discrete_variables, double reserved = 0.0,
                             bool verbose = false);

} // namespace TAVIS
