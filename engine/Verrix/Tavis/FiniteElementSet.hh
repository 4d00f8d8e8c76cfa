// Many instances of one finite-element type E, evaluated together.
//
// An element type declares
//   static constexpr int NV, NC;                        variables and constants per instance
//   using VecV = Eigen::Matrix<double, NV, 1>;  using VecC = Eigen::Matrix<double, NC, 1>;
//   double eval_f(const VecV& x, const VecC& c);
//   void eval_gradient(const VecV& x, const VecC& c, VecV& g);
//   void eval_hessian(const VecV& x, const VecC& c, std::vector<Eigen::Triplet<double>>& local);
//   double max_feasible_step(const VecV& x, const VecV& dx, const VecC& c);
// Local triplets use rows and columns 0..NV-1; the set maps them to the instance's variable indices.
#pragma once

#include "Verrix/Tavis/FiniteElementSetBase.hh"

#include <Eigen/Core>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <vector>

namespace TAVIS {

// Instance storage: per instance NV variable indices and NC constants, in insertion order.
template <class E> class FiniteElementInstancesVector
{
public:
  using VecI = Eigen::Matrix<std::uint64_t, E::NV, 1>;
  using VecC = Eigen::Matrix<double, E::NC, 1>;

  void add_element(const VecI& indices, const VecC& constants)
  {
    indices_.push_back(indices);
    constants_.push_back(constants);
  }
  std::size_t size() const { return indices_.size(); }
  const VecI& variable_indices(std::size_t i) const { return indices_[i]; }
  const VecC& constants(std::size_t i) const { return constants_[i]; }
  void clear()
  {
    indices_.clear();
    constants_.clear();
  }

private:
  std::vector<VecI, Eigen::aligned_allocator<VecI>> indices_;
  std::vector<VecC, Eigen::aligned_allocator<VecC>> constants_;
};

template <class E, class Instances = FiniteElementInstancesVector<E>> class FiniteElementSet
    : public FiniteElementSetBase
{
public:
  using VecV = Eigen::Matrix<double, E::NV, 1>;
  using VecI = typename Instances::VecI;
  using VecC = typename Instances::VecC;

  E& element() { return element_; }
  Instances& instances() { return instances_; }

  void add_instance(const VecI& indices, const VecC& constants) { instances_.add_element(indices, constants); }

  // Scales the value, gradient and hessian of every instance.
  double weight = 1.0;

  double instance_value(const double* x, int i) override
  {
    gather(x, std::size_t(i), xl_);
    return weight * element_.eval_f(xl_, instances_.constants(std::size_t(i)));
  }

  double value(const double* x) override
  {
    double v = 0.0;
    for (std::size_t i = 0; i < instances_.size(); ++i)
      v += instance_value(x, int(i));
    return v;
  }

  void add_gradient(const double* x, double* g) override
  {
    for (std::size_t i = 0; i < instances_.size(); ++i)
    {
      gather(x, i, xl_);
      element_.eval_gradient(xl_, instances_.constants(i), gl_);
      const VecI& idx = instances_.variable_indices(i);
      for (int k = 0; k < E::NV; ++k)
        g[idx[k]] += weight * gl_[k];
    }
  }

  void add_hessian_triplets(const double* x, std::vector<Triplet>& triplets) override
  {
    for (std::size_t i = 0; i < instances_.size(); ++i)
    {
      gather(x, i, xl_);
      local_.clear();
      element_.eval_hessian(xl_, instances_.constants(i), local_);
      const VecI& idx = instances_.variable_indices(i);
      for (const Triplet& t : local_)
        triplets.emplace_back(int(idx[t.row()]), int(idx[t.col()]), weight * t.value());
    }
  }

  double max_step_length(const double* x, const double* dx) override
  {
    double t = DBL_MAX;
    VecV dl;
    for (std::size_t i = 0; i < instances_.size(); ++i)
    {
      gather(x, i, xl_);
      gather(dx, i, dl);
      t = std::min(t, element_.max_feasible_step(xl_, dl, instances_.constants(i)));
    }
    return t;
  }

private:
  void gather(const double* x, std::size_t i, VecV& out) const
  {
    const VecI& idx = instances_.variable_indices(i);
    for (int k = 0; k < E::NV; ++k)
      out[k] = x[idx[k]];
  }

  E element_;
  Instances instances_;
  VecV xl_;
  VecV gl_;
  std::vector<Triplet> local_;
};

} // namespace TAVIS
