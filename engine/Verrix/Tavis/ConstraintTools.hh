// Elimination of linear equality constraints from a symmetric quadratic system, and back:
//   gauss_eliminate_constraints  brings the constraint rows into echelon form, one pivot variable per row
//                                (-1 for a dependent or contradictory row, which is then ignored);
//   eliminate_constraints        substitutes each pivot through its row into A x = rhs and removes it;
//   restore_eliminated_vars      expands the reduced solution and computes each pivot from its row.
// Constraint rows have n + 1 columns, the constant in the last one.
#pragma once

#include "Verrix/Tavis/NConstraintInterface.hh"
#include "Verrix/Tavis/SparseRowMatrix.hh"

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <vector>

namespace TAVIS {

class ConstraintTools
{
public:
  using Vector = Eigen::VectorXd;
  using Matrix = Eigen::SparseMatrix<double>;
  using RowMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor>;

  enum Mode : int
  {
    NORMALIZE_INTEGER_ROWS = 1,
    SPARSEST_FIRST = 2
  };

  // One recorded right-hand-side update: v[target] += factor * (from_constraint ? constraint_rhs[source]
  // : v[source]).
  struct EliminationTerm
  {
    int target;
    int source;
    double factor;
    bool from_constraint;
  };

  // What a re-solve with new right-hand sides needs.
  struct EliminationRecord
  {
    std::vector<EliminationTerm> terms;
    std::vector<int> eliminated;
    std::vector<int> pivots;
    std::vector<int> new_index;
    SparseRowMatrix constraints;
    RowMatrix transformation;
    Vector rhs;
    Vector constraint_rhs;

    // Replays the terms on v; every term of one source group reads v[source] as it was before the group.
    void apply_terms(const Vector& constraint_rhs, Vector& v) const;
    // Removes the entries of the eliminated variables from v.
    void remove_eliminated(Vector& v) const;
  };

  // Echelon form in place; pivots gets one entry per row. With T, echelon rows = T * input rows.
  static void gauss_eliminate_constraints(SparseRowMatrix& constraints, std::vector<int>& pivots,
                                          const std::vector<int>& idx_to_round, SparseRowMatrix* T, double epsilon,
                                          int mode);

  // Reduces A x = rhs (A given as rows, n x n, left changed) by the echelon constraints. The reduced matrix goes
  // to A_reduced, x and rhs shrink to n - m entries, idx_to_round is renumbered (eliminated entries dropped,
  // sorted, unique) and new_index maps the n + 1 old positions to new ones (-1 when eliminated).
  static void eliminate_constraints(const SparseRowMatrix& constraints, SparseRowMatrix& A, Vector& x, Vector& rhs,
                                    std::vector<int>& idx_to_round, const std::vector<int>& pivots,
                                    std::vector<int>& new_index, Matrix& A_reduced, EliminationRecord& record);
  // The same with A as a square column-major symmetric matrix, read only (column i stands for row i, its stored
  // zeros included): the rows the substitution changes are copied out of it, the others are read where they
  // are. Gives what converting A with outer_vectors_as_rows and calling the overload above gives.
  static void eliminate_constraints(const SparseRowMatrix& constraints, const Matrix& A, Vector& x, Vector& rhs,
                                    std::vector<int>& idx_to_round, const std::vector<int>& pivots,
                                    std::vector<int>& new_index, Matrix& A_reduced, EliminationRecord& record);

  // Expands the reduced x to all n variables and computes the pivots from their rows.
  static void restore_eliminated_vars(const SparseRowMatrix& constraints, Vector& x, const std::vector<int>& pivots,
                                      const std::vector<int>& new_index);

  // Moves the listed variables with the given values to the right-hand side and drops their rows and columns
  // from the symmetric matrix A and their entries from x and rhs.
  static void remove_eliminated_vars(const std::vector<int>& ids, const std::vector<double>& values, Matrix& A,
                                     Vector& x, Vector& rhs);

  // Old-to-new index map over count positions (-1 for removed ones).
  static std::vector<int> new_index_map(const std::vector<int>& removed, int count);

  // Keeps the linearly independent constraints of a list of linear equalities, in their order. A row whose
  // largest coefficient after the elimination is at most epsilon is dependent; coefficients are rounded to
  // zero only below 1e-12, so that small true coefficients do not add up to a false pivot.
  static void drop_dependent_equalities(std::vector<NConstraintInterface*>& constraints, double epsilon);
};

// The list becomes its other constraints followed by its linearly independent linear equality constraints.
void split_linear_equalities(std::vector<NConstraintInterface*>& constraints, double tolerance);

} // namespace TAVIS
