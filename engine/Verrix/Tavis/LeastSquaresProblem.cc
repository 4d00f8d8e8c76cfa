/*
 * Evaluates f(x) = sum of c_i(x)^2 and its derivatives by asking each term for its value, gradient
 * and hessian and applying the chain rule. gradient and hessian prepare the output and let the
 * weighted add_ methods accumulate into it. The terms are called through stored pointers, so they
 * must outlive these calls.
 */
#include "Verrix/Tavis/LeastSquaresProblem.hh"

#include <algorithm>

namespace TAVIS {

LeastSquaresProblem::LeastSquaresProblem(int n) : n_(n), x_(std::size_t(n), 0.0) {}

void LeastSquaresProblem::initial_point(double* x) { std::copy(x_.begin(), x_.end(), x); }

void LeastSquaresProblem::store_solution(const double* x) { std::copy(x, x + n_, x_.begin()); }

double LeastSquaresProblem::value(const double* x)
{
  double v = 0.0;
  for (NConstraintInterface* term : terms_)
  {
    const double c = term->value(x);
    v += c * c;
  }
  return v;
}

// The derivative of w c^2 is 2 w c dc: with w = 1, c = 3 and a slope of 2, g gains 12.
void LeastSquaresProblem::add_gradient(const double* x, double* g, double w)
{
  NConstraintInterface::SVectorNC dc;
  for (NConstraintInterface* term : terms_)
  {
    const double v = term->value(x);
    term->gradient(x, dc);
    for (NConstraintInterface::SVectorNC::InnerIterator it(dc); it; ++it)
      g[it.index()] += (2.0 * w * v) * it.value();
  }
}

void LeastSquaresProblem::gradient(const double* x, double* g)
{
  std::fill(g, g + n_, 0.0);
  add_gradient(x, g, 1.0);
}

void LeastSquaresProblem::add_hessian(const double* x, std::vector<Eigen::Triplet<double>>& triplets, double w)
{
  NConstraintInterface::SVectorNC dc;
  MapSparseMatrix hc;
  for (NConstraintInterface* term : terms_)
  {
    const double v = term->value(x);
    term->gradient(x, dc);
    // The outer product fills both triangles: slopes 1 and 3 with w = 1 give 2, 6, 6 and 18.
    for (NConstraintInterface::SVectorNC::InnerIterator j(dc); j; ++j)
      for (NConstraintInterface::SVectorNC::InnerIterator k(dc); k; ++k)
        triplets.emplace_back(int(j.index()), int(k.index()), (2.0 * w * j.value()) * k.value());
    term->hessian(x, hc);
    for (const auto& [key, h] : hc)
      triplets.emplace_back(key.first, key.second, (2.0 * w * v) * h);
  }
}

void LeastSquaresProblem::hessian(const double* x, SMatrixNP& H)
{
  std::vector<Eigen::Triplet<double>> triplets;
  triplets.reserve(std::size_t(10) * std::size_t(n_));
  add_hessian(x, triplets, 1.0);
  H.resize(n_, n_);
  // Terms that share variables append the same position more than once; setFromTriplets adds such
  // duplicates up.
  H.setFromTriplets(triplets.begin(), triplets.end());
}

bool LeastSquaresProblem::has_constant_hessian()
{
  // With linear terms only the constant outer products remain; without terms this is true as well.
  return std::all_of(terms_.begin(), terms_.end(), [](NConstraintInterface* t) { return t->is_linear(); });
}

} // namespace TAVIS
