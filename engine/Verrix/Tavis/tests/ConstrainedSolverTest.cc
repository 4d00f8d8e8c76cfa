#include "Verrix/Tavis/ConstrainedSolver.hh"
#include "Verrix/Tavis/SolverSupport.hh"
#include "TestSystems.hh"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

using TAVIS::ConstrainedSolver;
using RowMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor>;

// Dense KKT system of min 1/2 x^T A x - rhs^T x subject to C [x; 1] = 0 (independent rows).
class Kkt
{
public:
  Kkt(const Eigen::SparseMatrix<double>& A, const RowMatrix& C) : n_(int(A.rows())), m_(int(C.rows()))
  {
    Eigen::MatrixXd K = Eigen::MatrixXd::Zero(n_ + m_, n_ + m_);
    K.topLeftCorner(n_, n_) = Eigen::MatrixXd(A);
    const Eigen::MatrixXd Cd = Eigen::MatrixXd(C);
    K.bottomLeftCorner(m_, n_) = Cd.leftCols(n_);
    K.topRightCorner(n_, m_) = Cd.leftCols(n_).transpose();
    lu_.compute(K);
  }
  Eigen::VectorXd solve(const Eigen::VectorXd& rhs, const Eigen::VectorXd& constants) const
  {
    Eigen::VectorXd b(n_ + m_);
    b.head(n_) = rhs;
    b.tail(m_) = -constants;
    return lu_.solve(b).head(n_);
  }

private:
  int n_, m_;
  Eigen::PartialPivLU<Eigen::MatrixXd> lu_;
};

Eigen::VectorXd kkt_solution(const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& rhs, const RowMatrix& C)
{
  return Kkt(A, C).solve(rhs, Eigen::VectorXd(C.col(C.cols() - 1)));
}

double relative_error(const Eigen::VectorXd& x, const Eigen::VectorXd& ref)
{
  return (x - ref).norm() / std::max(ref.norm(), 1.0);
}

TEST(ConstrainedSolver, MatchesDenseKktSolveOnRandomSystems)
{
  struct Case
  {
    int n, m;
    unsigned seed;
  };
  for (const Case c : {Case{30, 3, 1}, Case{100, 20, 2}, Case{300, 60, 3}, Case{1000, 100, 4}, Case{3000, 300, 5}})
  {
    SCOPED_TRACE(c.n);
    std::mt19937 rng(c.seed);
    const auto A = TAVIS::test::random_spd(c.n, rng);
    const Eigen::VectorXd rhs = TAVIS::test::random_vector(c.n, rng);
    const RowMatrix C = TAVIS::test::random_constraints(c.m, c.n, rng);
    const Kkt kkt(A, C);
    const Eigen::VectorXd constants = Eigen::VectorXd(C.col(c.n));
    const Eigen::VectorXd ref = kkt.solve(rhs, constants);

    // The solver also gets a dependent (consistent) row, the sum of the first two, which it must drop.
    RowMatrix C_dep(c.m + 1, c.n + 1);
    {
      std::vector<Eigen::Triplet<double>> t;
      for (int k = 0; k < c.m; ++k)
        for (RowMatrix::InnerIterator it(C, k); it; ++it)
        {
          t.emplace_back(k, int(it.col()), it.value());
          if (k < 2)
            t.emplace_back(c.m, int(it.col()), it.value());
        }
      C_dep.setFromTriplets(t.begin(), t.end());
    }
    ConstrainedSolver solver(true);
    Eigen::VectorXd x;
    solver.solve(C_dep, A, x, rhs, {});
    ASSERT_EQ(x.size(), c.n);
    EXPECT_LT(relative_error(x, ref), 1e-8);
    const Eigen::VectorXd residual = RowMatrix(C.leftCols(c.n)) * x + Eigen::VectorXd(C.col(c.n));
    EXPECT_LT(residual.cwiseAbs().maxCoeff(), 1e-8);

    // A second energy right-hand side through resolve equals a fresh solve.
    const Eigen::VectorXd rhs2 = TAVIS::test::random_vector(c.n, rng);
    Eigen::VectorXd x2;
    solver.resolve(x2, nullptr, &rhs2);
    EXPECT_LT(relative_error(x2, kkt.solve(rhs2, constants)), 1e-8);
  }
}

} // namespace

namespace {

RowMatrix constraint_rows(int n, const std::vector<std::vector<double>>& rows)
{
  RowMatrix C(int(rows.size()), n + 1);
  for (int k = 0; k < int(rows.size()); ++k)
    for (int j = 0; j <= n; ++j)
      if (rows[k][j] != 0.0)
        C.insert(k, j) = rows[k][j];
  return C;
}

Eigen::SparseMatrix<double> small_spd()
{
  const Eigen::MatrixXd d = (Eigen::MatrixXd(3, 3) << 4, 1, 0, 1, 3, 1, 0, 1, 2).finished();
  return d.sparseView();
}

TEST(ConstrainedSolver, DependentAndConstantRowsAreIgnored)
{
  const auto A = small_spd();
  const Eigen::VectorXd rhs = Eigen::Vector3d(1, 2, 3);
  Eigen::VectorXd single, doubled, with_constant;
  ConstrainedSolver s1, s2, s3;
  s1.solve(constraint_rows(3, {{1, -1, 0, 0}}), A, single, rhs, {});
  s2.solve(constraint_rows(3, {{1, -1, 0, 0}, {1, -1, 0, 0}}), A, doubled, rhs, {});
  s3.solve(constraint_rows(3, {{1, -1, 0, 0}, {0, 0, 0, 5}}), A, with_constant, rhs, {});
  EXPECT_NEAR(single[0], single[1], 1e-14);
  EXPECT_LT((doubled - single).norm(), 1e-14);
  EXPECT_LT((with_constant - single).norm(), 1e-14);
}

TEST(ConstrainedSolver, IntegerVariablesAndEliminatedIntegers)
{
  const auto A = small_spd();
  Eigen::VectorXd rhs = Eigen::Vector3d(1.3, 2, 3.1), x;
  const Eigen::VectorXd continuous = Eigen::MatrixXd(A).ldlt().solve(rhs);
  std::vector<int> idx = {0};
  ConstrainedSolver solver;
  solver.solve(RowMatrix(0, 4), A, x, rhs, idx);
  EXPECT_EQ(x[0], TAVIS::MISolver::round(continuous[0]));
  // The others solve the system with x0 fixed.
  const Eigen::VectorXd residual = A * x - Eigen::Vector3d(1.3, 2, 3.1);
  EXPECT_NEAR(residual[1], 0.0, 1e-12);
  EXPECT_NEAR(residual[2], 0.0, 1e-12);
  EXPECT_EQ(idx, (std::vector<int>{0})); // renumbered: nothing eliminated
  // The matrix solve changed the caller's rhs; the solve on copies does not.
  EXPECT_NE(rhs, Eigen::Vector3d(1.3, 2, 3.1));

  // An integer variable that a constraint eliminates (x0 = 2.3, its only variable) is no longer rounded.
  rhs = Eigen::Vector3d(1.3, 2, 3.1);
  idx = {0};
  ConstrainedSolver eliminating;
  eliminating.solve(constraint_rows(3, {{1, 0, 0, -2.3}}), A, x, rhs, idx);
  EXPECT_TRUE(idx.empty());
  EXPECT_NEAR(x[0], 2.3, 1e-14);
}

// Rows that fix every variable leave no free one: the solve and the resolve come out of the rows alone.
TEST(ConstrainedSolver, RowsThatFixEveryVariable)
{
  const auto A = small_spd();
  // x0 = 1, x0 + x1 = 3, x2 = -1; x1 is an integer variable, eliminated with the others.
  const RowMatrix C = constraint_rows(3, {{1, 0, 0, -1}, {1, 1, 0, -3}, {0, 0, 1, 1}});
  Eigen::VectorXd x, rhs = Eigen::Vector3d(1, 2, 3);
  std::vector<int> idx = {1};
  ConstrainedSolver solver;
  solver.solve(C, A, x, rhs, idx);
  EXPECT_TRUE(idx.empty());
  ASSERT_EQ(x.size(), 3);
  EXPECT_NEAR(x[0], 1.0, 1e-14);
  EXPECT_NEAR(x[1], 2.0, 1e-14);
  EXPECT_NEAR(x[2], -1.0, 1e-14);

  const Eigen::VectorXd b = Eigen::Vector3d(2, 5, 0);
  solver.resolve(x, &b);
  ASSERT_EQ(x.size(), 3);
  EXPECT_NEAR(x[0], 2.0, 1e-14);
  EXPECT_NEAR(x[1], 3.0, 1e-14);
  EXPECT_NEAR(x[2], 0.0, 1e-14);
}

TEST(ConstrainedSolver, ResolveWithNewConstraintRightHandSides)
{
  std::mt19937 rng(17);
  const int n = 80, m = 10;
  const auto A = TAVIS::test::random_spd(n, rng);
  const Eigen::VectorXd rhs = TAVIS::test::random_vector(n, rng);
  RowMatrix C = TAVIS::test::random_constraints(m, n, rng);
  Eigen::VectorXd x;
  ConstrainedSolver solver;
  solver.solve(C, A, x, rhs, {});

  // C x = b2 with the same energy: the constants of the rows change.
  const Eigen::VectorXd b2 = TAVIS::test::random_vector(m, rng);
  Eigen::VectorXd x2;
  solver.resolve(x2, &b2);
  RowMatrix C2 = C;
  for (int k = 0; k < m; ++k)
    C2.coeffRef(k, n) = -b2[k];
  EXPECT_LT(relative_error(x2, kkt_solution(A, rhs, C2)), 1e-9);

  // One value per constraint row of the last solve, no other count.
  const Eigen::VectorXd wrong_count = Eigen::VectorXd::Zero(m + 1);
  EXPECT_EQ(TAVIS::test::error_code([&] { solver.resolve(x2, &wrong_count); }), 3);

  // Without the kept transformation, new constraint right-hand sides change nothing.
  ConstrainedSolver plain;
  plain.keep_transformation = false;
  Eigen::VectorXd x3;
  plain.solve(C, A, x3, rhs, {});
  const Eigen::VectorXd before = x3;
  plain.resolve(x3, &b2);
  EXPECT_EQ(x3, before);
}

TEST(ConstrainedSolver, FactoredEnergy)
{
  // B = [I | -t]: x = t without constraints.
  const int n = 4;
  const Eigen::Vector4d t(1.5, -2, 0.25, 7);
  RowMatrix B(n, n + 1);
  for (int i = 0; i < n; ++i)
  {
    B.insert(i, i) = 1.0;
    B.insert(i, n) = -t[i];
  }
  ConstrainedSolver solver;
  Eigen::VectorXd x;
  std::vector<int> idx;
  solver.solve(RowMatrix(0, n + 1), B, x, idx);
  EXPECT_LT((x - t).norm(), 1e-12);

  // The factored resolve takes the new targets from B's last column.
  for (int i = 0; i < n; ++i)
    B.coeffRef(i, n) = -2 * t[i];
  solver.resolve(B, x);
  EXPECT_LT((x - 2 * t).norm(), 1e-12);
}

// Newton-like sequences of solves that hand back the rows the last solve left, each with a new energy: with
// the settled rows kept, every solve gives the bits of solves that eliminate every time (x and the rows
// left), also when the rows, the integer variables or the settings change in between; the kept rows are
// actually used.
TEST(ConstrainedSolver, SettledEchelonRowsAreKeptWithTheSameResults)
{
  std::mt19937 rng(77);
  const int n = 90;
  RowMatrix C = TAVIS::test::random_constraints(30, n, rng);
  {
    // Integral rows over integer variables too (normalized by their common divisor), and a dependent row.
    std::vector<Eigen::Triplet<double>> t;
    for (int k = 0; k < C.outerSize(); ++k)
      for (RowMatrix::InnerIterator it(C, k); it; ++it)
        t.emplace_back(k, int(it.col()), it.value());
    for (int k = 0; k < 8; ++k)
    {
      t.emplace_back(30 + k, 40 + 2 * k, 2.0);
      t.emplace_back(30 + k, 41 + 2 * k, -4.0);
      t.emplace_back(30 + k, n, 6.0 * k);
    }
    for (int j : {3, 4})
      t.emplace_back(38, j, 1.0);
    for (int j : {3, 4})
      t.emplace_back(39, j, 1.0);
    C.resize(40, n + 1);
    C.setFromTriplets(t.begin(), t.end());
  }
  std::vector<int> integers;
  for (int j = 40; j < 56; ++j)
    integers.push_back(j);

  TAVIS::SparseRowMatrix kept_rows = ConstrainedSolver::to_row_matrix(C), plain_rows = kept_rows;
  ConstrainedSolver keeping, plain;
  keeping.reuse_settled_echelon = true;
  const char* changes[] = {"", "", "", "", "rows", "", "", "", "integers", "", "", "", "epsilon", "", "", ""};
  for (const char* change : changes)
  {
    SCOPED_TRACE(change);
    const std::string what = change;
    if (what == "rows")
    {
      kept_rows.rows[5].coeffRef(n) += 0.5;
      plain_rows.rows[5].coeffRef(n) += 0.5;
    }
    else if (what == "integers")
      integers.pop_back();
    else if (what == "epsilon")
      keeping.epsilon = plain.epsilon = 1e-9;
    const Eigen::SparseMatrix<double> A = TAVIS::test::random_spd(n, rng);
    const Eigen::VectorXd rhs = TAVIS::test::random_vector(n, rng);
    Eigen::VectorXd r1 = rhs, r2 = rhs, x1, x2;
    std::vector<int> i1 = integers, i2 = integers;
    keeping.solve(kept_rows, A, x1, r1, i1);
    plain.solve(plain_rows, A, x2, r2, i2);
    ASSERT_EQ(x1.size(), n);
    EXPECT_EQ(std::memcmp(x1.data(), x2.data(), sizeof(double) * n), 0);
    ASSERT_EQ(kept_rows.row_count(), plain_rows.row_count());
    for (int k = 0; k < kept_rows.row_count(); ++k)
    {
      const auto& a = kept_rows.rows[k];
      const auto& b = plain_rows.rows[k];
      ASSERT_EQ(a.nonZeros(), b.nonZeros()) << k;
      if (a.nonZeros() == 0)
        continue; // a dependent row, emptied
      EXPECT_EQ(std::memcmp(a.valuePtr(), b.valuePtr(), sizeof(double) * std::size_t(a.nonZeros())), 0) << k;
      EXPECT_EQ(std::memcmp(a.innerIndexPtr(), b.innerIndexPtr(), sizeof(int) * std::size_t(a.nonZeros())), 0) << k;
    }
    EXPECT_EQ(Eigen::MatrixXd(keeping.record.transformation), Eigen::MatrixXd(plain.record.transformation));
    EXPECT_EQ(i1, i2);
    // The rows hold: C [x; 1] = 0 for the rows as last changed.
    Eigen::VectorXd full(n + 1);
    full << x1, 1.0;
    for (int k = 0; k < kept_rows.row_count(); ++k)
      EXPECT_NEAR(kept_rows.rows[k].dot(full.sparseView()), 0.0, 1e-8) << k;
  }
  // The given rows come back changed from the first elimination and settle in the third solve (kept in the
  // fourth); after each change the rows handed in are already echelon rows, settle in the second solve and
  // are kept in the two after it.
  EXPECT_EQ(plain.reused_echelon_count(), 0);
  EXPECT_EQ(keeping.reused_echelon_count(), 1 + 3 * 2);
}

TEST(ConstrainedSolver, MismatchedConstraintWidthIsRejected)
{
  const auto A = small_spd();
  Eigen::VectorXd x;
  ConstrainedSolver solver;
  EXPECT_THROW(solver.solve(constraint_rows(2, {{1, -1, 0}}), A, x, Eigen::Vector3d(1, 2, 3), {}), TAVIS::Error);
  // A right-hand side of the wrong length, or an energy matrix that is not square, is refused the same way.
  EXPECT_EQ(TAVIS::test::error_code([&] {
              solver.solve(constraint_rows(3, {{1, -1, 0, 0}}), A, x, Eigen::Vector2d(1, 2), {});
            }),
            3);
  const Eigen::SparseMatrix<double> wide = Eigen::MatrixXd::Identity(3, 2).sparseView();
  EXPECT_EQ(TAVIS::test::error_code([&] {
              solver.solve(constraint_rows(3, {{1, -1, 0, 0}}), wide, x, Eigen::Vector3d(1, 2, 3), {});
            }),
            3);
}

} // namespace
