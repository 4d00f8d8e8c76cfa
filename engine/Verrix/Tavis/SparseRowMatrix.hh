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

} // namespace TAVIS
