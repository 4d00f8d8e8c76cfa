// Sparse LDLT, the local Gauss-Seidel relaxation, conjugate gradients and the factored-energy expansion.
#include "Verrix/Tavis/EigenLDLTSolver.hh"
#include "Verrix/Tavis/IterativeRefiner.hh"
#include "TestSystems.hh"

#include <gtest/gtest.h>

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

} // namespace
