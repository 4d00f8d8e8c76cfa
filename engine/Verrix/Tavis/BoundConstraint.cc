#include "Verrix/Tavis/BoundConstraint.hh"
#include "Verrix/Tavis/TavisError.hh"

namespace TAVIS {

BoundConstraint::BoundConstraint(int index, double bound, int n, ConstraintType type)
    : index_(index), bound_(bound), n_(n)
{
  type_ = type;
}

void BoundConstraint::gradient(const double*, SVectorNC& g)
{
  if (index_ < 0 || index_ >= n_)
    throw Error(26); // the bounded variable is not one of the n variables
  g.resize(n_);
  g.setZero();
  g.insertBack(index_) = 1.0;
}

void BoundConstraint::hessian(const double*, SMatrixNC& H)
{
  H.clear();
  H.resize(n_, n_);
}

} // namespace TAVIS
