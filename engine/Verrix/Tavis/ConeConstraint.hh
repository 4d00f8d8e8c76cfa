// The quadratic cone condition c(x) = 1/2 * (c * x[i]^2 - sum over stored (j, k) of q_jk * x[j] * x[k]) >= 0.
// Gradient and hessian assume a symmetric Q (not checked).
#pragma once

#include "Verrix/Tavis/NConstraintInterface.hh"

namespace TAVIS {

class ConeConstraint : public NConstraintInterface
{
public:
  ConeConstraint();

  double& c() { return c_; }
  int& index() { return i_; }
  MapSparseMatrix& coefficients() { return Q_; }
  // Resizes Q to n x n, dropping entries outside.
  void resize(int n) { Q_.resize(n, n); }

  int variable_count() override { return Q_.cols(); }
  double value(const double* x) override;
  void gradient(const double* x, SVectorNC& g) override;
  void hessian(const double* x, SMatrixNC& H) override;
  bool has_constant_hessian() const override { return true; }

private:
  double c_ = 1.0;
  int i_ = 1;
  MapSparseMatrix Q_;
};

} // namespace TAVIS
