// The interior-point adapter over Ipopt: bounds, general constraints, lazy passes and failures.
#include "Verrix/Tavis/BoundConstraint.hh"
#include "Verrix/Tavis/IPOPTProblemInstance.hh"
#include "Verrix/Tavis/IPOPTSolver.hh"
#include "Verrix/Tavis/LeastSquaresProblem.hh"
#include "Verrix/Tavis/LinearConstraint.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Tavis/SolverSupport.hh"

#include "TestSystems.hh"

#include <IpIpoptApplication.hpp>
#include <IpSolveStatistics.hpp>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <random>

namespace {

using namespace TAVIS;

// sum_i (x_i - c_i)^2 from a given start point.
class Distance : public NProblemInterface
{
public:
  explicit Distance(std::vector<double> centre) : x_(centre.size(), 0.0), centre_(std::move(centre)) {}
  int variable_count() override { return int(centre_.size()); }
  void initial_point(double* x) override { std::copy(x_.begin(), x_.end(), x); }
  double value(const double* x) override
  {
    double f = 0;
    for (std::size_t i = 0; i < centre_.size(); ++i)
      f += (x[i] - centre_[i]) * (x[i] - centre_[i]);
    return f;
  }
  void gradient(const double* x, double* g) override
  {
    for (std::size_t i = 0; i < centre_.size(); ++i)
      g[i] = 2 * (x[i] - centre_[i]);
  }
  void hessian(const double*, SMatrixNP& H) override
  {
    ++hessian_calls;
    const int n = variable_count();
    H.resize(n, n);
    H.setIdentity();
    H *= 2.0;
  }
  void store_solution(const double* x) override
  {
    x_.assign(x, x + variable_count());
    ++stores;
  }
  bool has_constant_gradient() override { return false; }
  bool has_constant_hessian() override { return true; }

  std::vector<double> x_;
  int stores = 0;
  int hessian_calls = 0;

private:
  std::vector<double> centre_;
};

LinearConstraint linear(std::vector<double> a, double b, NConstraintInterface::ConstraintType kind)
{
  Eigen::SparseVector<double> v(int(a.size()));
  for (int i = 0; i < int(a.size()); ++i)
    if (a[i] != 0.0)
      v.insert(i) = a[i];
  return LinearConstraint(v, b, kind);
}

TEST(IPOPTSolver, BoundedMinimum)
{
  // min (x - 2)^2 with x <= 1, once as a variable bound and once as a general constraint.
  Distance p({2.0});
  BoundConstraint bound(0, 1.0, 1, NConstraintInterface::LESS_EQUAL);
  IPOPTSolver solver;
  solver.solve(&p, {&bound});
  EXPECT_NEAR(p.x_[0], 1.0, 1e-6);

  Distance q({2.0});
  LinearConstraint general = linear({1.0}, -1.0, NConstraintInterface::LESS_EQUAL);
  solver.solve(&q, {&general});
  EXPECT_NEAR(q.x_[0], 1.0, 1e-6);
  EXPECT_EQ(solver.optimization_count(), 1);
}

TEST(IPOPTSolver, IgnoresAnOptionsFileInTheWorkingFolder)
{
  // Ipopt would read "ipopt.opt" from the working folder; here it would stop every solve at once.
  struct OptionsFile
  {
    OptionsFile() { std::ofstream("ipopt.opt") << "max_iter 0\n"; }
    ~OptionsFile() { std::remove("ipopt.opt"); }
  } file;
  Distance p({2.0});
  BoundConstraint bound(0, 1.0, 1, NConstraintInterface::LESS_EQUAL);
  IPOPTSolver solver;
  EXPECT_EQ(TAVIS::test::error_code([&] { solver.solve(&p, {&bound}); }), -1);
  EXPECT_NEAR(p.x_[0], 1.0, 1e-6);
}

TEST(IPOPTSolver, ProblemInstanceLayout)
{
  Distance p({0, 0, 0});
  BoundConstraint upper(2, 4.0, 3, NConstraintInterface::LESS_EQUAL);
  BoundConstraint outside(7, 1.0, 3, NConstraintInterface::GREATER_EQUAL);
  LinearConstraint ge = linear({1, 1, 0}, -1, NConstraintInterface::GREATER_EQUAL);
  Ipopt::SmartPtr<IPOPTProblemInstance> instance = new IPOPTProblemInstance(&p, {&upper, &ge, &outside});
  Ipopt::Index n, m, nj, nh;
  Ipopt::TNLP::IndexStyleEnum style;
  ASSERT_TRUE(instance->get_nlp_info(n, m, nj, nh, style));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(nj, 2);
  EXPECT_EQ(nh, 3);
  double xl[3], xu[3], gl[1], gu[1];
  instance->get_bounds_info(n, xl, xu, m, gl, gu);
  EXPECT_EQ(xu[2], 4.0);
  EXPECT_EQ(xl[2], -1e19);
  EXPECT_EQ(xl[0], -1e19);
  EXPECT_EQ(gl[0], 0.0);
  EXPECT_EQ(gu[0], 1e19);
  // Only linear constraints and a constant hessian: every derivative is constant.
  EXPECT_TRUE(instance->hessian_constant());
  EXPECT_TRUE(instance->jac_c_constant());
  EXPECT_TRUE(instance->jac_d_constant());
}

TEST(IPOPTSolver, HessianStructureCountsTheLowerTriangle)
{
  // (x0 + x1 - 1)^2 has the full 2 x 2 hessian; only (0,0), (1,0), (1,1) are laid out.
  LeastSquaresProblem p(2);
  LinearConstraint sum = linear({1, 1}, -1, NConstraintInterface::EQUAL);
  p.add_term(&sum);
  Ipopt::SmartPtr<IPOPTProblemInstance> instance = new IPOPTProblemInstance(&p, {});
  Ipopt::Index n, m, nj, nh;
  Ipopt::TNLP::IndexStyleEnum style;
  ASSERT_TRUE(instance->get_nlp_info(n, m, nj, nh, style));
  EXPECT_EQ(nh, 3);
  Ipopt::Index rows[3], cols[3];
  ASSERT_TRUE(instance->eval_h(2, nullptr, true, 1.0, 0, nullptr, true, 3, rows, cols, nullptr));
  for (int k = 0; k < 3; ++k)
    EXPECT_GE(rows[k], cols[k]);
}

TEST(IPOPTSolver, ConstantDerivativeFlags)
{
  // An equality with a non-constant gradient (a least-squares term used as a constraint stands in).
  class Curved : public LinearConstraint
  {
  public:
    Curved() : LinearConstraint(linear({1, 0}, 0, NConstraintInterface::EQUAL)) {}
    bool has_constant_gradient() const override { return false; }
  } curved;
  Distance p({0, 0});
  Ipopt::SmartPtr<IPOPTProblemInstance> instance = new IPOPTProblemInstance(&p, {&curved});
  EXPECT_FALSE(instance->jac_c_constant());
  EXPECT_TRUE(instance->jac_d_constant());
  EXPECT_FALSE(instance->hessian_constant());
}

TEST(IPOPTSolver, LazyConstraintPasses)
{
  // min |x - (5, 5)|^2; lazy constraints x0 <= 1 (violated) and x1 - 4.8 >= ... (nearly violated).
  Distance p({5, 5});
  LinearConstraint x0_le_1 = linear({1, 0}, -1, NConstraintInterface::LESS_EQUAL);
  LinearConstraint near = linear({0, -1}, 5.3, NConstraintInterface::GREATER_EQUAL); // 5.3 - x1 = 0.3 at x1 = 5
  IPOPTSolver solver;
  solver.solve(&p, {}, {&x0_le_1, &near});
  EXPECT_EQ(solver.optimization_count(), 2);
  EXPECT_NEAR(p.x_[0], 1.0, 1e-6);
  EXPECT_NEAR(p.x_[1], 5.0, 1e-6);

  // No lazy constraints: one run.
  Distance q({5, 5});
  solver.solve(&q, {});
  EXPECT_EQ(solver.optimization_count(), 1);
}

TEST(IPOPTSolver, LazyPassesUsedUp)
{
  // min |x|^2 over 8 variables with the lazy chain x0 >= 5, x_k >= x_(k-1) - 1: each pass finds exactly the
  // next link violated, so violations remain after every pass of the budget.
  std::vector<LinearConstraint> chain;
  chain.push_back(linear({1, 0, 0, 0, 0, 0, 0, 0}, -5, NConstraintInterface::GREATER_EQUAL));
  for (int k = 1; k < 8; ++k)
  {
    std::vector<double> a(8, 0.0);
    a[k] = 1;
    a[k - 1] = -1;
    chain.push_back(linear(a, 1, NConstraintInterface::GREATER_EQUAL));
  }
  std::vector<NConstraintInterface*> lazy;
  for (auto& c : chain)
    lazy.push_back(&c);

  IPOPTSolver incremental;
  Distance p(std::vector<double>(8, 0.0));
  incremental.solve(&p, {}, lazy); // four passes, then one run with every remaining constraint
  EXPECT_EQ(incremental.optimization_count(), 5);
  const std::vector<double> expected = {5, 4, 3, 2, 1, 0, 0, 0};
  for (int i = 0; i < 8; ++i)
    EXPECT_NEAR(p.x_[i], expected[i], 1e-3); // interior-point accuracy at inactive bounds

  IPOPTSolver fixed_budget;
  fixed_budget.set_incremental_lazy_constraints(false);
  Distance q(std::vector<double>(8, 0.0));
  EXPECT_EQ(TAVIS::test::error_code([&] { fixed_budget.solve(&q, {}, lazy); }), 10);
  EXPECT_EQ(fixed_budget.optimization_count(), 5);
}

// sum (x_i - c_i)^4 + (x_i - c_i)^2: a hessian that changes with x; counts hessian evaluations.
class Quartic : public Distance
{
public:
  using Distance::Distance;
  double value(const double* x) override
  {
    double f = 0;
    for (int i = 0; i < variable_count(); ++i)
      f += std::pow(x[i] - 3.0, 4) + std::pow(x[i] - 3.0, 2);
    return f;
  }
  void gradient(const double* x, double* g) override
  {
    for (int i = 0; i < variable_count(); ++i)
      g[i] = 4 * std::pow(x[i] - 3.0, 3) + 2 * (x[i] - 3.0);
  }
  void hessian(const double* x, SMatrixNP& H) override
  {
    ++hessians;
    const int n = variable_count();
    H.resize(n, n);
    H.setZero();
    for (int i = 0; i < n; ++i)
      H.insert(i, i) = 12 * std::pow(x[i] - 3.0, 2) + 2;
  }
  bool has_constant_hessian() override { return false; }
  int hessians = 0;
};

TEST(IPOPTSolver, ConvexDeclarationKeepsEveryOptimum)
{
  // Each problem is solved by a solver declared convex and by one that is not: both reach the optimum.
  // The quartic problem's Hessian changes with x, so the declaration must leave its runs as they were.
  struct Case
  {
    const char* name;
    std::vector<double> centre;
    bool quartic;
    std::vector<LinearConstraint> rows, lazy;
    std::vector<double> expected;
  };
  const std::vector<Case> cases {
    // min |x - (5, 5)|^2 with x0 + x1 = 4 and x0 <= 1: the inequality is active.
    {"equality and active inequality",
     {5, 5},
     false,
     {linear({1, 1}, -4, NConstraintInterface::EQUAL), linear({1, 0}, -1, NConstraintInterface::LESS_EQUAL)},
     {},
     {1, 3}},
    // min |x - (2, -1, 0)|^2 with x1 >= 0 and x0 - x2 >= 3: (2, 0) projected onto the half-plane.
    {"two active inequalities",
     {2, -1, 0},
     false,
     {linear({0, 1, 0}, 0, NConstraintInterface::GREATER_EQUAL),
      linear({1, 0, -1}, -3, NConstraintInterface::GREATER_EQUAL)},
     {},
     {2.5, 0, -0.5}},
    // The same projection with the second row lazy: the extra pass is convex as well.
    {"lazy row", {2, -1, 0}, false, {linear({0, 1, 0}, 0, NConstraintInterface::GREATER_EQUAL)},
     {linear({1, 0, -1}, -3, NConstraintInterface::GREATER_EQUAL)}, {2.5, 0, -0.5}},
    // sum (x_i - 3)^4 + (x_i - 3)^2 with x0 <= 2.
    {"quartic", {0, 0}, true, {linear({1, 0}, -2, NConstraintInterface::LESS_EQUAL)}, {}, {2, 3}},
  };
  for (const Case& c : cases)
    for (const bool convex : {false, true})
    {
      SCOPED_TRACE(std::string(c.name) + (convex ? ", declared convex" : ", not declared"));
      std::vector<LinearConstraint> rows = c.rows, lazy_rows = c.lazy;
      std::vector<NConstraintInterface*> constraints, lazy;
      for (auto& r : rows)
        constraints.push_back(&r);
      for (auto& r : lazy_rows)
        lazy.push_back(&r);
      Distance distance(c.centre);
      Quartic quartic(std::vector<double>(c.centre.size(), 0.0));
      Distance& p = c.quartic ? quartic : distance;
      IPOPTSolver solver;
      solver.set_convex(convex);
      solver.solve(&p, constraints, lazy);
      ASSERT_EQ(p.x_.size(), c.expected.size());
      for (std::size_t i = 0; i < c.expected.size(); ++i)
        EXPECT_NEAR(p.x_[i], c.expected[i], 1e-6) << i;
    }

  // One solver declared convex runs a quadratic program, then the quartic: nothing of the first run's
  // steps carries over into the second.
  IPOPTSolver solver;
  solver.set_convex(true);
  Distance first({5, 5});
  LinearConstraint x0_le_1 = linear({1, 0}, -1, NConstraintInterface::LESS_EQUAL);
  solver.solve(&first, {&x0_le_1});
  EXPECT_NEAR(first.x_[0], 1.0, 1e-6);
  Quartic second(std::vector<double>(2, 0.0));
  LinearConstraint x0_le_2 = linear({1, 0}, -2, NConstraintInterface::LESS_EQUAL);
  solver.solve(&second, {&x0_le_2});
  EXPECT_NEAR(second.x_[0], 2.0, 1e-6);
  EXPECT_NEAR(second.x_[1], 3.0, 1e-6);
}

TEST(IPOPTSolver, ALaterSolveNeverReusesConstantDerivatives)
{
  IPOPTSolver solver;
  Distance constant({2.0});
  BoundConstraint bound(0, 1.0, 1, NConstraintInterface::LESS_EQUAL);
  solver.solve(&constant, {&bound}); // constant hessian: Ipopt may keep it

  Quartic quartic({0.0});
  solver.solve(&quartic, {});
  EXPECT_NEAR(quartic.x_[0], 3.0, 1e-4);
  EXPECT_GT(quartic.hessians, 3); // evaluated anew at the iterates, not once
}

// sum_i (x_i - c_i)^2 + sum_i (x_(i+1) - x_i)^2: a strictly convex quadratic program whose unknowns are
// coupled along a chain, with the row x_i <= b_i for each i (violated where c_i lies above b_i).
struct Chain
{
  class Problem : public Distance
  {
  public:
    using Distance::Distance;
    double value(const double* x) override
    {
      double f = Distance::value(x);
      for (int i = 0; i + 1 < variable_count(); ++i)
        f += (x[i + 1] - x[i]) * (x[i + 1] - x[i]);
      return f;
    }
    void gradient(const double* x, double* g) override
    {
      Distance::gradient(x, g);
      for (int i = 0; i + 1 < variable_count(); ++i)
      {
        g[i] -= 2 * (x[i + 1] - x[i]);
        g[i + 1] += 2 * (x[i + 1] - x[i]);
      }
    }
    void hessian(const double*, SMatrixNP& H) override
    {
      ++hessian_calls;
      const int n = variable_count();
      std::vector<Eigen::Triplet<double>> t;
      for (int i = 0; i < n; ++i)
        t.emplace_back(i, i, 2.0 + (i > 0 ? 2.0 : 0.0) + (i + 1 < n ? 2.0 : 0.0));
      for (int i = 0; i + 1 < n; ++i)
      {
        t.emplace_back(i, i + 1, -2.0);
        t.emplace_back(i + 1, i, -2.0);
      }
      H.resize(n, n);
      H.setFromTriplets(t.begin(), t.end());
    }
  };

  explicit Chain(int n)
  {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> height(0.0, 2.3);
    for (int i = 0; i < n; ++i)
    {
      centre.push_back(height(random));
      Eigen::SparseVector<double> a(n);
      a.insert(i) = 1.0;
      rows.emplace_back(a, -2.0 - 0.3 * std::sin(0.3 * i), NConstraintInterface::LESS_EQUAL);
    }
  }
  std::vector<NConstraintInterface*> pointers()
  {
    std::vector<NConstraintInterface*> p;
    for (auto& r : rows)
      p.push_back(&r);
    return p;
  }

  std::vector<double> centre;
  std::vector<LinearConstraint> rows;
};

TEST(IPOPTSolver, ALaterPassStartsFromThePreviousSolution)
{
  // The chain's rows are lazy: the first run solves without them, the second with those violated or
  // nearly violated there, starting from the first run's solution.
  Chain chain(200);
  Chain::Problem lazy_solved(chain.centre);
  IPOPTSolver solver;
  solver.set_convex(true);
  solver.set_incremental_lazy_constraints(false);
  solver.solve(&lazy_solved, {}, chain.pointers());
  ASSERT_EQ(solver.iteration_counts().size(), 2u);
  EXPECT_EQ(solver.iteration_counts()[0], 1); // no inequality row: one step

  // The same optimum as a solve with every row from the start.
  Chain::Problem all_rows(chain.centre);
  IPOPTSolver reference;
  reference.set_convex(true);
  reference.solve(&all_rows, chain.pointers());
  for (int i = 0; i < 200; ++i)
    EXPECT_NEAR(lazy_solved.x_[std::size_t(i)], all_rows.x_[std::size_t(i)], 1e-6) << i;

  // A run of the second pass's rows from its own start needs more iterations than the pass did from the
  // first run's solution.
  Chain::Problem first(chain.centre);
  IPOPTSolver unconstrained;
  unconstrained.set_convex(true);
  unconstrained.solve(&first, {});
  std::vector<NConstraintInterface*> second_pass;
  for (auto& r : chain.rows)
    if (r.value(first.x_.data()) > -0.5)
      second_pass.push_back(&r);
  ASSERT_FALSE(second_pass.empty());
  Chain::Problem cold(chain.centre);
  IPOPTSolver single;
  single.set_convex(true);
  single.solve(&cold, second_pass);
  ASSERT_EQ(single.iteration_counts().size(), 1u);
  EXPECT_LT(solver.iteration_counts()[1], single.iteration_counts()[0])
      << "second pass " << solver.iteration_counts()[1] << ", cold " << single.iteration_counts()[0];
  for (int i = 0; i < 200; ++i)
    EXPECT_NEAR(lazy_solved.x_[std::size_t(i)], cold.x_[std::size_t(i)], 1e-6) << i;
}

TEST(IPOPTSolver, ASolveAfterALaterPassRunsAsOnAFreshSolver)
{
  // The options of a later pass must not reach the first run of the next solve with the same solver.
  Chain chain(120);
  Chain::Problem lazy_solved(chain.centre);
  IPOPTSolver reused;
  reused.set_convex(true);
  reused.set_incremental_lazy_constraints(false);
  reused.set_max_iterations(150);
  reused.solve(&lazy_solved, {}, chain.pointers());
  ASSERT_EQ(reused.iteration_counts().size(), 2u);

  auto solve_all = [&](IPOPTSolver& _solver) {
    Chain::Problem p(chain.centre);
    _solver.solve(&p, chain.pointers());
    return p.x_;
  };
  const std::vector<double> after = solve_all(reused);
  IPOPTSolver fresh;
  fresh.set_convex(true);
  fresh.set_max_iterations(150);
  const std::vector<double> expected = solve_all(fresh);
  EXPECT_EQ(reused.iteration_counts(), fresh.iteration_counts());
  EXPECT_EQ(after, expected); // bit for bit: the same run
}

TEST(IPOPTSolver, LazyConstraintsReadByPositionSolveAsTheirPointers)
{
  // The chain's lazy rows handed over as a list read by position (every read counted): the same runs and
  // the same solution, bit for bit, as with the vector of their pointers.
  class Positions : public ConstraintList
  {
  public:
    explicit Positions(std::vector<LinearConstraint>& rows) : rows_(rows) {}
    std::size_t size() const override { return rows_.size(); }
    NConstraintInterface* at(std::size_t i) const override
    {
      ++reads;
      return &rows_[i];
    }
    mutable std::atomic<int> reads{0};

  private:
    std::vector<LinearConstraint>& rows_;
  };
  Chain chain(120);
  for (double& c : chain.centre)
    c += 0.5;
  auto solve = [&](auto&& lazy, std::vector<int>& iterations) {
    Chain::Problem p(chain.centre);
    IPOPTSolver solver;
    solver.set_convex(true);
    solver.set_incremental_lazy_constraints(false);
    solver.set_concurrent_constraint_reads(true);
    solver.solve(&p, {}, lazy);
    iterations = solver.iteration_counts();
    return p.x_;
  };
  std::vector<int> by_position, by_pointer;
  const Positions positions(chain.rows);
  const std::vector<double> read = solve(positions, by_position);
  const std::vector<double> pointed = solve(chain.pointers(), by_pointer);
  EXPECT_EQ(by_position, by_pointer);
  EXPECT_EQ(by_position.size(), 2u);
  EXPECT_EQ(read, pointed);
  EXPECT_GE(positions.reads.load(), int(chain.rows.size()));
}

TEST(IPOPTSolver, AConstantHessianIsAssembledOncePerRun)
{
  // Counting the entries, laying out the structure and reading the values share one assembly.
  Chain chain(200);
  Chain::Problem p(chain.centre);
  IPOPTSolver solver;
  solver.set_convex(true);
  solver.set_incremental_lazy_constraints(false);
  solver.solve(&p, {}, chain.pointers());
  ASSERT_EQ(solver.optimization_count(), 2);
  EXPECT_EQ(p.hessian_calls, 2);

  // Not declared convex: the same, Ipopt still reads a constant hessian once.
  Distance q({5, 5});
  LinearConstraint x0_le_1 = linear({1, 0}, -1, NConstraintInterface::LESS_EQUAL);
  IPOPTSolver plain;
  plain.solve(&q, {&x0_le_1});
  EXPECT_EQ(q.hessian_calls, 1);
  EXPECT_NEAR(q.x_[0], 1.0, 1e-6);
}

TEST(IPOPTSolver, SubstitutionTakesOutTheEqualityRowsItCanSolve)
{
  // Five variables; each case lists equality rows (coefficients, constant), bounds on variables and
  // inequality rows, and what the substitution leaves Ipopt.
  using K = NConstraintInterface::ConstraintType;
  struct Row
  {
    std::vector<double> a;
    double b;
    K kind;
  };
  struct Case
  {
    const char* name;
    std::vector<Row> rows;
    std::vector<std::pair<int, K>> bounds;
    bool nonlinear;
    int taken_out, substituted, fixed, n, m, jacobian_entries;
  };
  const K eq = NConstraintInterface::EQUAL, ge = NConstraintInterface::GREATER_EQUAL;
  const std::vector<Case> cases = {
      // x0 = x1 and x1 = x2 - 1 leave x0 - x2 + 1 = 0 empty (it follows from them): three rows, two
      // variables out; the inequality x0 + x2 >= 1 becomes 2 x2 - 1 >= 0, one entry.
      {"chain with a dependent row",
       {{{1, -1, 0, 0, 0}, 0, eq}, {{0, 1, -1, 0, 0}, 1, eq}, {{1, 0, -1, 0, 0}, 1, eq}, {{1, 0, 1, 0, 0}, -1, ge}},
       {},
       false,
       3,
       2,
       0,
       3,
       1,
       1},
      // x0 is bounded: x0 - x1 = 0 is solved for x1; x3 - 2 = 0 has only a bounded variable and stays.
      // x0's bound fixes it: it leaves Ipopt's variables too.
      {"bounded variables stay",
       {{{1, -1, 0, 0, 0}, 0, eq}, {{0, 0, 0, 1, 0}, -2, eq}},
       {{0, eq}, {3, NConstraintInterface::LESS_EQUAL}},
       false,
       1,
       1,
       1,
       3,
       1,
       1},
      // x3 has a lower and an upper bound, both 2: fixed as well; its entry leaves the inequality row.
      {"two bounds that meet fix a variable",
       {{{1, -1, 0, 0, 0}, 0, eq}, {{0, 0, 1, 1, 0}, -1, ge}},
       {{3, NConstraintInterface::LESS_EQUAL}, {3, ge}},
       false,
       1,
       1,
       1,
       3,
       1,
       1},
      {"contradictory rows change nothing", {{{1, -1, 0, 0, 0}, 0, eq}, {{1, -1, 0, 0, 0}, -1, eq}}, {}, false, 0, 0, 0, 5, 2, 4},
      {"inequality rows are never solved", {{{1, 1, 0, 0, 0}, -1, ge}}, {}, false, 0, 0, 0, 5, 1, 2},
      {"a constraint that is not linear changes nothing", {{{1, -1, 0, 0, 0}, 0, eq}}, {}, true, 0, 0, 0, 5, 1, 2},
      // 1e-3 x0 + x1 = 0: x1 is solved for (x0's coefficient is below 1/100 of the largest).
      {"a small coefficient is never the pivot", {{{1e-3, 1, 0, 0, 0}, 0, eq}, {{1, 0, 0, 0, 1}, 0, ge}}, {}, false, 1, 1, 0, 4, 1, 2},
  };
  class NotLinear : public LinearConstraint
  {
  public:
    using LinearConstraint::LinearConstraint;
    bool is_linear() const override { return false; }
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Distance p({1, 2, 3, 4, 5});
    std::vector<LinearConstraint> rows;
    std::vector<NotLinear> curved;
    std::vector<BoundConstraint> bounds;
    rows.reserve(c.rows.size());
    curved.reserve(c.rows.size());
    for (const Row& r : c.rows)
    {
      if (c.nonlinear)
        curved.emplace_back(linear(r.a, r.b, r.kind).coefficients(), r.b, r.kind);
      else
        rows.push_back(linear(r.a, r.b, r.kind));
    }
    for (const auto& [index, kind] : c.bounds)
      bounds.emplace_back(index, 2.0, 5, kind);
    std::vector<NConstraintInterface*> list;
    for (auto& r : rows)
      list.push_back(&r);
    for (auto& r : curved)
      list.push_back(&r);
    for (auto& b : bounds)
      list.push_back(&b);
    Ipopt::SmartPtr<IPOPTProblemInstance> instance = new IPOPTProblemInstance(&p, list);
    EXPECT_EQ(instance->substitute_equalities(), c.taken_out);
    EXPECT_EQ(instance->substituted_variables(), c.substituted);
    EXPECT_EQ(instance->fixed_variables(), c.fixed);
    Ipopt::Index n, m, nj, nh;
    Ipopt::TNLP::IndexStyleEnum style;
    ASSERT_TRUE(instance->get_nlp_info(n, m, nj, nh, style));
    EXPECT_EQ(n, c.n);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(nj, c.jacobian_entries);
  }
}

TEST(IPOPTSolver, SubstitutedEqualityRowsLeaveTheOptimumUnchanged)
{
  // The chain of 60 with rows like a cut's transitions: x_{40+k} = x_k + t for k < 10 (t = x_59, shared
  // by all of them) and x_{50+k} = x_{40+k} + 0.1 k; the chain's lazy rows x_i <= b_i also hold the
  // substituted variables. Solved with and without the substitution: the same optimum, and the rows
  // hold to rounding in the substituted solve.
  Chain chain(60);
  for (double& c : chain.centre)
    c += 0.5; // more of the lazy rows violated at the first run's solution
  std::vector<LinearConstraint> cut;
  for (int k = 0; k < 10; ++k)
  {
    std::vector<double> a(60, 0.0);
    a[std::size_t(40 + k)] = 1.0;
    a[std::size_t(k)] = -1.0;
    a[59] = -1.0;
    cut.push_back(linear(a, 0.0, NConstraintInterface::EQUAL));
    std::vector<double> d(60, 0.0);
    d[std::size_t(50 + k)] = 1.0;
    d[std::size_t(40 + k)] = -1.0;
    cut.push_back(linear(d, -0.1 * k, NConstraintInterface::EQUAL));
  }
  std::vector<NConstraintInterface*> rows;
  for (auto& r : cut)
    rows.push_back(&r);
  auto solve = [&](bool substitute, std::vector<int>& substituted) {
    Chain::Problem p(chain.centre);
    IPOPTSolver solver;
    solver.set_convex(true);
    solver.set_incremental_lazy_constraints(false);
    solver.set_substitute_equalities(substitute);
    solver.solve(&p, rows, chain.pointers());
    substituted = solver.substituted_rows();
    EXPECT_EQ(p.stores, solver.optimization_count());
    return p.x_;
  };
  std::vector<int> with_rows, without_rows;
  const std::vector<double> substituted = solve(true, with_rows);
  const std::vector<double> plain = solve(false, without_rows);
  ASSERT_EQ(with_rows.size(), 2u); // the lazy scheme ran twice either way
  EXPECT_EQ(with_rows, std::vector<int>(2, 20));
  EXPECT_EQ(without_rows, std::vector<int>(2, 0));
  ASSERT_EQ(substituted.size(), 60u);
  for (int i = 0; i < 60; ++i)
    EXPECT_NEAR(substituted[std::size_t(i)], plain[std::size_t(i)], 1e-6) << i;
  for (auto& r : cut)
    EXPECT_NEAR(r.value(substituted.data()), 0.0, 1e-12);
  for (auto& r : chain.rows)
    EXPECT_LE(r.value(substituted.data()), 1e-6);
}

// Everything Ipopt reads of an instance before its first step: sizes, bounds, start point, derivative
// structures and values at the start point.
struct ProgramView
{
  Ipopt::Index n = 0, m = 0, jacobian_entries = 0, hessian_entries = 0;
  std::vector<double> x_l, x_u, g_l, g_u, x, gradient, g, jacobian, hessian;
  std::vector<Ipopt::Index> jacobian_rows, jacobian_columns, hessian_rows, hessian_columns;
  double f = 0.0;

  explicit ProgramView(IPOPTProblemInstance& instance)
  {
    Ipopt::TNLP::IndexStyleEnum style;
    EXPECT_TRUE(instance.get_nlp_info(n, m, jacobian_entries, hessian_entries, style));
    x_l.resize(std::size_t(n));
    x_u.resize(std::size_t(n));
    g_l.resize(std::size_t(m));
    g_u.resize(std::size_t(m));
    EXPECT_TRUE(instance.get_bounds_info(n, x_l.data(), x_u.data(), m, g_l.data(), g_u.data()));
    x.resize(std::size_t(n));
    EXPECT_TRUE(instance.get_starting_point(n, true, x.data(), false, nullptr, nullptr, m, false, nullptr));
    EXPECT_TRUE(instance.eval_f(n, x.data(), true, f));
    gradient.resize(std::size_t(n));
    EXPECT_TRUE(instance.eval_grad_f(n, x.data(), false, gradient.data()));
    g.resize(std::size_t(m));
    EXPECT_TRUE(instance.eval_g(n, x.data(), false, m, g.data()));
    jacobian_rows.resize(std::size_t(jacobian_entries));
    jacobian_columns.resize(std::size_t(jacobian_entries));
    jacobian.resize(std::size_t(jacobian_entries));
    EXPECT_TRUE(instance.eval_jac_g(n, nullptr, false, m, jacobian_entries, jacobian_rows.data(),
                                    jacobian_columns.data(), nullptr));
    EXPECT_TRUE(instance.eval_jac_g(n, x.data(), false, m, jacobian_entries, nullptr, nullptr, jacobian.data()));
    hessian_rows.resize(std::size_t(hessian_entries));
    hessian_columns.resize(std::size_t(hessian_entries));
    hessian.resize(std::size_t(hessian_entries));
    const std::vector<double> lambda(std::size_t(m), 1.0);
    EXPECT_TRUE(instance.eval_h(n, nullptr, false, 1.0, m, nullptr, false, hessian_entries, hessian_rows.data(),
                                hessian_columns.data(), nullptr));
    EXPECT_TRUE(instance.eval_h(n, x.data(), false, 0.5, m, lambda.data(), false, hessian_entries, nullptr, nullptr,
                                hessian.data()));
  }
};

void expect_same_program(const ProgramView& a, const ProgramView& b)
{
  EXPECT_EQ(a.n, b.n);
  EXPECT_EQ(a.m, b.m);
  EXPECT_EQ(a.jacobian_entries, b.jacobian_entries);
  EXPECT_EQ(a.hessian_entries, b.hessian_entries);
  // Bit for bit: a taken-over program is the one the instance would have built itself.
  EXPECT_EQ(a.x_l, b.x_l);
  EXPECT_EQ(a.x_u, b.x_u);
  EXPECT_EQ(a.g_l, b.g_l);
  EXPECT_EQ(a.g_u, b.g_u);
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.f, b.f);
  EXPECT_EQ(a.gradient, b.gradient);
  EXPECT_EQ(a.g, b.g);
  EXPECT_EQ(a.jacobian_rows, b.jacobian_rows);
  EXPECT_EQ(a.jacobian_columns, b.jacobian_columns);
  EXPECT_EQ(a.jacobian, b.jacobian);
  EXPECT_EQ(a.hessian_rows, b.hessian_rows);
  EXPECT_EQ(a.hessian_columns, b.hessian_columns);
  EXPECT_EQ(a.hessian, b.hessian);
}

// Rows over the chain of 30 like a cut's transitions: x_{20+k} - x_k - x_29 + 0.1 k = 0 for k < 6.
std::vector<LinearConstraint> cut_rows()
{
  std::vector<LinearConstraint> cut;
  for (int k = 0; k < 6; ++k)
  {
    std::vector<double> a(30, 0.0);
    a[std::size_t(20 + k)] = 1.0;
    a[std::size_t(k)] = -1.0;
    a[29] = -1.0;
    cut.push_back(linear(a, 0.1 * k, NConstraintInterface::EQUAL));
  }
  return cut;
}

// What Ipopt reads of an instance whose fixed variables (equal bounds) it keeps as parameters: the same
// reads at the start point with every fixed variable at its lower bound, then the fixed variables' entries
// taken out of the bounds, the start point, the gradient and the derivative structures, and the other
// variables numbered in order.
ProgramView parameter_view(IPOPTProblemInstance& instance)
{
  ProgramView all(instance);
  std::vector<int> index(std::size_t(all.n), -1);
  int n = 0;
  for (Ipopt::Index i = 0; i < all.n; ++i)
    if (all.x_l[std::size_t(i)] != all.x_u[std::size_t(i)])
      index[std::size_t(i)] = n++;
  ProgramView view = all;
  if (n == all.n)
    return view;
  std::vector<double> x = all.x;
  for (Ipopt::Index i = 0; i < all.n; ++i)
    if (index[std::size_t(i)] < 0)
      x[std::size_t(i)] = all.x_l[std::size_t(i)];
  EXPECT_TRUE(instance.eval_f(all.n, x.data(), true, view.f));
  std::vector<double> gradient(std::size_t(all.n));
  EXPECT_TRUE(instance.eval_grad_f(all.n, x.data(), false, gradient.data()));
  EXPECT_TRUE(instance.eval_g(all.n, x.data(), false, all.m, view.g.data()));
  std::vector<double> jacobian(all.jacobian.size());
  EXPECT_TRUE(instance.eval_jac_g(all.n, x.data(), false, all.m, all.jacobian_entries, nullptr, nullptr,
                                  jacobian.data()));
  view.n = n;
  view.x_l.clear();
  view.x_u.clear();
  view.x.clear();
  view.gradient.clear();
  for (Ipopt::Index i = 0; i < all.n; ++i)
    if (index[std::size_t(i)] >= 0)
    {
      view.x_l.push_back(all.x_l[std::size_t(i)]);
      view.x_u.push_back(all.x_u[std::size_t(i)]);
      view.x.push_back(all.x[std::size_t(i)]);
      view.gradient.push_back(gradient[std::size_t(i)]);
    }
  view.jacobian_rows.clear();
  view.jacobian_columns.clear();
  view.jacobian.clear();
  for (std::size_t k = 0; k < all.jacobian.size(); ++k)
    if (const int c = index[std::size_t(all.jacobian_columns[k])]; c >= 0)
    {
      view.jacobian_rows.push_back(all.jacobian_rows[k]);
      view.jacobian_columns.push_back(c);
      view.jacobian.push_back(jacobian[k]);
    }
  view.jacobian_entries = Ipopt::Index(view.jacobian.size());
  view.hessian_rows.clear();
  view.hessian_columns.clear();
  view.hessian.clear();
  for (std::size_t k = 0; k < all.hessian.size(); ++k)
  {
    const int r = index[std::size_t(all.hessian_rows[k])], c = index[std::size_t(all.hessian_columns[k])];
    if (r >= 0 && c >= 0)
    {
      view.hessian_rows.push_back(r);
      view.hessian_columns.push_back(c);
      view.hessian.push_back(all.hessian[k]);
    }
  }
  view.hessian_entries = Ipopt::Index(view.hessian.size());
  return view;
}

TEST(IPOPTSolver, FixedVariablesLeaveTheProgramAsIpoptsParametersWould)
{
  // The chain of 30 with cut-like rows x_{20+k} = x_k + x_29 - 0.1 k, inequality rows of the chain (some
  // over substituted variables), and bounds: x_29 fixed at 0.4 (every substituted variable is written in
  // it), x_2 fixed by a lower and an upper bound at 0.7, a lower bound on x_0 only. Kept out of Ipopt's
  // variables by the instance, the fixed variables leave the program Ipopt reads (values included) as
  // Ipopt leaves it when it keeps them as parameters, and the solve is the same bit for bit.
  Chain chain(30);
  for (double& c : chain.centre)
    c += 0.5;
  std::vector<LinearConstraint> cut = cut_rows();
  BoundConstraint gauge(29, 0.4, 30, NConstraintInterface::EQUAL);
  BoundConstraint below(2, 0.7, 30, NConstraintInterface::GREATER_EQUAL);
  BoundConstraint above(2, 0.7, 30, NConstraintInterface::LESS_EQUAL);
  BoundConstraint lower(0, -3.0, 30, NConstraintInterface::GREATER_EQUAL);
  std::vector<NConstraintInterface*> rows = {&gauge, &below, &lower, &above};
  for (auto& r : cut)
    rows.push_back(&r);
  for (int i : {2, 3, 21, 22, 27, 29})
    rows.push_back(&chain.rows[std::size_t(i)]);

  // An instance over `problem` with the equality rows substituted, its fixed variables kept out or not.
  auto substituted = [&](Chain::Problem& problem, bool out) {
    Ipopt::SmartPtr<IPOPTProblemInstance> instance = new IPOPTProblemInstance(&problem, rows);
    instance->set_fixed_variables_out(out);
    EXPECT_EQ(instance->substitute_equalities(), 6);
    EXPECT_EQ(instance->fixed_variables(), out ? 2 : 0);
    return instance;
  };
  Chain::Problem p(chain.centre), q(chain.centre);
  Ipopt::SmartPtr<IPOPTProblemInstance> out = substituted(p, true), in = substituted(q, false);
  const ProgramView kept_out(*out);
  EXPECT_EQ(kept_out.n, 30 - 6 - 2);
  const ProgramView parameters = parameter_view(*in);
  expect_same_program(kept_out, parameters);

  // Both solved by Ipopt (a convex quadratic program, options as IPOPTSolver sets them for its first run).
  auto run = [](IPOPTProblemInstance& instance) {
    Ipopt::SmartPtr<Ipopt::IpoptApplication> app = IpoptApplicationFactory();
    app->Options()->SetStringValue("linear_solver", "mumps");
    app->Options()->SetStringValue("suppress_all_output", "yes");
    for (const char* name : {"hessian_constant", "jac_c_constant", "jac_d_constant", "mehrotra_algorithm"})
      app->Options()->SetStringValue(name, "yes");
    EXPECT_EQ(app->Initialize(std::string()), Ipopt::Solve_Succeeded);
    instance.set_keep_solution(true);
    EXPECT_EQ(app->OptimizeTNLP(&instance), Ipopt::Solve_Succeeded);
    return app->Statistics()->IterationCount();
  };
  Chain::Problem r(chain.centre), t(chain.centre);
  Ipopt::SmartPtr<IPOPTProblemInstance> solved_out = substituted(r, true), solved_in = substituted(t, false);
  const int iterations = run(*solved_out);
  EXPECT_EQ(iterations, run(*solved_in));
  EXPECT_GT(iterations, 1);
  EXPECT_EQ(solved_out->solution(), solved_in->solution()); // bit for bit
  EXPECT_EQ(r.x_, t.x_);
  EXPECT_EQ(r.x_[29], 0.4);
  EXPECT_EQ(r.x_[2], 0.7);
  for (int k = 0; k < 6; ++k)
    EXPECT_NEAR(cut[std::size_t(k)].value(r.x_.data()), 0.0, 1e-12) << k;
}

TEST(IPOPTSolver, ALaterPassTakesOverTheSubstitutionAndTheHessian)
{
  // The chain of 30 with cut-like rows x_{20+k} = x_k + x_29 and a bound on x_0; the earlier pass has the
  // equality rows only, the later one adds inequality rows of the chain (some over substituted variables).
  Chain chain(30);
  for (double& c : chain.centre)
    c += 0.5; // lazy rows violated at the first run's solution: the solver below makes a second pass
  std::vector<LinearConstraint> cut = cut_rows();
  std::vector<double> e(30, 0.0);
  e[3] = 1.0;
  e[24] = 1.0;
  LinearConstraint extra_equality = linear(e, -1.0, NConstraintInterface::EQUAL);
  BoundConstraint bound(0, -3.0, 30, NConstraintInterface::GREATER_EQUAL);
  BoundConstraint other_bound(1, -3.0, 30, NConstraintInterface::GREATER_EQUAL);
  std::vector<NConstraintInterface*> earlier_rows = {&bound};
  for (auto& r : cut)
    earlier_rows.push_back(&r);
  std::vector<NConstraintInterface*> later_rows = earlier_rows;
  for (int i : {2, 21, 22, 27})
    later_rows.push_back(&chain.rows[std::size_t(i)]);

  struct Case
  {
    const char* name;
    bool keep;          // the earlier instance kept its hessian
    bool read;          // Ipopt read the earlier instance's hessian values
    bool same_problem;  // the later instance is over the same problem
    int change;         // 0 none, 1 an equality row more, 2 another bound, 3 the equality rows reordered
    bool taken_over;
  };
  const std::vector<Case> cases = {
      {"same rows and bounds", true, true, true, 0, true},
      {"the earlier instance did not keep its hessian", false, true, true, 0, false},
      {"the earlier hessian was never read", true, false, true, 0, false},
      {"another problem", true, true, false, 0, false},
      {"an equality row more", true, true, true, 1, false},
      {"another bound", true, true, true, 2, false},
      {"equality rows in another order", true, true, true, 3, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Chain::Problem p(chain.centre), other(chain.centre);
    Ipopt::SmartPtr<IPOPTProblemInstance> earlier = new IPOPTProblemInstance(&p, earlier_rows);
    earlier->set_keep_hessian(c.keep);
    ASSERT_EQ(earlier->substitute_equalities(), 6);
    if (c.read)
    {
      const ProgramView run(*earlier); // what Ipopt reads of the earlier run
    }
    std::vector<NConstraintInterface*> rows = later_rows;
    if (c.change == 1)
      rows.push_back(&extra_equality);
    if (c.change == 2)
      rows.push_back(&other_bound);
    if (c.change == 3)
      std::swap(rows[1], rows[2]);
    NProblemInterface* problem = c.same_problem ? static_cast<NProblemInterface*>(&p) : &other;
    Ipopt::SmartPtr<IPOPTProblemInstance> later = new IPOPTProblemInstance(problem, rows);
    Ipopt::SmartPtr<IPOPTProblemInstance> fresh = new IPOPTProblemInstance(problem, rows);
    const int expected = fresh->substitute_equalities();
    const int calls = p.hessian_calls + other.hessian_calls;
    const int taken = later->take_over_substitution(*earlier);
    if (!c.taken_over)
    {
      EXPECT_EQ(taken, -1);
      EXPECT_EQ(earlier->substituted_variables(), 6); // left as it was
      EXPECT_EQ(later->substitute_equalities(), expected);
    }
    else
    {
      EXPECT_EQ(taken, expected);
      EXPECT_EQ(earlier->substituted_variables(), 0); // handed over
      EXPECT_EQ(earlier->take_over_substitution(*later), -1);
    }
    EXPECT_EQ(later->substituted_variables(), fresh->substituted_variables());
    const ProgramView taken_view(*later);
    EXPECT_EQ(p.hessian_calls + other.hessian_calls, calls + (c.taken_over ? 0 : 1));
    expect_same_program(taken_view, ProgramView(*fresh));
  }

  // Through the solver: the lazy scheme's second pass takes both over, so the problem's hessian is
  // assembled once for two runs; the solution is the one a solver without the substitution finds.
  auto solve = [&](bool substitute, Chain::Problem& p) {
    IPOPTSolver solver;
    solver.set_convex(true);
    solver.set_incremental_lazy_constraints(false);
    solver.set_substitute_equalities(substitute);
    solver.solve(&p, earlier_rows, chain.pointers());
    EXPECT_EQ(solver.optimization_count(), 2);
    return solver.substituted_rows();
  };
  Chain::Problem substituted(chain.centre), plain(chain.centre);
  EXPECT_EQ(solve(true, substituted), std::vector<int>(2, 6));
  EXPECT_EQ(substituted.hessian_calls, 1);
  solve(false, plain);
  EXPECT_EQ(plain.hessian_calls, 2);
  for (int i = 0; i < 30; ++i)
    EXPECT_NEAR(substituted.x_[std::size_t(i)], plain.x_[std::size_t(i)], 1e-6) << i;
}

TEST(IPOPTSolver, ConcurrentConstraintReadsGiveTheSameSolve)
{
  // The chain with its rows lazy and some rows given from the start: read on four threads (constraint
  // values in every run and the lazy check) the solve is the one-thread solve, bit for bit.
  Chain chain(3000);
  for (double& c : chain.centre)
    c += 0.5;
  std::vector<NConstraintInterface*> given, lazy;
  for (std::size_t i = 0; i < chain.rows.size(); ++i)
    (i % 5 == 0 ? given : lazy).push_back(&chain.rows[i]);
  auto solve = [&](bool concurrent, int threads, std::vector<int>& iterations) {
    Chain::Problem p(chain.centre);
    IPOPTSolver solver;
    solver.set_convex(true);
    solver.set_incremental_lazy_constraints(false);
    solver.set_concurrent_constraint_reads(concurrent);
    tbb::task_arena arena(threads);
    arena.execute([&] { solver.solve(&p, given, lazy); });
    iterations = solver.iteration_counts();
    return p.x_;
  };
  std::vector<int> serial_iterations, concurrent_iterations;
  const std::vector<double> serial = solve(false, 1, serial_iterations);
  const std::vector<double> concurrent = solve(true, 4, concurrent_iterations);
  ASSERT_EQ(serial_iterations.size(), 2u); // a lazy pass: the lazy check ran
  EXPECT_EQ(concurrent_iterations, serial_iterations);
  EXPECT_EQ(concurrent, serial);
}

TEST(IPOPTSolver, ReducedHessianHasTheBitsOfTheSparseProducts)
{
  // Random symmetric H (its lower half, some entries above the diagonal that must be ignored, explicit
  // zeros) and substitution-like T (an identity part and rows of a few terms): the reduced hessian equals
  // the lower half of T^T (H T) formed by Eigen's products, entry for entry and bit for bit, on one thread
  // and on four.
  struct Case
  {
    int n, reduced;
    double density;
    unsigned seed;
  };
  for (const Case& c : {Case {40, 30, 0.15, 1}, Case {300, 220, 0.03, 2}, Case {2500, 2000, 0.004, 3}, Case {5, 5, 0.5, 4}})
  {
    SCOPED_TRACE(c.n);
    std::mt19937 random(c.seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0), unit(0.0, 1.0);
    std::vector<Eigen::Triplet<double>> h;
    for (int j = 0; j < c.n; ++j)
    {
      h.emplace_back(j, j, 4.0 + value(random));
      for (int i = 0; i < c.n; ++i)
        if (i != j && unit(random) < c.density)
          h.emplace_back(i, j, unit(random) < 0.05 ? (unit(random) < 0.5 ? 0.0 : -0.0) : value(random) / 3.0);
    }
    Eigen::SparseMatrix<double> lower(c.n, c.n);
    lower.setFromTriplets(h.begin(), h.end()); // entries above the diagonal too
    std::vector<int> kept(std::size_t(c.n));
    std::iota(kept.begin(), kept.end(), 0);
    std::shuffle(kept.begin(), kept.end(), random);
    std::vector<Eigen::Triplet<double>> t;
    for (int j = 0; j < c.n; ++j)
    {
      const int place = int(std::find(kept.begin(), kept.end(), j) - kept.begin());
      if (place < c.reduced)
        t.emplace_back(j, place, 1.0);
      else
        for (int e = 0; e < 1 + j % 3; ++e)
          t.emplace_back(j, int(unit(random) * c.reduced) % c.reduced, value(random));
    }
    Eigen::SparseMatrix<double> T(c.n, c.reduced);
    T.setFromTriplets(t.begin(), t.end());
    const Eigen::SparseMatrix<double> full = lower.selfadjointView<Eigen::Lower>();
    const Eigen::SparseMatrix<double> HT = full * T;
    const Eigen::SparseMatrix<double> product = T.transpose() * HT;
    const Eigen::SparseMatrix<double> expected = product.triangularView<Eigen::Lower>();
    for (int threads : {1, 4})
    {
      SCOPED_TRACE(threads);
      Eigen::SparseMatrix<double> got;
      tbb::task_arena arena(threads);
      arena.execute([&] { reduced_hessian_lower(lower, T, got); });
      ASSERT_EQ(got.rows(), expected.rows());
      ASSERT_EQ(got.cols(), expected.cols());
      ASSERT_EQ(got.nonZeros(), expected.nonZeros());
      for (int col = 0; col < expected.outerSize(); ++col)
      {
        Eigen::SparseMatrix<double>::InnerIterator e(expected, col), g(got, col);
        for (; e && g; ++e, ++g)
        {
          ASSERT_EQ(g.row(), e.row()) << "column " << col;
          EXPECT_EQ(std::signbit(g.value()), std::signbit(e.value())) << g.row() << ", " << col;
          EXPECT_EQ(g.value(), e.value()) << g.row() << ", " << col;
        }
        EXPECT_FALSE(e || g) << "column " << col;
      }
    }
  }
}

TEST(IPOPTSolver, AbortInsideACallbackEndsAsProgressAborted)
{
  class Aborting : public Quartic
  {
  public:
    using Quartic::Quartic;
    double value(const double* x) override
    {
      if (++calls == 3)
        Progress::context().state = Progress::ABORT_REQUESTED;
      return Quartic::value(x);
    }
    int calls = 0;
  } problem({0.0});
  Progress::Context& context = Progress::context();
  context.in_call = true;
  IPOPTSolver solver;
  int code = -1;
  bool base_only = false;
  try
  {
    solver.solve(&problem, {});
  }
  catch (const TAVIS::Error& e)
  {
    code = e.code;
  }
  catch (const Base::Error& e)
  {
    code = e.code;
    base_only = true;
  }
  context.in_call = false;
  context.state = Progress::RUNNING;
  EXPECT_EQ(code, 2);
  EXPECT_TRUE(base_only);
}

TEST(IPOPTSolver, FailuresAreCoded)
{
  IPOPTSolver solver;
  EXPECT_EQ(TAVIS::test::error_code([&] { solver.set_option("no_such_option", "yes"); }), 8);
  EXPECT_THROW(solver.set_option("hessian_approximation", "nonsense"), TAVIS::Error);
  solver.set_option("hessian_approximation", "exact");

  // An exception inside a callback: optimization failed (9).
  class Throwing : public Distance
  {
  public:
    Throwing() : Distance({1}) {}
    double value(const double*) override { throw std::runtime_error("bad point"); }
  } throwing;
  EXPECT_EQ(TAVIS::test::error_code([&] { solver.solve(&throwing, {}); }), 9);

  // Iteration limit: 10.
  Distance far({1e3, -1e3});
  LinearConstraint cone = linear({1, 1}, 0, NConstraintInterface::EQUAL);
  solver.set_max_iterations(0);
  EXPECT_EQ(TAVIS::test::error_code([&] { solver.solve(&far, {&cone}); }), 10);
}

} // namespace
