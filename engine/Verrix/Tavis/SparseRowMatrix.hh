// A sparse matrix as a list of sparse rows plus its column count. A constraint row over n variables has n + 1
// columns and stands for sum_j C[k][j] * x_j + C[k][n] = 0 (the constant in the last column). A symmetric
// system matrix is listed by its columns, which equal its rows.
#pragma once

#include <Eigen/SparseCore>

#include <vector>

namespace TAVIS {

struct SparseRowMatrix
{
  using Row = Eigen::SparseVector<double>;

  std::vector<Row> rows;
  int cols = 0;

  int row_count() const { return int(rows.size()); }
};

// One sparse row per outer vector of M (stored zeros included); the column count is M's inner size.
SparseRowMatrix outer_vectors_as_rows(const Eigen::SparseMatrix<double, Eigen::RowMajor>& M);
SparseRowMatrix outer_vectors_as_rows(const Eigen::SparseMatrix<double>& M);

// One outer vector of M per row, with the entries that are not 0 (NaN counts as not 0): the matrix itself for
// a row-major M, its transpose for a column-major one. An empty row list gives a 0 x 0 matrix.
void rows_as_outer_vectors(const SparseRowMatrix& rows, Eigen::SparseMatrix<double, Eigen::RowMajor>& M);
void rows_as_outer_vectors(const SparseRowMatrix& rows, Eigen::SparseMatrix<double>& M);

} // namespace TAVIS
