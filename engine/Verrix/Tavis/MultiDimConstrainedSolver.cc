/*
 * Gathers equation and constraint rows, turns them into sparse matrices when a solve is asked for,
 * and has one solver handle the x, y and z coordinates in turn. solve builds both matrices and
 * runs the full solve for x; y and z, and later calls of resolve, only swap right-hand sides in
 * resolve_dimension. Rows added after a solve enter the matrices only with the next solve.
 */
#include "Verrix/Tavis/MultiDimConstrainedSolver.hh"
#include "Verrix/Tavis/ConstrainedSolver.hh"
#include "Verrix/Tavis/SolverSupport.hh"

#include <Eigen/SparseCholesky>

#include <algorithm>

namespace TAVIS {

namespace {
constexpr int lsq_singular = 27;
}

struct MultiDimConstrainedSolver::Impl
{
  using RowMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor>;
  using Triplets = std::vector<Eigen::Triplet<double>>;

  RowMatrix equations;
  Triplets equation_triplets;
  std::vector<Eigen::Vector3d> equation_rhs;
  RowMatrix constraints;
  Triplets constraint_triplets;
  std::vector<Eigen::Vector3d> constraint_rhs;
  std::size_t variable_count = 0;
  ConstrainedSolver solver{true};
  bool built = false;

  void add_row(const MultiDimRow& row, Triplets& triplets, std::vector<Eigen::Vector3d>& rhs)
  {
    const int k = int(rhs.size());
    for (const auto& [index, coefficient] : row.entries)
    {
      triplets.emplace_back(k, int(index), coefficient);
      // Equations and constraints share this count; a largest index of 4 makes it 5 even if 1 to 3
      // never occur.
      variable_count = std::max<std::size_t>(variable_count, std::size_t(index) + 1);
    }
    rhs.push_back(row.rhs);
  }

  // The right-hand side column goes in only here, because its position is known once all rows are
  // in. With two variables, 2 u0 + 3 u1 = 5 becomes the row [2 3 | -5]. The extra triplets are
  // removed again, so a second solve does not stack them.
  void build_matrix(RowMatrix& M, Triplets& triplets, const std::vector<Eigen::Vector3d>& rhs) const
  {
    const std::size_t before = triplets.size();
    // A zero right-hand side gets a stored entry too, so resolve_dimension can overwrite the slot
    // without inserting.
    for (std::size_t i = 0; i < rhs.size(); ++i)
      triplets.emplace_back(int(i), int(variable_count), -rhs[i].x());
    M.resize(Eigen::Index(rhs.size()), Eigen::Index(variable_count + 1));
    M.setFromTriplets(triplets.begin(), triplets.end());
    triplets.resize(before);
  }

  static void store_dimension(const Eigen::VectorXd& x, int d, std::size_t n, std::vector<Eigen::Vector3d>& result)
  {
    result.resize(n, Eigen::Vector3d::Zero());
    for (std::size_t i = 0; i < n && Eigen::Index(i) < x.size(); ++i)
      result[i][d] = x[Eigen::Index(i)];
  }

  // Equations take the coordinate negated in their last column, constraints take it unnegated in
  // r: a right-hand side of (5, 6, 7) with d = 1 gives -6 for an equation and 6 for a constraint.
  void resolve_dimension(int d, std::vector<Eigen::Vector3d>& result)
  {
    TAVIS_TICK();
    const Eigen::Index last = Eigen::Index(variable_count);
    for (Eigen::Index j = 0; j < equations.rows(); ++j)
      equations.coeffRef(j, last) = -equation_rhs[std::size_t(j)][d];
    Eigen::VectorXd r(Eigen::Index(constraint_rhs.size()));
    for (std::size_t j = 0; j < constraint_rhs.size(); ++j)
      r[Eigen::Index(j)] = constraint_rhs[j][d];
    Eigen::VectorXd x(last);
    solver.resolve(equations, x, &r);
    store_dimension(x, d, variable_count, result);
  }
};

MultiDimConstrainedSolver::MultiDimConstrainedSolver() : impl_(new Impl) {}
MultiDimConstrainedSolver::~MultiDimConstrainedSolver() { delete impl_; }

void MultiDimConstrainedSolver::add_equation(const MultiDimRow& row)
{
  impl_->add_row(row, impl_->equation_triplets, impl_->equation_rhs);
}

void MultiDimConstrainedSolver::add_constraint(const MultiDimRow& row)
{
  impl_->add_row(row, impl_->constraint_triplets, impl_->constraint_rhs);
}

void MultiDimConstrainedSolver::clear()
{
  impl_->equation_triplets.clear();
  impl_->equation_rhs.clear();
  impl_->constraint_triplets.clear();
  impl_->constraint_rhs.clear();
  impl_->variable_count = 0;
  // The old matrices stay, but resolve refuses to use them until the next solve replaces them.
  impl_->built = false;
}

std::size_t MultiDimConstrainedSolver::variable_count() const { return impl_->variable_count; }

void MultiDimConstrainedSolver::solve(std::vector<Eigen::Vector3d>& result)
{
  TAVIS_TICK();
  Impl& m = *impl_;
  m.build_matrix(m.equations, m.equation_triplets, m.equation_rhs);
  m.build_matrix(m.constraints, m.constraint_triplets, m.constraint_rhs);
  Eigen::VectorXd x(Eigen::Index(m.variable_count));
  std::vector<int> no_rounding;
  // Lowered first, so that a solve that throws leaves resolve barred.
  m.built = false;
  m.solver.solve(m.constraints, m.equations, x, no_rounding, 0.0, false);
  m.built = true;
  Impl::store_dimension(x, 0, m.variable_count, result);
  m.resolve_dimension(1, result);
  m.resolve_dimension(2, result);
}

void MultiDimConstrainedSolver::resolve(std::vector<Eigen::Vector3d>& result)
{
  if (!impl_->built)
    throw Error(3); // nothing solved since the last clear
  for (int d = 0; d < 3; ++d)
    impl_->resolve_dimension(d, result);
}

void MultiDimConstrainedSolver::set_equation_rhs(std::size_t i, const Eigen::Vector3d& rhs)
{
  if (i >= impl_->equation_rhs.size())
    throw Error(3); // no such equation
  impl_->equation_rhs[i] = rhs;
}

void MultiDimConstrainedSolver::set_constraint_rhs(std::size_t i, const Eigen::Vector3d& rhs)
{
  if (i >= impl_->constraint_rhs.size())
    throw Error(3); // no such constraint
  impl_->constraint_rhs[i] = rhs;
}

void solve_constrained_least_squares(const std::vector<MultiDimRow>& rows, std::vector<Eigen::Vector3d>& result)
{
  // At least one variable, so an empty row list gives a 1 x 1 zero matrix, which fails below as
  // singular.
  std::size_t n = 1;
  std::vector<Eigen::Triplet<double>> triplets;
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (const auto& [index, coefficient] : rows[i].entries)
    {
      triplets.emplace_back(int(i), int(index), coefficient);
      n = std::max<std::size_t>(n, std::size_t(index) + 1);
    }
  Eigen::SparseMatrix<double> A(Eigen::Index(rows.size()), Eigen::Index(n));
  A.setFromTriplets(triplets.begin(), triplets.end());
  Eigen::MatrixXd R(Eigen::Index(rows.size()), 3);
  for (std::size_t i = 0; i < rows.size(); ++i)
    R.row(Eigen::Index(i)) = rows[i].rhs.transpose();
  // One factorization of A^T A serves all three columns of R. A variable that no row mentions
  // leaves a zero column here and makes the system singular.
  const Eigen::SparseMatrix<double> AtA = Eigen::SparseMatrix<double>(A.transpose()) * A;
  Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(AtA);
  if (ldlt.info() != Eigen::Success)
    throw Error(lsq_singular);
  const Eigen::MatrixXd X = ldlt.solve(Eigen::MatrixXd(A.transpose() * R));
  // Input that is not a number can get past the factorization, so the values themselves are
  // checked before result is touched.
  if (ldlt.info() != Eigen::Success || !X.allFinite())
    throw Error(lsq_singular);
  result.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    result[i] = X.row(Eigen::Index(i)).transpose();
}

} // namespace TAVIS
