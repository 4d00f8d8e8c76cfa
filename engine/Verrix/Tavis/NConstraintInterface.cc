/*
 * Judges a constraint by its kind and by where its value lies against a band of eps around 0.
 */
#include "Verrix/Tavis/NConstraintInterface.hh"

#include <cmath>

namespace TAVIS {

bool NConstraintInterface::is_satisfied(const double* x, double eps)
{
  switch (type())
  {
  case EQUAL:
    return eps >= std::fabs(value(x));
  case LESS_EQUAL:
    return eps >= value(x);
  case GREATER_EQUAL:
    return value(x) >= -eps;
  default:
    return false;
  }
}

double NConstraintInterface::correction_sign(const double* x, double eps)
{
  const double v = value(x);
  if (-eps <= v && v <= eps)
    return 0.0;
  // Too small, which LESS_EQUAL allows: a value of -2 gives 0 for that kind and 1 otherwise.
  if (v < -eps)
    return type() == LESS_EQUAL ? 0.0 : 1.0;
  if (v > eps)
    return type() == GREATER_EQUAL ? 0.0 : -1.0;
  return -1.0; // not a number
}

} // namespace TAVIS
