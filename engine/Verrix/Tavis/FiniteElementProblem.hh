// A problem that is the sum of finite-element sets (not owned) over n variables. The stored variable vector is
// the start point and receives the solution.
#pragma once

#include "Verrix/Tavis/FiniteElementSetBase.hh"
#include "Verrix/Tavis/NProblemInterface.hh"

#include <vector>

namespace TAVIS {

class FiniteElementProblem : public NProblemInterface
{
public:
  explicit FiniteElementProblem(unsigned int n);

  void add_set(FiniteElementSetBase* set) { sets_.push_back(set); }
  std::vector<double>& x() { return x_; }

  int variable_count() override { return int(n_); }
  void initial_point(double* x) override;
  double value(const double* x) override;
  void gradient(const double* x, double* g) override;
  void hessian(const double* x, SMatrixNP& H) override;
  void store_solution(const double* x) override;
  double max_step_length(const double* x, const double* dx) override;

private:
  unsigned int n_;
  std::vector<double> x_;
  std::vector<FiniteElementSetBase*> sets_;
  std::vector<Eigen::Triplet<double>> triplets_;
};

} // namespace TAVIS
