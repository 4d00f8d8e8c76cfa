// Newton iterations with line search, and the one-step quadratic solve.
#include "Verrix/Tavis/ConstrainedSolver.hh"
#include "Verrix/Tavis/LinearConstraint.hh"
#include "Verrix/Tavis/NewtonSolver.hh"
#include "Verrix/Tavis/SolverSupport.hh"

#include "TestSystems.hh"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace {

using namespace TAVIS;

// f(x) = sum_i w_i (x_i - c_i)^2 + s (x_0 x_1)^2, with a settable step limit; counts evaluations.
class TestProblem : public NProblemInterface
{
public:
  explicit TestProblem(std::vector<double> start, double coupling = 0.0)
      : start_(std::move(start)), coupling_(coupling), centre_(start_.size(), 0.0)
  {}
  int variable_count() override { return int(start_.size()); }
  void initial_point(double* x) override { std::copy(start_.begin(), start_.end(), x); }
  double value(const double* x) override
  {
    ++values;
    double f = coupling_ * std::pow(x[0] * x[1], 2);
    for (std::size_t i = 0; i < start_.size(); ++i)
      f += std::pow(x[i] - centre_[i], 2);
    return f;
  }
  void gradient(const double* x, double* g) override
  {
    for (std::size_t i = 0; i < start_.size(); ++i)
      g[i] = 2 * (x[i] - centre_[i]);
    g[0] += coupling_ * 2 * x[0] * x[1] * x[1];
    g[1] += coupling_ * 2 * x[1] * x[0] * x[0];
  }
  void hessian(const double* x, SMatrixNP& H) override
  {
    const int n = variable_count();
    H.resize(n, n);
    H.setZero();
    for (int i = 0; i < n; ++i)
      H.insert(i, i) = 2.0;
    H.coeffRef(0, 0) += coupling_ * 2 * x[1] * x[1];
    H.coeffRef(1, 1) += coupling_ * 2 * x[0] * x[0];
    H.coeffRef(0, 1) += coupling_ * 4 * x[0] * x[1];
    H.coeffRef(1, 0) += coupling_ * 4 * x[0] * x[1];
  }
  void store_solution(const double* x) override
  {
    stored.assign(x, x + variable_count());
    ++stores;
  }
  double max_step_length(const double*, const double*) override { return step_limit; }

  std::vector<double> stored;
  int stores = 0;
  int values = 0;
  double step_limit = DBL_MAX;

private:
  std::vector<double> start_;
  double coupling_;
  std::vector<double> centre_;
};

TEST(NewtonSolver, QuadraticConvergesInOneStep)
{
  TestProblem p({2, 3});
  NewtonSolver solver;
  EXPECT_TRUE(solver.solve(&p, Eigen::SparseMatrix<double>(0, 3)));
  EXPECT_EQ(p.stored, (std::vector<double>{0, 0}));

  // With the row x0 - 1 = 0: (1, 0).
  Eigen::SparseMatrix<double> C(1, 3);
  C.insert(0, 0) = 1.0;
  C.insert(0, 2) = -1.0;
  TestProblem q({2, 3});
  EXPECT_TRUE(solver.solve(&q, C));
  EXPECT_NEAR(q.stored[0], 1.0, 1e-14);
  EXPECT_NEAR(q.stored[1], 0.0, 1e-14);

  // Rows x0 - 1 = 0 and x0 + x1 + 1 = 0 fix both variables: (1, -2), with no free variable left to solve for.
  Eigen::SparseMatrix<double> F(2, 3);
  F.insert(0, 0) = 1.0;
  F.insert(0, 2) = -1.0;
  F.insert(1, 0) = 1.0;
  F.insert(1, 1) = 1.0;
  F.insert(1, 2) = 1.0;
  TestProblem fixed({2, 3});
  EXPECT_TRUE(solver.solve(&fixed, F));
  ASSERT_EQ(fixed.stored.size(), 2u);
  EXPECT_NEAR(fixed.stored[0], 1.0, 1e-14);
  EXPECT_NEAR(fixed.stored[1], -2.0, 1e-14);
}

TEST(NewtonSolver, NonlinearProblemAndIterationLimits)
{
  TestProblem p({1.5, -2, 0.5}, 3.0);
  NewtonSolver solver(1e-10);
  EXPECT_TRUE(solver.solve(&p, Eigen::SparseMatrix<double>(0, 4)));
  for (double v : p.stored)
    EXPECT_NEAR(v, 0.0, 1e-5);

  // No iteration: only the start point, stored, and not converged.
  TestProblem q({2, 3});
  NewtonSolver none(1e-6, 1e-9, 0);
  EXPECT_FALSE(none.solve(&q, Eigen::SparseMatrix<double>(0, 3)));
  EXPECT_EQ(q.values, 0);
  EXPECT_EQ(q.stored, (std::vector<double>{2, 3}));

  // The same with the convergence test on: error 1 and nothing stored.
  Options::newton_convergence_test = true;
  TestProblem r({2, 3});
  EXPECT_EQ(TAVIS::test::error_code([&] { none.solve(&r, Eigen::SparseMatrix<double>(0, 3)); }), 1);
  Options::newton_convergence_test = false;
  EXPECT_EQ(r.stores, 0);
}

TEST(NewtonSolver, StepLimits)
{
  // A zero step limit: the zero-length trial is accepted with no decrease and the solve stops in place.
  TestProblem p({2, 3});
  p.step_limit = 0.0;
  NewtonSolver solver;
  EXPECT_FALSE(solver.solve(&p, Eigen::SparseMatrix<double>(0, 3)));
  EXPECT_EQ(p.stored, (std::vector<double>{2, 3}));

  // A limit of 0.5: the first trial length is 0.495, and the iterations approach the minimum.
  TestProblem q({2, 3});
  q.step_limit = 0.5;
  NewtonSolver limited(1e-6, 1e-9, 1);
  limited.solve(&q, Eigen::SparseMatrix<double>(0, 3));
  EXPECT_NEAR(q.stored[0], 2 * (1 - 0.495), 1e-12);
  EXPECT_NEAR(q.stored[1], 3 * (1 - 0.495), 1e-12);
}

TEST(NewtonSolver, RejectedTrialsLeaveThePointUnchanged)
{
  // Every trial has a value that is not a number: 100 rejections, x stays.
  class Rejecting : public TestProblem
  {
  public:
    Rejecting() : TestProblem({2, 3}) {}
    double value(const double*) override { return ++values == 1 ? 13.0 : std::nan(""); }
  } p;
  NewtonSolver solver;
  EXPECT_FALSE(solver.solve(&p, Eigen::SparseMatrix<double>(0, 3)));
  EXPECT_EQ(p.stored, (std::vector<double>{2, 3}));
  EXPECT_EQ(p.values, 101);
}

TEST(NewtonSolver, GradientZeroAtStart)
{
  TestProblem p({0, 0});
  Eigen::SparseMatrix<double> C(1, 3);
  C.insert(0, 0) = 1.0;
  C.insert(0, 2) = -1.0; // violated at the start, but d = 0 stops at once
  NewtonSolver solver;
  EXPECT_TRUE(solver.solve(&p, C));
  EXPECT_EQ(p.stored, (std::vector<double>{0, 0}));
}

TEST(NewtonSolver, AStepSystemThatCannotBeFactorizedFailsWithCode4AndStoresNothing)
{
  // The hessian turns singular (all zero) after `good` systems: error 4 leaves the solve, and the point
  // reached is not stored, whether the first system or a later one fails.
  class Singular : public TestProblem
  {
  public:
    explicit Singular(int good) : TestProblem({2, 3}, 1.0), good_(good) {}
    void hessian(const double* x, SMatrixNP& H) override
    {
      TestProblem::hessian(x, H);
      if (hessians++ >= good_)
        H *= 0.0;
    }
    int hessians = 0;

  private:
    int good_;
  };
  for (int good : {0, 1, 2})
  {
    SCOPED_TRACE(good);
    Singular p(good);
    NewtonSolver solver;
    try
    {
      solver.solve(&p, Eigen::SparseMatrix<double>(0, 3));
      ADD_FAILURE() << "a singular step system fails the solve";
    }
    catch (const Error& e)
    {
      EXPECT_EQ(e.code, 4);
    }
    EXPECT_EQ(p.stores, 0);
    EXPECT_EQ(p.hessians, good + 1);
  }
}

TEST(QuadraticProblem, SolvesFromTheDerivativesAtZeroWithIntegers)
{
  // f = (x0 - 1.3)^2 + (x1 - 2.6)^2 + (x2 - 0.2)^2 under x0 + x1 + x2 = 4 (EQUAL) and an ignored x0 <= 0.
  class Quadratic : public TestProblem
  {
  public:
    Quadratic() : TestProblem({0, 0, 0}) {}
    double value(const double* x) override
    {
      return std::pow(x[0] - 1.3, 2) + std::pow(x[1] - 2.6, 2) + std::pow(x[2] - 0.2, 2);
    }
    void gradient(const double* x, double* g) override
    {
      g[0] = 2 * (x[0] - 1.3);
      g[1] = 2 * (x[1] - 2.6);
      g[2] = 2 * (x[2] - 0.2);
    }
  } p;
  Eigen::SparseVector<double> all(3), first(3);
  all.insert(0) = 1;
  all.insert(1) = 1;
  all.insert(2) = 1;
  first.insert(0) = 1;
  LinearConstraint sum(all, -4.0, NConstraintInterface::EQUAL);
  LinearConstraint upper(first, 0.0, NConstraintInterface::LESS_EQUAL);
  ConstrainedSolver solver;
  solve_quadratic_problem(solver, &p, {&sum, &upper}, {{0, 1}, {1, 0}, {2, 2}});
  ASSERT_EQ(p.stored.size(), 3u);
  EXPECT_EQ(p.stored[0], std::round(p.stored[0]));
  EXPECT_EQ(p.stored[2], std::round(p.stored[2]));
  EXPECT_NEAR(p.stored[0] + p.stored[1] + p.stored[2], 4.0, 1e-12);
  EXPECT_GT(p.stored[0], 0.5); // the LESS_EQUAL constraint played no part
}

} // namespace
