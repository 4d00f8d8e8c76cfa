// Solves a problem under general constraints with the interior-point optimizer Ipopt (linear systems through
// MUMPS). Lazy constraints are added in passes: solve, add the lazy constraints that are violated or nearly
// violated at the solution, solve again. A later pass of a convex quadratic program starts from the solution
// of the pass before it (see set_convex).
// Failures: TAVIS::Error 8 (an option Ipopt refuses, or a failed initialization), 9 (optimization failed),
// 10 (iteration limit, or lazy passes used up with incremental lazy constraints off); "Progress aborted"
// (Base::Error 2) when an abort took effect inside a callback.
#pragma once

#include "Verrix/Tavis/NConstraintInterface.hh"
#include "Verrix/Tavis/NProblemInterface.hh"

#include <string>
#include <vector>

namespace TAVIS {

// Constraints read by position, for a caller that keeps many lazy constraints without a pointer to each:
// at(i) is the i-th constraint (0 <= i < size()), the same object for every call, and may be called from
// several threads at once.
class ConstraintList
{
public:
  virtual ~ConstraintList() = default;
  virtual std::size_t size() const = 0;
  virtual NConstraintInterface* at(std::size_t i) const = 0;
};

class IPOPTSolver
{
public:
  IPOPTSolver();
  ~IPOPTSolver();
  IPOPTSolver(const IPOPTSolver&) = delete;
  IPOPTSolver& operator=(const IPOPTSolver&) = delete;

  void set_max_iterations(int max_iterations);
  // Sets a string option of Ipopt (for instance "hessian_approximation"); error 8 when Ipopt refuses it.
  void set_option(const std::string& name, const std::string& value);
  void set_incremental_lazy_constraints(bool incremental);
  // Declares the problems this solver is given convex. A run whose Hessian and constraint gradients are
  // constant (a convex quadratic program then) takes the predictor-corrector steps, which reach the same
  // optimum in fewer factorizations; other runs are not affected.
  void set_convex(bool convex);
  // Lets a run whose derivatives are constant and whose general constraints are linear hand Ipopt the
  // program with its equality rows eliminated (IPOPTProblemInstance::substitute_equalities): the same
  // optimum from a smaller linear system per iteration. Off by default.
  void set_substitute_equalities(bool substitute);
  // Declares that the constraints' (and the lazy constraints') values may be read from several threads at
  // once: the runs' constraint values and the lazy check are then computed on the task arena's threads,
  // with the same results for any number of threads. Off by default.
  void set_concurrent_constraint_reads(bool concurrent);

  // The solution of every inner run reaches the problem through store_solution.
  void solve(NProblemInterface* problem, const std::vector<NConstraintInterface*>& constraints,
             const std::vector<NConstraintInterface*>& lazy_constraints = {});
  // The same with the lazy constraints read by position.
  void solve(NProblemInterface* problem, const std::vector<NConstraintInterface*>& constraints,
             const ConstraintList& lazy_constraints);

  // Number of optimizer runs made by the last solve.
  int optimization_count() const;
  // Ipopt's iteration count of each run of the last solve, in order.
  const std::vector<int>& iteration_counts() const;
  // The number of equality rows substituted in each run of the last solve, in order.
  const std::vector<int>& substituted_rows() const;

private:
  struct Impl;
  Impl* impl_;
};

} // namespace TAVIS
