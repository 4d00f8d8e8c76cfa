#include "Verrix/Tavis/IPOPTSolver.hh"
#include "Verrix/Tavis/IPOPTProblemInstance.hh"
#include "Verrix/Tavis/SolverSupport.hh"

#include <IpIpoptApplication.hpp>
#include <IpSolveStatistics.hpp>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <optional>

// OpenBLAS, when it is the BLAS that MUMPS was linked against, starts worker threads of its own; weak
// references find its thread control without requiring that BLAS.
extern "C" {
int openblas_get_num_threads(void) __attribute__((weak));
void openblas_set_num_threads(int) __attribute__((weak));
}

namespace TAVIS {

namespace {

// Keeps the BLAS under MUMPS on the calling thread for the scope of one optimization. The factorizations
// here are small and many: BLAS worker threads spin between the calls and multiply the run time, worst
// on a busy machine, and the solves are meant to run on the caller's thread only.
class SingleThreadedBlas
{
public:
  SingleThreadedBlas()
  {
    if (openblas_get_num_threads && openblas_set_num_threads)
    {
      previous_ = openblas_get_num_threads();
      if (previous_ != 1)
        openblas_set_num_threads(1);
    }
  }
  ~SingleThreadedBlas()
  {
    if (previous_ > 1)
      openblas_set_num_threads(previous_);
  }
  SingleThreadedBlas(const SingleThreadedBlas&) = delete;
  SingleThreadedBlas& operator=(const SingleThreadedBlas&) = delete;

private:
  int previous_ = 0;
};

constexpr int initialization_failed = 8;
constexpr int optimization_failed = 9;
constexpr int iterations_exceeded = 10;
} // namespace

struct IPOPTSolver::Impl
{
  Ipopt::SmartPtr<Ipopt::IpoptApplication> app;
  double almost_violated_threshold = 0.5;
  int max_lazy_passes = 5;
  bool incremental_lazy_constraints = true;
  bool convex = false;
  bool substitute_equalities = false;
  bool concurrent_reads = false;
  int optimization_count = 0;
  std::vector<int> iteration_counts;
  std::vector<int> substituted_rows;
  // What callers set (max_iter and string options), replayed whenever the option list is rebuilt.
  int max_iterations = 200;
  std::vector<std::pair<std::string, std::string>> caller_options;
  // True while the option list holds options of a quadratic program's run (below): Ipopt cannot be told
  // to go back to choosing such an option itself, so the list is rebuilt before the next run.
  bool tuned = false;

  void set_string(const std::string& name, const std::string& value)
  {
    if (!app->Options()->SetStringValue(name, value, true, false))
      throw Error(initialization_failed);
  }

  void set_integer(const std::string& name, int value)
  {
    if (!app->Options()->SetIntegerValue(name, value, true, false))
      throw Error(initialization_failed);
  }

  void set_number(const std::string& name, double value)
  {
    if (!app->Options()->SetNumericValue(name, value, true, false))
      throw Error(initialization_failed);
  }

  // Every option handed to Ipopt and, through it, to MUMPS is set here and in set_run_options below.
  //  - linear_solver mumps: the sparse symmetric indefinite factorization Ipopt uses for its steps (the one
  //    that ships with the system's Ipopt).
  //  - suppress_all_output: the engine reports through its own progress and errors, never Ipopt's banner.
  //  - mumps_mem_percent 10: MUMPS's extra room over its estimated workspace (Ipopt's default is 1000%);
  //    keeps the peak of the relaxed stage low. With 5% the delayed pivots of the later interior-point
  //    steps outgrew the room on bunny00, and Ipopt factorized once more with the room doubled to 10%: 10%
  //    from the start saves that factorization (one of 18, each a fresh workspace) at the same peak.
  //    A rarer shortfall still costs one refactorization with more room.
  //  - max_iter 200: a bound on a run that does not converge (set_max_iterations changes it).
  //  MUMPS keeps its automatic fill-reducing ordering: AMD, AMF, QAMD, PORD and SCOTCH (METIS is not in
  //  the system's MUMPS) took the same time on bunny00 within the noise of a loaded machine; most of a
  //  factorization's time goes to the first touch of the workspace MUMPS allocates afresh for each one,
  //  not to arithmetic that an ordering could cut. Fewer factorizations are what saves time.
  void set_fixed_options()
  {
    set_string("linear_solver", "mumps");
    set_string("suppress_all_output", "yes");
    set_integer("mumps_mem_percent", 10);
    set_integer("max_iter", max_iterations);
  }

  // Empties the option list and sets the fixed options and the callers' options again.
  void reset_options()
  {
    app->Options()->clear();
    set_fixed_options();
    for (const auto& [name, value] : caller_options)
      set_string(name, value);
    tuned = false;
  }

  // Options that follow the problem of a run; each is set for every run, "yes" or "no", so that nothing an
  // earlier run chose carries over.
  //  - hessian_constant, jac_c_constant, jac_d_constant: Ipopt evaluates constant derivatives once.
  //  - mumps_pivot_order: 2 (approximate minimum fill) for a run with substituted equality rows, else 7
  //    (Ipopt's default: MUMPS chooses). After the substitution MUMPS chose SCOTCH for the relaxed stage's
  //    first run on bunny00, whose analysis took 0.35-0.44 s against 0.09-0.12 s with the approximate
  //    minimum fill it chooses for the unreduced program (and for the later run either way); the factors
  //    are as large.
  //  - mehrotra_algorithm: for a convex quadratic program (constant derivatives and a solver declared
  //    convex), Mehrotra's predictor-corrector steps with the adaptive barrier update: the relaxed stage's
  //    run on bunny00 takes 15 iterations instead of 22, to the same objective within 1e-8 relative.
  // A later pass of the lazy scheme on a convex quadratic program (`warm`: the relaxed stage's second run)
  // starts from the solution the run before it stored in the problem, which satisfies every row but the
  // newly added ones. Measured on bunny00 at 5000 faces, second run: 10 iterations instead of 15 (11
  // factorizations instead of 16; back-solve time 3.2 s -> 1.4 s), the same objective to 1e-9 relative.
  //  - least_square_init_primal, least_square_init_duals "no": keep that start point (the least-squares
  //    start throws it away and costs a factorization of its own).
  //  - bound_push, bound_frac, slack_bound_push, slack_bound_frac, bound_mult_init_val 0.01: the new
  //    rows' slacks start at their values there (moved at most 0.01 inside) with small multipliers, so the
  //    first barrier parameter is small and the run stays near that solution instead of restarting from
  //    the far interior that Mehrotra's defaults choose.
  //  - min_refinement_steps 0: no refinement solve after a step whose residual is already below Ipopt's
  //    bound (a step that misses it is still refined).
  // The first run keeps Ipopt's choices. Without the least-squares start it was measured faster (bunny00,
  // relaxed stage's first run, one iteration either way: 0.89-1.19 s instead of 1.10-1.80 s, four rounds at
  // load 8-10), but its map lost a goal of the evaluation (femur at 5000 faces got a flipped quad), and
  // without refinement as well cube_poly's layout failed (its face diagonals run along mesh edges up to
  // rounding; the motorcycle graph's traces along them left arcs that overlap, which the patch mesh cannot
  // lay). Its result feeds the rounding, which is that sensitive to the last bits of the relaxed map.
  void set_run_options(const IPOPTProblemInstance& instance, bool warm)
  {
    TAVIS_TICK();
    if (tuned)
      reset_options();
    set_string("hessian_constant", instance.hessian_constant() ? "yes" : "no");
    set_string("jac_c_constant", instance.jac_c_constant() ? "yes" : "no");
    set_string("jac_d_constant", instance.jac_d_constant() ? "yes" : "no");
    const bool quadratic = instance.hessian_constant() && instance.jac_c_constant() && instance.jac_d_constant();
    const bool convex_quadratic = convex && quadratic;
    set_string("mehrotra_algorithm", convex_quadratic ? "yes" : "no");
    set_integer("mumps_pivot_order", instance.substituted_variables() > 0 ? 2 : 7);
    if (!convex_quadratic || !warm)
      return;
    tuned = true;
    set_string("least_square_init_primal", "no");
    set_string("least_square_init_duals", "no");
    for (const char* name : {"bound_push", "bound_frac", "slack_bound_push", "slack_bound_frac", "bound_mult_init_val"})
      set_number(name, 0.01);
    set_integer("min_refinement_steps", 0);
  }

  [[noreturn]] void raise(Ipopt::ApplicationReturnStatus status)
  {
    TAVIS_TICK();
    if (status == Ipopt::NonIpopt_Exception_Thrown)
    {
      support::check_aborted();
      throw Error(optimization_failed);
    }
    if (status == Ipopt::Maximum_Iterations_Exceeded)
      throw Error(iterations_exceeded);
    throw Error(optimization_failed);
  }

  // One Ipopt run. `earlier` is the instance of the run before it in the same solve (or null); its
  // substitution and reduced hessian are taken over when they apply (a later pass adds inequality rows only).
  // With `keep` the run's reduced hessian is kept for a later pass, and `earlier` becomes this run's instance.
  void optimize(NProblemInterface* problem, const std::vector<NConstraintInterface*>& constraints,
                std::vector<double>& solution, bool timed, bool warm,
                Ipopt::SmartPtr<IPOPTProblemInstance>& earlier, bool keep)
  {
    Ipopt::SmartPtr<IPOPTProblemInstance> instance = new IPOPTProblemInstance(problem, constraints);
    instance->set_keep_solution(true);
    instance->set_concurrent_reads(concurrent_reads);
    int rows = 0;
    if (substitute_equalities)
    {
      rows = Ipopt::IsValid(earlier) ? instance->take_over_substitution(*earlier) : -1;
      if (rows < 0)
        rows = instance->substitute_equalities();
    }
    earlier = nullptr;
    substituted_rows.push_back(rows);
    // The run before this one stored its solution in the problem, where this run starts: its copy here is
    // dead until this run's comes (0.67 MB through the second run of bunny00's relaxed stage at 5000 faces).
    std::vector<double>().swap(solution);
    instance->set_keep_hessian(keep && substitute_equalities);
    TAVIS_TICK();
    set_run_options(*instance, warm);
    Ipopt::ApplicationReturnStatus status;
    {
      std::optional<support::Scope> scope;
      if (timed)
        scope.emplace("IPOPT App OptimizeTNLP(np)", 2);
      ++optimization_count;
      const SingleThreadedBlas single_threaded;
      status = app->OptimizeTNLP(Ipopt::SmartPtr<Ipopt::TNLP>(GetRawPtr(instance)));
    }
    const Ipopt::SmartPtr<Ipopt::SolveStatistics> statistics = app->Statistics();
    iteration_counts.push_back(Ipopt::IsValid(statistics) ? statistics->IterationCount() : -1);
    if (status != Ipopt::Solve_Succeeded && status != Ipopt::Solved_To_Acceptable_Level)
      raise(status);
    solution = instance->solution();
    if (keep && substitute_equalities)
      earlier = instance;
  }
};

IPOPTSolver::IPOPTSolver() : impl_(new Impl)
{
  try
  {
    impl_->app = IpoptApplicationFactory();
    impl_->set_fixed_options();
  }
  catch (...)
  {
    delete impl_;
    throw;
  }
}

IPOPTSolver::~IPOPTSolver() { delete impl_; }

void IPOPTSolver::set_max_iterations(int max_iterations)
{
  impl_->set_integer("max_iter", max_iterations);
  impl_->max_iterations = max_iterations;
}

void IPOPTSolver::set_option(const std::string& name, const std::string& value)
{
  impl_->set_string(name, value);
  impl_->caller_options.emplace_back(name, value);
}

void IPOPTSolver::set_incremental_lazy_constraints(bool incremental)
{
  impl_->incremental_lazy_constraints = incremental;
}

void IPOPTSolver::set_convex(bool convex) { impl_->convex = convex; }

void IPOPTSolver::set_substitute_equalities(bool substitute) { impl_->substitute_equalities = substitute; }

void IPOPTSolver::set_concurrent_constraint_reads(bool concurrent) { impl_->concurrent_reads = concurrent; }

int IPOPTSolver::optimization_count() const { return impl_->optimization_count; }

const std::vector<int>& IPOPTSolver::iteration_counts() const { return impl_->iteration_counts; }

const std::vector<int>& IPOPTSolver::substituted_rows() const { return impl_->substituted_rows; }

void IPOPTSolver::solve(NProblemInterface* problem, const std::vector<NConstraintInterface*>& constraints,
                        const std::vector<NConstraintInterface*>& lazy_constraints)
{
  class Pointers : public ConstraintList
  {
  public:
    explicit Pointers(const std::vector<NConstraintInterface*>& list) : list_(list) {}
    std::size_t size() const override { return list_.size(); }
    NConstraintInterface* at(std::size_t i) const override { return list_[i]; }

  private:
    const std::vector<NConstraintInterface*>& list_;
  };
  solve(problem, constraints, Pointers(lazy_constraints));
}

void IPOPTSolver::solve(NProblemInterface* problem, const std::vector<NConstraintInterface*>& constraints,
                        const ConstraintList& lazy_constraints)
{
  support::Scope scope("TAVIS::IPOPTSolver::solve", 2);
  TAVIS_TICK();
  impl_->optimization_count = 0;
  impl_->iteration_counts.clear();
  impl_->substituted_rows.clear();
  // An empty name skips Ipopt's options file: a stray "ipopt.opt" in the working folder must not change the
  // engine's solves (nor open output files named in it).
  if (impl_->app->Initialize(std::string()) != Ipopt::Solve_Succeeded)
    throw Error(initialization_failed);
  double tau = 1e-6;
  impl_->app->Options()->GetNumericValue("acceptable_tol", tau, "");

  std::vector<NConstraintInterface*> working(constraints);
  // Whether each lazy constraint was added, a bit each: it lives through every run (553,000 sector rows in
  // the relaxed stage of bunny00 at 5000 faces).
  std::vector<bool> added(lazy_constraints.size(), false);
  std::vector<double> solution;
  const double near = impl_->almost_violated_threshold;

  const int first_pass = impl_->incremental_lazy_constraints ? 1 : 0;
  // The first pass's instance, kept for the second pass to take its substitution and hessian over. Only the
  // first pass keeps its hessian: a third pass is rare, and a hessian kept through the second pass would
  // add to the peak memory of the solve.
  Ipopt::SmartPtr<IPOPTProblemInstance> earlier;
  for (int pass = first_pass; pass < impl_->max_lazy_passes; ++pass)
  {
    // Every pass after the first starts from the solution the pass before it stored in the problem.
    impl_->optimize(problem, working, solution, true, pass > first_pass, earlier,
                    pass == first_pass && lazy_constraints.size() > 0);
    // Each lazy constraint's verdict (0 satisfied, 1 nearly violated, 2 violated), then the constraints
    // with one are added in their order.
    auto verdict = [&](std::size_t i) -> char {
      NConstraintInterface* c = lazy_constraints.at(i);
      const double v = c->value(solution.data());
      bool is_violated = false, nearly = false;
      switch (c->type())
      {
      case NConstraintInterface::EQUAL:
        is_violated = !(std::fabs(v) <= tau);
        nearly = std::fabs(v) > near;
        break;
      case NConstraintInterface::GREATER_EQUAL:
        is_violated = !(v >= -tau);
        nearly = v < near;
        break;
      case NConstraintInterface::LESS_EQUAL:
        is_violated = !(v <= tau);
        nearly = v > -near;
        break;
      default:
        return 0;
      }
      return is_violated ? 2 : nearly ? 1 : 0;
    };
    std::vector<char> verdicts(lazy_constraints.size(), 0);
    auto judge = [&](std::size_t first, std::size_t last) {
      for (std::size_t i = first; i < last; ++i)
        if (!added[i])
          verdicts[i] = verdict(i);
    };
    if (impl_->concurrent_reads)
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, lazy_constraints.size(), 1024),
                        [&](const tbb::blocked_range<std::size_t>& r) { judge(r.begin(), r.end()); });
    else
      judge(0, lazy_constraints.size());
    bool violated = false;
    // Room for exactly the rows added: the list lives through the next run, and growing it by doubling left
    // up to half of it unused.
    working.reserve(working.size() + std::size_t(std::count_if(verdicts.begin(), verdicts.end(),
                                                               [](char v) { return v != 0; })));
    for (std::size_t i = 0; i < lazy_constraints.size(); ++i)
      if (verdicts[i] != 0)
      {
        working.push_back(lazy_constraints.at(i));
        added[i] = true;
        violated = violated || verdicts[i] == 2;
      }
    if (!violated)
      return;
  }

  if (!impl_->incremental_lazy_constraints)
    throw Error(iterations_exceeded);
  for (std::size_t i = 0; i < lazy_constraints.size(); ++i)
    if (!added[i])
      working.push_back(lazy_constraints.at(i));
  impl_->optimize(problem, working, solution, false, true, earlier, false);
}

} // namespace TAVIS
