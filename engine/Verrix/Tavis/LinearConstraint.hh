// The affine constraint c(x) = b + sum_k coefficient_k * x[k].
#pragma once

#include "Verrix/Tavis/NConstraintInterface.hh"

namespace TAVIS {

class LinearConstraint : public NConstraintInterface
{
public:
  using SVectorNC = NConstraintInterface::SVectorNC;

  explicit LinearConstraint(ConstraintType type = EQUAL);
  LinearConstraint(const SVectorNC& coefficients, double b, ConstraintType type = EQUAL);
  LinearConstraint(const LinearConstraint& other);

  SVectorNC& coefficients() { return coefficients_; }
  const SVectorNC& coefficients() const { return coefficients_; }
  double& constant() { return b_; }
  double constant() const { return b_; }

  // Drops the coefficients (the dimension stays) and sets the constant to 0.
  void clear();
  // Keeps the coefficients below m and makes the dimension m.
  void set_variable_count(int m);

  int variable_count() override;
  double value(const double* x) override;
  void gradient(const double* x, SVectorNC& g) override;
  void hessian(const double* x, SMatrixNC& H) override;
  bool is_linear() const override { return true; }
  bool has_constant_gradient() const override { return true; }
  bool has_constant_hessian() const override { return true; }

private:
  SVectorNC coefficients_;
  double b_ = 0.0;
};

} // namespace TAVIS
