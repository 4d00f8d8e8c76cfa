/*
 * Evaluates, for each ring triangle, the symmetric Dirichlet energy of moving one free corner p,
 * with analytic first and second derivatives. The value is computed directly from the Jacobian and
 * its inverse, while the gradient and Hessian share one split into polynomials in p, combined by
 * the quotient rule. Every triangle added through setup refers to the same two unknowns, so all of
 * them act on the one vertex.
 */
#include "Verrix/Tavis/SymmetricDirichletOneRingProblem.hh"

#include <Eigen/Eigenvalues>

#include <cfloat>

namespace TAVIS {

namespace {

// The energy's pieces as functions of p: Q(p) = |J|^2 (quadratic), N(p) = |E adj(T)|^2 (quadratic) and
// a(p) = det T (affine), so that the energy is A * (Q + N / a^2 - 4).
struct Pieces
{
  double A, a, Q, N;
  Eigen::Vector2d dQ, dN, da;
  double Qhh;         // Hessian of Q is Qhh * I
  Eigen::Matrix2d NH; // Hessian of N
};

// Target edges T = [q1 - p, q2 - p] and rest edges E = [r1 - r0, r2 - r0] as columns.
void edges(const Eigen::Vector2d& p, const SymmetricDirichletOneVertexElement::VecC& c, Eigen::Matrix2d& T,
           Eigen::Matrix2d& E)
{
  T.col(0) = Eigen::Vector2d(c[0], c[1]) - p;
  T.col(1) = Eigen::Vector2d(c[2], c[3]) - p;
  E.col(0) = Eigen::Vector2d(c[6] - c[4], c[7] - c[5]);
  E.col(1) = Eigen::Vector2d(c[8] - c[4], c[9] - c[5]);
}

// Needs a nonzero rest area, since E is inverted; T is not inverted here, so a may be zero until
// the callers divide by it.
Pieces pieces(const Eigen::Vector2d& p, const SymmetricDirichletOneVertexElement::VecC& c)
{
  Eigen::Matrix2d T, E;
  edges(p, c, T, E);
  Pieces s;
  s.A = 0.5 * (E(0, 0) * E(1, 1) - E(1, 0) * E(0, 1));
  s.a = T(0, 0) * T(1, 1) - T(1, 0) * T(0, 1);
  const Eigen::Matrix2d Ei = E.inverse();
  const Eigen::Matrix2d M = Ei * Ei.transpose();
  // Q = sum_ab M_ab t_a . t_b, dt_a/dp = -I.
  s.Q = (T * M * T.transpose()).trace();
  s.dQ = -2.0 * T * M * Eigen::Vector2d(1.0, 1.0);
  s.Qhh = 2.0 * M.sum();
  Eigen::Matrix2d adj;
  adj << T(1, 1), -T(0, 1), -T(1, 0), T(0, 0);
  const Eigen::Matrix2d K = E * adj;
  s.N = K.squaredNorm();
  // Derivatives of adj's entries with respect to p.
  Eigen::Vector2d dadj[2][2];
  dadj[0][0] = Eigen::Vector2d(0.0, -1.0);
  dadj[0][1] = Eigen::Vector2d(1.0, 0.0);
  dadj[1][0] = Eigen::Vector2d(0.0, 1.0);
  dadj[1][1] = Eigen::Vector2d(-1.0, 0.0);
  s.dN.setZero();
  s.NH.setZero();
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
    {
      // K is affine in p, so dK is constant and the Hessian of K(i, j)^2 is exactly 2 dK dK^T,
      // with no second-derivative term.
      const Eigen::Vector2d dK = E(i, 0) * dadj[0][j] + E(i, 1) * dadj[1][j];
      s.dN += 2.0 * K(i, j) * dK;
      s.NH += 2.0 * dK * dK.transpose();
    }
  s.da = Eigen::Vector2d(c[1] - c[3], c[2] - c[0]); // gradient of det T: (q1y - q2y, q2x - q1x)
  return s;
}

} // namespace

double SymmetricDirichletOneVertexElement::eval_f(const VecV& x, const VecC& c)
{
  Eigen::Matrix2d T, E;
  edges(Eigen::Vector2d(x[0], x[1]), c, T, E);
  const double a = T(0, 0) * T(1, 1) - T(1, 0) * T(0, 1);
  const double A = 0.5 * (E(0, 0) * E(1, 1) - E(1, 0) * E(0, 1));
  // The product test accepts only matching orientations. Written negated, it also catches NaN, and
  // it returns before either inverse meets a zero determinant.
  if (!(a * A > 0.0))
    return DBL_MAX;
  const Eigen::Matrix2d J = T * E.inverse();
  const Eigen::Matrix2d Ji = E * T.inverse();
  // J = diag(2, 1) with A = 0.5 gives (5 + 1.25 - 4) * 0.5 = 1.125; a rigid motion gives 0.
  return (J.squaredNorm() + Ji.squaredNorm() - 4.0) * A;
}

void SymmetricDirichletOneVertexElement::eval_gradient(const VecV& x, const VecC& c, VecV& g)
{
  const Pieces s = pieces(Eigen::Vector2d(x[0], x[1]), c);
  const double a2 = s.a * s.a, a3 = a2 * s.a;
  const Eigen::Vector2d dG = s.dN / a2 - 2.0 * s.N * s.da / a3;
  g = s.A * (s.dQ + dG);
}

void SymmetricDirichletOneVertexElement::eval_hessian(const VecV& x, const VecC& c,
                                                      std::vector<Eigen::Triplet<double>>& local)
{
  const Pieces s = pieces(Eigen::Vector2d(x[0], x[1]), c);
  const double a2 = s.a * s.a, a3 = a2 * s.a, a4 = a2 * a2;
  // Quotient rule for N / a^2; a is affine in p, so no term with its second derivative appears.
  const Eigen::Matrix2d HG = s.NH / a2 - 2.0 * (s.dN * s.da.transpose() + s.da * s.dN.transpose()) / a3 +
                             6.0 * s.N * s.da * s.da.transpose() / a4;
  Eigen::Matrix2d H = s.A * (s.Qhh * Eigen::Matrix2d::Identity() + HG);
  // eval() forms the sum in a temporary, because H is read transposed while being overwritten.
  H = 0.5 * (H + H.transpose()).eval();
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> eig(H);
  Eigen::Vector2d lambda = eig.eigenvalues();
  // Eigenvalues -3 and 5 become 1e-6 and 5, which keeps H positive definite; the negated test also
  // replaces NaN. The floor applies after scaling by A.
  for (int i = 0; i < 2; ++i)
    if (!(lambda[i] >= 1e-6))
      lambda[i] = 1e-6;
  H = eig.eigenvectors() * lambda.asDiagonal() * eig.eigenvectors().transpose();
  local.emplace_back(0, 0, H(0, 0));
  local.emplace_back(0, 1, H(0, 1));
  local.emplace_back(1, 0, H(1, 0));
  local.emplace_back(1, 1, H(1, 1));
}

// Sets no limit on the step; a step that flips the triangle shows up as DBL_MAX from eval_f.
double SymmetricDirichletOneVertexElement::max_feasible_step(const VecV&, const VecV&, const VecC&) { return DBL_MAX; }

SymmetricDirichletOneRingProblem::SymmetricDirichletOneRingProblem() : FiniteElementProblem(2) { add_set(&set_); }

void SymmetricDirichletOneRingProblem::setup(const Eigen::Matrix<double, 3, 2>& target,
                                             const Eigen::Matrix<double, 3, 2>& rest)
{
  FiniteElementSet<SymmetricDirichletOneVertexElement>::VecI idx(0, 1);
  SymmetricDirichletOneVertexElement::VecC c;
  // This order must match the indices that edges() reads.
  c << target(1, 0), target(1, 1), target(2, 0), target(2, 1), rest(0, 0), rest(0, 1), rest(1, 0), rest(1, 1),
    rest(2, 0), rest(2, 1);
  set_.add_instance(idx, c);
}

} // namespace TAVIS
