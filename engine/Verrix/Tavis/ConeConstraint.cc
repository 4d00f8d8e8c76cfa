/*
 * Computes the cone condition and its derivatives from the stored entries of Q, with the c term on
 * variable i handled separately.
 */
#include "Verrix/Tavis/ConeConstraint.hh"

namespace TAVIS {

ConeConstraint::ConeConstraint() { type_ = GREATER_EQUAL; }

double ConeConstraint::value(const double* x)
{
  double v = (x[i_] * c_) * x[i_];
  for (const auto& [key, q] : Q_)
    v -= (x[key.first] * q) * x[key.second];
  return v * 0.5;
}

void ConeConstraint::gradient(const double* x, SVectorNC& g)
{
  g.resize(Q_.rows());
  g.setZero();
  // Differentiating the squares gives a factor 2 that cancels the 1/2 in value.
  for (const auto& [key, q] : Q_)
    g.coeffRef(key.first) -= x[key.second] * q;
  g.coeffRef(i_) += x[i_] * c_;
}

void ConeConstraint::hessian(const double*, SMatrixNC& H)
{
  H = Q_;
  for (auto& entry : H)
    entry.second = -entry.second;
  H(i_, i_) += c_;
}

} // namespace TAVIS
