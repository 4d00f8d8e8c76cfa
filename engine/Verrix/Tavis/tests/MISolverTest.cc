// The mixed-integer solver: rounding order and batches, integrality after local repair, the other strategies
// and failures.
#include "Verrix/Tavis/MISolver.hh"
#include "Verrix/Tavis/EigenLDLTSolver.hh"
#include "Verrix/Tavis/IterativeRefiner.hh"
#include "Verrix/Tavis/SolverSupport.hh"
#include "TestSystems.hh"

#include <Eigen/Dense>
#include <Eigen/SparseCholesky>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <set>
#include <utility>

namespace {

using TAVIS::MISolver;
using Matrix = Eigen::SparseMatrix<double>;

TEST(MISolver, RoundsHalvesAwayFromZero)
{
  EXPECT_EQ(MISolver::round(2.5), 3.0);
  EXPECT_EQ(MISolver::round(-2.5), -3.0);
  EXPECT_EQ(MISolver::round(2.49), 2.0);
  EXPECT_EQ(MISolver::round(-0.4), 0.0);
  // No nearest integer, or already integral beyond 64-bit conversion range: the value stays.
  EXPECT_TRUE(std::isnan(MISolver::round(std::nan(""))));
  EXPECT_EQ(MISolver::round(INFINITY), INFINITY);
  EXPECT_EQ(MISolver::round(-INFINITY), -INFINITY);
  EXPECT_EQ(MISolver::round(1e300), 1e300);
  EXPECT_EQ(MISolver::round(-1e20), -1e20);
}

// Integer indices outside the system and systems of mismatched sizes are refused before anything is read.
TEST(MISolver, BadIndicesAndSizesAreRefused)
{
  const Eigen::MatrixXd d = Eigen::Vector3d(2, 3, 4).asDiagonal();
  struct Case
  {
    int type;
    std::vector<int> idx;
    Eigen::Index rhs_size;
    int code;
  };
  const std::vector<Case> cases = {
    {MISolver::MULTIPLE_ROUNDING, {0, 3}, 3, 26}, {MISolver::MULTIPLE_ROUNDING, {-1}, 3, 26},
    {MISolver::DIRECT_ROUNDING, {1000000}, 3, 26}, {MISolver::DIRECT_ROUNDING, {-5, 1}, 3, 26},
    {MISolver::MULTIPLE_ROUNDING, {1}, 2, 3},      {MISolver::NO_ROUNDING, {}, 4, 3},
  };
  for (const Case& c : cases)
  {
    Matrix A = d.sparseView();
    Eigen::VectorXd rhs = Eigen::VectorXd::Ones(c.rhs_size), x;
    MISolver solver;
    solver.rounding_type = c.type;
    EXPECT_EQ(TAVIS::test::error_code([&] { solver.solve(A, x, rhs, c.idx); }), c.code) << c.idx.size();
  }
  // A rectangular matrix is not a system either.
  Matrix A(3, 2);
  Eigen::VectorXd rhs = Eigen::VectorXd::Ones(3), x;
  MISolver solver;
  EXPECT_EQ(TAVIS::test::error_code([&] { solver.solve(A, x, rhs, {}); }), 3);
}

// A diagonal system solves to x = rhs; the local relaxation never has to move anything, so each rounding step
// is visible through the pinned variables.
TEST(MISolver, BatchBudgetDecidesHowManyVariablesOneStepPins)
{
  struct Case
  {
    const char* name;
    std::vector<double> values;
    int full_solves_with_cg_off; // steps, each followed by one numeric refactorization, plus first and last
  };
  const Case cases[] = {
    {"0.1, 0.2, 0.3: two then one", {3.1, 4.2, 5.3}, 2 + 2},
    {"0.45, 0.45: one each", {1.45, 2.45}, 2 + 2},
    {"0, 0, 0.4: all in one", {1.0, 2.0, 3.4}, 1 + 2},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const int n = int(c.values.size());
    Matrix A(n, n);
    A.setIdentity();
    Eigen::VectorXd rhs = Eigen::Map<const Eigen::VectorXd>(c.values.data(), n), x;
    std::vector<int> idx(n);
    std::iota(idx.begin(), idx.end(), 0);
    MISolver solver;
    solver.local_iteration_limit = 0;
    solver.cg_iteration_limit = 0;
    solver.solve(A, x, rhs, idx);
    EXPECT_EQ(solver.full_solve_count(), c.full_solves_with_cg_off);
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(x[i], MISolver::round(c.values[i]));
  }
}

TEST(MISolver, MultipleRoundingLeavesEveryListedVariableIntegral)
{
  // Coupled systems where pinning a variable moves its neighbours across rounding boundaries, so that the
  // greedy order has to be repaired locally after every step.
  for (unsigned seed : {1u, 2u, 3u, 4u})
  {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const int n = 400;
    Matrix A = TAVIS::test::random_spd(n, rng, 6);
    const Matrix A0 = A;
    Eigen::VectorXd rhs = TAVIS::test::random_vector(n, rng, 30.0);
    const Eigen::VectorXd rhs0 = rhs;
    std::vector<int> idx;
    for (int i = 0; i < n; i += 3)
      idx.push_back(i);
    idx.push_back(idx.front()); // duplicates are allowed

    Eigen::VectorXd continuous = Eigen::SimplicialLDLT<Matrix>(A0).solve(rhs0), x;
    MISolver solver;
    solver.full_solve_last = false; // the result is what the local repairs left
    solver.solve(A, x, rhs, idx);
    EXPECT_GT(solver.local_solve_count(), 0);
    for (int i : idx)
      EXPECT_EQ(x[i], std::round(x[i])) << i;
    // At least one variable must have moved off its continuous rounding: the repair was needed.
    int changed = 0;
    for (int i : idx)
      changed += x[i] != MISolver::round(continuous[i]);
    EXPECT_GT(changed, 0);
    // The free variables satisfy their equations to the local tolerance.
    const Eigen::VectorXd residual = A0 * x - rhs0;
    std::vector<char> is_int(n, 0);
    for (int i : idx)
      is_int[i] = 1;
    for (int i = 0; i < n; ++i)
      if (!is_int[i]) {
        EXPECT_LE(std::abs(residual[i] / A0.coeff(i, i)), 1e-3 * 1.01) << i;
      }
  }
}

TEST(MISolver, EqualDistancesPinTheLowerIndexFirst)
{
  // x = (0.25, 0.75): both at distance 0.25 from an integer, and the order decides the result. Pinning x0 = 0
  // first moves x1 to 0.4375, which rounds to 0; pinning x1 = 1 first would move x0 to 0.375 and give (0, 1).
  Matrix A(2, 2);
  A.insert(0, 0) = 1.0;
  A.insert(1, 1) = 0.375;
  A.insert(0, 1) = -0.5;
  A.insert(1, 0) = -0.5;
  for (const std::vector<int>& idx : {std::vector<int>{1, 0}, std::vector<int>{0, 1}})
  {
    Matrix system = A;
    Eigen::VectorXd x = Eigen::Vector2d(0.25, 0.75);
    Eigen::VectorXd rhs = A * x;
    MISolver solver;
    solver.full_solve_first = false; // start the rounding from x as given, so the distances tie exactly
    solver.rounding_batch_threshold = 0.1; // one variable per step
    solver.solve(system, x, rhs, idx);
    EXPECT_EQ(x, Eigen::Vector2d(0, 0)) << idx[0];
  }
}

// Multiple rounding written out with a sorted set of (distance, index) as its queue: the pinning order, the
// local repairs and the fallbacks of the solver, step by step. Returns the counts of local relaxations,
// conjugate-gradient runs and full solves.
struct ReferenceCounts
{
  int local = 0, cg = 0, full = 0;
};

ReferenceCounts reference_multiple_rounding(const MISolver& settings, Matrix A, Eigen::VectorXd& x,
                                            Eigen::VectorXd rhs, const std::vector<int>& idx)
{
  ReferenceCounts counts;
  TAVIS::EigenLDLTSolver direct;
  TAVIS::IterativeRefiner iterative;
  A.makeCompressed();
  direct.calc_system_eigen(A);
  direct.solve(x, rhs);
  ++counts.full;
  auto distance = [&](int i) {
    const double d = std::fabs(MISolver::round(x[i]) - x[i]);
    return std::isnan(d) ? 0.5 : d;
  };
  std::set<std::pair<double, int>> queue;
  std::vector<double> key(std::size_t(x.size()), -1.0);
  for (int i : idx)
    if (key[i] < 0.0)
    {
      key[i] = distance(i);
      queue.insert({key[i], i});
    }
  while (!queue.empty())
  {
    std::vector<int> neighbours;
    double s = 0.0;
    while (!queue.empty() && (s == 0.0 || s + queue.begin()->first <= settings.rounding_batch_threshold))
    {
      const int i = queue.begin()->second;
      s += queue.begin()->first;
      queue.erase(queue.begin());
      key[i] = -2.0; // rounded
      const double v = MISolver::round(x[i]);
      x[i] = v;
      for (Matrix::InnerIterator it(A, i); it; ++it)
      {
        if (it.row() == i)
        {
          it.valueRef() = 1.0;
          rhs[i] = v;
          continue;
        }
        neighbours.push_back(int(it.row()));
        rhs[it.row()] -= v * it.value();
        it.valueRef() = 0.0;
        A.coeffRef(i, it.row()) = 0.0;
      }
    }
    ++counts.local;
    if (iterative.relax_local(A, x, rhs, neighbours, settings.local_iteration_limit, settings.local_tolerance))
    {
      for (int i : iterative.updated_variables())
        if (key[i] >= 0.0)
        {
          queue.erase({key[i], i});
          key[i] = distance(i);
          queue.insert({key[i], i});
        }
      continue;
    }
    int iterations = int(settings.cg_iteration_limit);
    double tolerance = settings.cg_tolerance;
    ++counts.cg;
    if (!iterative.conjugate_gradient(A, x, rhs, iterations, tolerance) && settings.full_solve_on_local_failure)
    {
      direct.update_system_eigen(A);
      direct.solve(x, rhs);
      ++counts.full;
    }
    std::set<std::pair<double, int>> again;
    for (const auto& [d, i] : queue)
    {
      key[i] = distance(i);
      again.insert({key[i], i});
    }
    queue.swap(again);
  }
  direct.update_system_eigen(A);
  direct.solve(x, rhs);
  ++counts.full;
  return counts;
}

// Coupled systems in which every pin moves its neighbours' distances: the solver pins in the order of the sorted
// queue and gives the same bits as the written-out steps, on the path where the local relaxation repairs each
// step, where it gives up and conjugate gradients (and a refactorization) take over, and with small batches.
TEST(MISolver, MultipleRoundingFollowsTheSortedQueueStepByStep)
{
  struct Case
  {
    const char* name;
    std::uint32_t local_limit;
    std::uint32_t cg_limit;
    bool full_on_failure;
    double batch;
  };
  const Case cases[] = {
    {"local repairs", 100000, 50, true, 0.5},
    {"conjugate gradients after a capped relaxation", 12, 3, false, 0.5},
    {"refactorization after both", 12, 2, true, 0.5},
    {"one variable per step", 100000, 50, true, 0.0},
    {"large batches", 100000, 50, true, 4.0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(41);
    const int n = 300;
    const Matrix A0 = TAVIS::test::random_spd(n, rng, 6);
    const Eigen::VectorXd rhs0 = TAVIS::test::random_vector(n, rng, 30.0);
    std::vector<int> idx;
    for (int i = n - 1; i >= 0; i -= 2)
      idx.push_back(i);
    idx.push_back(5);
    idx.push_back(idx.front());

    MISolver solver;
    solver.local_iteration_limit = c.local_limit;
    solver.cg_iteration_limit = c.cg_limit;
    solver.full_solve_on_local_failure = c.full_on_failure;
    solver.rounding_batch_threshold = c.batch;
    Eigen::VectorXd expected;
    const ReferenceCounts counts = reference_multiple_rounding(solver, A0, expected, rhs0, idx);

    Matrix A = A0;
    Eigen::VectorXd rhs = rhs0, x;
    solver.solve(A, x, rhs, idx);
    EXPECT_EQ(solver.local_solve_count(), counts.local);
    EXPECT_EQ(solver.cg_solve_count(), counts.cg);
    EXPECT_EQ(solver.full_solve_count(), counts.full);
    ASSERT_EQ(x.size(), n);
    EXPECT_EQ(std::memcmp(x.data(), expected.data(), sizeof(double) * std::size_t(n)), 0);
    if (c.local_limit < 100) {
      EXPECT_GT(counts.cg, 0);
    }
    for (int i : idx)
      EXPECT_EQ(x[i], std::round(x[i])) << i;
  }
}

TEST(MISolver, DirectRoundingAndOtherStrategies)
{
  std::mt19937 rng(8);
  const int n = 50;
  const Matrix A0 = TAVIS::test::random_spd(n, rng);
  const Eigen::VectorXd rhs0 = TAVIS::test::random_vector(n, rng, 20.0);
  const Eigen::VectorXd continuous = Eigen::SimplicialLDLT<Matrix>(A0).solve(rhs0);
  const std::vector<int> idx = {4, 9, 9, 30};

  {
    Matrix A = A0;
    Eigen::VectorXd rhs = rhs0, x;
    MISolver solver;
    solver.rounding_type = MISolver::DIRECT_ROUNDING;
    solver.solve(A, x, rhs, idx);
    EXPECT_EQ(A.rows(), n - 3);
    for (int i : {4, 9, 30})
      EXPECT_EQ(x[i], MISolver::round(continuous[i]));
    // The others solve the system with the rounded values fixed.
    const Eigen::VectorXd residual = A0 * x - rhs0;
    for (int i = 0; i < n; ++i)
      if (i != 4 && i != 9 && i != 30) {
        EXPECT_NEAR(residual[i], 0.0, 1e-9);
      }
  }
  {
    // Type 3: nothing solved, A left compressed.
    Matrix A = A0;
    A.uncompress();
    Eigen::VectorXd rhs = rhs0, x = Eigen::VectorXd::Constant(n, 7.0);
    MISolver solver;
    solver.rounding_type = 3;
    solver.solve(A, x, rhs, idx);
    EXPECT_TRUE(A.isCompressed());
    EXPECT_EQ(x, Eigen::VectorXd::Constant(n, 7.0));
  }
  {
    // Empty list: plain solve whatever the strategy; resolve reuses the factorization.
    Matrix A = A0;
    Eigen::VectorXd rhs = rhs0, x;
    MISolver solver;
    solver.rounding_type = 3;
    solver.solve(A, x, rhs, {});
    EXPECT_LT((x - continuous).norm(), 1e-9 * continuous.norm());
    Eigen::VectorXd x2;
    solver.resolve(x2, 2.0 * rhs0);
    EXPECT_LT((x2 - 2.0 * continuous).norm(), 1e-9 * continuous.norm());
  }
  {
    // Size 0 returns at once.
    Matrix A(0, 0);
    Eigen::VectorXd rhs, x;
    MISolver solver;
    solver.solve(A, x, rhs, {0});
    EXPECT_EQ(x.size(), 0);
  }
}

TEST(MISolver, FailedFactorizationRaisesEigenFailure)
{
  // Singular: two identical rows.
  const Eigen::MatrixXd d = (Eigen::MatrixXd(3, 3) << 1, 1, 0, 1, 1, 0, 0, 0, 1).finished();
  for (int type : {MISolver::NO_ROUNDING, MISolver::DIRECT_ROUNDING, MISolver::MULTIPLE_ROUNDING})
  {
    for (bool with_integers : {false, true})
    {
      Matrix A = d.sparseView();
      Eigen::VectorXd rhs = Eigen::Vector3d(1, 2, 3), x;
      MISolver solver;
      solver.rounding_type = type;
      EXPECT_EQ(TAVIS::test::error_code(
                  [&] { solver.solve(A, x, rhs, with_integers ? std::vector<int>{2} : std::vector<int>{}); }),
                4);
    }
  }
  // resolve without a factorization is a failure too, not garbage.
  MISolver fresh;
  Eigen::VectorXd x;
  EXPECT_THROW(fresh.resolve(x, Eigen::Vector3d(1, 2, 3)), TAVIS::Error);
}

} // namespace
