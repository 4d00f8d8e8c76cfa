// Minimises E(x) = 1/2 x^T A x - rhs^T x under linear equality constraints C [x; 1] = 0, some variables
// integral: the constraint rows are made independent (Gauss elimination), one variable per row is substituted
// into the energy, the reduced system is solved with integer rounding (MISolver) and the eliminated variables
// are computed back. resolve() solves again for new right-hand sides with the kept factorization.
// Failures: TAVIS::Error 4 when the reduced system cannot be factorized or solved.
#pragma once

#include "Verrix/Tavis/ConstraintTools.hh"
#include "Verrix/Tavis/MISolver.hh"
#include "Verrix/Tavis/SparseRowMatrix.hh"

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <vector>

namespace TAVIS {

class ConstrainedSolver
{
public:
  using Vector = Eigen::VectorXd;
  using Matrix = Eigen::SparseMatrix<double>;
  using RowMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor>;

  explicit ConstrainedSolver(bool normalize_integer_rows = true) : normalize_integer_rows(normalize_integer_rows) {}
  ConstrainedSolver(const ConstrainedSolver&) = delete;
  ConstrainedSolver& operator=(const ConstrainedSolver&) = delete;

  // Core solve. constraints: rows over n + 1 columns (left in echelon form); A: the symmetric system by rows
  // (left changed); x: out, n entries; rhs: left reduced; idx_to_round: left renumbered. reserved is not read;
  // verbose only adds a progress checkpoint.
  void solve(SparseRowMatrix& constraints, SparseRowMatrix& A, Vector& x, Vector& rhs, std::vector<int>& idx_to_round,
             double reserved = 0.0, bool verbose = false);

  // Core solve with the energy as an n x n symmetric column-major matrix, read only (column i stands for row i):
  // the same results as the core solve on the matrix's columns as rows.
  void solve(SparseRowMatrix& constraints, const Matrix& A, Vector& x, Vector& rhs, std::vector<int>& idx_to_round,
             double reserved = 0.0, bool verbose = false);

  // Matrix solve: C row-major m x (n + 1), A n x n symmetric; rhs and idx_to_round are changed.
  void solve(const RowMatrix& C, const Matrix& A, Vector& x, Vector& rhs, std::vector<int>& idx_to_round,
             double reserved = 0.0, bool verbose = false);

  // Matrix solve on copies: the caller's rhs and idx_to_round stay as they are.
  void solve(const RowMatrix& C, const Matrix& A, Vector& x, const Vector& rhs,
                   const std::vector<int>& idx_to_round, double reserved = 0.0, bool verbose = false);

  // Factored solve: E(x) = |B [x; 1]|^2 with B row-major m x (n + 1).
  void solve(const RowMatrix& C, const RowMatrix& B, Vector& x, std::vector<int>& idx_to_round, double reserved = 0.0,
             bool verbose = false);

  // Solves again after a core solve. constraint_rhs: one new right-hand side per row of the last C (null: keep);
  // rhs: a new energy right-hand side over all n variables (null: keep).
  void resolve(Vector& x, const Vector* constraint_rhs = nullptr, const Vector* rhs = nullptr);

  // Factored resolve: the energy right-hand side from B's last column; B has n + 1 columns.
  void resolve(const RowMatrix& B, Vector& x, const Vector* constraint_rhs = nullptr);

  // First stage of the core solve: echelon form and one pivot per row (-1 for dependent rows).
  void make_constraints_independent(SparseRowMatrix& constraints, std::vector<int>& idx_to_round,
                                    std::vector<int>& pivots);

  // One sparse row per outer vector (stored zeros included); the column count is M's inner size.
  static SparseRowMatrix to_row_matrix(const RowMatrix& M);
  static SparseRowMatrix to_row_matrix(const Matrix& M);
  // One outer vector per row, nonzero entries only (NaN counts as nonzero). Column-major gives the transpose.
  static void to_compressed_matrix(const SparseRowMatrix& rows, RowMatrix& M);
  static void to_compressed_matrix(const SparseRowMatrix& rows, Matrix& M);

  MISolver misolver;
  double epsilon = 1e-8;
  bool normalize_integer_rows;
  bool sparsest_first = true;
  bool keep_transformation = true;
  // For solves that hand back the constraint rows the last solve left (Newton steps): once eliminating those
  // rows gave them back unchanged, a solve whose rows, integer variables and settings are bit for bit the
  // same keeps them with the pivots and transformation of that elimination instead of eliminating again
  // (the elimination depends on nothing else, so it would give the same again). Costs a copy of the rows
  // per solve.
  bool reuse_settled_echelon = false;
  // Solves that kept settled rows instead of eliminating them again.
  int reused_echelon_count() const { return reused_echelon_count_; }
  ConstraintTools::EliminationRecord record;

private:
  // The rows, pivots and transformation of the last elimination, with what it was run with; settled when
  // that elimination gave back its input.
  struct Echelon
  {
    bool valid = false;
    bool settled = false;
    SparseRowMatrix rows;
    std::vector<int> pivots;
    std::vector<int> integers;
    RowMatrix transformation;
    int mode = 0;
    double epsilon = 0.0;
    bool transformation_kept = false;

    bool matches(const SparseRowMatrix& constraints, const std::vector<int>& idx_to_round, int mode, double epsilon,
                 bool keep_transformation) const;
  };
  Echelon echelon_;
  int reused_echelon_count_ = 0;

  template <class Energy>
  void solve_core(SparseRowMatrix& constraints, Energy& A, Vector& x, Vector& rhs, std::vector<int>& idx_to_round,
                  bool verbose);
};

} // namespace TAVIS
