// Constraints and ready-made problems: kinds, tolerances and exact derivatives (checked by finite differences).
#include "Verrix/Tavis/BoundConstraint.hh"
#include "Verrix/Tavis/CombinedProblem.hh"
#include "Verrix/Tavis/ConeConstraint.hh"
#include "Verrix/Tavis/FiniteElementSet.hh"
#include "Verrix/Tavis/LeastSquaresProblem.hh"
#include "Verrix/Tavis/LinearConstraint.hh"
#include "Verrix/Tavis/SolverSupport.hh"
#include "Verrix/Tavis/SymmetricDirichletOneRingProblem.hh"
#include "TestSystems.hh"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>

namespace {

using namespace TAVIS;
using Kind = NConstraintInterface::ConstraintType;

// A constraint whose value is given directly.
class ValueConstraint : public NConstraintInterface
{
public:
  // The kind is stored unchecked in the base's type_, so a test can pass a value outside the enum,
  // as the Kind(7) case does.
  ValueConstraint(double v, Kind kind) : v_(v) { type_ = kind; }
  int variable_count() override { return 1; }
  double value(const double*) override { return v_; }
  // Resizing leaves both derivatives without entries. That is enough here, because the checks
  // below depend only on the value and the kind.
  void gradient(const double*, SVectorNC& g) override { g.resize(1); }
  void hessian(const double*, SMatrixNC& H) override { H.resize(1, 1); }

private:
  double v_;
};

// The sign is the direction in which the value has to move: EQUAL at 0.5 must come down (-1), at
// -0.5 go up (+1), and a satisfied constraint gives 0. The tolerance is inclusive, so |v| = eps
// still satisfies EQUAL. NaN fails every comparison, so it counts as violated for each kind and
// ends at sign -1.
TEST(Constraints, SatisfactionAndCorrectionSignFollowTheKind)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    double v;
    Kind kind;
    double eps;
    bool satisfied;
    double sign;
  };
  const Case cases[] = {
    {1e-6, NConstraintInterface::EQUAL, 1e-6, true, 0.0},
    {-1e-6, NConstraintInterface::EQUAL, 1e-6, true, 0.0},
    {0.5, NConstraintInterface::EQUAL, 1e-6, false, -1.0},
    {-0.5, NConstraintInterface::EQUAL, 1e-6, false, 1.0},
    {5.0, NConstraintInterface::GREATER_EQUAL, 1e-6, true, 0.0},
    {-1.0, NConstraintInterface::GREATER_EQUAL, 1e-6, false, 1.0},
    {-1.0, NConstraintInterface::LESS_EQUAL, 1e-6, true, 0.0},
    {2.0, NConstraintInterface::LESS_EQUAL, 1e-6, false, -1.0},
    {nan, NConstraintInterface::EQUAL, 1e-6, false, -1.0},
    {nan, NConstraintInterface::GREATER_EQUAL, 1e-6, false, -1.0},
    {nan, NConstraintInterface::LESS_EQUAL, 1e-6, false, -1.0},
  };
  const double x = 0.0;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.v << " kind " << c.kind);
    ValueConstraint constraint(c.v, c.kind);
    EXPECT_EQ(constraint.is_satisfied(&x, c.eps), c.satisfied);
    EXPECT_EQ(constraint.correction_sign(&x, c.eps), c.sign);
  }
  // The value 0 lies well within the tolerance of 1, so only the unknown kind can make this
  // unsatisfied.
  ValueConstraint unknown(0.0, Kind(7));
  EXPECT_FALSE(unknown.is_satisfied(&x, 1.0));
}

TEST(Constraints, LinearConstraintKeepsItsDimension)
{
  // Built from a kind alone, the constraint has no variables and a zero constant, so its value is
  // 0 whatever x holds.
  LinearConstraint empty(NConstraintInterface::EQUAL);
  const double x[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(empty.value(x), 0.0);
  EXPECT_EQ(empty.variable_count(), 0);

  Eigen::SparseVector<double> a(5);
  a.insert(0) = 2.0;
  a.insert(3) = -1.0;
  a.insert(4) = 0.5;
  LinearConstraint c(a, 1.0, NConstraintInterface::LESS_EQUAL);
  // The constant comes first, then 2 * 1, -1 * 4 and 0.5 * 5, which gives 1.5.
  EXPECT_DOUBLE_EQ(c.value(x), 1.0 + 2.0 - 4.0 + 2.5);
  LinearConstraint copy(c);
  EXPECT_EQ(copy.type(), NConstraintInterface::LESS_EQUAL);
  EXPECT_DOUBLE_EQ(copy.value(x), c.value(x));

  // Setting the current size keeps all three entries. Shrinking to 4 drops only the entry at index
  // 4. Eigen's plain resize of a sparse vector would remove the entries at 0 and 3 as well, so it
  // cannot stand in for this call.
  c.set_variable_count(5);
  EXPECT_EQ(c.coefficients().nonZeros(), 3);
  c.set_variable_count(4);
  EXPECT_EQ(c.variable_count(), 4);
  EXPECT_EQ(c.coefficients().nonZeros(), 2);
  EXPECT_EQ(c.coefficients().coeff(3), -1.0);

  // Clearing removes the coefficients and the constant but not the dimension: g starts with size 0
  // and must come back with size 4 and no entries.
  c.clear();
  Eigen::SparseVector<double> g;
  c.gradient(x, g);
  EXPECT_EQ(g.size(), 4);
  EXPECT_EQ(g.nonZeros(), 0);
  EXPECT_EQ(c.constant(), 0.0);
}

TEST(Constraints, BoundConstraintIsOneVariableAgainstItsBound)
{
  BoundConstraint b(3, 2.5, 5, NConstraintInterface::LESS_EQUAL);
  // The bound is exceeded by 5e-7, inside the tolerance of 1e-6; the later 2e-6 is outside it.
  double x[5] = {0, 0, 0, 2.5 + 5e-7, 0};
  EXPECT_EQ(b.value(x), x[3] - 2.5);
  EXPECT_TRUE(b.is_satisfied(x, 1e-6));
  x[3] = 2.5 + 2e-6;
  EXPECT_FALSE(b.is_satisfied(x, 1e-6));
  Eigen::SparseVector<double> g;
  b.gradient(x, g);
  ASSERT_EQ(g.size(), 5);
  ASSERT_EQ(g.nonZeros(), 1);
  EXPECT_EQ(g.coeff(3), 1.0);

  // An index outside the n variables has no gradient entry to write.
  for (int index : {-1, 5, 100})
  {
    // The index is changed through the returned reference, so nothing checks it until gradient
    // runs. With n = 5 the last usable index is 4, which makes 5 the first refused one.
    b.index() = index;
    EXPECT_EQ(TAVIS::test::error_code([&] { b.gradient(x, g); }), 26) << index;
  }
}

TEST(Constraints, ConeConstraintValueGradientAndHessian)
{
  ConeConstraint plain;
  plain.resize(3);
  const double x[3] = {1.5, -2.0, 4.0};
  // With Q all zero, only half the square of x1 is left: 0.5 * (-2)^2 = 2. The gradient is then x1
  // itself and the hessian a single 1 at (1, 1).
  EXPECT_DOUBLE_EQ(plain.value(x), 0.5 * 4.0);
  Eigen::SparseVector<double> g;
  plain.gradient(x, g);
  EXPECT_EQ(g.nonZeros(), 1);
  EXPECT_EQ(g.coeff(1), -2.0);
  MapSparseMatrix H;
  plain.hessian(x, H);
  // The size of this matrix type counts stored entries, not rows, hence 1 for a problem of three
  // variables.
  ASSERT_EQ(H.size(), 1u);
  EXPECT_EQ(H(1, 1), 1.0);

  ConeConstraint cone;
  cone.resize(2);
  cone.coefficients()(0, 0) = 1.0;
  const double y[2] = {3.0, -3.0};
  // The Q term is subtracted: 0.5 * ((-3)^2 - 1 * 3^2) = 0. That also gives the gradient entry
  // -Q(0,0) * 3 = -3 and the hessian entry -1 at (0, 0).
  EXPECT_EQ(cone.value(y), 0.0);
  cone.gradient(y, g);
  EXPECT_EQ(g.coeff(0), -3.0);
  EXPECT_EQ(g.coeff(1), -3.0);
  // H still holds the entry at (1, 1) from the plain cone. The expected 1 there shows that hessian
  // does not add to old contents.
  cone.hessian(y, H);
  EXPECT_EQ(H(0, 0), -1.0);
  EXPECT_EQ(H(1, 1), 1.0);

  // An entry of Q at (i, i) is adjusted in place, not duplicated.
  cone.coefficients()(1, 1) = 4.0;
  // The 1 of the squared variable and -Q(1,1) = -4 meet in the same entry, giving -3.
  cone.hessian(y, H);
  EXPECT_EQ(H.size(), 2u);
  EXPECT_EQ(H(1, 1), -3.0);
}

// Central finite differences of value (for the gradient) and of gradient (for the hessian).
void expect_derivatives_match(NProblemInterface& p, const std::vector<double>& x0, double h, double tol)
{
  // Each variable is moved by +h and -h in turn. The two values give gradient entry i, the two
  // gradients give hessian column i. Writing x0[i] back, rather than undoing the shift, keeps
  // rounding errors from building up. The tolerance is relative for entries larger than 1 and
  // absolute below that.
  const int n = p.variable_count();
  std::vector<double> x = x0, g(n), gp(n), gm(n);
  p.gradient(x.data(), g.data());
  Eigen::SparseMatrix<double> H;
  p.hessian(x.data(), H);
  const Eigen::MatrixXd Hd(H);
  for (int i = 0; i < n; ++i)
  {
    x[i] = x0[i] + h;
    const double fp = p.value(x.data());
    p.gradient(x.data(), gp.data());
    x[i] = x0[i] - h;
    const double fm = p.value(x.data());
    p.gradient(x.data(), gm.data());
    x[i] = x0[i];
    EXPECT_NEAR(g[i], (fp - fm) / (2 * h), tol * std::max(1.0, std::fabs(g[i]))) << "gradient " << i;
    for (int j = 0; j < n; ++j)
      EXPECT_NEAR(Hd(j, i), (gp[j] - gm[j]) / (2 * h), tol * std::max(1.0, std::fabs(Hd(j, i))))
        << "hessian " << j << "," << i;
  }
}

// Corners become rows, and Eigen transposes the column vectors on assignment. Row 0 must be the
// free vertex, since the tests take the problem's variables from it.
Eigen::Matrix<double, 3, 2> triangle(Eigen::Vector2d a, Eigen::Vector2d b, Eigen::Vector2d c)
{
  Eigen::Matrix<double, 3, 2> m;
  m.row(0) = a;
  m.row(1) = b;
  m.row(2) = c;
  return m;
}

TEST(ReadyMadeProblems, SymmetricDirichletEnergyValues)
{
  const double s = 1.3;
  const auto rest = triangle({0, 0}, {s, 0}, {s / 2, s * std::sqrt(3.0) / 2});
  const double A = s * s * std::sqrt(3.0) / 4;
  struct Case
  {
    const char* name;
    Eigen::Matrix<double, 3, 2> target;
    double energy;
  };
  const Eigen::Vector2d shift(4.0, -1.0);
  // Scaling by 2 gives singular values 2 and 2, so the squared norms of the map and its inverse
  // add up to 8 + 0.5. Less the 4 of an undistorted triangle this is 4.5 per unit of rest area A.
  // A reflected triangle has no finite energy and is reported as DBL_MAX.
  const Case cases[] = {
    {"translated",
     triangle(rest.row(0).transpose() + shift, rest.row(1).transpose() + shift, rest.row(2).transpose() + shift), 0.0},
    {"scaled by 2", 2.0 * rest, 4.5 * A},
    {"reflected", triangle({0, 0}, {s, 0}, {s / 2, -s * std::sqrt(3.0) / 2}), DBL_MAX},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    SymmetricDirichletOneRingProblem p;
    p.setup(c.target, rest);
    const double x[2] = {c.target(0, 0), c.target(0, 1)};
    if (c.energy == DBL_MAX)
      EXPECT_EQ(p.value(x), DBL_MAX);
    else
      EXPECT_NEAR(p.value(x), c.energy, 1e-12);
  }
}

TEST(ReadyMadeProblems, SymmetricDirichletDerivativesAndClampedHessian)
{
  SymmetricDirichletOneRingProblem ring;
  // A hexagonal ring around the free vertex with a distorted rest shape.
  const int k = 6;
  for (int i = 0; i < k; ++i)
  {
    // Triangle i spans the angles from 60i to 60(i + 1) degrees, so i = 5 ends at 360 and closes
    // the ring.
    const double a0 = 2 * M_PI * i / k, a1 = 2 * M_PI * (i + 1) / k;
    const auto target = triangle({0, 0}, {std::cos(a0), std::sin(a0)}, {std::cos(a1), std::sin(a1)});
    const auto rest =
      triangle({0.1, 0.05}, {1.2 * std::cos(a0), 0.8 * std::sin(a0)}, {1.2 * std::cos(a1), 0.8 * std::sin(a1)});
    ring.setup(target, rest);
  }
  // Near the centre the energy is convex: the clamping leaves the exact hessian.
  expect_derivatives_match(ring, {0.1, -0.05}, 1e-5, 1e-5);

  // Near the ring's edge the exact hessian is indefinite for a single instance; the element still reports
  // eigenvalues of at least 1e-6.
  SymmetricDirichletOneVertexElement e;
  SymmetricDirichletOneVertexElement::VecC c;
  c << 1, 0, 0, 1, 0, 0, 1, 0, 0, 1;
  // The fixed seed makes the 50 sample points the same on each run.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  for (int trial = 0; trial < 50; ++trial)
  {
    SymmetricDirichletOneVertexElement::VecV x(u(rng), u(rng));
    std::vector<Eigen::Triplet<double>> t;
    e.eval_hessian(x, c, t);
    ASSERT_EQ(t.size(), 4u);
    Eigen::Matrix2d H;
    // The comma initializer fills row by row, so the element must emit its diagonal entries first
    // and last. The eigenvalue bound is loosened by a relative 1e-9 for rounding.
    H << t[0].value(), t[1].value(), t[2].value(), t[3].value();
    EXPECT_GE(Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d>(H).eigenvalues().minCoeff(), 1e-6 * (1 - 1e-9));
  }
}

TEST(ReadyMadeProblems, LeastSquaresDerivativesAndConstancy)
{
  LeastSquaresProblem single(1);
  Eigen::SparseVector<double> a(1);
  a.insert(0) = 1.0;
  LinearConstraint term(a, -3.0);
  single.add_term(&term);
  const double x = 5.0;
  double g = 0.0;
  // The term is x - 3 = 2 at x = 5: its square is 4, the gradient 2 * 2 * 1 = 4 and the hessian 2
  // * 1 * 1 = 2.
  EXPECT_EQ(single.value(&x), 4.0);
  single.gradient(&x, &g);
  EXPECT_EQ(g, 4.0);
  Eigen::SparseMatrix<double> H;
  single.hessian(&x, H);
  EXPECT_EQ(H.coeff(0, 0), 2.0);
  EXPECT_TRUE(single.has_constant_hessian());

  // Linear, bound and cone terms together: the hessian includes the curvature of the cone term.
  LeastSquaresProblem mixed(3);
  Eigen::SparseVector<double> b(3);
  b.insert(0) = 1.0;
  b.insert(2) = -2.0;
  LinearConstraint linear(b, 0.5);
  BoundConstraint bound(1, 0.25, 3, NConstraintInterface::GREATER_EQUAL);
  ConeConstraint cone;
  cone.resize(3);
  cone.coefficients()(0, 0) = 1.0;
  cone.coefficients()(2, 2) = 0.5;
  // Both off-diagonal entries are set so that Q stays symmetric.
  cone.coefficients()(0, 2) = 0.3;
  cone.coefficients()(2, 0) = 0.3;
  mixed.add_term(&linear);
  mixed.add_term(&bound);
  mixed.add_term(&cone);
  // The squared cone value is of fourth degree in x, so one such term is enough to make the
  // hessian vary.
  EXPECT_FALSE(mixed.has_constant_hessian());
  expect_derivatives_match(mixed, {0.7, -1.1, 0.4}, 1e-5, 1e-6);

  // A term with stored gradient entries 0 and 2 contributes the four outer-product triplets first.
  std::vector<Eigen::Triplet<double>> t;
  const double y[3] = {1, 1, 1};
  LeastSquaresProblem one(3);
  // The same stack object already serves as a term of the mixed problem, so terms are shared by
  // address and a problem must not delete them.
  one.add_term(&linear);
  one.add_hessian(y, t, 1.0);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(std::make_pair(t[1].row(), t[1].col()), std::make_pair(0, 2));
  EXPECT_EQ(t[3].value(), 2.0 * (-2.0) * (-2.0));
}

TEST(ReadyMadeProblems, CombinedProblemIsTheWeightedSum)
{
  LeastSquaresProblem p1(3), p2(3);
  Eigen::SparseVector<double> b(3);
  b.insert(0) = 1.0;
  b.insert(1) = 2.0;
  LinearConstraint linear(b, -1.0);
  ConeConstraint cone;
  cone.resize(3);
  cone.coefficients()(2, 2) = 2.0;
  p1.add_term(&linear);
  p2.add_term(&cone);
  const double x[3] = {0.3, -0.7, 1.1};

  CombinedProblem weighted(&p1, &p2, 2.0, 0.5);
  EXPECT_NEAR(weighted.value(x), 2.0 * p1.value(x) + 0.5 * p2.value(x), 1e-14);
  expect_derivatives_match(weighted, {0.3, -0.7, 1.1}, 1e-5, 1e-6);

  CombinedProblem first_only(&p1, &p2, 1.0, 0.0);
  Eigen::SparseMatrix<double> H, H1;
  first_only.hessian(x, H);
  p1.hessian(x, H1);
  // The comparison is exact: a weight of 0 must leave no trace of the second problem, not even a
  // rounding error.
  EXPECT_EQ((Eigen::MatrixXd(H) - Eigen::MatrixXd(H1)).norm(), 0.0);
  EXPECT_EQ(first_only.value(x), p1.value(x));
  EXPECT_FALSE(first_only.has_constant_hessian()); // the cone's squared value has a varying hessian
  EXPECT_EQ(first_only.max_step_length(x, x), DBL_MAX);

  // Problems over different variables cannot be summed: the second gradient would overrun the first's size.
  LeastSquaresProblem wider(5);
  // The size check works in both directions, 3 against 5 and 5 against 3, and a null problem fails
  // with the same code.
  EXPECT_EQ(TAVIS::test::error_code([&] { CombinedProblem(&p1, &wider); }), 3);
  EXPECT_EQ(TAVIS::test::error_code([&] { CombinedProblem(&wider, &p1); }), 3);
  EXPECT_EQ(TAVIS::test::error_code([&] { CombinedProblem(&p1, nullptr); }), 3);
}

// k (x0 - x1)^2 with k the instance's constant; the instance allows steps up to 1 / k.
struct SpringElement
{
  static constexpr int NV = 2;
  static constexpr int NC = 1;
  using VecV = Eigen::Matrix<double, NV, 1>;
  using VecC = Eigen::Matrix<double, NC, 1>;
  double eval_f(const VecV& x, const VecC& c) { return c[0] * (x[0] - x[1]) * (x[0] - x[1]); }
  // The gradient overwrites g, whereas the hessian below appends triplets to a list. Both use the
  // local indices 0 and 1, which the set maps to the instance's variables.
  void eval_gradient(const VecV& x, const VecC& c, VecV& g) { g = 2 * c[0] * (x[0] - x[1]) * VecV(1, -1); }
  void eval_hessian(const VecV&, const VecC& c, std::vector<Eigen::Triplet<double>>& local)
  {
    local.emplace_back(0, 0, 2 * c[0]);
    local.emplace_back(0, 1, -2 * c[0]);
    local.emplace_back(1, 0, -2 * c[0]);
    local.emplace_back(1, 1, 2 * c[0]);
  }
  double max_feasible_step(const VecV&, const VecV&, const VecC& c) { return 1.0 / c[0]; }
};

TEST(ReadyMadeProblems, FiniteElementSetsMapInstancesToTheirVariables)
{
  using Set = FiniteElementSet<SpringElement>;
  Set first, second;
  // Local variable 0 is x0 and local variable 1 is x2, with constant 1.5.
  first.add_instance(Set::VecI(0, 2), Set::VecC(1.5));
  first.add_instance(Set::VecI(2, 1), Set::VecC(0.5));
  second.add_instance(Set::VecI(0, 1), Set::VecC(4.0));
  FiniteElementProblem p(3);
  p.add_set(&first);
  p.add_set(&second);
  const double x[3] = {1.0, -2.0, 0.5};
  // The squared differences are (1 - 0.5)^2, (0.5 + 2)^2 and (1 + 2)^2, each times its constant:
  // 0.375 + 3.125 + 36 = 39.5.
  EXPECT_DOUBLE_EQ(p.value(x), 1.5 * 0.25 + 0.5 * 6.25 + 4.0 * 9.0);
  EXPECT_DOUBLE_EQ(first.instance_value(x, 1), 0.5 * 6.25);
  Eigen::SparseMatrix<double> H;
  p.hessian(x, H);
  EXPECT_EQ(H.coeff(0, 0), 2 * 1.5 + 2 * 4.0); // both sets add into (0, 0)
  // The smallest limit over both sets wins: 1 / 1.5, 1 / 0.5 and 1 / 4 give 0.25.
  EXPECT_EQ(p.max_step_length(x, x), 0.25);
  expect_derivatives_match(p, {1.0, -2.0, 0.5}, 1e-5, 1e-7);
  std::vector<double> start(3, 9.0);
  p.x() = {0.1, 0.2, 0.3};
  p.initial_point(start.data());
  EXPECT_EQ(start, (std::vector<double>{0.1, 0.2, 0.3}));
}

TEST(ReadyMadeProblems, FiniteElementProblemWithoutSets)
{
  FiniteElementProblem p(3);
  const double x[3] = {1, 2, 3};
  // The sevens show that gradient has to write zeros itself even when no set contributes.
  double g[3] = {7, 7, 7};
  EXPECT_EQ(p.value(x), 0.0);
  p.gradient(x, g);
  EXPECT_EQ(Eigen::Vector3d(g[0], g[1], g[2]), Eigen::Vector3d::Zero());
  Eigen::SparseMatrix<double> H;
  p.hessian(x, H);
  EXPECT_EQ(H.rows(), 3);
  EXPECT_EQ(H.nonZeros(), 0);
  EXPECT_EQ(p.max_step_length(x, x), DBL_MAX);
  EXPECT_FALSE(p.has_constant_gradient());
}

TEST(ReadyMadeProblems, SolverErrorsReadTheSolverTable)
{
  // The text is compared with STREQ because what() returns a C string, for which EXPECT_EQ would
  // compare pointers.
  EXPECT_STREQ(TAVIS::Error(27).what(), "LSQ constrained problem resulted in a singular system");
  EXPECT_STREQ(TAVIS::Error(2).what(), "Progress aborted");
}

} // namespace
