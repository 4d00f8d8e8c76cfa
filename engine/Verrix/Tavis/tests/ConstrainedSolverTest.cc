#include "Verrix/Tavis/ConstrainedSolver.hh"
#include "TestSystems.hh"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <random>

namespace {

using TAVIS::ConstrainedSolver;
using RowMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor>;

// Dense KKT solve of min 1/2 x^T A x - rhs^T x subject to C [x; 1] = 0 (independent rows).
Eigen::VectorXd kkt_solution(const Eigen::SparseMatrix<double>& A, const Eigen::VectorXd& rhs, const RowMatrix& C)
{
  const int n = int(A.rows()), m = int(C.rows());
  Eigen::MatrixXd K = Eigen::MatrixXd::Zero(n + m, n + m);
  K.topLeftCorner(n, n) = Eigen::MatrixXd(A);
  const Eigen::MatrixXd Cd = Eigen::MatrixXd(C);
  K.bottomLeftCorner(m, n) = Cd.leftCols(n);
  K.topRightCorner(n, m) = Cd.leftCols(n).transpose();
  Eigen::VectorXd b(n + m);
  b.head(n) = rhs;
  b.tail(m) = -Cd.col(n);
  return K.partialPivLu().solve(b).head(n);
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
    const Eigen::VectorXd ref = kkt_solution(A, rhs, C);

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
    solver.solve_const(C_dep, A, x, rhs, {});
    ASSERT_EQ(x.size(), c.n);
    EXPECT_LT(relative_error(x, ref), 1e-8);
    const Eigen::VectorXd residual = RowMatrix(C.leftCols(c.n)) * x + Eigen::VectorXd(C.col(c.n));
    EXPECT_LT(residual.cwiseAbs().maxCoeff(), 1e-8);

    // A second energy right-hand side through resolve equals a fresh solve.
    const Eigen::VectorXd rhs2 = TAVIS::test::random_vector(c.n, rng);
    Eigen::VectorXd x2;
    solver.resolve(x2, nullptr, &rhs2);
    EXPECT_LT(relative_error(x2, kkt_solution(A, rhs2, C)), 1e-8);
  }
}

} // namespace
