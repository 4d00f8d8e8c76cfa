/*
 * Restates rows given in full-problem ids as a smaller problem over the free variables and maps
 * the results back. Fixed values come first, since localize_row needs them to move known terms to
 * the right-hand side and number the rest. local_index_ serves both kinds of variable, and the two
 * mark sets tell which meaning an entry has. Each row's shift is kept for later right-hand sides.
 */
#include "Verrix/Tavis/SubProblemSolver.hh"
#include "Verrix/Tavis/SolverSupport.hh"
#include "Verrix/Tavis/TavisError.hh"

#include <algorithm>

namespace TAVIS {

void StampedMarks::clear()
{
  // Unmarked entries hold 0, so the stamp skips it by going from -1 to 1; without the refill, old
  // marks would count again.
  if (stamp_ == -1)
  {
    std::fill(marks_.begin(), marks_.end(), 0);
    stamp_ = 1;
    return;
  }
  stamp_ = int(unsigned(stamp_) + 1u); // through the whole 32-bit range; -1 is the last stamp before a reset
}

SubProblemSolver::SubProblemSolver(std::size_t full_count, const std::vector<VarValue>& fixed)
    : free_marks_(full_count), fixed_marks_(full_count), local_index_(full_count, 0)
{
  set_fixed(std::vector<VarValue>(fixed));
  solver_.clear();
  equation_shifts_.clear();
  constraint_shifts_.clear();
}

void SubProblemSolver::reset(std::vector<VarValue>&& fixed)
{
  // Goes first: a bad id throws here while the old rows are still in place.
  set_fixed(std::move(fixed));
  solver_.clear();
  equation_shifts_.clear();
  constraint_shifts_.clear();
}

void SubProblemSolver::set_fixed(std::vector<VarValue>&& fixed)
{
  TAVIS_TICK();
  for (const VarValue& v : fixed)
    if (v.id >= local_index_.size())
      throw Error(26); // an id outside the full problem; nothing changed
  free_marks_.clear();
  free_variables_.clear();
  fixed_marks_.clear();
  fixed_ = std::move(fixed);
  // A stable sort followed by unique keeps the first value given for an id: ids 5, 2, 5 leave 2
  // and the first 5.
  std::stable_sort(fixed_.begin(), fixed_.end(), [](const VarValue& a, const VarValue& b) { return a.id < b.id; });
  fixed_.erase(
    std::unique(fixed_.begin(), fixed_.end(), [](const VarValue& a, const VarValue& b) { return a.id == b.id; }),
    fixed_.end());
  TAVIS_TICK();
  for (std::size_t i = 0; i < fixed_.size(); ++i)
  {
    fixed_marks_.mark(fixed_[i].id);
    local_index_[fixed_[i].id] = i;
  }
}

// Returns the change to the right-hand side. If 2 u7 + 3 u4 = 10 in one coordinate and u7 is fixed
// at 4, the right-hand side becomes 2, the shift is -8, and only the term of u4 stays.
Eigen::Vector3d SubProblemSolver::localize_row(MultiDimRow& row)
{
  for (const auto& entry : row.entries)
    if (entry.first >= local_index_.size())
      throw Error(26); // an id outside the full problem; nothing changed
  const Eigen::Vector3d before = row.rhs;
  std::size_t kept = 0;
  for (std::size_t k = 0; k < row.entries.size(); ++k)
  {
    auto [id, coefficient] = row.entries[k];
    if (fixed_marks_.marked(id))
    {
      row.rhs -= fixed_[local_index_[id]].value * coefficient;
      continue;
    }
    if (!free_marks_.marked(id))
    {
      local_index_[id] = free_variables_.size();
      free_variables_.push_back(id);
      free_marks_.mark(id);
    }
    row.entries[kept++] = {local_index_[id], coefficient};
  }
  row.entries.resize(kept);
  return row.rhs - before;
}

void SubProblemSolver::add_equation(MultiDimRow row)
{
  // A row with no free variable left is still added, so shifts and solver rows keep the same
  // numbers.
  equation_shifts_.push_back(localize_row(row));
  solver_.add_equation(row);
}

void SubProblemSolver::add_constraint(MultiDimRow row)
{
  constraint_shifts_.push_back(localize_row(row));
  solver_.add_constraint(row);
}

void SubProblemSolver::add_constraints(std::vector<MultiDimRow>& rows)
{
  for (MultiDimRow& row : rows)
    add_constraint(std::move(row));
  rows.clear();
}

void SubProblemSolver::collect_result(const std::vector<Eigen::Vector3d>& values, std::vector<VarValue>& out) const
{
  out.clear();
  for (std::size_t i = 0; i < values.size() && i < free_variables_.size(); ++i)
    out.push_back({free_variables_[i], values[i]});
}

void SubProblemSolver::solve(std::vector<VarValue>& out)
{
  std::vector<Eigen::Vector3d> values;
  solver_.solve(values);
  collect_result(values, out);
}

void SubProblemSolver::resolve(std::vector<VarValue>& out)
{
  std::vector<Eigen::Vector3d> values;
  solver_.resolve(values);
  collect_result(values, out);
}

void SubProblemSolver::set_equation_rhs(std::size_t i, const Eigen::Vector3d& rhs)
{
  if (i >= equation_shifts_.size())
    throw Error(3); // no such equation
  // With a shift of -8, a new right-hand side of 20 reaches the solver as 12.
  solver_.set_equation_rhs(i, rhs + equation_shifts_[i]);
}

void SubProblemSolver::set_constraint_rhs(std::size_t i, const Eigen::Vector3d& rhs)
{
  if (i >= constraint_shifts_.size())
    throw Error(3); // no such constraint
  solver_.set_constraint_rhs(i, rhs + constraint_shifts_[i]);
}

} // namespace TAVIS
