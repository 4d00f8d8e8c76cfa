#include "Verrix/Tavis/BoundConstraint.hh"

namespace TAVIS {

BoundConstraint::BoundConstraint(int index, double bound, int n, ConstraintType type)
    : index_(index), bound_(bound), n_(n)
{
  type_ = type;
}

void BoundConstraint::gradient(const double*, SVectorNC& g)
{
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
