/*
 * Runs the constrained solve in stages: bring the constraint rows to echelon form, substitute the
 * pivots into the energy, hand the reduced system to misolver and compute the eliminated variables
 * back. The solve overloads convert or copy their inputs, then reach solve_core. Each solve leaves
 * its rows, pivots, index map and substitution terms in record; resolve replays them against the
 * factorization kept by misolver, so a solve must come first and both must stem from the same one.
 * Separately, echelon_ lets repeated solves skip the elimination once their rows no longer change.
 */
#include "Verrix/Tavis/ConstrainedSolver.hh"
#include "Verrix/Tavis/IterativeRefiner.hh"
#include "Verrix/Tavis/SolverSupport.hh"

#include <algorithm>
#include <cstring>

namespace TAVIS {

SparseRowMatrix ConstrainedSolver::to_row_matrix(const RowMatrix& M) { return outer_vectors_as_rows(M); }
SparseRowMatrix ConstrainedSolver::to_row_matrix(const Matrix& M) { return outer_vectors_as_rows(M); }

void ConstrainedSolver::to_compressed_matrix(const SparseRowMatrix& rows, RowMatrix& M)
{
  rows_as_outer_vectors(rows, M);
}

void ConstrainedSolver::to_compressed_matrix(const SparseRowMatrix& rows, Matrix& M) { rows_as_outer_vectors(rows, M); }

namespace {

// Bit for bit: the same row count, column count, and per row the same length, indices and value bits.
bool same_rows(const SparseRowMatrix& a, const SparseRowMatrix& b)
{
  if (a.cols != b.cols || a.rows.size() != b.rows.size())
    return false;
  for (std::size_t k = 0; k < a.rows.size(); ++k)
  {
    const auto& x = a.rows[k];
    const auto& y = b.rows[k];
    const std::size_t nnz = std::size_t(x.nonZeros());
    if (x.size() != y.size() || std::size_t(y.nonZeros()) != nnz)
      return false;
    // Unlike ==, memcmp tells 0.0 from -0.0 and accepts a NaN with identical bits. The nnz test
    // keeps the possibly null pointers of an empty row out of memcmp.
    if (nnz > 0 && (std::memcmp(x.innerIndexPtr(), y.innerIndexPtr(), nnz * sizeof(int)) != 0 ||
                    std::memcmp(x.valuePtr(), y.valuePtr(), nnz * sizeof(double)) != 0))
      return false;
  }
  return true;
}

} // namespace

bool ConstrainedSolver::Echelon::matches(const SparseRowMatrix& constraints, const std::vector<int>& idx_to_round,
                                         int mode_, double epsilon_, bool keep_transformation) const
{
  // The cheap tests come first, the row comparison last. The transformation flag must agree
  // because a transformation is stored only by eliminations that kept one.
  return valid && mode == mode_ && std::memcmp(&epsilon, &epsilon_, sizeof(double)) == 0 &&
         transformation_kept == keep_transformation && integers == idx_to_round && same_rows(constraints, rows);
}

// Settling takes two eliminations: the first turns rows C into R, the second receives R and gives
// R back. From the third call with R on, the stored pivots are handed out and constraints stays
// untouched, since it already holds R.
void ConstrainedSolver::make_constraints_independent(SparseRowMatrix& constraints, std::vector<int>& idx_to_round,
                                                     std::vector<int>& pivots)
{
  support::Scope scope("TAVIS::ConstrainedSolver::make_constraints_independent", 2);
  const int mode = (normalize_integer_rows ? ConstraintTools::NORMALIZE_INTEGER_ROWS : 0) |
                   (sparsest_first ? ConstraintTools::SPARSEST_FIRST : 0);
  bool input_was_last_output = false;
  if (reuse_settled_echelon)
  {
    input_was_last_output = echelon_.matches(constraints, idx_to_round, mode, epsilon, keep_transformation);
    if (input_was_last_output && echelon_.settled)
    {
      pivots = echelon_.pivots;
      if (keep_transformation)
        record.transformation = echelon_.transformation;
      ++reused_echelon_count_;
      return;
    }
  }
  else
    echelon_ = Echelon();
  if (keep_transformation)
  {
    SparseRowMatrix T;
    ConstraintTools::gauss_eliminate_constraints(constraints, pivots, idx_to_round, &T, epsilon, mode);
    RowMatrix t;
    to_compressed_matrix(T, t);
    record.transformation = std::move(t);
  }
  else
    ConstraintTools::gauss_eliminate_constraints(constraints, pivots, idx_to_round, nullptr, epsilon, mode);
  if (reuse_settled_echelon)
  {
    // The input was the last output: if this elimination gave it back, it is settled.
    echelon_.settled = input_was_last_output && same_rows(constraints, echelon_.rows);
    echelon_.valid = true;
    // Replaces the rows that settled was just compared with, so it must stay after that
    // comparison.
    echelon_.rows = constraints;
    echelon_.pivots = pivots;
    // These are indices over all variables, taken before solve_core renumbers idx_to_round; a
    // later call matches only if it passes them in that form again.
    echelon_.integers = idx_to_round;
    echelon_.mode = mode;
    echelon_.epsilon = epsilon;
    echelon_.transformation_kept = keep_transformation;
    if (keep_transformation)
      echelon_.transformation = record.transformation;
  }
}

namespace {

int matrix_row_count(const SparseRowMatrix& A) { return A.row_count(); }
int column_count(const SparseRowMatrix& A) { return A.cols; }
int matrix_row_count(const Eigen::SparseMatrix<double>& A) { return int(A.rows()); }
int column_count(const Eigen::SparseMatrix<double>& A) { return int(A.cols()); }

} // namespace

// Energy is either a row list, which the substitution changes in place, or a const column-major
// matrix, which is only read; the overloads above and those of eliminate_constraints tell them
// apart.
template <class Energy>
void ConstrainedSolver::solve_core(SparseRowMatrix& constraints, Energy& A, Vector& x, Vector& rhs,
                                   std::vector<int>& idx_to_round, bool verbose)
{
  TAVIS_TICK();
  support::Scope scope("TAVIS::ConstrainedSolver::solve", 2);
  if (verbose)
    TAVIS_TICK();
  const int n = column_count(A);
  if (matrix_row_count(A) != n || rhs.size() != n)
    throw Error(3); // a square energy matrix with one right-hand side value per variable
  if (x.size() != n)
    x.resize(n);
  TAVIS_TICK();
  // An empty constraint set may arrive with any column count, so it is given the expected width
  // instead of being rejected.
  if (constraints.row_count() == 0)
    constraints.cols = n + 1;
  else if (constraints.cols != n + 1)
    throw Error(3); // constraint rows must span the n variables plus the constant column

  std::vector<int> pivots;
  make_constraints_independent(constraints, idx_to_round, pivots);
  std::vector<int> new_index;
  Matrix A_reduced;
  // From here x, rhs and idx_to_round refer to the reduced system. For three continuous variables
  // and the row x0 + x1 - 2 = 0, the pivot is 0, new_index is [-1, 0, 1, 2] and x shrinks to two
  // entries; restoring widens it again and sets x0 = 2 - x1.
  ConstraintTools::eliminate_constraints(constraints, A, x, rhs, idx_to_round, pivots, new_index, A_reduced, record);
  TAVIS_TICK();
  misolver.solve(A_reduced, x, rhs, idx_to_round);
  record.constraints = constraints;
  record.pivots = pivots;
  record.new_index = new_index;
  ConstraintTools::restore_eliminated_vars(constraints, x, pivots, new_index);
}

void ConstrainedSolver::solve(SparseRowMatrix& constraints, SparseRowMatrix& A, Vector& x, Vector& rhs,
                              std::vector<int>& idx_to_round, double, bool verbose)
{
  solve_core(constraints, A, x, rhs, idx_to_round, verbose);
}

void ConstrainedSolver::solve(SparseRowMatrix& constraints, const Matrix& A, Vector& x, Vector& rhs,
                              std::vector<int>& idx_to_round, double, bool verbose)
{
  solve_core(constraints, A, x, rhs, idx_to_round, verbose);
}

void ConstrainedSolver::solve(const RowMatrix& C, const Matrix& A, Vector& x, Vector& rhs,
                              std::vector<int>& idx_to_round, double reserved, bool verbose)
{
  SparseRowMatrix c = to_row_matrix(C);
  solve(c, A, x, rhs, idx_to_round, reserved, verbose);
}

void ConstrainedSolver::solve(const RowMatrix& C, const Matrix& A, Vector& x, const Vector& rhs,
                                    const std::vector<int>& idx_to_round, double reserved, bool verbose)
{
  Vector r = rhs;
  std::vector<int> idx = idx_to_round;
  // r and idx are not const, which selects the overload above rather than this one again.
  solve(C, A, x, r, idx, reserved, verbose);
}

void ConstrainedSolver::solve(const RowMatrix& C, const RowMatrix& B, Vector& x, std::vector<int>& idx_to_round,
                              double reserved, bool verbose)
{
  TAVIS_TICK();
  Matrix A;
  Vector rhs;
  TAVIS_EIGEN::factored_to_quadratic(B, A, rhs);
  SparseRowMatrix c = to_row_matrix(C);
  solve(c, A, x, rhs, idx_to_round, reserved, verbose);
}

void ConstrainedSolver::resolve(Vector& x, const Vector* constraint_rhs, const Vector* rhs)
{
  support::Scope scope("TAVIS::ConstrainedSolver::resolve", 2);
  if (constraint_rhs)
  {
    if (!keep_transformation)
      return;
    if (constraint_rhs->size() != record.transformation.cols())
      throw Error(3); // one value per row of the constraints of the last solve
    // Carries the new values from the original rows to the echelon rows. For x0 = 2 and x0 + x1 =
    // 5 the transformation rows are (1, 0) and (-1, 1), giving 2 and 3, stored below as the
    // constants -2 and -3.
    record.constraint_rhs = record.transformation * (*constraint_rhs);
    const int last = record.constraints.cols - 1;
    for (int i = 0; i < record.constraints.row_count(); ++i)
      record.constraints.rows[i].coeffRef(last) = -record.constraint_rhs[i];
  }
  if (rhs)
    record.rhs = *rhs;
  // Works on a copy, so that record.rhs keeps its full length for a later call without a new rhs.
  Vector w = record.rhs;
  // The terms read and write entries of eliminated variables, so they must be applied, in recorded
  // order, before those entries are removed.
  record.apply_terms(record.constraint_rhs, w);
  record.remove_eliminated(w);
  // When every variable was eliminated there is no reduced system, and the constraint rows alone
  // determine x.
  if (w.size() > 0)
    misolver.resolve(x, w);
  else
    x.resize(0);
  ConstraintTools::restore_eliminated_vars(record.constraints, x, record.pivots, record.new_index);
}

void ConstrainedSolver::resolve(const RowMatrix& B, Vector& x, const Vector* constraint_rhs)
{
  const Eigen::Index n = B.cols() - 1;
  // Builds minus the transposed variable columns times the last column. The row (2, 3, 4)
  // contributes -8 and -12, plus -16 in the extra last slot, which is cut off before the call.
  Vector g = Vector::Zero(B.cols());
  for (Eigen::Index i = 0; i < B.rows(); ++i)
  {
    const double b = B.coeff(i, n);
    if (b == 0.0)
      continue;
    for (RowMatrix::InnerIterator it(B, i); it; ++it)
      g[it.col()] -= b * it.value();
  }
  g.conservativeResize(n);
  resolve(x, constraint_rhs, &g);
}

} // namespace TAVIS
