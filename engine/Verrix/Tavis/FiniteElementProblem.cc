/*
 * Sums the contributions of the registered sets into one value, gradient, Hessian and step limit,
 * working on caller arrays of n_ entries.
 */
#include "Verrix/Tavis/FiniteElementProblem.hh"

#include <algorithm>
#include <cfloat>

namespace TAVIS {

FiniteElementProblem::FiniteElementProblem(unsigned int n) : n_(n), x_(n, 0.0) {}

void FiniteElementProblem::initial_point(double* x) { std::copy(x_.begin(), x_.end(), x); }

void FiniteElementProblem::store_solution(const double* x) { std::copy(x, x + n_, x_.begin()); }

double FiniteElementProblem::value(const double* x)
{
  double v = 0.0;
  for (FiniteElementSetBase* set : sets_)
    v += set->value(x);
  return v;
}

void FiniteElementProblem::gradient(const double* x, double* g)
{
  // Sets add to g, so stale entries would otherwise leak into the sum.
  std::fill(g, g + n_, 0.0);
  for (FiniteElementSetBase* set : sets_)
    set->add_gradient(x, g);
}

void FiniteElementProblem::hessian(const double* x, SMatrixNP& H)
{
  // Clearing keeps the capacity for the next evaluation.
  triplets_.clear();
  for (FiniteElementSetBase* set : sets_)
    set->add_hessian_triplets(x, triplets_);
  H.resize(n_, n_);
  // Duplicate positions are summed: 2 and 3 at (0, 0) store 5.
  H.setFromTriplets(triplets_.begin(), triplets_.end());
}

double FiniteElementProblem::max_step_length(const double* x, const double* dx)
{
  // Stays DBL_MAX without sets; limits 0.5 and 2 give 0.5.
  double t = DBL_MAX;
  for (FiniteElementSetBase* set : sets_)
    t = std::min(t, set->max_step_length(x, dx));
  return t;
}

} // namespace TAVIS
