/*
 * Presents a problem and its constraints to Ipopt through the TNLP callbacks, optionally after
 * linear equality rows have been solved for some of the variables. The constructor sorts the
 * constraints into variable bounds and rows; substitute_equalities or take_over_substitution may
 * then shrink the program, and must do so before Ipopt asks for its sizes in get_nlp_info. Three
 * numberings are in play: the problem's variables, those that stay after the substitution, and
 * Ipopt's, which also lacks the fixed ones. Points from Ipopt are expanded to the problem's
 * numbering before evaluation, and derivatives are carried back by the transposed substitution.
 * The entry counts of get_nlp_info, taken at the start point, bind the later jacobian and hessian
 * callbacks, which walk the same data in the same order and throw on a mismatch.
 */
#include "Verrix/Tavis/IPOPTProblemInstance.hh"
#include "Verrix/Tavis/SolverSupport.hh"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>
#include <tuple>

namespace TAVIS {

namespace {

// Ipopt's default options treat a bound of this magnitude or beyond as no bound at all.
constexpr double infinite_bound = 1e19;
// Thrown when dimensions, thread slots or entry counts do not fit together.
constexpr int optimization_failed = 9;

// Writes structure or values of the lower triangle (row >= column) of a problem hessian, column by column.
template <class Write> void walk_lower(const Eigen::SparseMatrix<double>& H, Write&& write)
{
  // Entries above the diagonal are skipped, so H may be stored in full or as its lower half.
  // Counting, structure and values go through the same walk, which keeps their order identical.
  for (Eigen::Index c = 0; c < H.outerSize(); ++c)
    for (Eigen::SparseMatrix<double>::InnerIterator it(H, c); it; ++it)
      if (it.row() >= it.col())
        write(int(it.row()), int(it.col()), it.value());
}

// The map's key is (row, column). Its iteration order becomes the order of the entries given to
// Ipopt, so it has to be the same for structure and values.
template <class Write> void walk_lower(const MapSparseMatrix& H, Write&& write)
{
  for (const auto& [key, v] : H)
    if (key.first >= key.second)
      write(key.first, key.second, v);
}

// A linear equality row sum a_j x_j + constant = 0, entries in increasing variable order.
struct EqualityRow
{
  // eliminate_rows depends on the order: it finds the pivot by binary search and subtracts rows by
  // merging two sorted lists.
  std::vector<std::pair<int, double>> entries;
  double constant = 0.0;
};

// x_variable = constant + sum c_e x_e, written when the variable was eliminated.
struct Elimination
{
  // The terms may name variables eliminated later, but none eliminated earlier, since those had
  // already been removed from the row. substitute_equalities resolves the later ones in reverse
  // order.
  int variable = 0;
  double constant = 0.0;
  std::vector<std::pair<int, double>> terms;
};

// Longest row a variable is eliminated from: a bound on the fill of the substitution.
constexpr std::size_t longest_pivot_row = 64;

// Gaussian elimination of the equality rows, one variable per row: the shortest row first, within it the
// unbounded variable that occurs in the fewest other rows, among those whose coefficient is at least 1/100
// of the row's largest (so every elimination stays well conditioned). The variable is eliminated from the
// other rows it occurs in; an entry that cancels (to 1e-12 of its parts) leaves the row. A row that becomes
// empty depended on rows eliminated before it and is dropped when its constant vanished too; a row left
// with a constant only means the rows contradict each other, and nothing is eliminated (false). Rows
// without an eligible variable, or longer than longest_pivot_row when their turn comes, stay (Ipopt gets
// them as they are). `eliminated` marks the rows that leave the program.
bool eliminate_rows(int n, const std::vector<char>& bounded, std::vector<EqualityRow>& rows,
                    std::vector<Elimination>& pivots, std::vector<char>& eliminated)
{
  const std::size_t m = rows.size();
  eliminated.assign(m, 0);
  std::vector<char> stays(m, 0);
  // For each variable, the rows still in play that contain it. The list's length is the pivot's
  // cost, and its members are the rows to update, so it must follow every entry that appears or
  // cancels.
  std::vector<std::vector<int>> columns(static_cast<std::size_t>(n));
  // Size of the constants that went into a row, at least 1. It makes the test for a vanished
  // constant relative to the numbers that were subtracted.
  std::vector<double> constant_scale(m, 1.0);
  // Raised whenever a row changes. The queue cannot update a key in place, so old keys remain and
  // are recognized by their outdated version.
  std::vector<int> version(m, 0);
  using Key = std::tuple<std::size_t, std::size_t, int>; // length, row, version
  // std::greater turns this into a min-heap: shortest row first, ties going to the lower row
  // index, which makes the order of elimination deterministic.
  std::priority_queue<Key, std::vector<Key>, std::greater<Key>> queue;
  for (std::size_t r = 0; r < m; ++r)
  {
    for (const auto& e : rows[r].entries)
      columns[std::size_t(e.first)].push_back(int(r));
    constant_scale[r] = std::max(1.0, std::fabs(rows[r].constant));
    queue.emplace(rows[r].entries.size(), r, 0);
  }
  // Takes row r out of play. Its entries and the column lists must agree here, because erasing the
  // end iterator after a failed find would be undefined.
  auto leave_columns = [&](std::size_t r) {
    for (const auto& e : rows[r].entries)
    {
      std::vector<int>& c = columns[std::size_t(e.first)];
      c.erase(std::find(c.begin(), c.end(), int(r)));
    }
  };
  std::vector<std::pair<int, double>> merged;
  while (!queue.empty())
  {
    const auto [length, r, v] = queue.top();
    queue.pop();
    // Skips keys of finished rows and keys pushed before the row last changed. Past this point
    // length equals row.entries.size().
    if (eliminated[r] || stays[r] || v != version[r])
      continue;
    EqualityRow& row = rows[r];
    if (row.entries.empty())
    {
      // With x + y - 1 = 0 eliminated, 2x + 2y - 2 = 0 becomes empty with constant -2 - 2 * (-1) =
      // 0 and is dropped. With -3 in place of -2 the constant ends at -1, far above 1e-9 * 3, and
      // the rows contradict each other.
      if (std::fabs(row.constant) > 1e-9 * constant_scale[r])
        return false;
      eliminated[r] = 1;
      continue;
    }
    double largest = 0.0;
    for (const auto& e : row.entries)
      largest = std::max(largest, std::fabs(e.second));
    int pivot = -1;
    double pivot_value = 0.0;
    std::size_t pivot_count = 0;
    if (length <= longest_pivot_row)
      for (const auto& [variable, a] : row.entries)
      {
        // A bounded variable must stay, as its bound would otherwise have to become a row over
        // other variables. Writing the comparison negated also rejects a NaN coefficient.
        if (bounded[std::size_t(variable)] || !(std::fabs(a) >= 0.01 * largest))
          continue;
        const std::size_t count = columns[std::size_t(variable)].size();
        // A tie in the number of rows goes to the larger coefficient. The counts still include
        // this row, which shifts all candidates equally.
        if (pivot < 0 || count < pivot_count || (count == pivot_count && std::fabs(a) > std::fabs(pivot_value)))
        {
          pivot = variable;
          pivot_value = a;
          pivot_count = count;
        }
      }
    // Has to come before the copy of the pivot's column below, so that the row is not subtracted
    // from itself. A row that stays leaves too: later eliminations do not rewrite it, and
    // reduced_gradient substitutes into it instead.
    leave_columns(r);
    if (pivot < 0)
    {
      stays[r] = 1;
      continue;
    }
    eliminated[r] = 1;
    Elimination e;
    e.variable = pivot;
    // Solves the row for the pivot: 2x + 4y - 6 = 0 with pivot x gives the constant 6 / 2 = 3 and
    // the term -2 for y, so x = 3 - 2y.
    e.constant = -row.constant / pivot_value;
    for (const auto& [variable, a] : row.entries)
      if (variable != pivot)
        e.terms.emplace_back(variable, -a / pivot_value);
    // A copy, because the merge below erases rows from this very column list while the loop runs.
    const std::vector<int> others = columns[std::size_t(pivot)];
    for (int s_index : others)
    {
      const std::size_t s = std::size_t(s_index);
      EqualityRow& other = rows[s];
      // Compares variables alone. The entry is known to exist, since row s is listed in the
      // pivot's column.
      const auto at = std::lower_bound(other.entries.begin(), other.entries.end(), std::make_pair(pivot, 0.0),
                                       [](const auto& a, const auto& b) { return a.first < b.first; });
      // Multiple of the row that cancels the pivot. For 3x + y - 5 = 0 and the row 2x + 4y - 6 =
      // 0, f is 1.5, the y entry becomes 1 - 6 = -5 and the constant -5 + 9 = 4.
      const double f = at->second / pivot_value;
      // other - f row, with the pivot's entry gone.
      merged.clear();
      auto i = other.entries.begin();
      auto j = row.entries.begin();
      while (i != other.entries.end() || j != row.entries.end())
      {
        // Variable found only in the other row: the subtraction leaves its coefficient alone.
        if (j == row.entries.end() || (i != other.entries.end() && i->first < j->first))
        {
          merged.push_back(*i++);
          continue;
        }
        if (i == other.entries.end() || j->first < i->first)
        {
          if (j->first != pivot)
          {
            merged.emplace_back(j->first, -f * j->second);
            // Fill: row s gains a variable it did not have, so it must join that variable's column
            // list or a later elimination would miss it.
            columns[std::size_t(j->first)].push_back(int(s));
          }
          ++j;
          continue;
        }
        const double value = i->second - f * j->second;
        // The pivot is removed by its index and not by its value, as rounding could leave a tiny
        // remainder there. Other entries leave when they are mere rounding noise next to the two
        // numbers subtracted.
        if (i->first != pivot && std::fabs(value) > 1e-12 * std::max(std::fabs(i->second), std::fabs(f * j->second)))
          merged.emplace_back(i->first, value);
        else
        {
          std::vector<int>& c = columns[std::size_t(i->first)];
          c.erase(std::find(c.begin(), c.end(), int(s)));
        }
        ++i;
        ++j;
      }
      other.entries.swap(merged);
      other.constant -= f * row.constant;
      // Passes on the size of the subtracted constant, so that cancellation between large
      // constants is judged against those and not against the small result.
      constant_scale[s] = std::max(constant_scale[s], std::fabs(f) * constant_scale[r]);
      // The new key carries the new length; raising the version at the same time invalidates the
      // row's earlier keys.
      queue.emplace(other.entries.size(), s, ++version[s]);
    }
    pivots.push_back(std::move(e));
  }
  return true;
}

} // namespace

// Computes the lower half of T^T H T column by column, with H given by its lower half. For H = [2
// 1; 1 3] and T = (1, -2)^T the column H T is (0, -5), and the result is 0 * 1 + (-5) * (-2) = 10.
// The rows of each result column come out sorted.
void reduced_hessian_lower(const Eigen::SparseMatrix<double>& lower, const Eigen::SparseMatrix<double>& T,
                           Eigen::SparseMatrix<double>& result)
{
  using Matrix = Eigen::SparseMatrix<double>;
  const int n = int(lower.rows());
  const int reduced = int(T.cols());
  if (lower.cols() != n || T.rows() != n)
    throw Error(optimization_failed);
  // The strict upper half of the full matrix, column by column: column m holds H(m, k) for k < m, read from
  // the lower half's columns k. With the lower half's column m this is the full matrix's column m.
  std::vector<int> upper_start(std::size_t(n) + 1, 0);
  // Counts go one place further than their column, so the running sum below turns them into start
  // positions in place; column m then occupies upper_start[m] up to upper_start[m + 1].
  for (int j = 0; j < n; ++j)
    for (Matrix::InnerIterator it(lower, j); it; ++it)
      if (it.row() > j)
        ++upper_start[std::size_t(it.row()) + 1];
  for (int m = 0; m < n; ++m)
    upper_start[std::size_t(m) + 1] += upper_start[std::size_t(m)];
  std::vector<std::pair<int, double>> upper(static_cast<std::size_t>(upper_start[std::size_t(n)]));
  {
    // Write cursors, one per column. Since j increases, the entries of each column end up in
    // increasing k.
    std::vector<int> fill(upper_start.begin(), upper_start.end() - 1);
    for (int j = 0; j < n; ++j)
      for (Matrix::InnerIterator it(lower, j); it; ++it)
        if (it.row() > j)
          upper[std::size_t(fill[std::size_t(it.row())]++)] = {j, it.value()};
  }
  // T's rows: row k holds (a, T(k, a)) for every column a with an entry in row k.
  std::vector<int> row_start(std::size_t(n) + 1, 0);
  // The same counting sort as above, now by T's rows. Columns are visited in increasing order, so
  // every row lists its columns a in increasing order.
  for (int a = 0; a < reduced; ++a)
    for (Matrix::InnerIterator it(T, a); it; ++it)
      ++row_start[std::size_t(it.row()) + 1];
  for (int k = 0; k < n; ++k)
    row_start[std::size_t(k) + 1] += row_start[std::size_t(k)];
  std::vector<std::pair<int, double>> rows(static_cast<std::size_t>(row_start[std::size_t(n)]));
  {
    std::vector<int> fill(row_start.begin(), row_start.end() - 1);
    for (int a = 0; a < reduced; ++a)
      for (Matrix::InnerIterator it(T, a); it; ++it)
        rows[std::size_t(fill[std::size_t(it.row())]++)] = {a, it.value()};
  }

  // Two passes over the columns on the task arena's threads: the first counts each column's entries, the
  // second writes them in place. Every thread works in its own scratch, made here on the calling thread:
  // memory that the arena's threads take from the heap stays with them (their own malloc arenas) and
  // would raise the resident size of the rest of the run.
  struct Scratch
  {
    // Every slot is -1 between columns. form_column restores this through the entries it touched,
    // at a cost that follows the column's size rather than n.
    std::vector<int> ht_slot, result_slot;              // place in the lists below, or -1
    std::vector<std::pair<int, double>> ht, result;     // (row, value) of the column being formed
  };
  // The scratch list is indexed by the thread's place in the arena, so it needs one element for
  // each place the arena can hand out.
  const int threads = std::max(1, tbb::this_task_arena::max_concurrency());
  std::vector<Scratch> scratch(static_cast<std::size_t>(threads));
  for (Scratch& w : scratch)
  {
    w.ht_slot.assign(std::size_t(n), -1);
    w.result_slot.assign(std::size_t(reduced), -1);
    w.ht.reserve(256);
    w.result.reserve(256);
  }
  // Forms column c of the result in w.result, rows increasing.
  auto form_column = [&](int c, Scratch& w) {
    // Column c of H T: the terms H(k, m) T(m, c) in the order of T's column c.
    w.ht.clear();
    // Adds x * y to row k of the column: the first contribution opens a list entry and records its
    // place, later ones add to it.
    auto add_ht = [&](int k, double x, double y) {
      int& slot = w.ht_slot[std::size_t(k)];
      if (slot < 0)
      {
        slot = int(w.ht.size());
        w.ht.emplace_back(k, x * y);
      }
      else
        w.ht[std::size_t(slot)].second += x * y;
    };
    // Each entry T(m, c) needs the full column m of H: the part above the diagonal comes from the
    // upper lists, the rest from the stored lower half. The diagonal is taken from the latter
    // alone, so it is counted once.
    for (Matrix::InnerIterator t(T, c); t; ++t)
    {
      const int m = int(t.row());
      const double y = t.value();
      for (int e = upper_start[std::size_t(m)]; e < upper_start[std::size_t(m) + 1]; ++e)
        add_ht(upper[std::size_t(e)].first, upper[std::size_t(e)].second, y);
      for (Matrix::InnerIterator h(lower, m); h; ++h)
        if (h.row() >= m)
          add_ht(int(h.row()), h.value(), y);
    }
    for (const auto& entry : w.ht)
      w.ht_slot[std::size_t(entry.first)] = -1;
    // Fixes the order of the sums below. A column is formed by one thread in a fixed order, so its
    // values do not depend on how the columns are shared out.
    std::sort(w.ht.begin(), w.ht.end(),
              [](const std::pair<int, double>& a, const std::pair<int, double>& b) { return a.first < b.first; });
    // Column c of T^T (H T), lower half: the terms (H T)(k, c) T(k, a) in increasing k.
    w.result.clear();
    for (const auto& [k, x] : w.ht)
      for (int e = row_start[std::size_t(k)]; e < row_start[std::size_t(k) + 1]; ++e)
      {
        const int a = rows[std::size_t(e)].first;
        // The result is symmetric; entries above the diagonal are left out here, as walk_lower
        // would skip them anyway.
        if (a < c)
          continue;
        const double y = rows[std::size_t(e)].second;
        int& slot = w.result_slot[std::size_t(a)];
        if (slot < 0)
        {
          slot = int(w.result.size());
          w.result.emplace_back(a, x * y);
        }
        else
          w.result[std::size_t(slot)].second += x * y;
      }
    for (const auto& entry : w.result)
      w.result_slot[std::size_t(entry.first)] = -1;
    // Compressed storage wants increasing rows within a column, and the entries were collected in
    // order of first contact.
    std::sort(w.result.begin(), w.result.end(),
              [](const std::pair<int, double>& a, const std::pair<int, double>& b) { return a.first < b.first; });
  };
  auto for_columns = [&](auto&& body) {
    tbb::parallel_for(tbb::blocked_range<int>(0, reduced, 512), [&](const tbb::blocked_range<int>& r) {
      // Distinct among the threads working in the arena at one time, so no two of them share a
      // scratch.
      const int slot = tbb::this_task_arena::current_thread_index();
      if (slot < 0 || slot >= threads)
        throw Error(optimization_failed); // not a thread of this arena
      Scratch& w = scratch[std::size_t(slot)];
      for (int c = r.begin(); c != r.end(); ++c)
      {
        form_column(c, w);
        body(c, w.result);
      }
    });
  };
  // Allocates the outer index array that the first pass fills; each column writes its own element,
  // so the threads need no lock.
  result.resize(reduced, reduced);
  int* outer = result.outerIndexPtr();
  outer[0] = 0;
  for_columns([&](int c, const std::vector<std::pair<int, double>>& column) { outer[c + 1] = int(column.size()); });
  // Turns counts into start positions: columns of 3, 2 and 1 entries give 0, 3, 5, 6.
  for (int c = 0; c < reduced; ++c)
    outer[c + 1] += outer[c];
  // Allocates the row indices and values, so their pointers may only be fetched after it.
  result.resizeNonZeros(outer[reduced]);
  int* inner = result.innerIndexPtr();
  double* values = result.valuePtr();
  // Forms the columns a second time, which costs time but saves keeping them all between the
  // passes. The pattern is the same as in the first pass, so each column exactly fills its own
  // range.
  for_columns([&](int c, const std::vector<std::pair<int, double>>& column) {
    int at = outer[c];
    for (const auto& [a, v] : column)
    {
      inner[at] = a;
      values[at++] = v;
    }
  });
}

IPOPTProblemInstance::IPOPTProblemInstance(NProblemInterface* problem,
                                           const std::vector<NConstraintInterface*>& constraints)
    : problem_(problem)
{
  TAVIS_TICK();
  for (NConstraintInterface* c : constraints)
  {
    // Variable bounds go to Ipopt through x_l and x_u and do not become rows of the jacobian.
    if (auto* bound = dynamic_cast<BoundConstraint*>(c))
      bounds_.push_back(bound);
    else
    {
      constraints_.push_back(c);
      // Keeps the equality rows as given, even after some are dropped from constraints_, so that
      // take_over_substitution can compare two instances.
      if (c->type() == NConstraintInterface::EQUAL)
        equality_rows_.push_back(c);
    }
  }
  if (!problem_->has_constant_hessian())
    hessian_constant_ = false;
  for (NConstraintInterface* c : constraints)
  {
    // The flags are only cleared in this loop, so once all three are down the remaining
    // constraints cannot change anything.
    if (!hessian_constant_ && !jac_c_constant_ && !jac_d_constant_)
      break;
    if (!c->has_constant_hessian())
      hessian_constant_ = false;
    if (!c->has_constant_gradient())
      (c->type() == NConstraintInterface::EQUAL ? jac_c_constant_ : jac_d_constant_) = false;
  }
  // A constraint's hessian is weighted by its multiplier, which changes from one iteration to the
  // next. The hessian of the Lagrangian therefore counts as constant only when all constraint
  // gradients are constant too.
  if (!jac_c_constant_ || !jac_d_constant_)
    hessian_constant_ = false;
}

// Structures are laid out at the start point, values at the given x.
const double* IPOPTProblemInstance::evaluation_point(bool structure, const double* x, std::vector<double>& x0)
{
  // Ipopt passes no usable x when it asks for a structure. In that case the result points into x0,
  // which the caller must keep alive while using it.
  if (!structure)
    return problem_point(x);
  x0 = start_point();
  return x0.data();
}

// Returns x itself or the substitution's own buffer, which the next expansion overwrites; callers
// must not keep the pointer across calls.
const double* IPOPTProblemInstance::problem_point(const double* x)
{
  return substitution_.active() ? substitution_.expand(x) : x;
}

// Rebuilds the problem's full point from Ipopt's variables. The terms refer to variables that stay
// and are read from y, not from point, so the substituted variables can be computed in any order.
const double* IPOPTProblemInstance::Substitution::expand(const double* y)
{
  const std::size_t n = reduced_index.size();
  point.resize(n);
  for (std::size_t j = 0; j < n; ++j)
    if (reduced_index[j] >= 0)
      point[j] = at(y, reduced_index[j]);
  for (std::size_t k = 0; k < variables.size(); ++k)
  {
    double v = constant[k];
    for (int t = term_start[k]; t < term_start[k + 1]; ++t)
      v += terms[std::size_t(t)].second * at(y, terms[std::size_t(t)].first);
    point[std::size_t(variables[k])] = v;
  }
  return point.data();
}

// Returns the number of rows removed, or 0 when nothing was substituted. The members of
// substitution_ are first written after the elimination has succeeded, so an early return leaves
// the program as it was.
int IPOPTProblemInstance::substitute_equalities()
{
  TAVIS_TICK();
  if (substitution_.active() || !hessian_constant_ || !jac_c_constant_ || !jac_d_constant_)
    return 0;
  // Nonlinear constraints rule the substitution out: only the problem's own hessian is
  // transformed, while get_nlp_info and eval_h pass the constraints' hessian indices on
  // untranslated.
  for (NConstraintInterface* c : constraints_)
    if (!c->is_linear())
      return 0;
  const int n = problem_->variable_count();
  std::vector<char> bounded(std::size_t(n), 0);
  for (BoundConstraint* b : bounds_)
    if (b->index() >= 0 && b->index() < n)
      bounded[std::size_t(b->index())] = 1;
  const std::vector<double> x0 = start_point();
  // A linear constraint's value at zero is its constant: 2x + 4y - 6 gives -6.
  const std::vector<double> zero(std::size_t(n), 0.0);
  NConstraintInterface::SVectorNC g;
  std::vector<EqualityRow> rows;
  std::vector<std::size_t> source;
  for (std::size_t i = 0; i < constraints_.size(); ++i)
  {
    NConstraintInterface* c = constraints_[i];
    if (c->type() != NConstraintInterface::EQUAL)
      continue;
    c->gradient(x0.data(), g);
    EqualityRow row;
    bool outside = false;
    for (NConstraintInterface::SVectorNC::InnerIterator it(g); it; ++it)
    {
      // A row that reaches beyond the problem's variables or has a non-finite coefficient is kept
      // from the elimination and remains an ordinary constraint.
      outside = outside || it.index() >= n || !std::isfinite(it.value());
      if (it.value() != 0.0)
        row.entries.emplace_back(int(it.index()), it.value());
    }
    row.constant = c->value(zero.data());
    if (outside || row.entries.empty() || !std::isfinite(row.constant))
      continue;
    rows.push_back(std::move(row));
    // Maps a place in rows back to constraints_, as skipped rows and inequalities make the two
    // differ.
    source.push_back(i);
  }
  std::vector<Elimination> pivots;
  std::vector<char> eliminated_row;
  if (!eliminate_rows(n, bounded, rows, pivots, eliminated_row))
    return 0;
  if (pivots.empty())
    return 0;

  // x_p = c + sum e x_e, where e is a variable that stays or one eliminated later: in reverse order every
  // expression is written in variables that stay.
  Substitution& s = substitution_;
  // Marks substituted variables with -1 and numbers the others in order: with variables 1 and 3 of
  // five substituted, the result is 0, -1, 1, -1, 2.
  s.reduced_index.assign(std::size_t(n), 0);
  for (const Elimination& p : pivots)
    s.reduced_index[std::size_t(p.variable)] = -1;
  int reduced = 0;
  for (int& r : s.reduced_index)
    if (r == 0)
      r = reduced++;
  std::vector<int> order(pivots.size());
  // The elimination that defines a variable, or -1 for a variable that stays.
  std::vector<int> place(std::size_t(n), -1);
  for (std::size_t k = 0; k < pivots.size(); ++k)
    place[std::size_t(pivots[k].variable)] = int(k);
  std::vector<std::vector<std::pair<int, double>>> final_terms(pivots.size());
  std::vector<double> final_constant(pivots.size(), 0.0);
  std::vector<double> accumulated(std::size_t(n), 0.0);
  std::vector<int> touched;
  // If x0 = 1 + x1 was eliminated first and x1 = 2 - 3 x2 after it, x1 is already final when x0 is
  // reached, which becomes 3 - 3 x2.
  for (std::size_t k = pivots.size(); k-- > 0;)
  {
    const Elimination& p = pivots[k];
    double constant = p.constant;
    touched.clear();
    for (const auto& [variable, coefficient] : p.terms)
    {
      const int later = place[std::size_t(variable)];
      if (later < 0)
      {
        // Zero stands for not yet touched. A sum that cancels on the way can thus list its
        // variable twice, which is why the list is made unique below.
        if (accumulated[std::size_t(variable)] == 0.0)
          touched.push_back(variable);
        accumulated[std::size_t(variable)] += coefficient;
        continue;
      }
      constant += coefficient * final_constant[std::size_t(later)];
      for (const auto& [free_variable, c] : final_terms[std::size_t(later)])
      {
        if (accumulated[std::size_t(free_variable)] == 0.0)
          touched.push_back(free_variable);
        accumulated[std::size_t(free_variable)] += coefficient * c;
      }
    }
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    // Collects the terms in variable order, drops those that cancelled, and resets the work array
    // to zero for the next elimination.
    for (int v : touched)
    {
      if (accumulated[std::size_t(v)] != 0.0)
        final_terms[k].emplace_back(v, accumulated[std::size_t(v)]);
      accumulated[std::size_t(v)] = 0.0;
    }
    final_constant[k] = constant;
  }
  // Stored in variable order, with the terms in Ipopt's numbering.
  for (std::size_t k = 0; k < pivots.size(); ++k)
    order[k] = int(k);
  // reduced_gradient finds a substituted variable by binary search in s.variables, so this order
  // is required.
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return pivots[std::size_t(a)].variable < pivots[std::size_t(b)].variable; });
  s.term_start.assign(1, 0);
  for (int k : order)
  {
    s.variables.push_back(pivots[std::size_t(k)].variable);
    s.constant.push_back(final_constant[std::size_t(k)]);
    // The indices stored are those of reduced_index, counting fixed variables as well; s.ipopt()
    // makes the last step to Ipopt's columns.
    for (const auto& [variable, coefficient] : final_terms[std::size_t(k)])
      s.terms.emplace_back(s.reduced_index[std::size_t(variable)], coefficient);
    s.term_start.push_back(int(s.terms.size()));
  }
  std::vector<char> dropped(constraints_.size(), 0);
  for (std::size_t r = 0; r < rows.size(); ++r)
    if (eliminated_row[r])
      dropped[source[r]] = 1;
  // One flag per equality row, in the order of the rows. drop_substituted_rows steps through it,
  // and a later instance with the same equality rows can reuse it.
  substituted_row_.clear();
  substituted_row_.reserve(equality_rows_.size());
  for (std::size_t i = 0; i < constraints_.size(); ++i)
    if (constraints_[i]->type() == NConstraintInterface::EQUAL)
      substituted_row_.push_back(dropped[i]);
  // Works from reduced_index and variables, so both must be complete by now.
  if (fixed_variables_out_)
    keep_fixed_variables_out();
  return drop_substituted_rows();
}

// Fills bounds for the n variables that stay, fixed ones included. A lower and an upper bound on
// the same variable combine, since each writes its own side: x >= 2 and x <= 5 give the range 2 to
// 5.
void IPOPTProblemInstance::stay_bounds(int n, double* x_l, double* x_u) const
{
  std::fill(x_l, x_l + n, -infinite_bound);
  std::fill(x_u, x_u + n, infinite_bound);
  const int problem_n = problem_->variable_count();
  for (BoundConstraint* b : bounds_)
  {
    int i = b->index();
    if (i < 0 || i >= problem_n)
      continue;
    if (substitution_.active())
      i = substitution_.reduced_index[std::size_t(i)]; // never a substituted variable
    if (i < 0 || i >= n)
      continue;
    switch (b->type())
    {
    case NConstraintInterface::EQUAL:
      x_l[i] = x_u[i] = b->bound();
      break;
    case NConstraintInterface::LESS_EQUAL:
      x_u[i] = b->bound();
      break;
    case NConstraintInterface::GREATER_EQUAL:
      x_l[i] = b->bound();
      break;
    default:
      break;
    }
  }
}

// Separates variables whose bounds coincide, so that Ipopt does not see them. A fixed one gets -1
// - k, with k its place in fixed_value: four staying variables with the middle two fixed are
// numbered 0, -1, -2, 1.
void IPOPTProblemInstance::keep_fixed_variables_out()
{
  Substitution& s = substitution_;
  const int stay = int(s.reduced_index.size() - s.variables.size());
  std::vector<double> x_l(static_cast<std::size_t>(stay)), x_u(static_cast<std::size_t>(stay));
  stay_bounds(stay, x_l.data(), x_u.data());
  s.ipopt_index.assign(std::size_t(stay), 0);
  s.fixed_value.clear();
  int next = 0;
  for (int r = 0; r < stay; ++r)
  {
    // An exact comparison: an equality bound writes the same number to both sides, and a lower and
    // an upper bound of equal value count as fixed as well.
    if (x_l[std::size_t(r)] == x_u[std::size_t(r)])
    {
      s.ipopt_index[std::size_t(r)] = -1 - int(s.fixed_value.size());
      s.fixed_value.push_back(x_l[std::size_t(r)]);
    }
    else
      s.ipopt_index[std::size_t(r)] = next++;
  }
  // An empty index list means that staying and Ipopt numbers coincide; other methods test for this
  // to skip the translation.
  if (s.fixed_value.empty())
    s.ipopt_index.clear();
}

int IPOPTProblemInstance::drop_substituted_rows()
{
  std::vector<NConstraintInterface*> kept;
  kept.reserve(constraints_.size());
  std::size_t e = 0;
  for (NConstraintInterface* c : constraints_)
  {
    // The counter moves on equality rows alone, because the && stops before e++ for all other
    // types. This keeps it in step with substituted_row_.
    if (c->type() == NConstraintInterface::EQUAL && substituted_row_[e++])
      continue;
    kept.push_back(c);
  }
  substituted_row_count_ = int(constraints_.size() - kept.size());
  constraints_.swap(kept);
  return substituted_row_count_;
}

// Reuses the elimination and reduced hessian of an earlier instance, returning the number of rows
// dropped or -1 if they do not fit. The earlier instance loses its substitution while its
// constraint list stays shortened, so it no longer describes a complete program.
int IPOPTProblemInstance::take_over_substitution(IPOPTProblemInstance& earlier)
{
  TAVIS_TICK();
  // Rows and bounds are compared as pointers, in order, so their coefficients and bound values
  // must not have changed in between. Inequalities are not compared and may differ. The earlier
  // instance must also have kept its hessian, which eval_h does when it hands out constant values.
  if (substitution_.active() || earlier.problem_ != problem_ || !earlier.substitution_.active() ||
      !earlier.spare_hessian_valid_ || !hessian_constant_ || !jac_c_constant_ || !jac_d_constant_ ||
      earlier.equality_rows_ != equality_rows_ || earlier.bounds_ != bounds_ ||
      earlier.substituted_row_.size() != equality_rows_.size() ||
      earlier.substitution_.reduced_index.size() != std::size_t(problem_->variable_count()))
    return -1;
  for (NConstraintInterface* c : constraints_)
    if (!c->is_linear())
      return -1;
  substitution_ = std::move(earlier.substitution_);
  substitution_.point.clear();
  earlier.substitution_ = Substitution();
  substituted_row_ = std::move(earlier.substituted_row_);
  earlier.substituted_row_.clear();
  kept_hessian_.swap(earlier.spare_hessian_);
  Eigen::SparseMatrix<double>().swap(earlier.spare_hessian_);
  earlier.spare_hessian_valid_ = false;
  // Tells get_nlp_info to count from the hessian taken over instead of assembling one; it is
  // cleared there after one use.
  hessian_taken_over_ = true;
  return drop_substituted_rows();
}

void IPOPTProblemInstance::assemble_hessian(const double* x, Eigen::SparseMatrix<double>& H)
{
  // The lower half over all the problem's variables, replaced below by one over those that stay.
  // Fixed variables are still in it and are filtered out when the entries are walked.
  problem_->hessian_lower(x, H);
  if (!substitution_.active())
    return;
  // T^T H T with T the n x n' matrix of the substitution (x = T y + c), lower half.
  const Substitution& s = substitution_;
  const int n = int(s.reduced_index.size());
  const int reduced = n - int(s.variables.size());
  std::vector<Eigen::Triplet<double>> entries;
  entries.reserve(std::size_t(reduced) + s.terms.size());
  // A variable that stays contributes a unit row to T, a substituted one the coefficients of its
  // expression. The constants c do not appear, since an affine shift adds nothing to second
  // derivatives.
  for (int j = 0; j < n; ++j)
    if (s.reduced_index[std::size_t(j)] >= 0)
      entries.emplace_back(j, s.reduced_index[std::size_t(j)], 1.0);
  for (std::size_t k = 0; k < s.variables.size(); ++k)
    for (int t = s.term_start[k]; t < s.term_start[k + 1]; ++t)
      entries.emplace_back(s.variables[k], s.terms[std::size_t(t)].first, s.terms[std::size_t(t)].second);
  Eigen::SparseMatrix<double> T(n, reduced);
  T.setFromTriplets(entries.begin(), entries.end()); // columns in increasing row order
  // Releases the triplets before the product allocates its own storage.
  decltype(entries)().swap(entries);
  Eigen::SparseMatrix<double> reduced_hessian;
  reduced_hessian_lower(H, T, reduced_hessian);
  H.swap(reduced_hessian);
}

// Yields the gradient of constraint i as (column, value) pairs, in Ipopt's columns when a
// substitution is active. Counting, structure and values all come through here, which keeps their
// patterns alike.
void IPOPTProblemInstance::reduced_gradient(std::size_t i, const double* x, NConstraintInterface::SVectorNC& g,
                                            std::vector<std::pair<int, double>>& entries)
{
  constraints_[i]->gradient(x, g);
  entries.clear();
  if (!substitution_.active())
  {
    for (NConstraintInterface::SVectorNC::InnerIterator it(g); it; ++it)
      entries.emplace_back(int(it.index()), it.value());
    return;
  }
  const Substitution& s = substitution_;
  bool merge = false;
  for (NConstraintInterface::SVectorNC::InnerIterator it(g); it; ++it)
  {
    if (std::size_t(it.index()) >= s.reduced_index.size())
      throw Error(optimization_failed); // a row over more variables than the problem has
    const int r = s.reduced_index[std::size_t(it.index())];
    if (r >= 0)
    {
      entries.emplace_back(r, it.value());
      continue;
    }
    // The search hits exactly, because a negative reduced_index marks just the variables listed in
    // s.variables.
    const std::size_t k = std::size_t(
        std::lower_bound(s.variables.begin(), s.variables.end(), int(it.index())) - s.variables.begin());
    // Chain rule: an entry 5 on x1, with x1 = 3 - 2 x0, becomes -10 on x0.
    for (int t = s.term_start[k]; t < s.term_start[k + 1]; ++t)
      entries.emplace_back(s.terms[std::size_t(t)].first, it.value() * s.terms[std::size_t(t)].second);
    merge = true;
  }
  if (merge)
  {
    std::sort(entries.begin(), entries.end(),
              [](const std::pair<int, double>& a, const std::pair<int, double>& b) { return a.first < b.first; });
    // Sums entries of the same column in place. A sum of zero keeps its entry, so the pattern does
    // not hinge on the values.
    std::size_t out = 0;
    for (std::size_t k = 0; k < entries.size(); ++k)
    {
      if (out > 0 && entries[out - 1].first == entries[k].first)
        entries[out - 1].second += entries[k].second;
      else
        entries[out++] = entries[k];
    }
    entries.resize(out);
  }
  // The numbering of the variables that stay keeps the order of the problem's indices, Ipopt's keeps
  // theirs; the entries of fixed variables leave.
  if (s.ipopt_index.empty())
    return;
  // Compacts in place; out cannot overtake the entry being read, and that entry was copied or is
  // overwritten by itself.
  std::size_t out = 0;
  for (const auto& [r, v] : entries)
    if (const int column = s.ipopt(r); column >= 0)
      entries[out++] = {column, v};
  entries.resize(out);
}

std::vector<double> IPOPTProblemInstance::start_point()
{
  std::vector<double> x(std::size_t(problem_->variable_count()), 0.0);
  problem_->initial_point(x.data());
  return x;
}

bool IPOPTProblemInstance::get_nlp_info(Index& n, Index& m, Index& nnz_jac_g, Index& nnz_h_lag,
                                        IndexStyleEnum& index_style)
{
  TAVIS_TICK();
  // Ten variables with three substituted and one fixed leave n = 6.
  n = problem_->variable_count() - Index(substitution_.variables.size() + substitution_.fixed_value.size());
  m = Index(constraints_.size());
  const std::vector<double> x = start_point();
  NConstraintInterface::SVectorNC g;
  std::vector<std::pair<int, double>> entries;
  MapSparseMatrix Hc;
  Eigen::SparseMatrix<double> H;
  nnz_jac_g = 0;
  nnz_h_lag = 0;
  auto count = [&](int, int, double) { ++nnz_h_lag; };
  // Entries that touch a fixed variable are not counted; eval_h applies the same test when
  // writing.
  auto count_stay = [&](int r, int c, double) {
    if (substitution_.ipopt(r) >= 0 && substitution_.ipopt(c) >= 0)
      ++nnz_h_lag;
  };
  if (hessian_taken_over_)
  {
    // The reduced hessian of the earlier pass (constant, and over the same substitution).
    hessian_taken_over_ = false;
    hessian_kept_ = true;
    walk_lower(kept_hessian_, count_stay);
  }
  else
  {
    assemble_hessian(x.data(), H);
    walk_lower(H, count_stay);
    // Concerns the problem's hessian alone, so it may be kept even when the constraints' hessians
    // vary.
    hessian_kept_ = problem_->has_constant_hessian();
    if (hessian_kept_)
      kept_hessian_.swap(H);
  }
  for (std::size_t i = 0; i < constraints_.size(); ++i)
  {
    reduced_gradient(i, x.data(), g, entries);
    nnz_jac_g += Index(entries.size());
    // Constraint entries are counted on their own even where they fall on a position of the
    // problem's hessian. Ipopt adds up repeated positions in its triplet lists, so no merging is
    // needed.
    constraints_[i]->hessian(x.data(), Hc);
    walk_lower(Hc, count);
  }
  // Row and column indices start at 0.
  index_style = C_STYLE;
  return true;
}

bool IPOPTProblemInstance::get_bounds_info(Index n, Number* x_l, Number* x_u, Index m, Number* g_l, Number* g_u)
{
  TAVIS_TICK();
  const Substitution& s = substitution_;
  if (s.ipopt_index.empty())
    stay_bounds(n, x_l, x_u);
  else
  {
    const int stay = int(s.ipopt_index.size());
    std::vector<double> stay_l(static_cast<std::size_t>(stay)), stay_u(static_cast<std::size_t>(stay));
    stay_bounds(stay, stay_l.data(), stay_u.data());
    // Bounds are first laid out for all variables that stay, then the fixed ones are left out by
    // their negative Ipopt index.
    for (int r = 0; r < stay; ++r)
      if (const int i = s.ipopt(r); i >= 0 && i < n)
      {
        x_l[i] = stay_l[std::size_t(r)];
        x_u[i] = stay_u[std::size_t(r)];
      }
  }
  // Constraints are measured against zero, their constant being part of value(), so each finite
  // side is 0.
  for (Index i = 0; i < m; ++i)
  {
    switch (constraints_[i]->type())
    {
    case NConstraintInterface::EQUAL:
      g_l[i] = 0.0;
      g_u[i] = 0.0;
      break;
    case NConstraintInterface::LESS_EQUAL:
      g_l[i] = -infinite_bound;
      g_u[i] = 0.0;
      break;
    case NConstraintInterface::GREATER_EQUAL:
      g_l[i] = 0.0;
      g_u[i] = infinite_bound;
      break;
    default:
      g_l[i] = -infinite_bound;
      g_u[i] = infinite_bound;
      break;
    }
  }
  return true;
}

// Supplies x alone; the bound and row multipliers are left untouched.
bool IPOPTProblemInstance::get_starting_point(Index, bool, Number* x, bool, Number*, Number*, Index, bool, Number*)
{
  TAVIS_TICK();
  if (!substitution_.active())
  {
    problem_->initial_point(x);
    return true;
  }
  const std::vector<double> x0 = start_point();
  // Copies the start values Ipopt has a variable for. Substituted variables get theirs from the
  // expressions, which need not match their own start value.
  for (std::size_t j = 0; j < x0.size(); ++j)
    if (const int r = substitution_.reduced_index[j]; r >= 0 && substitution_.ipopt(r) >= 0)
      x[substitution_.ipopt(r)] = x0[j];
  return true;
}

bool IPOPTProblemInstance::eval_f(Index, const Number* x, bool, Number& obj_value)
{
  TAVIS_TICK();
  obj_value = problem_->value(problem_point(x));
  return true;
}

bool IPOPTProblemInstance::eval_grad_f(Index, const Number* x, bool, Number* grad_f)
{
  TAVIS_TICK();
  if (!substitution_.active())
  {
    problem_->gradient(x, grad_f);
    return true;
  }
  // T^T g: a substituted variable's derivative goes to the variables it is written in.
  const Substitution& s = substitution_;
  const double* point = problem_point(x);
  gradient_.resize(s.reduced_index.size());
  problem_->gradient(point, gradient_.data());
  // These assignments must come before the additions below, which they would otherwise overwrite.
  for (std::size_t j = 0; j < s.reduced_index.size(); ++j)
    if (const int r = s.reduced_index[j]; r >= 0 && s.ipopt(r) >= 0)
      grad_f[s.ipopt(r)] = gradient_[j];
  // For f = x0^2 + x1 with x1 = 3 - 2 x0, the gradient at x0 = 1 is (2, 1), and the reduced
  // derivative is 2 + (-2) * 1 = 0.
  for (std::size_t k = 0; k < s.variables.size(); ++k)
  {
    const double d = gradient_[std::size_t(s.variables[k])];
    for (int t = s.term_start[k]; t < s.term_start[k + 1]; ++t)
      if (const int i = s.ipopt(s.terms[std::size_t(t)].first); i >= 0)
        grad_f[i] += s.terms[std::size_t(t)].second * d;
  }
  return true;
}

bool IPOPTProblemInstance::eval_g(Index, const Number* x, bool, Index m, Number* g)
{
  TAVIS_TICK();
  // Expanded once, ahead of the parallel loop: the expansion writes a shared buffer that the
  // threads then only read.
  const double* point = problem_point(x);
  // Without this flag the constraints are evaluated one after another, as value() would otherwise
  // be entered from several threads at once.
  if (!concurrent_reads_)
  {
    for (Index i = 0; i < m; ++i)
      g[i] = constraints_[i]->value(point);
    return true;
  }
  tbb::parallel_for(tbb::blocked_range<Index>(0, m, 1024), [&](const tbb::blocked_range<Index>& r) {
    for (Index i = r.begin(); i != r.end(); ++i)
      g[i] = constraints_[std::size_t(i)]->value(point);
  });
  return true;
}

bool IPOPTProblemInstance::eval_jac_g(Index, const Number* x, bool, Index, Index nele_jac, Index* iRow, Index* jCol,
                                      Number* values)
{
  TAVIS_TICK();
  // Ipopt asks for the structure by passing null values, and for the numbers in later calls; both
  // must list the entries in the same order.
  const bool structure = values == nullptr;
  std::vector<double> x0;
  const double* at = evaluation_point(structure, x, x0);
  NConstraintInterface::SVectorNC g;
  std::vector<std::pair<int, double>> entries;
  Index k = 0;
  for (std::size_t i = 0; i < constraints_.size(); ++i)
  {
    reduced_gradient(i, at, g, entries);
    for (const auto& [column, value] : entries)
    {
      // Tested before writing, since Ipopt's arrays hold nele_jac entries and no more.
      if (k >= nele_jac)
        throw Error(optimization_failed); // the gradient pattern grew since the start point
      if (structure)
      {
        iRow[k] = Index(i);
        jCol[k] = Index(column);
      }
      else
        values[k] = value;
      ++k;
    }
  }
  // A pattern that shrank is refused too: the values would no longer line up with the positions
  // given earlier.
  if (k != nele_jac)
    throw Error(optimization_failed);
  return true;
}

bool IPOPTProblemInstance::eval_h(Index, const Number* x, bool, Number obj_factor, Index, const Number* lambda, bool,
                                  Index nele_hess, Index* iRow, Index* jCol, Number* values)
{
  TAVIS_TICK();
  const bool structure = values == nullptr;
  std::vector<double> x0;
  const double* at = evaluation_point(structure, x, x0);
  Index k = 0;
  // Captured by reference in write: the objective's factor applies to the problem's hessian, then
  // each constraint sets its own multiplier before its entries are written.
  double factor = obj_factor;
  auto write = [&](int r, int c, double v) {
    if (k >= nele_hess)
      throw Error(optimization_failed); // the hessian pattern grew since the start point
    if (structure)
    {
      iRow[k] = r;
      jCol[k] = c;
    }
    else
      values[k] = factor * v;
    ++k;
  };
  // The problem's hessian is over the variables that stay; the entries of fixed ones leave.
  auto write_stay = [&](int r, int c, double v) {
    const int i = substitution_.ipopt(r), j = substitution_.ipopt(c);
    if (i >= 0 && j >= 0)
      write(i, j, v);
  };
  if (hessian_kept_)
    walk_lower(kept_hessian_, write_stay); // constant: the same entries at the start point and at x
  else
  {
    Eigen::SparseMatrix<double> H;
    assemble_hessian(at, H);
    walk_lower(H, write_stay);
  }
  // Once constant values have been handed out, the kept copy is given up, or moved aside for
  // take_over_substitution. Should Ipopt ask again, the hessian is assembled anew, as
  // hessian_kept_ is now false.
  if (hessian_kept_ && !structure && hessian_constant_)
  {
    hessian_kept_ = false;
    if (keep_hessian_ && substitution_.active())
    {
      spare_hessian_.swap(kept_hessian_);
      spare_hessian_valid_ = true;
    }
    Eigen::SparseMatrix<double>().swap(kept_hessian_); // frees the storage (assigning an empty one keeps it)
  }
  MapSparseMatrix Hc;
  for (std::size_t i = 0; i < constraints_.size(); ++i)
  {
    constraints_[i]->hessian(at, Hc);
    // Ipopt provides no multipliers in a structure call, so lambda must not be read then.
    factor = structure ? 1.0 : lambda[i];
    walk_lower(Hc, write);
  }
  if (k != nele_hess)
    throw Error(optimization_failed);
  return true;
}

// Stores the final point whatever status Ipopt reports, as that argument is not looked at. The
// point is expanded first, so substituted and fixed variables receive their values too.
void IPOPTProblemInstance::finalize_solution(Ipopt::SolverReturn, Index n, const Number* x, const Number*,
                                             const Number*, Index, const Number*, const Number*, Number,
                                             const Ipopt::IpoptData*, Ipopt::IpoptCalculatedQuantities*)
{
  TAVIS_TICK();
  const double* point = problem_point(x);
  problem_->store_solution(point);
  // The expanded point has the problem's full length, which is larger than Ipopt's n; without a
  // substitution the two are equal.
  if (keep_solution_)
    solution_.assign(point, point + (substitution_.active() ? Index(substitution_.reduced_index.size()) : n));
}

bool IPOPTProblemInstance::intermediate_callback(Ipopt::AlgorithmMode, Index, Number, Number, Number, Number, Number,
                                                 Number, Number, Number, Index, const Ipopt::IpoptData*,
                                                 Ipopt::IpoptCalculatedQuantities*)
{
  TAVIS_TICK();
  // Returning false would make Ipopt stop at this iteration.
  return true;
}

} // namespace TAVIS
