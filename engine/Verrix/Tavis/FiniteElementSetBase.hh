// A set of instances of one finite-element type, evaluated together (see FiniteElementSet.hh).
#pragma once

#include <Eigen/SparseCore>

#include <vector>

namespace TAVIS {

class FiniteElementSetBase
{
public:
  using Triplet = Eigen::Triplet<double>;

  virtual ~FiniteElementSetBase() = default;
  // Sum of the values of all instances at x.
  virtual double value(const double* x) = 0;
  virtual double instance_value(const double* x, int i) = 0;
  // Adds the gradients of all instances into g (g is not cleared).
  virtual void add_gradient(const double* x, double* g) = 0;
  // Appends the hessian entries of all instances (the list is not cleared).
  virtual void add_hessian_triplets(const double* x, std::vector<Triplet>& triplets) = 0;
  virtual double max_step_length(const double* x, const double* dx);
};

} // namespace TAVIS
