// Sparse LDLT, the local Gauss-Seidel relaxation, conjugate gradients and the factored-energy expansion.
#include "Verrix/Tavis/EigenLDLTSolver.hh"
#include "Verrix/Tavis/IterativeRefiner.hh"
#include "TestSystems.hh"

#include <Eigen/OrderingMethods>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>

namespace {

using TAVIS::EigenLDLTSolver;
using TAVIS::IterativeRefiner;
using Matrix = Eigen::SparseMatrix<double>;

Matrix dense_to_sparse(const Eigen::MatrixXd& d) { return d.sparseView(); }

TEST(EigenLDLTSolver, FactorizesRefactorizesAndReportsFailure)
{
  std::mt19937 rng(11);
  Matrix A = TAVIS::test::random_spd(200, rng);
  const Eigen::VectorXd b = TAVIS::test::random_vector(200, rng);
  EigenLDLTSolver solver;
  Eigen::VectorXd x;
  EXPECT_FALSE(solver.solve(x, b)); // nothing factorized yet
  ASSERT_TRUE(solver.calc_system_eigen(A));
  ASSERT_TRUE(solver.solve(x, b));
  EXPECT_LT((A * x - b).norm(), 1e-10 * b.norm());

  // Same pattern, new values.
  A *= 3.0;
  ASSERT_TRUE(solver.update_system_eigen(A));
  ASSERT_TRUE(solver.solve(x, b));
  EXPECT_LT((A * x - b).norm(), 1e-10 * b.norm());

  // A singular matrix fails to factorize, and solving with it reports the failure.
  const Matrix singular = dense_to_sparse((Eigen::MatrixXd(2, 2) << 1, 1, 1, 1).finished());
  EXPECT_FALSE(solver.calc_system_eigen(singular));
  EXPECT_FALSE(solver.solve(x, Eigen::Vector2d(1, 2)));
}

// The ordering gives Eigen's approximate-minimum-degree permutation for symmetric patterns (with stored zeros)
// and for patterns that are not symmetric, and the factorization built on it solves to the same bits as
// Eigen's own SimplicialLDLT.
TEST(EigenLDLTSolver, OrderingAndSolutionsAreThoseOfEigensMinimumDegree)
{
  std::mt19937 rng(12);
  Matrix A = TAVIS::test::random_spd(600, rng, 6);
  A.coeffRef(3, 7) = 0.0; // stored zeros on both sides count as pattern
  A.coeffRef(7, 3) = 0.0;
  A.makeCompressed();
  Matrix lower = A.triangularView<Eigen::Lower>();
  Matrix one_sided = A;
  one_sided.coeffRef(10, 500) = 0.25; // an entry without its mirror
  one_sided.makeCompressed();
  for (const Matrix* M : std::vector<const Matrix*>{&A, &lower, &one_sided})
  {
    Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int> expected, perm;
    Eigen::AMDOrdering<int>()(*M, expected);
    TAVIS::SymmetricAMDOrdering()(*M, perm);
    EXPECT_EQ(perm.indices(), expected.indices());
  }

  // The same bits as Eigen's own factorization for the symmetric pattern (which skips forming the full
  // matrix for the ordering), the lower triangle alone and the pattern that is not symmetric, also when
  // factorized again with new values.
  const Eigen::VectorXd rhs = TAVIS::test::random_vector(600, rng);
  for (const Matrix* M : std::vector<const Matrix*>{&A, &lower, &one_sided})
  {
    EigenLDLTSolver solver;
    Eigen::VectorXd x;
    ASSERT_TRUE(solver.calc_system_eigen(*M));
    ASSERT_TRUE(solver.solve(x, rhs));
    Eigen::SimplicialLDLT<Matrix> eigen(*M);
    Eigen::VectorXd expected = eigen.solve(rhs);
    EXPECT_EQ(std::memcmp(x.data(), expected.data(), sizeof(double) * 600), 0);

    Matrix changed = *M;
    for (Eigen::Index k = 0; k < changed.nonZeros(); ++k)
      changed.valuePtr()[k] *= 1.0 + 1e-3 * double(k % 7);
    ASSERT_TRUE(solver.update_system_eigen(changed));
    ASSERT_TRUE(solver.solve(x, rhs));
    eigen.factorize(changed);
    expected = eigen.solve(rhs);
    EXPECT_EQ(std::memcmp(x.data(), expected.data(), sizeof(double) * 600), 0);
  }
}

TEST(IterativeRefiner, RelaxLocalOnTheTwoByTwoSystem)
{
  const Matrix A = dense_to_sparse((Eigen::MatrixXd(2, 2) << 2, 1, 1, 2).finished());
  const Eigen::Vector2d rhs(3, 3);
  IterativeRefiner refiner;

  Eigen::VectorXd x = Eigen::Vector2d::Zero();
  ASSERT_TRUE(refiner.relax_local(A, x, rhs, {0}, 1000, 1e-3));
  EXPECT_NEAR(x[0], 1.0, 1e-3);
  EXPECT_NEAR(x[1], 1.0, 1e-3);
  ASSERT_GE(refiner.updated_variables().size(), 2u);
  EXPECT_EQ(refiner.updated_variables()[0], 0);
  EXPECT_EQ(refiner.updated_variables()[1], 1);
  const Eigen::Vector2d residual = A * x - rhs;
  EXPECT_LE(std::abs(residual[0] / 2), 1e-3);
  EXPECT_LE(std::abs(residual[1] / 2), 1e-3);

  x.setZero();
  EXPECT_FALSE(refiner.relax_local(A, x, rhs, {0}, 1, 1e-3));
  EXPECT_EQ(x[0], 1.5);
  EXPECT_EQ(x[1], 0.0);

  // No seeds: nothing to do. A zero cap: nothing done and the previous update list kept.
  const std::vector<int> before = refiner.updated_variables();
  EXPECT_FALSE(refiner.relax_local(A, x, rhs, {0}, 0, 1e-3));
  EXPECT_EQ(refiner.updated_variables(), before);
  EXPECT_TRUE(refiner.relax_local(A, x, rhs, {}, 10, 1e-3));
  EXPECT_TRUE(refiner.updated_variables().empty());

  // A residual that is not a number is never taken as converged.
  Eigen::VectorXd bad = Eigen::Vector2d(std::numeric_limits<double>::quiet_NaN(), 0.0);
  EXPECT_FALSE(refiner.relax_local(A, bad, rhs, {0}, 10, 1e-3));
}

// The relaxation as a plain queue of visits: each visit sums the column in storage order and, when the scaled
// residual is too large, moves the variable and queues its neighbours.
bool reference_relax(const Matrix& A, Eigen::VectorXd& x, const Eigen::VectorXd& rhs, const std::vector<int>& seeds,
                     std::uint32_t cap, double tolerance, std::vector<int>& updated)
{
  updated.clear();
  std::deque<int> queue(seeds.begin(), seeds.end());
  std::uint32_t updates = 0;
  bool finite = true;
  while (!queue.empty())
  {
    if (updates++ >= cap)
      return false;
    const int i = queue.front();
    queue.pop_front();
    double res = -rhs[i], corr = rhs[i], diag = 1.0;
    std::vector<int> next;
    for (Matrix::InnerIterator it(A, i); it; ++it)
    {
      const double t = it.value() * x[it.row()];
      res += t;
      corr -= t;
      if (it.row() == i)
        diag = it.value();
      else
        next.push_back(int(it.row()));
    }
    const double inv = 1.0 / diag;
    if (std::isnan(inv * res))
    {
      finite = false;
      continue;
    }
    if (std::fabs(inv * res) > tolerance)
    {
      x[i] += inv * corr;
      updated.push_back(i);
      queue.insert(queue.end(), next.begin(), next.end());
    }
  }
  return finite;
}

// A chain: x_i - x_(i-1) and x_i - x_(i+1) coupled with weight 1, plus a small diagonal shift. A relaxation on
// it sweeps back and forth with about half of its visits moving a variable, so its work queue drains and
// refills all the time.
Matrix chain(int n)
{
  std::vector<Eigen::Triplet<double>> t;
  for (int i = 0; i < n; ++i)
  {
    t.emplace_back(i, i, 2.5);
    if (i + 1 < n)
    {
      t.emplace_back(i, i + 1, -1.0);
      t.emplace_back(i + 1, i, -1.0);
    }
  }
  Matrix A(n, n);
  A.setFromTriplets(t.begin(), t.end());
  return A;
}

// Long relaxations (tens of thousands of visits, so the work queue's storage is reused many times over) on
// compressed and uncompressed matrices give exactly the iterates and update lists of the plain queue, both
// when they run empty and when a cap cuts them off at any point.
TEST(IterativeRefiner, RelaxLocalVisitsInQueueOrder)
{
  struct Case
  {
    const char* name;
    Matrix A;
    std::vector<int> seeds;
  };
  std::mt19937 rng(21);
  std::vector<Case> cases;
  cases.push_back({"random graph", TAVIS::test::random_spd(1500, rng, 6), {0, 17, 17, 1499, 750}});
  cases.push_back({"chain", chain(1500), {700, 701}});
  cases.push_back({"uncompressed chain", chain(1500), {3, 1200}});
  cases.back().A.uncompress();
  cases.back().A.insert(0, 2) = 0.0; // a stored zero and spare room at the end of some columns
  cases.back().A.insert(2, 0) = 0.0;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const int n = int(c.A.rows());
    const Eigen::VectorXd rhs = TAVIS::test::random_vector(n, rng);
    const Eigen::VectorXd x0 = TAVIS::test::random_vector(n, rng, 0.5);
    IterativeRefiner refiner;
    for (std::uint32_t cap : {1000000u, 3000u, 4500u, 6000u, 8000u, 11000u, 15000u, 20000u, 30000u})
    {
      SCOPED_TRACE(cap);
      Eigen::VectorXd x = x0, expected = x0;
      std::vector<int> expected_updates;
      const bool expected_result = reference_relax(c.A, expected, rhs, c.seeds, cap, 1e-3, expected_updates);
      EXPECT_EQ(refiner.relax_local(c.A, x, rhs, c.seeds, cap, 1e-3), expected_result);
      EXPECT_EQ(refiner.updated_variables(), expected_updates);
      EXPECT_EQ(std::memcmp(x.data(), expected.data(), sizeof(double) * std::size_t(n)), 0);
      if (cap == 1000000u)
      {
        EXPECT_TRUE(expected_result);
        EXPECT_GT(expected_updates.size(), 15000u);
      }
    }
  }
}

TEST(IterativeRefiner, ConjugateGradient)
{
  std::mt19937 rng(5);
  const int n = 40;
  const Matrix A = TAVIS::test::random_spd(n, rng);
  const Eigen::VectorXd b = TAVIS::test::random_vector(n, rng);
  IterativeRefiner refiner;

  Eigen::VectorXd x = Eigen::VectorXd::Zero(n);
  int iterations = 2 * n;
  double tolerance = 1e-10;
  ASSERT_TRUE(refiner.conjugate_gradient(A, x, b, iterations, tolerance));
  EXPECT_LE(iterations, 2 * n);
  EXPECT_LE(tolerance, 1e-10);
  EXPECT_LT((A * x - b).norm(), 1e-8 * b.norm());

  // Already solved: no iteration, x unchanged.
  const Eigen::VectorXd solved = x;
  iterations = 10;
  tolerance = 1e-6;
  EXPECT_TRUE(refiner.conjugate_gradient(A, x, b, iterations, tolerance));
  EXPECT_EQ(iterations, 0);
  EXPECT_EQ(x, solved);

  // Cap 0 with a nonzero error: not converged, the initial error reported.
  x.setZero();
  iterations = 0;
  tolerance = 1e-6;
  EXPECT_FALSE(refiner.conjugate_gradient(A, x, b, iterations, tolerance));
  EXPECT_EQ(iterations, 0);
  EXPECT_GT(tolerance, 1e-6);

  // A NaN error is never converged.
  Eigen::VectorXd bad = Eigen::VectorXd::Zero(n);
  bad[3] = std::numeric_limits<double>::quiet_NaN();
  iterations = 5;
  tolerance = 1e-6;
  EXPECT_FALSE(refiner.conjugate_gradient(A, bad, b, iterations, tolerance));
}

TEST(FactoredToQuadratic, NormalEquationsOfTheFactoredEnergy)
{
  Eigen::SparseMatrix<double, Eigen::RowMajor> B(2, 3);
  B.insert(0, 0) = 1.0;
  B.insert(0, 2) = -2.0;
  B.insert(1, 1) = 1.0;
  B.insert(1, 2) = -3.0;
  Matrix A;
  Eigen::VectorXd rhs;
  TAVIS_EIGEN::factored_to_quadratic(B, A, rhs);
  EXPECT_EQ(Eigen::MatrixXd(A), Eigen::MatrixXd::Identity(2, 2));
  EXPECT_EQ(rhs, Eigen::Vector2d(2, 3));
}

// The expansion keeps every pair of columns that share a row of B (sums of 0 included) and adds the products
// of each entry in ascending row order: the same pattern and the same bits as the sparse product B^T B.
TEST(FactoredToQuadratic, MatchesTheSparseProductBitForBit)
{
  using RowMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor>;
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> value(-3.0, 3.0);
  const int m = 400, c = 150; // column 149 holds the constants; columns 142 to 148 are never used
  std::uniform_int_distribution<int> column(0, 139), count(0, 4);
  std::vector<Eigen::Triplet<double>> t;
  for (int k = 0; k < m; ++k)
  {
    const int entries = count(rng); // some rows are empty
    for (int e = 0; e < entries; ++e)
      t.emplace_back(k, column(rng), value(rng)); // repeated columns within a row are summed
    if (k % 3 != 0)
      t.emplace_back(k, c - 1, value(rng));
    if (k % 7 == 0)
      t.emplace_back(k, (k / 7) % 140, 0.0); // stored zeros
  }
  // Two rows whose products cancel: columns 140 and 141 share only them, with the sum exactly 0.
  t.emplace_back(m, 140, 1.0);
  t.emplace_back(m, 141, 1.0);
  t.emplace_back(m + 1, 140, 1.0);
  t.emplace_back(m + 1, 141, -1.0);
  RowMatrix B(m + 2, c);
  B.setFromTriplets(t.begin(), t.end());

  const auto check = [](const RowMatrix& b) {
    const Eigen::Index n = b.cols() - 1;
    const Matrix P = Matrix(b.transpose()) * b;
    const Matrix expected_A = P.topLeftCorner(n, n);
    Eigen::VectorXd expected_rhs = Eigen::VectorXd::Zero(n);
    for (Matrix::InnerIterator it(P, n); it; ++it)
      if (it.row() < n)
        expected_rhs[it.row()] = -it.value();

    Matrix A;
    Eigen::VectorXd rhs;
    TAVIS_EIGEN::factored_to_quadratic(b, A, rhs);
    ASSERT_EQ(A.rows(), n);
    ASSERT_EQ(A.cols(), n);
    ASSERT_TRUE(A.isCompressed());
    ASSERT_EQ(A.nonZeros(), expected_A.nonZeros());
    EXPECT_EQ(std::memcmp(A.outerIndexPtr(), expected_A.outerIndexPtr(), sizeof(int) * std::size_t(n + 1)), 0);
    EXPECT_EQ(std::memcmp(A.innerIndexPtr(), expected_A.innerIndexPtr(), sizeof(int) * std::size_t(A.nonZeros())), 0);
    EXPECT_EQ(std::memcmp(A.valuePtr(), expected_A.valuePtr(), sizeof(double) * std::size_t(A.nonZeros())), 0);
    ASSERT_EQ(rhs.size(), n);
    EXPECT_EQ(std::memcmp(rhs.data(), expected_rhs.data(), sizeof(double) * std::size_t(n)), 0);
  };
  check(B);
  {
    Matrix A;
    Eigen::VectorXd rhs;
    TAVIS_EIGEN::factored_to_quadratic(B, A, rhs);
    int stored = 0;
    for (Matrix::InnerIterator it(A, 141); it; ++it)
      if (it.row() == 140)
      {
        ++stored;
        EXPECT_EQ(it.value(), 0.0);
      }
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(A.col(145).nonZeros(), 0);
  }
  RowMatrix uncompressed = B;
  uncompressed.uncompress();
  uncompressed.insert(3, 148) = 0.0;
  check(uncompressed);

  // Only the constant column, and nothing at all.
  Matrix A;
  Eigen::VectorXd rhs;
  TAVIS_EIGEN::factored_to_quadratic(RowMatrix(B.rightCols(1)), A, rhs);
  EXPECT_EQ(A.rows(), 0);
  EXPECT_EQ(rhs.size(), 0);
  TAVIS_EIGEN::factored_to_quadratic(RowMatrix(3, 0), A, rhs);
  EXPECT_EQ(A.rows(), 0);
  EXPECT_EQ(rhs.size(), 0);
}

} // namespace
