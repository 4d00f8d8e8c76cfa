// The sum of squares of constraint functions (terms, not owned) over n variables. The stored variable vector is
// the start point and receives the solution.
#pragma once

#include "Verrix/Tavis/NConstraintInterface.hh"
#include "Verrix/Tavis/NProblemInterface.hh"

#include <vector>

namespace TAVIS {

class LeastSquaresProblem : public NProblemInterface
{
public:
  explicit LeastSquaresProblem(int n);

  void add_term(NConstraintInterface* term) { terms_.push_back(term); }
  std::vector<double>& x() { return x_; }

  int variable_count() override { return n_; }
  void initial_point(double* x) override;
  void store_solution(const double* x) override;
  double value(const double* x) override;
  void gradient(const double* x, double* g) override;
  void hessian(const double* x, SMatrixNP& H) override;
  bool has_constant_hessian() override;

  // Adds w times the gradient of the sum of squares into g (g is not cleared).
  void add_gradient(const double* x, double* g, double w);
  // Appends the exact hessian of w * sum c_i^2 as triplets.
  void add_hessian(const double* x, std::vector<Eigen::Triplet<double>>& triplets, double w);

private:
  int n_;
  std::vector<double> x_;
  std::vector<NConstraintInterface*> terms_;
};

} // namespace TAVIS
