// A multi-dimensional constrained least-squares problem over part of a larger variable set: rows are stated in
// the full problem's ids, the fixed variables' terms move to the right-hand sides, and the free variables are
// numbered densely in order of first appearance. Results come back as (id, value) pairs of the free variables.
#pragma once

#include "Verrix/Tavis/MultiDimConstrainedSolver.hh"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace TAVIS {

struct VarValue
{
  std::uint64_t id;
  Eigen::Vector3d value;
};

// Marks over an index range that clear in constant time by advancing a stamp.
class StampedMarks
{
public:
  explicit StampedMarks(std::size_t size = 0) : marks_(size, 0) {}
  void resize(std::size_t size)
  {
    marks_.assign(size, 0);
    stamp_ = 1;
  }
  bool marked(std::size_t i) const { return marks_[i] == stamp_; }
  void mark(std::size_t i) { marks_[i] = stamp_; }
  void clear();
  int stamp() const { return stamp_; }

private:
  std::vector<int> marks_;
  int stamp_ = 1;
};

class SubProblemSolver
{
public:
  // full_count: the full problem's variable count; fixed: the fixed variables' values. An id not below
  // full_count (fixed or in a row) raises TAVIS::Error 26 and changes nothing; a right-hand side for a row
  // that does not exist raises 3.
  SubProblemSolver(std::size_t full_count, const std::vector<VarValue>& fixed);

  // New fixed values; drops all rows.
  void reset(std::vector<VarValue>&& fixed);
  // Sorted by id, one entry per id.
  const std::vector<VarValue>& fixed_values() const { return fixed_; }

  void add_equation(MultiDimRow row);
  void add_constraint(MultiDimRow row);
  // Adds every row in order and leaves the vector empty.
  void add_constraints(std::vector<MultiDimRow>& rows);

  void solve(std::vector<VarValue>& out);
  void resolve(std::vector<VarValue>& out);
  void set_equation_rhs(std::size_t i, const Eigen::Vector3d& rhs);
  void set_constraint_rhs(std::size_t i, const Eigen::Vector3d& rhs);

private:
  void set_fixed(std::vector<VarValue>&& fixed);
  Eigen::Vector3d localize_row(MultiDimRow& row);
  void collect_result(const std::vector<Eigen::Vector3d>& values, std::vector<VarValue>& out) const;

  StampedMarks free_marks_;
  StampedMarks fixed_marks_;
  std::vector<std::uint64_t> local_index_;
  std::vector<std::uint64_t> free_variables_;
  std::vector<VarValue> fixed_;
  MultiDimConstrainedSolver solver_;
  std::vector<Eigen::Vector3d> equation_shifts_;
  std::vector<Eigen::Vector3d> constraint_shifts_;
};

} // namespace TAVIS
