#include "Verrix/Tavis/SparseRowMatrix.hh"

namespace TAVIS {

namespace {

template <class M> SparseRowMatrix outer_rows(const M& matrix)
{
  SparseRowMatrix rows;
  rows.cols = int(matrix.innerSize());
  rows.rows.assign(std::size_t(matrix.outerSize()), SparseRowMatrix::Row(matrix.innerSize()));
  for (Eigen::Index o = 0; o < matrix.outerSize(); ++o)
  {
    SparseRowMatrix::Row& row = rows.rows[o];
    row.reserve(matrix.innerVector(o).nonZeros());
    for (typename M::InnerIterator it(matrix, o); it; ++it)
      row.insertBack(it.index()) = it.value();
  }
  return rows;
}

template <class M> void outer_from_rows(const SparseRowMatrix& rows, M& matrix)
{
  if (rows.rows.empty())
  {
    matrix.resize(0, 0);
    return;
  }
  const Eigen::Index outer = Eigen::Index(rows.rows.size());
  if (M::IsRowMajor)
    matrix.resize(outer, rows.cols);
  else
    matrix.resize(rows.cols, outer);
  matrix.setZero();
  Eigen::VectorXi sizes(outer);
  for (Eigen::Index o = 0; o < outer; ++o)
  {
    int count = 0;
    for (SparseRowMatrix::Row::InnerIterator it(rows.rows[o]); it; ++it)
      count += it.value() != 0.0;
    sizes[o] = count;
  }
  matrix.reserve(sizes);
  for (Eigen::Index o = 0; o < outer; ++o)
    for (SparseRowMatrix::Row::InnerIterator it(rows.rows[o]); it; ++it)
      if (it.value() != 0.0)
      {
        if (M::IsRowMajor)
          matrix.insert(o, it.index()) = it.value();
        else
          matrix.insert(it.index(), o) = it.value();
      }
  matrix.makeCompressed();
}

} // namespace

SparseRowMatrix outer_vectors_as_rows(const Eigen::SparseMatrix<double, Eigen::RowMajor>& M) { return outer_rows(M); }
SparseRowMatrix outer_vectors_as_rows(const Eigen::SparseMatrix<double>& M) { return outer_rows(M); }

void rows_as_outer_vectors(const SparseRowMatrix& rows, Eigen::SparseMatrix<double, Eigen::RowMajor>& M)
{
  outer_from_rows(rows, M);
}

void rows_as_outer_vectors(const SparseRowMatrix& rows, Eigen::SparseMatrix<double>& M) { outer_from_rows(rows, M); }

} // namespace TAVIS
