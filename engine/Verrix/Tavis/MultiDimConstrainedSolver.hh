// One linearly constrained least-squares problem solved for the three coordinates of a 3-vector per
// variable: for coordinate d, min sum over equations (a . u - b_d)^2 subject to c . u = r_d for every
// constraint row. The rows are shared; only their right-hand sides differ per coordinate. The first
// coordinate is a full solve, the others and every later resolve reuse the factorization and elimination.
#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace TAVIS {

struct MultiDimRow
{
  // (variable index, coefficient); a repeated index adds up.
  std::vector<std::pair<std::uint64_t, double>> entries;
  Eigen::Vector3d rhs = Eigen::Vector3d::Zero();

  // Moves that cannot throw, so that a growing list of rows moves its rows instead of copying them.
  MultiDimRow() = default;
  MultiDimRow(const MultiDimRow&) = default;
  MultiDimRow& operator=(const MultiDimRow&) = default;
  MultiDimRow(MultiDimRow&& _o) noexcept : entries(std::move(_o.entries)), rhs(_o.rhs) {}
  MultiDimRow& operator=(MultiDimRow&& _o) noexcept
  {
    entries = std::move(_o.entries);
    rhs = _o.rhs;
    return *this;
  }
};
static_assert(std::is_nothrow_move_constructible_v<MultiDimRow>);

class MultiDimConstrainedSolver
{
public:
  MultiDimConstrainedSolver();
  ~MultiDimConstrainedSolver();
  MultiDimConstrainedSolver(const MultiDimConstrainedSolver&) = delete;
  MultiDimConstrainedSolver& operator=(const MultiDimConstrainedSolver&) = delete;

  void add_equation(const MultiDimRow& row);
  void add_constraint(const MultiDimRow& row);
  void clear();

  // Builds the matrices and solves all three coordinates; result: one 3-vector per variable.
  // Failures: TAVIS::Error 4 when the system cannot be factorized.
  void solve(std::vector<Eigen::Vector3d>& result);
  // Solves again with the current right-hand sides, without rebuilding. Requires a solve since the last clear
  // (TAVIS::Error 3 otherwise).
  void resolve(std::vector<Eigen::Vector3d>& result);

  // Replace the right-hand side of an existing row; TAVIS::Error 3 for a row that does not exist.
  void set_equation_rhs(std::size_t i, const Eigen::Vector3d& rhs);
  void set_constraint_rhs(std::size_t i, const Eigen::Vector3d& rhs);

  std::size_t variable_count() const;

private:
  struct Impl;
  Impl* impl_;
};

// Plain sparse least squares with three right-hand sides: min |A X - R|^2 per column, A from the rows' entries.
// Failures: TAVIS::Error 27 when A^T A is singular (the result is left untouched).
void solve_constrained_least_squares(const std::vector<MultiDimRow>& rows, std::vector<Eigen::Vector3d>& result);

} // namespace TAVIS
