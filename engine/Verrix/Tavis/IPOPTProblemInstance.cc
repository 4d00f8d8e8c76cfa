#include "Verrix/Tavis/IPOPTProblemInstance.hh"
#include "Verrix/Tavis/SolverSupport.hh"

#include <algorithm>

namespace TAVIS {

namespace {

constexpr double infinite_bound = 1e19;
constexpr int optimization_failed = 9;

// Writes structure or values of the lower triangle (row >= column) of a problem hessian, column by column.
template <class Write> void walk_lower(const Eigen::SparseMatrix<double>& H, Write&& write)
{
  for (Eigen::Index c = 0; c < H.outerSize(); ++c)
    for (Eigen::SparseMatrix<double>::InnerIterator it(H, c); it; ++it)
      if (it.row() >= it.col())
        write(int(it.row()), int(it.col()), it.value());
}

template <class Write> void walk_lower(const MapSparseMatrix& H, Write&& write)
{
  for (const auto& [key, v] : H)
    if (key.first >= key.second)
      write(key.first, key.second, v);
}

} // namespace

IPOPTProblemInstance::IPOPTProblemInstance(NProblemInterface* problem,
                                           const std::vector<NConstraintInterface*>& constraints)
    : problem_(problem)
{
  TAVIS_TICK();
  for (NConstraintInterface* c : constraints)
  {
    if (auto* bound = dynamic_cast<BoundConstraint*>(c))
      bounds_.push_back(bound);
    else
      constraints_.push_back(c);
  }
  if (!problem_->has_constant_hessian())
    hessian_constant_ = false;
  for (NConstraintInterface* c : constraints)
  {
    if (!hessian_constant_ && !jac_c_constant_ && !jac_d_constant_)
      break;
    if (!c->has_constant_hessian())
      hessian_constant_ = false;
    if (!c->has_constant_gradient())
      (c->type() == NConstraintInterface::EQUAL ? jac_c_constant_ : jac_d_constant_) = false;
  }
  if (!jac_c_constant_ || !jac_d_constant_)
    hessian_constant_ = false;
}

// Structures are laid out at the start point, values at the given x.
const double* IPOPTProblemInstance::evaluation_point(bool structure, const double* x, std::vector<double>& x0)
{
  if (!structure)
    return x;
  x0 = start_point();
  return x0.data();
}

std::vector<double> IPOPTProblemInstance::start_point()
{
  std::vector<double> x(std::size_t(problem_->variable_count()), 0.0);
  problem_->initial_point(x.data());
  return x;
}

bool IPOPTProblemInstance::get_nlp_info(Index& n, Index& m, Index& nnz_jac_g, Index& nnz_h_lag,
                                        IndexStyleEnum& index_style)
{
  TAVIS_TICK();
  n = problem_->variable_count();
  m = Index(constraints_.size());
  const std::vector<double> x = start_point();
  NConstraintInterface::SVectorNC g;
  MapSparseMatrix Hc;
  Eigen::SparseMatrix<double> H;
  nnz_jac_g = 0;
  nnz_h_lag = 0;
  auto count = [&](int, int, double) { ++nnz_h_lag; };
  problem_->hessian_lower(x.data(), H);
  walk_lower(H, count);
  hessian_kept_ = problem_->has_constant_hessian();
  if (hessian_kept_)
    kept_hessian_.swap(H);
  for (NConstraintInterface* c : constraints_)
  {
    c->gradient(x.data(), g);
    nnz_jac_g += Index(g.nonZeros());
    c->hessian(x.data(), Hc);
    walk_lower(Hc, count);
  }
  index_style = C_STYLE;
  return true;
}

bool IPOPTProblemInstance::get_bounds_info(Index n, Number* x_l, Number* x_u, Index m, Number* g_l, Number* g_u)
{
  TAVIS_TICK();
  std::fill(x_l, x_l + n, -infinite_bound);
  std::fill(x_u, x_u + n, infinite_bound);
  for (BoundConstraint* b : bounds_)
  {
    const int i = b->index();
    if (i < 0 || i >= n)
      continue;
    switch (b->type())
    {
    case NConstraintInterface::EQUAL:
      x_l[i] = x_u[i] = b->bound();
      break;
    case NConstraintInterface::LESS_EQUAL:
      x_u[i] = b->bound();
      break;
    case NConstraintInterface::GREATER_EQUAL:
      x_l[i] = b->bound();
      break;
    default:
      break;
    }
  }
  for (Index i = 0; i < m; ++i)
  {
    switch (constraints_[i]->type())
    {
    case NConstraintInterface::EQUAL:
      g_l[i] = 0.0;
      g_u[i] = 0.0;
      break;
    case NConstraintInterface::LESS_EQUAL:
      g_l[i] = -infinite_bound;
      g_u[i] = 0.0;
      break;
    case NConstraintInterface::GREATER_EQUAL:
      g_l[i] = 0.0;
      g_u[i] = infinite_bound;
      break;
    default:
      g_l[i] = -infinite_bound;
      g_u[i] = infinite_bound;
      break;
    }
  }
  return true;
}

bool IPOPTProblemInstance::get_starting_point(Index, bool, Number* x, bool, Number*, Number*, Index, bool, Number*)
{
  TAVIS_TICK();
  problem_->initial_point(x);
  return true;
}

bool IPOPTProblemInstance::eval_f(Index, const Number* x, bool, Number& obj_value)
{
  TAVIS_TICK();
  obj_value = problem_->value(x);
  return true;
}

bool IPOPTProblemInstance::eval_grad_f(Index, const Number* x, bool, Number* grad_f)
{
  TAVIS_TICK();
  problem_->gradient(x, grad_f);
  return true;
}

bool IPOPTProblemInstance::eval_g(Index, const Number* x, bool, Index m, Number* g)
{
  TAVIS_TICK();
  for (Index i = 0; i < m; ++i)
    g[i] = constraints_[i]->value(x);
  return true;
}

bool IPOPTProblemInstance::eval_jac_g(Index, const Number* x, bool, Index, Index nele_jac, Index* iRow, Index* jCol,
                                      Number* values)
{
  TAVIS_TICK();
  const bool structure = values == nullptr;
  std::vector<double> x0;
  const double* at = evaluation_point(structure, x, x0);
  NConstraintInterface::SVectorNC g;
  Index k = 0;
  for (std::size_t i = 0; i < constraints_.size(); ++i)
  {
    constraints_[i]->gradient(at, g);
    for (NConstraintInterface::SVectorNC::InnerIterator it(g); it; ++it, ++k)
    {
      if (k >= nele_jac)
        throw Error(optimization_failed); // the gradient pattern grew since the start point
      if (structure)
      {
        iRow[k] = Index(i);
        jCol[k] = Index(it.index());
      }
      else
        values[k] = it.value();
    }
  }
  if (k != nele_jac)
    throw Error(optimization_failed);
  return true;
}

bool IPOPTProblemInstance::eval_h(Index, const Number* x, bool, Number obj_factor, Index, const Number* lambda, bool,
                                  Index nele_hess, Index* iRow, Index* jCol, Number* values)
{
  TAVIS_TICK();
  const bool structure = values == nullptr;
  std::vector<double> x0;
  const double* at = evaluation_point(structure, x, x0);
  Index k = 0;
  double factor = obj_factor;
  auto write = [&](int r, int c, double v) {
    if (k >= nele_hess)
      throw Error(optimization_failed); // the hessian pattern grew since the start point
    if (structure)
    {
      iRow[k] = r;
      jCol[k] = c;
    }
    else
      values[k] = factor * v;
    ++k;
  };
  if (hessian_kept_)
    walk_lower(kept_hessian_, write); // constant: the same entries at the start point and at x
  else
  {
    Eigen::SparseMatrix<double> H;
    problem_->hessian_lower(at, H);
    walk_lower(H, write);
  }
  if (hessian_kept_ && !structure && hessian_constant_)
  {
    hessian_kept_ = false;
    Eigen::SparseMatrix<double>().swap(kept_hessian_); // frees the storage (assigning an empty one keeps it)
  }
  MapSparseMatrix Hc;
  for (std::size_t i = 0; i < constraints_.size(); ++i)
  {
    constraints_[i]->hessian(at, Hc);
    factor = structure ? 1.0 : lambda[i];
    walk_lower(Hc, write);
  }
  if (k != nele_hess)
    throw Error(optimization_failed);
  return true;
}

void IPOPTProblemInstance::finalize_solution(Ipopt::SolverReturn, Index n, const Number* x, const Number*,
                                             const Number*, Index, const Number*, const Number*, Number,
                                             const Ipopt::IpoptData*, Ipopt::IpoptCalculatedQuantities*)
{
  TAVIS_TICK();
  problem_->store_solution(x);
  if (keep_solution_)
    solution_.assign(x, x + n);
}

bool IPOPTProblemInstance::intermediate_callback(Ipopt::AlgorithmMode, Index, Number, Number, Number, Number, Number,
                                                 Number, Number, Number, Index, const Ipopt::IpoptData*,
                                                 Ipopt::IpoptCalculatedQuantities*)
{
  TAVIS_TICK();
  return true;
}

} // namespace TAVIS
