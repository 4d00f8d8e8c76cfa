// A scalar constraint c(x) on the variables: c(x) = 0, c(x) <= 0 or c(x) >= 0 by its kind.
#pragma once

#include "Verrix/Tavis/MapSparseMatrix.hh"

#include <Eigen/SparseCore>

namespace TAVIS {

class NConstraintInterface
{
public:
  enum ConstraintType : int
  {
    EQUAL = 0,
    LESS_EQUAL = 1,
    GREATER_EQUAL = 2
  };

  using SVectorNC = Eigen::SparseVector<double>;
  using SMatrixNC = MapSparseMatrix;

  NConstraintInterface() = default;
  virtual ~NConstraintInterface() = default;

  virtual int variable_count() = 0;
  virtual double value(const double* x) = 0;
  // Sets g to the gradient of c at x (dimension variable_count()).
  virtual void gradient(const double* x, SVectorNC& g) = 0;
  // Sets H to the hessian of c at x.
  virtual void hessian(const double* x, SMatrixNC& H) = 0;

  // The kind; callers may change it through the reference.
  virtual ConstraintType& type() { return type_; }

  // Whether c(x) meets the kind within eps; a value that is not a number never does.
  virtual bool is_satisfied(const double* x, double eps = 1e-6);
  virtual bool is_linear() const { return false; }
  virtual bool has_constant_gradient() const { return false; }
  virtual bool has_constant_hessian() const { return false; }
  virtual bool extra_flag() const { return true; }
  // +1 when the value must grow to satisfy the constraint, -1 when it must shrink (also for NaN), else 0.
  virtual double correction_sign(const double* x, double eps = 1e-6);

protected:
  ConstraintType type_ = EQUAL;
};

} // namespace TAVIS
