/*
 * Minimises a problem by repeated constrained quadratic steps, or a quadratic one in a single step
 * from 0. In the iterative solve, gradient and hessian at x give a system whose solution is a new
 * point; its difference from x is the search direction, and LineSearch picks how far to go along
 * it. A small predicted decrease, a failed search, a tiny step length or the iteration limit ends
 * the loop.
 */
#include "Verrix/Tavis/NewtonSolver.hh"
#include "Verrix/Tavis/ConstrainedSolver.hh"
#include "Verrix/Tavis/SolverSupport.hh"

#include <cfloat>
#include <cmath>

namespace TAVIS {

namespace {

constexpr double golden = 0.3819660112501051; // (3 - sqrt(5)) / 2

// Holds references to the caller's x and dx, so one object follows them as each iteration changes
// them in place; both must outlive it.
class LineSearch
{
public:
  LineSearch(NProblemInterface* problem, const Eigen::VectorXd& x, const Eigen::VectorXd& dx)
      : problem_(problem), x_(x), dx_(dx), trial_(x.size())
  {}

  double value_at(double t)
  {
    trial_ = x_ + t * dx_;
    return problem_->value(trial_.data());
  }

  // Backtracking with the Armijo test; false (t = 0) after 100 rejections. NaN never passes.
  bool backtrack(double& t, double slope, double f0, double factor, double& f)
  {
    TAVIS_TICK();
    for (int trial = 0; trial < 100; ++trial)
    {
      f = value_at(t);
      // slope is negative, so the demanded decrease shrinks with t: with f0 = 10 and slope = -1, t
      // = 1 must reach 9 and t = 0.6 only 9.4.
      if (f <= f0 + t * slope)
        return true;
      t *= factor;
    }
    t = 0.0;
    return false;
  }

  // Golden-section refinement on the bracket (0, b, c) with values (fa, fb, fc).
  double golden_section(double b, double c, double fa, double fb, double fc)
  {
    double a = 0.0;
    const double delta = 1.4901161193847656e-8 * std::max(c - a, 1.0);
    for (int evaluations = 0;; ++evaluations)
    {
      if (fa - fb < 1e-10 || fc - fb < 1e-10 || c - a <= delta || evaluations >= 127)
        break;
      // Probes the wider side, keeping a < b < c: with a = 0, b = 0.36 and c = 1 the probe lands
      // near 0.604.
      const double v = b - a > c - b ? b - golden * (b - a) : b + golden * (c - b);
      const double fv = value_at(v);
      // A better probe becomes b and the old b closes the side away from it; otherwise the probe
      // becomes the end on its own side.
      if (fv < fb)
      {
        if (v < b)
        {
          c = b;
          fc = fb;
        }
        else
        {
          a = b;
          fa = fb;
        }
        b = v;
        fb = fv;
      }
      else if (v < b)
      {
        a = v;
        fa = fv;
      }
      else
      {
        c = v;
        fc = fv;
      }
    }
    TAVIS_TICK();
    return b;
  }

private:
  NProblemInterface* problem_;
  const Eigen::VectorXd& x_;
  const Eigen::VectorXd& dx_;
  Eigen::VectorXd trial_;
};

} // namespace

bool NewtonSolver::solve(NProblemInterface* problem, const Eigen::SparseMatrix<double>& constraints)
{
  support::Scope scope("TAVIS::NewtonSolver::solve", 2);
  TAVIS_TICK();
  const int n = problem->variable_count();
  TAVIS_TICK();

  SparseRowMatrix rows;
  rows.cols = n + 1;
  {
    const Eigen::SparseMatrix<double, Eigen::RowMajor> C(constraints);
    rows = ConstrainedSolver::to_row_matrix(C);
    if (rows.rows.empty())
      rows.cols = n + 1;
  }

  ConstrainedSolver solver(true);
  solver.reuse_settled_echelon = true; // every step hands back the rows the last one left
  Eigen::VectorXd x(n), g(n), dx(n), r(n);
  problem->initial_point(x.data());
  TAVIS_TICK();
  bool converged = false;
  Eigen::SparseMatrix<double> H;
  std::vector<int> no_rounding;
  LineSearch search(problem, x, dx);

  for (int iteration = 0; iteration < max_iterations;)
  {
    problem->gradient(x.data(), g.data());
    problem->hessian(x.data(), H);
    dx = x;
    // The system is set up for the new point, not the step, so the constraint rows apply
    // unchanged. For (x - 3)^2 at x = 1, H = 2 and g = -4 give r = 6, the point 3 and the step 2.
    r = H * x - g;
    no_rounding.clear();
    // A step system that cannot be factorized (error 4) leaves the solve with the point reached unstored.
    solver.solve(rows, H, dx, r, no_rounding, 0.0, false);
    dx -= x;
    const double d = n > 0 ? g.dot(dx) : 0.0;
    converged = tolerance > std::fabs(d);
    // Also true when d is not a number; x then stays where it is.
    if (!(d < 0.0))
    {
      TAVIS_TICK();
      break;
    }
    const double J = problem->max_step_length(x.data(), dx.data());
    // Stays short of the limit: J = 0.5 starts at t = 0.495, while J = 2 starts at 1 and leaves
    // room up to 1.98 for the refinement below.
    const double K = 0.99 * J;
    double t = 1.0 <= K ? 1.0 : K;
    const double f0 = problem->value(x.data());
    double f1 = 0.0;
    if (!search.backtrack(t, armijo_factor * d, f0, backtracking_factor, f1))
      break;
    if (!(f1 < f0))
      break;
    if (J < DBL_MAX && K > t)
    {
      const double R = search.value_at(K);
      if (R > f1)
        t = search.golden_section(t, K, f0, f1, R);
      else if (R < f1)
        t = K;
    }
    x += t * dx;
    TAVIS_TICK();
    ++iteration;
    // converged was judged before the step, so that last step is still taken.
    if (converged || t < min_step || iteration >= max_iterations)
      break;
  }

  if (support::newton_convergence_test() && !converged)
    throw Error(1);
  problem->store_solution(x.data());
  return converged;
}

void solve_quadratic_problem(ConstrainedSolver& solver, NProblemInterface* problem,
                             const std::vector<NConstraintInterface*>& constraints,
                             const std::vector<std::pair<int, int>>& discrete_variables, double reserved, bool verbose)
{
  std::vector<int> idx_to_round;
  for (const auto& [index, kind] : discrete_variables)
    if (kind == 1 || kind == 2)
      idx_to_round.push_back(index);

  const int n = problem->variable_count();
  Eigen::VectorXd x = Eigen::VectorXd::Zero(n);

  std::vector<Eigen::Triplet<double>> entries;
  int m = 0;
  NConstraintInterface::SVectorNC g;
  for (NConstraintInterface* c : constraints)
  {
    if (c->type() != NConstraintInterface::EQUAL)
      continue;
    c->gradient(x.data(), g);
    for (NConstraintInterface::SVectorNC::InnerIterator it(g); it; ++it)
      entries.emplace_back(m, int(it.index()), it.value());
    // With c linear, its value at 0 is the constant: 2 x0 - 6 gives the entry 2 and the last
    // column -6.
    entries.emplace_back(m, n, c->value(x.data()));
    ++m;
  }
  Eigen::SparseMatrix<double, Eigen::RowMajor> C(m, n + 1);
  C.setFromTriplets(entries.begin(), entries.end());

  Eigen::SparseMatrix<double> H;
  problem->hessian(x.data(), H);
  Eigen::VectorXd rhs(n);
  problem->gradient(x.data(), rhs.data());
  rhs = -rhs;
  solver.solve(C, H, x, rhs, idx_to_round, reserved, verbose);
  problem->store_solution(x.data());
}

} // namespace TAVIS
