// The ordered sparse matrix in which a constraint reports its hessian: entries keyed by (row, column), kept
// in row-then-column order.
#pragma once

#include <map>
#include <utility>

namespace TAVIS {

class MapSparseMatrix
{
public:
  using Key = std::pair<int, int>;
  using Entries = std::map<Key, double>;

  MapSparseMatrix() = default;
  MapSparseMatrix(int rows, int cols) : rows_(rows), cols_(cols) {}

  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // Drops every entry; the sizes stay.
  void clear() { entries_.clear(); }

  // Sets both counts and drops the entries that fall outside them.
  void resize(int rows, int cols);

  // The entry at (row, col) for update; an absent entry is inserted as 0 first.
  double& operator()(int row, int col) { return entries_[Key(row, col)]; }

  Entries::const_iterator begin() const { return entries_.begin(); }
  Entries::const_iterator end() const { return entries_.end(); }
  Entries::iterator begin() { return entries_.begin(); }
  Entries::iterator end() { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }

private:
  int rows_ = 0;
  int cols_ = 0;
  Entries entries_;
};

inline void MapSparseMatrix::resize(int rows, int cols)
{
  rows_ = rows;
  cols_ = cols;
  for (auto it = entries_.begin(); it != entries_.end();)
  {
    if (it->first.first >= rows || it->first.second >= cols)
      it = entries_.erase(it);
    else
      ++it;
  }
}

} // namespace TAVIS
