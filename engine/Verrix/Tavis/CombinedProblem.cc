/*
 * Evaluates two problems at the same point and blends their values, gradients and hessians with
 * the two weights, so that a solver sees a single problem. The pointers are used again by later
 * calls, so both problems must outlive this object. The scratch vector is sized once at
 * construction and overwritten by each gradient call, so one object cannot compute gradients on
 * two threads at once.
 */
#include "Verrix/Tavis/CombinedProblem.hh"
#include "Verrix/Tavis/SolverSupport.hh"
#include "Verrix/Tavis/TavisError.hh"

#include <algorithm>

namespace TAVIS {

CombinedProblem::CombinedProblem(NProblemInterface* p1, NProblemInterface* p2, double w1, double w2)
    : p1_(p1), p2_(p2), w1_(w1), w2_(w2)
{
  TAVIS_TICK();
  // The second problem writes its gradient into the scratch vector: both must have the same variables.
  if (p1 == nullptr || p2 == nullptr || p1->variable_count() < 0 || p2->variable_count() != p1->variable_count())
    throw Error(3);
  scratch_.assign(std::size_t(p1->variable_count()), 0.0);
}

int CombinedProblem::variable_count() { return p1_->variable_count(); }

void CombinedProblem::initial_point(double* x) { p1_->initial_point(x); }

double CombinedProblem::value(const double* x)
{
  const double f1 = p1_->value(x);
  const double f2 = p2_->value(x);
  return w1_ * f1 + w2_ * f2;
}

void CombinedProblem::gradient(const double* x, double* g)
{
  p1_->gradient(x, g);
  p2_->gradient(x, scratch_.data());
  // On entry g holds the first gradient and is blended in place: partials 1 and 4 with weights 2
  // and 3 give 3 * 4 + 2 * 1 = 14.
  for (std::size_t i = 0; i < scratch_.size(); ++i)
    g[i] = w2_ * scratch_[i] + w1_ * g[i];
}

void CombinedProblem::hessian(const double* x, SMatrixNP& H)
{
  SMatrixNP H1, H2;
  p1_->hessian(x, H1);
  p2_->hessian(x, H2);
  const int n = variable_count();
  H.resize(n, n);
  H = w1_ * H1 + w2_ * H2;
}

void CombinedProblem::store_solution(const double* x)
{
  p1_->store_solution(x);
  p2_->store_solution(x);
}

bool CombinedProblem::has_constant_gradient() { return p1_->has_constant_gradient() && p2_->has_constant_gradient(); }

bool CombinedProblem::has_constant_hessian() { return p1_->has_constant_hessian() && p2_->has_constant_hessian(); }

double CombinedProblem::max_step_length(const double* x, const double* dx)
{
  const double t2 = p2_->max_step_length(x, dx);
  const double t1 = p1_->max_step_length(x, dx);
  // The step has to suit both problems, so the shorter limit wins, whatever the weights.
  return std::min(t1, t2);
}

} // namespace TAVIS
