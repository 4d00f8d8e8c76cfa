// Places one mesh vertex inside its one-ring by the symmetric Dirichlet energy of the ring's triangles.
// Variables: the free vertex p = (x[0], x[1]) in the target plane; one instance per ring triangle.
#pragma once

#include "Verrix/Tavis/FiniteElementProblem.hh"
#include "Verrix/Tavis/FiniteElementSet.hh"

#include <Eigen/Core>

namespace TAVIS {

// Energy (|J|_F^2 + |J^-1|_F^2 - 4) * A of one triangle whose first corner is free, J mapping the rest
// triangle onto the target one and A the signed rest area; DBL_MAX for a degenerate or flipped target.
// Constants: q1 (0,1), q2 (2,3) the other target corners; r0 (4,5), r1 (6,7), r2 (8,9) the rest corners.
class SymmetricDirichletOneVertexElement
{
public:
  static constexpr int NV = 2;
  static constexpr int NC = 10;
  using VecV = Eigen::Matrix<double, NV, 1>;
  using VecC = Eigen::Matrix<double, NC, 1>;

  double eval_f(const VecV& x, const VecC& c);
  // Exact derivatives (without the orientation test).
  void eval_gradient(const VecV& x, const VecC& c, VecV& g);
  // Exact second derivatives, eigenvalues clamped to at least 1e-6.
  void eval_hessian(const VecV& x, const VecC& c, std::vector<Eigen::Triplet<double>>& local);
  double max_feasible_step(const VecV& x, const VecV& dx, const VecC& c);
};

class SymmetricDirichletOneRingProblem : public FiniteElementProblem
{
public:
  SymmetricDirichletOneRingProblem();

  // Adds one ring triangle: rows of both 3 x 2 matrices are the corners, row 0 the free vertex (its target
  // row is not read).
  void setup(const Eigen::Matrix<double, 3, 2>& target, const Eigen::Matrix<double, 3, 2>& rest);

private:
  FiniteElementSet<SymmetricDirichletOneVertexElement> set_;
};

} // namespace TAVIS
