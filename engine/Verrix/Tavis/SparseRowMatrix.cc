/*
 * Converts between Eigen's compressed matrices and lists of sparse rows by copying index and value
 * arrays directly. Both templates work on outer vectors, so one body serves either storage order,
 * and a column-major matrix comes out transposed. Reading keeps stored zeros; writing drops them.
 */
#include "Verrix/Tavis/SparseRowMatrix.hh"

#include <algorithm>

namespace TAVIS {

namespace {

template <class M> SparseRowMatrix outer_rows(const M& matrix)
{
  SparseRowMatrix rows;
  rows.cols = int(matrix.innerSize());
  rows.rows.resize(std::size_t(matrix.outerSize()));
  const auto* starts = matrix.outerIndexPtr();
  const auto* counts = matrix.innerNonZeroPtr(); // null when compressed
  for (Eigen::Index o = 0; o < matrix.outerSize(); ++o)
  {
    // The outer vector's stored entries (zeros included) copied as they are: already sorted.
    const Eigen::Index begin = starts[o];
    // An uncompressed matrix can have spare slots between outer vectors: starts 0 and 5 with a
    // count of 3 must copy 3 entries, not 5.
    const Eigen::Index count = counts ? counts[o] : starts[o + 1] - begin;
    SparseRowMatrix::Row& row = rows.rows[std::size_t(o)];
    row.resize(matrix.innerSize());
    row.resizeNonZeros(count);
    std::copy_n(matrix.innerIndexPtr() + begin, count, row.innerIndexPtr());
    std::copy_n(matrix.valuePtr() + begin, count, row.valuePtr());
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
  // A row's entries are sorted, so each becomes its outer vector's compressed storage as it stands.
  Eigen::Index total = 0;
  // This count sizes the storage filled below, so both loops must apply the same test for zero.
  for (const SparseRowMatrix::Row& row : rows.rows)
    for (SparseRowMatrix::Row::InnerIterator it(row); it; ++it)
      total += it.value() != 0.0;
  matrix.resizeNonZeros(total);
  // Pointers are taken after the resizing, which may move the arrays.
  auto* starts = matrix.outerIndexPtr();
  auto* inner = matrix.innerIndexPtr();
  double* values = matrix.valuePtr();
  Eigen::Index k = 0;
  starts[0] = 0;
  for (Eigen::Index o = 0; o < outer; ++o)
  {
    for (SparseRowMatrix::Row::InnerIterator it(rows.rows[std::size_t(o)]); it; ++it)
      if (it.value() != 0.0)
      {
        inner[k] = int(it.index());
        values[k] = it.value();
        ++k;
      }
    // Rows with 2, 0 and 3 nonzeros give starts 0, 2, 2, 5; an empty row repeats the start.
    starts[o + 1] = int(k);
  }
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
