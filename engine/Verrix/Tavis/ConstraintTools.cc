#include "Verrix/Tavis/ConstraintTools.hh"
#include "Verrix/Tavis/SolverSupport.hh"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <deque>
#include <set>
#include <tuple>

namespace TAVIS {

namespace {

using Row = SparseRowMatrix::Row;

// Greatest common divisor of the magnitudes; -1 stands for 1.
std::int64_t integer_gcd(const std::vector<std::int64_t>& values)
{
  std::int64_t g = 0;
  for (std::int64_t v : values)
  {
    std::int64_t a = v < 0 ? -v : v;
    while (a != 0)
    {
      const std::int64_t t = g % a;
      g = a;
      a = t;
    }
  }
  return g == 1 ? -1 : g;
}

// Drops the entries that are exactly zero (NaN stays).
void drop_exact_zeros(Row& row)
{
  Row kept(row.size());
  kept.reserve(row.nonZeros());
  for (Row::InnerIterator it(row); it; ++it)
    if (it.value() != 0.0)
      kept.insertBack(it.index()) = it.value();
  row.swap(kept);
}

// Working state of one Gauss elimination.
class GaussElimination
{
public:
  // Entries that the elimination leaves below `zero_epsilon` become exact zeros; `epsilon` is the least
  // magnitude of a pivot.
  GaussElimination(SparseRowMatrix& rows, std::vector<int>& pivots, const std::vector<int>& idx_to_round,
                   SparseRowMatrix* T, double epsilon, double zero_epsilon, int mode)
      : rows_(rows), pivots_(pivots), epsilon_(epsilon), zero_epsilon_(zero_epsilon), T_(T), mode_(mode)
  {
    const int m = rows_.row_count();
    const int c = rows_.cols;
    // The column lists are filled in one pass, each allocated at its final length first (growing them entry by
    // entry reallocated them again and again).
    columns_.assign(std::size_t(c), Row(m));
    {
      std::vector<int> counts(std::size_t(c), 0);
      for (int k = 0; k < m; ++k)
        for (Row::InnerIterator it(rows_.rows[k]); it; ++it)
          if (it.index() < c)
            ++counts[std::size_t(it.index())];
      for (int j = 0; j < c; ++j)
        if (counts[std::size_t(j)] > 0)
          columns_[std::size_t(j)].reserve(counts[std::size_t(j)]);
    }
    for (int k = 0; k < m; ++k)
      for (Row::InnerIterator it(rows_.rows[k]); it; ++it)
        if (it.index() < c)
          columns_[it.index()].insertBack(k) = it.value();
    is_integer_.assign(std::size_t(c), false);
    for (int i : idx_to_round)
      if (i >= 0 && i < c)
        is_integer_[i] = true;
    processed_.assign(std::size_t(m), false);
    pivots_.assign(std::size_t(m), -1);
    if (T_)
    {
      T_->rows.assign(std::size_t(m), Row(m));
      T_->cols = m;
      for (int i = 0; i < m; ++i)
        T_->rows[i].insertBack(i) = 1.0;
    }
  }

  void run()
  {
    if (mode_ & ConstraintTools::SPARSEST_FIRST)
      run_sparsest_first();
    else
    {
      for (int r = 0; r < rows_.row_count(); ++r)
        eliminate_row(r);
      for (Row& row : rows_.rows)
        drop_exact_zeros(row);
    }
  }

private:
  void eliminate_row(int r)
  {
    TAVIS_TICK();
    processed_[r] = true;
    touched_.clear();
    const int constant_col = rows_.cols - 1;
    Row& row = rows_.rows[r];

    double best_abs = -DBL_MAX, best_m = DBL_MAX;
    int continuous = -1, integer = -1;
    bool all_integral = true;
    coefficients_.clear();
    for (Row::InnerIterator it(row); it; ++it)
    {
      const int j = int(it.index());
      const double v = it.value();
      if (j == constant_col || v == 0.0)
        continue;
      const double a = std::fabs(v);
      if (!is_integer_[j])
      {
        if (a > best_abs)
        {
          best_abs = a;
          continuous = j;
        }
      }
      else
      {
        // Only magnitudes below 2^63 convert to a 64-bit integer; larger or infinite ones make the row
        // count as not integral (no normalization) instead of an undefined conversion.
        if (a != std::floor(a) || !(a < 9223372036854775808.0))
        {
          all_integral = false;
          TAVIS_TICK();
        }
        else
          coefficients_.push_back(std::int64_t(a));
        const double m = std::fabs(a - 1.0);
        if (m < best_m && a > epsilon_)
        {
          integer = j;
          best_m = m;
        }
      }
    }
    const int p = best_abs <= epsilon_ ? integer : continuous;
    pivots_[r] = p;
    if (p == -1)
      return;

    if (is_integer_[p] && best_m > 1e-6 && (mode_ & ConstraintTools::NORMALIZE_INTEGER_ROWS) && all_integral)
    {
      TAVIS_TICK();
      const std::int64_t g = integer_gcd(coefficients_);
      if (g != 1 && g != -1)
      {
        row *= 1.0 / double(g);
        // The transformation row is scaled alike, so that echelon rows = T x input rows still holds.
        if (T_)
          T_->rows[r] *= 1.0 / double(g);
      }
    }

    const double a = row.coeff(p);
    column_entries_.clear();
    for (Row::InnerIterator it(columns_[p]); it; ++it)
      if (it.value() != 0.0 && !processed_[it.index()])
        column_entries_.emplace_back(int(it.index()), it.value());
    for (const auto& [u, t] : column_entries_)
    {
      const double f = -t / a;
      add_scaled_row(u, f, r, p);
      touched_.push_back(u);
      if (T_)
        T_->rows[u] = T_->rows[u] + f * T_->rows[r];
    }
  }

  void add_scaled_row(int u, double f, int r, int p)
  {
    Row& target = rows_.rows[u];
    for (Row::InnerIterator it(rows_.rows[r]); it; ++it)
    {
      const int c = int(it.index());
      const double b = it.value();
      if (b == 0.0)
        continue;
      if (c == p)
      {
        target.coeffRef(p) = 0.0;
        columns_[p].coeffRef(u) = 0.0;
        continue;
      }
      double& tv = target.coeffRef(c);
      tv += b * f;
      double& cv = columns_[c].coeffRef(u);
      cv += f * b;
      if (std::fabs(tv) < zero_epsilon_)
      {
        tv = 0.0;
        cv = 0.0;
      }
    }
  }

  int nonzero_count(int r) const
  {
    int count = 0;
    for (Row::InnerIterator it(rows_.rows[r]); it; ++it)
      if (it.value() != 0.0 && it.index() != rows_.cols - 1)
        ++count;
    return count;
  }

  void run_sparsest_first()
  {
    TAVIS_TICK();
    const int m = rows_.row_count();
    std::vector<unsigned> version(std::size_t(m), 0u);
    std::set<std::tuple<int, int, unsigned>> queue;
    for (int r = 0; r < m; ++r)
      queue.emplace(nonzero_count(r), r, ++version[r]);
    std::vector<int> order;
    order.reserve(std::size_t(m));
    while (!queue.empty())
    {
      const auto [count, r, v] = *queue.begin();
      queue.erase(queue.begin());
      if (v != version[r])
        continue;
      order.push_back(r);
      eliminate_row(r);
      for (int u : touched_)
        queue.emplace(nonzero_count(u), u, ++version[u]);
    }
    for (Row& row : rows_.rows)
      drop_exact_zeros(row);

    std::vector<Row> rows(static_cast<std::size_t>(m));
    std::vector<int> pivots(static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i)
    {
      rows[i].swap(rows_.rows[order[i]]);
      pivots[i] = pivots_[order[i]];
    }
    rows_.rows.swap(rows);
    pivots_.swap(pivots);
    if (T_)
    {
      std::vector<Row> t(static_cast<std::size_t>(m));
      for (int i = 0; i < m; ++i)
        t[i].swap(T_->rows[order[i]]);
      T_->rows.swap(t);
    }
  }

  SparseRowMatrix& rows_;
  std::vector<Row> columns_;
  std::vector<int>& pivots_;
  std::vector<bool> is_integer_;
  double epsilon_;
  double zero_epsilon_;
  SparseRowMatrix* T_;
  int mode_;
  std::vector<bool> processed_;
  std::vector<int> touched_;
  std::vector<std::int64_t> coefficients_;
  std::vector<std::pair<int, double>> column_entries_;
};

// Moves every entry at a kept position down past the removed ones; sorted_removed ends with INT_MAX.
void compact(Eigen::VectorXd& v, const std::vector<int>& sorted_removed)
{
  if (sorted_removed.size() <= 1)
    return;
  std::size_t next = 0;
  Eigen::Index out = 0;
  for (Eigen::Index i = 0; i < v.size(); ++i)
  {
    while (sorted_removed[next] < i)
      ++next;
    if (sorted_removed[next] == i)
      continue;
    v[out++] = v[i];
  }
  v.conservativeResize(out);
}

// The m x m matrix of the kept columns and rows of an n-column matrix, in their order: `map` sends a kept
// index to its new one and a dropped one to -1; `for_each_entry(j, f)` calls f(row, value) for the entries
// of column j that may be kept.
template <class ForEachEntry>
Eigen::SparseMatrix<double> kept_submatrix(int n, int m, const std::vector<int>& map, ForEachEntry&& for_each_entry)
{
  Eigen::SparseMatrix<double> reduced(m, m);
  Eigen::Index total = 0;
  for (int j = 0; j < n; ++j)
    if (map[std::size_t(j)] != -1)
      for_each_entry(j, [&](int i, double) { total += map[std::size_t(i)] != -1; });
  reduced.resizeNonZeros(total);
  int* out_starts = reduced.outerIndexPtr();
  int* out_inner = reduced.innerIndexPtr();
  double* out_values = reduced.valuePtr();
  int next = 0;
  out_starts[0] = 0;
  for (int j = 0; j < n; ++j)
  {
    if (map[std::size_t(j)] == -1)
      continue;
    for_each_entry(j, [&](int i, double v) {
      if (map[std::size_t(i)] != -1)
      {
        out_inner[next] = map[std::size_t(i)];
        out_values[next] = v;
        ++next;
      }
    });
    out_starts[map[std::size_t(j)] + 1] = next;
  }
  return reduced;
}

std::vector<int> sorted_unique(std::vector<int> v)
{
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

} // namespace

void ConstraintTools::gauss_eliminate_constraints(SparseRowMatrix& constraints, std::vector<int>& pivots,
                                                  const std::vector<int>& idx_to_round, SparseRowMatrix* T,
                                                  double epsilon, int mode)
{
  GaussElimination(constraints, pivots, idx_to_round, T, epsilon, epsilon, mode).run();
}

namespace {

// The rows of a symmetric system as the elimination reads and changes them, given as a row list (changed in
// place).
class ListedRows
{
public:
  explicit ListedRows(SparseRowMatrix& A) : A_(A) {}
  int size() const { return A_.row_count(); }
  Row& row(int i) { return A_.rows[std::size_t(i)]; }
  // Calls f(index, value) for the stored entries of row i in order.
  template <class F> void for_each_entry(int i, F&& f) const
  {
    for (Row::InnerIterator it(A_.rows[std::size_t(i)]); it; ++it)
      f(int(it.index()), it.value());
  }

private:
  SparseRowMatrix& A_;
};

// The rows of a symmetric system given as a column-major matrix (column i is row i), read only: a row the
// elimination changes is copied out on its first use, with every stored entry (zeros too), as a row list
// would hold it; the rows never changed are read where they stand.
class MatrixRows
{
public:
  explicit MatrixRows(const Eigen::SparseMatrix<double>& A) : A_(A), slot_(std::size_t(A.outerSize()), -1) {}
  int size() const { return int(A_.outerSize()); }
  Row& row(int i)
  {
    int& slot = slot_[std::size_t(i)];
    if (slot < 0)
    {
      slot = int(copies_.size());
      Row& r = copies_.emplace_back(A_.innerSize());
      const int begin = A_.outerIndexPtr()[i];
      const int count = stored(i);
      r.resizeNonZeros(count);
      std::copy_n(A_.innerIndexPtr() + begin, count, r.innerIndexPtr());
      std::copy_n(A_.valuePtr() + begin, count, r.valuePtr());
    }
    return copies_[std::size_t(slot)];
  }
  template <class F> void for_each_entry(int i, F&& f) const
  {
    const int slot = slot_[std::size_t(i)];
    if (slot >= 0)
    {
      for (Row::InnerIterator it(copies_[std::size_t(slot)]); it; ++it)
        f(int(it.index()), it.value());
      return;
    }
    const int* inner = A_.innerIndexPtr();
    const double* values = A_.valuePtr();
    const int begin = A_.outerIndexPtr()[i];
    const int end = begin + stored(i);
    for (int k = begin; k < end; ++k)
      f(inner[k], values[k]);
  }

private:
  int stored(int i) const
  {
    const int* counts = A_.innerNonZeroPtr(); // null when compressed
    return counts ? counts[i] : A_.outerIndexPtr()[i + 1] - A_.outerIndexPtr()[i];
  }

  const Eigen::SparseMatrix<double>& A_;
  std::vector<int> slot_;
  std::deque<Row> copies_; // stable references while further rows are copied out
};

// Substitutes each pivot through its constraint row into the rows of A and the right-hand side, recording the
// right-hand-side terms; `eliminated` gets the pivots in row order.
template <class Rows>
void integrate_constraints(const SparseRowMatrix& constraints, Rows& A, int n, Eigen::VectorXd& rhs,
                           const std::vector<int>& pivots, std::vector<int>& eliminated,
                           ConstraintTools::EliminationRecord& record)
{
  support::Scope integration("Constraint integration", 2);
  Row c, aE;
  for (int k = 0; k < constraints.row_count(); ++k)
  {
    const int E = pivots[k];
    if (E == -1)
      continue;
    const Row& row = constraints.rows[k];
    const double inv = 1.0 / row.coeff(E);
    eliminated.push_back(E);
    record.eliminated.push_back(E);

    aE = A.row(E);
    c.resize(n);
    c.setZero();
    for (Row::InnerIterator it(row); it; ++it)
      if (it.index() < n)
        c.insertBack(it.index()) = it.value();

    for (Row::InnerIterator j(c); j; ++j)
    {
      const double f = (inv * j.value()) * -1.0;
      if (f != 0.0 || std::isnan(f))
        record.terms.push_back({int(j.index()), E, f, false});
    }
    // A.row(i) -= inv * outer[i] * inner for every entry i of outer.
    const auto subtract_scaled = [&A, inv](const Row& outer, const Row& inner) {
      for (Row::InnerIterator i(outer); i; ++i)
      {
        Row& Ai = A.row(int(i.index()));
        const double s = inv * i.value();
        for (Row::InnerIterator j(inner); j; ++j)
          Ai.coeffRef(j.index()) -= s * j.value();
      }
    };
    // Column update A T.
    subtract_scaled(aE, c);
    aE = A.row(E);
    for (Row::InnerIterator i(aE); i; ++i)
    {
      const double f = -i.value() * inv;
      if (f != 0.0 || std::isnan(f))
        record.terms.push_back({int(i.index()), k, f, true});
    }
    // Row update T^T (A T).
    subtract_scaled(c, aE);
  }

  record.constraint_rhs.setZero(constraints.row_count());
  for (int k = 0; k < constraints.row_count(); ++k)
  {
    const Row& row = constraints.rows[k];
    if (row.nonZeros() > 0 && row.innerIndexPtr()[row.nonZeros() - 1] >= n)
      record.constraint_rhs[k] = -row.coeff(n);
  }
  record.rhs = rhs;
  record.apply_terms(record.constraint_rhs, rhs);
}

// The reduced system straight from the rows: row i of A becomes column i, exact zeros and the eliminated rows
// and columns are left out, and the eliminated variables move to the right-hand side with the value 0 (the
// same steps, in the same order, as forming the full matrix and calling remove_eliminated_vars on it).
template <class Rows>
void reduce_rows(const Rows& A, const std::vector<int>& eliminated, Eigen::SparseMatrix<double>& A_reduced,
                 Eigen::VectorXd& x, Eigen::VectorXd& rhs)
{
  support::Scope elimination("Constraint elimination", 2);
  const int n = A.size();
  if (n == 0)
  {
    A_reduced.resize(0, 0);
    return;
  }
  for (int E : eliminated)
    A.for_each_entry(E, [&](int i, double v) {
      if (v != 0.0)
        rhs[i] -= 0.0 * v;
    });
  std::vector<int> sorted = sorted_unique(eliminated);
  sorted.push_back(INT_MAX);
  compact(x, sorted);
  compact(rhs, sorted);

  const std::vector<int> map = ConstraintTools::new_index_map(eliminated, n);
  const int m = n - int(sorted.size() - 1);
  Eigen::SparseMatrix<double> reduced = kept_submatrix(n, m, map, [&A](int j, auto&& f) {
    A.for_each_entry(j, [&f](int i, double v) {
      if (v != 0.0)
        f(i, v);
    });
  });
  A_reduced.swap(reduced);
}

template <class Rows>
void eliminate_constraint_rows(const SparseRowMatrix& constraints, Rows& A, Eigen::VectorXd& x, Eigen::VectorXd& rhs,
                    std::vector<int>& idx_to_round, const std::vector<int>& pivots, std::vector<int>& new_index,
                    Eigen::SparseMatrix<double>& A_reduced, ConstraintTools::EliminationRecord& record)
{
  TAVIS_TICK();
  support::Scope scope("TAVIS::ConstraintTools::eliminate_constraints", 2);
  record.terms.clear();
  record.eliminated.clear();
  const int n = A.size();
  std::vector<int> eliminated;
  integrate_constraints(constraints, A, n, rhs, pivots, eliminated, record);
  reduce_rows(A, eliminated, A_reduced, x, rhs);
  {
    support::Scope reindexing("Reindexing", 2);
    new_index = ConstraintTools::new_index_map(eliminated, n + 1);
    std::vector<int> kept;
    kept.reserve(idx_to_round.size());
    for (int i : idx_to_round)
      if (i >= 0 && i < n && new_index[std::size_t(i)] != -1)
        kept.push_back(new_index[std::size_t(i)]);
    idx_to_round = sorted_unique(std::move(kept));
  }
}

} // namespace

void ConstraintTools::eliminate_constraints(const SparseRowMatrix& constraints, SparseRowMatrix& A, Vector& x,
                                            Vector& rhs, std::vector<int>& idx_to_round, const std::vector<int>& pivots,
                                            std::vector<int>& new_index, Matrix& A_reduced, EliminationRecord& record)
{
  ListedRows rows(A);
  eliminate_constraint_rows(constraints, rows, x, rhs, idx_to_round, pivots, new_index, A_reduced, record);
}

void ConstraintTools::eliminate_constraints(const SparseRowMatrix& constraints, const Matrix& A, Vector& x,
                                            Vector& rhs, std::vector<int>& idx_to_round, const std::vector<int>& pivots,
                                            std::vector<int>& new_index, Matrix& A_reduced, EliminationRecord& record)
{
  MatrixRows rows(A);
  eliminate_constraint_rows(constraints, rows, x, rhs, idx_to_round, pivots, new_index, A_reduced, record);
}

void ConstraintTools::restore_eliminated_vars(const SparseRowMatrix& constraints, Vector& x,
                                              const std::vector<int>& pivots, const std::vector<int>& new_index)
{
  TAVIS_TICK();
  support::Scope scope("TAVIS::ConstraintTools::restore_eliminated_vars", 2);
  const int N = int(new_index.size());
  if (N == 0)
  {
    x.resize(0);
    return;
  }
  const Eigen::Index old = x.size();
  x.conservativeResize(N);
  for (Eigen::Index i = old; i < N; ++i)
    x[i] = 0.0;
  x[N - 1] = 1.0;
  for (int i = N - 2; i >= 0; --i)
    x[i] = new_index[i] != -1 ? x[new_index[i]] : 0.0;
  for (int k = constraints.row_count() - 1; k >= 0; --k)
  {
    const int E = k < int(pivots.size()) ? pivots[k] : -1;
    if (E == -1)
      continue;
    double s = 0.0;
    for (Row::InnerIterator it(constraints.rows[k]); it; ++it)
      s += it.value() * x[it.index()];
    x[E] -= s / constraints.rows[k].coeff(E);
  }
  x.conservativeResize(N - 1);
}

void ConstraintTools::remove_eliminated_vars(const std::vector<int>& ids, const std::vector<double>& values, Matrix& A,
                                             Vector& x, Vector& rhs)
{
  A.makeCompressed();
  for (std::size_t k = 0; k < ids.size(); ++k)
    for (Matrix::InnerIterator it(A, ids[k]); it; ++it)
      rhs[it.row()] -= values[k] * it.value();

  std::vector<int> sorted = sorted_unique(ids);
  sorted.push_back(INT_MAX);
  compact(x, sorted);
  compact(rhs, sorted);

  const int n = int(A.cols());
  const std::vector<int> map = new_index_map(ids, n);
  const int m = n - int(sorted.size() - 1);
  // The kept entries of each kept column, in their order: the reduced matrix's compressed storage.
  const int* starts = A.outerIndexPtr();
  const int* inner = A.innerIndexPtr();
  const double* entries = A.valuePtr();
  Matrix reduced = kept_submatrix(n, m, map, [&](int j, auto&& f) {
    for (int k = starts[j]; k < starts[j + 1]; ++k)
      f(inner[k], entries[k]);
  });
  A.swap(reduced);
}

std::vector<int> ConstraintTools::new_index_map(const std::vector<int>& removed, int count)
{
  const std::vector<int> sorted = sorted_unique(removed);
  std::vector<int> map(std::size_t(std::max(count, 0)));
  std::size_t below = 0;
  for (int j = 0; j < count; ++j)
  {
    while (below < sorted.size() && sorted[below] < j)
      ++below;
    map[j] = below < sorted.size() && sorted[below] == j ? -1 : j - int(below);
  }
  return map;
}

void ConstraintTools::EliminationRecord::apply_terms(const Vector& constraint_rhs, Vector& v) const
{
  int cached_source = -1;
  double cached = 0.0;
  for (const EliminationTerm& t : terms)
  {
    if (t.from_constraint)
      v[t.target] += t.factor * constraint_rhs[t.source];
    else
    {
      if (t.source != cached_source)
      {
        cached = v[t.source];
        cached_source = t.source;
      }
      v[t.target] += cached * t.factor;
    }
  }
}

void ConstraintTools::EliminationRecord::remove_eliminated(Vector& v) const
{
  std::vector<int> sorted = sorted_unique(eliminated);
  sorted.push_back(INT_MAX);
  compact(v, sorted);
}

namespace {

// What drop_dependent_equalities rounds to zero during its elimination: far below its pivot tolerance and
// far above the rounding noise of coefficients of order 1.
constexpr double kDependencyZeroEpsilon = 1e-12;

} // namespace

void ConstraintTools::drop_dependent_equalities(std::vector<NConstraintInterface*>& constraints, double epsilon)
{
  TAVIS_TICK();
  if (constraints.empty())
    return;
  const int n = constraints.front()->variable_count();
  const std::vector<double> x0(std::size_t(n), 0.0);
  SparseRowMatrix rows;
  rows.cols = n + 1;
  rows.rows.assign(constraints.size(), Row(n + 1));
  NConstraintInterface::SVectorNC g;
  for (std::size_t i = 0; i < constraints.size(); ++i)
  {
    const double b = constraints[i]->value(x0.data());
    constraints[i]->gradient(x0.data(), g);
    Row& row = rows.rows[i];
    double s = 0.0;
    for (NConstraintInterface::SVectorNC::InnerIterator it(g); it; ++it)
      if (it.index() < n)
      {
        row.insertBack(it.index()) = it.value();
        s = std::max(s, std::fabs(it.value()));
      }
    row.insertBack(n) = b;
    if (s != 0.0)
      row *= 1.0 / s;
  }
  // Entries are zeroed only far below epsilon. The elimination of long chains of transition rows leaves
  // true coefficients under epsilon (1e-9 on a map's seams); zeroing them at epsilon summed their loss
  // into a dependent row, which then kept a pivot of about 2 epsilon and made the next independent row
  // (a seam's translation) look dependent, so that the solve moved that translation off its value.
  std::vector<int> pivots;
  GaussElimination(rows, pivots, {}, nullptr, epsilon, kDependencyZeroEpsilon, NORMALIZE_INTEGER_ROWS).run();
  std::vector<NConstraintInterface*> kept;
  for (std::size_t i = 0; i < constraints.size(); ++i)
    if (pivots[i] >= 0)
      kept.push_back(constraints[i]);
  TAVIS_TICK();
  constraints.swap(kept);
}

void split_linear_equalities(std::vector<NConstraintInterface*>& constraints, double tolerance)
{
  std::vector<NConstraintInterface*> equalities, others;
  for (NConstraintInterface* c : constraints)
  {
    if (c->is_linear() && c->type() == NConstraintInterface::EQUAL)
      equalities.push_back(c);
    else
      others.push_back(c);
  }
  ConstraintTools::drop_dependent_equalities(equalities, tolerance);
  others.insert(others.end(), equalities.begin(), equalities.end());
  constraints.swap(others);
}

} // namespace TAVIS
