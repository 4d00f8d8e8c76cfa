// One variable against a bound: c(x) = x[index] - bound (LESS_EQUAL: upper bound, GREATER_EQUAL: lower bound,
// EQUAL: fixed value). The interior-point adapter turns these into variable bounds. `gradient` raises
// TAVIS::Error 26 when the index is not in [0, n).
#pragma once

#include "Verrix/Tavis/NConstraintInterface.hh"

namespace TAVIS {

class BoundConstraint : public NConstraintInterface
{
public:
  BoundConstraint(int index = 0, double bound = 0.0, int n = 0, ConstraintType type = LESS_EQUAL);

  int& index() { return index_; }
  double& bound() { return bound_; }
  void set_variable_count(int n) { n_ = n; }

  int variable_count() override { return n_; }
  double value(const double* x) override { return x[index_] - bound_; }
  void gradient(const double* x, SVectorNC& g) override;
  void hessian(const double* x, SMatrixNC& H) override;
  bool is_linear() const override { return true; }
  bool has_constant_gradient() const override { return true; }
  bool has_constant_hessian() const override { return true; }

private:
  int index_;
  double bound_;
  int n_;
};

} // namespace TAVIS
