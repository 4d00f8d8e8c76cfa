/*
 * Evaluates an affine function from a sparse coefficient vector and a constant; the vector's
 * dimension doubles as the variable count. The gradient is therefore the stored vector itself and
 * the hessian has no entries.
 */
#include "Verrix/Tavis/LinearConstraint.hh"

namespace TAVIS {

LinearConstraint::LinearConstraint(ConstraintType type) { type_ = type; }

LinearConstraint::LinearConstraint(const SVectorNC& coefficients, double b, ConstraintType type)
    : coefficients_(coefficients), b_(b)
{
  type_ = type;
}

// The base is default constructed, so type_ has to be copied by hand.
LinearConstraint::LinearConstraint(const LinearConstraint& other)
    : NConstraintInterface(), coefficients_(other.coefficients_), b_(other.b_)
{
  type_ = other.type_;
}

void LinearConstraint::clear()
{
  coefficients_.setZero(); // drops the stored entries, keeps the dimension
  b_ = 0.0;
}

void LinearConstraint::set_variable_count(int m)
{
  if (m == coefficients_.size())
    return;
  // insertBack needs ascending indices, which the iterator delivers. Entries at 1 and 4 with m = 3
  // leave only the one at 1.
  SVectorNC kept(m);
  kept.reserve(coefficients_.nonZeros()); // exact: rows are many and kept for a whole solve
  for (SVectorNC::InnerIterator it(coefficients_); it; ++it)
    if (it.index() < m)
      kept.insertBack(it.index()) = it.value();
  coefficients_.swap(kept);
}

int LinearConstraint::variable_count() { return int(coefficients_.size()); }

double LinearConstraint::value(const double* x)
{
  double v = b_;
  for (SVectorNC::InnerIterator it(coefficients_); it; ++it)
    v += it.value() * x[it.index()];
  return v;
}

void LinearConstraint::gradient(const double*, SVectorNC& g) { g = coefficients_; }

void LinearConstraint::hessian(const double*, SMatrixNC& H)
{
  // Clearing first leaves resize no old entries to scan.
  H.clear();
  H.resize(variable_count(), variable_count());
}

} // namespace TAVIS
