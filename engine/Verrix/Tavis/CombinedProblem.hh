// The weighted sum w1 * P1 + w2 * P2 of two problems over the same variables (neither owned). The start
// point and the stored solution are those of the first problem. Construction raises TAVIS::Error 3 for a null
// problem or two problems with different variable counts.
#pragma once

#include "Verrix/Tavis/NProblemInterface.hh"

#include <vector>

namespace TAVIS {

class CombinedProblem : public NProblemInterface
{
public:
  CombinedProblem(NProblemInterface* p1, NProblemInterface* p2, double w1 = 1.0, double w2 = 1.0);

  int variable_count() override;
  void initial_point(double* x) override;
  double value(const double* x) override;
  void gradient(const double* x, double* g) override;
  void hessian(const double* x, SMatrixNP& H) override;
  void store_solution(const double* x) override;
  bool has_constant_gradient() override;
  bool has_constant_hessian() override;
  double max_step_length(const double* x, const double* dx) override;

private:
  NProblemInterface* p1_;
  NProblemInterface* p2_;
  double w1_;
  double w2_;
  std::vector<double> scratch_;
};

} // namespace TAVIS
