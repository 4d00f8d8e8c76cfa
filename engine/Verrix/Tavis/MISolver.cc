/*
 * Checks the system, then either solves it directly, rounds all listed variables at once, or
 * rounds them in batches. In the batched path a heap yields the variables closest to an integer,
 * pin_variable turns their rows and columns into identity ones, and update_solution repairs x. The
 * heap distances are then refreshed from the new x before the next batch is chosen. A keeps its
 * size and sparsity pattern throughout that path, which lets full_solve update an existing
 * factorization, whereas direct rounding shrinks A.
 */
#include "Verrix/Tavis/MISolver.hh"
#include "Verrix/Tavis/ConstraintTools.hh"
#include "Verrix/Tavis/EigenLDLTSolver.hh"
#include "Verrix/Tavis/IterativeRefiner.hh"
#include "Verrix/Tavis/SolverSupport.hh"

#include <algorithm>
#include <cmath>
#include <utility>

namespace TAVIS {

namespace {
constexpr int eigen_failure = 4;

// The variables still to round, nearest to an integer first, equal distances by the smaller index: a binary
// heap over the strict total order of (distance, index) in which every variable knows its position, so a new
// distance moves the variable's one entry up or down. The order in which variables leave it is that of a
// sorted set of the same pairs; the heap never holds more than one entry per variable.
class RoundingQueue
{
public:
  struct Entry
  {
    double distance; // never NaN
    int index;
  };

  explicit RoundingQueue(int n) : position_(std::size_t(std::max(n, 0)), -1) {}

  bool empty() const { return heap_.empty(); }
  bool contains(int i) const { return position_[std::size_t(i)] >= 0; }
  const Entry& top() const { return heap_.front(); }

  // The variable must not be queued yet, since position_ can track only one entry for it.
  void insert(int i, double distance)
  {
    heap_.push_back({distance, i});
    position_[std::size_t(i)] = int(heap_.size()) - 1;
    sift_up(int(heap_.size()) - 1);
  }

  // The variable must be queued: position -1 would index outside the heap. Only one direction
  // needs sifting, because a smaller distance can violate the order only towards the root and a
  // larger one only towards the leaves.
  void update(int i, double distance)
  {
    const int p = position_[std::size_t(i)];
    const double old = heap_[std::size_t(p)].distance;
    if (distance == old)
      return;
    heap_[std::size_t(p)].distance = distance;
    if (distance < old)
      sift_up(p);
    else
      sift_down(p);
  }

  void pop()
  {
    // Cleared before the front is overwritten. When the popped entry was the last one, nothing may
    // set its position again, hence the check for an empty heap below.
    position_[std::size_t(heap_.front().index)] = -1;
    const Entry last = heap_.back();
    heap_.pop_back();
    if (!heap_.empty())
    {
      heap_.front() = last;
      position_[std::size_t(last.index)] = 0;
      sift_down(0);
    }
  }

  // Gives every queued variable the distance f(index) and restores the heap order.
  template <class F> void rebuild(F&& f)
  {
    for (Entry& e : heap_)
      e.distance = f(e.index);
    // Sifting from the last parent up to the root makes every subtree a heap before its parent is
    // handled, in linear time. Five entries start at p = 1; zero or one entry skips the loop.
    for (int p = int(heap_.size()) / 2 - 1; p >= 0; --p)
      sift_down(p);
  }

private:
  static bool before(const Entry& a, const Entry& b)
  {
    return a.distance < b.distance || (a.distance == b.distance && a.index < b.index);
  }

  // Every move within the heap goes through here so that heap_ and position_ stay in step.
  void place(int p, const Entry& e)
  {
    heap_[std::size_t(p)] = e;
    position_[std::size_t(e.index)] = p;
  }

  void sift_up(int p)
  {
    const Entry e = heap_[std::size_t(p)];
    while (p > 0)
    {
      const int parent = (p - 1) / 2;
      if (!before(e, heap_[std::size_t(parent)]))
        break;
      place(p, heap_[std::size_t(parent)]);
      p = parent;
    }
    place(p, e);
  }

  void sift_down(int p)
  {
    const int size = int(heap_.size());
    const Entry e = heap_[std::size_t(p)];
    for (;;)
    {
      int child = 2 * p + 1;
      if (child >= size)
        break;
      // Picks the child that comes first; lifting the other one would put it above a sibling that
      // belongs before it.
      if (child + 1 < size && before(heap_[std::size_t(child + 1)], heap_[std::size_t(child)]))
        ++child;
      if (!before(heap_[std::size_t(child)], e))
        break;
      place(p, heap_[std::size_t(child)]);
      p = child;
    }
    place(p, e);
  }

  std::vector<Entry> heap_;
  std::vector<int> position_;
};
}

MISolver::MISolver() : direct_solver_(new EigenLDLTSolver), iterative_solver_(new IterativeRefiner) {}

MISolver::~MISolver()
{
  // Both objects are owned here. The header only forward declares their types, so they must be
  // deleted where the definitions are known.
  delete direct_solver_;
  delete iterative_solver_;
}

double MISolver::round(double v)
{
  // From 2^52 on every double is an integer; NaN and infinities have no nearest integer. All of them stay as
  // they are (converting them through a 64-bit integer would be undefined).
  if (!(std::fabs(v) < 4503599627370496.0))
    return v;
  // The cast drops the fraction, so half is added away from zero first: -2.3 becomes -2.8 and then
  // -2.
  return double(std::int64_t(v < 0.0 ? v - 0.5 : v + 0.5));
}

void MISolver::solve(Matrix& A, Vector& x, Vector& rhs, const std::vector<int>& idx_to_round)
{
  TAVIS_TICK();
  support::Scope scope("TAVIS::MISolver::solve", 2);
  TAVIS_TICK();
  TAVIS_TICK();
  if (A.rows() == 0 || A.cols() == 0)
    return;
  if (A.rows() != A.cols() || rhs.size() != A.rows())
    throw Error(3); // a square system with one right-hand side value per row
  // Checked before anything is changed, because the rounding methods use these indices on plain
  // arrays without further tests.
  for (int i : idx_to_round)
    if (i < 0 || i >= A.cols())
      throw Error(26); // an integer variable outside the system
  if (idx_to_round.empty())
  {
    solve_no_rounding(A, x, rhs);
    return;
  }
  switch (rounding_type)
  {
  case NO_ROUNDING:
    solve_no_rounding(A, x, rhs);
    break;
  case DIRECT_ROUNDING:
    solve_direct_rounding(A, x, rhs, idx_to_round);
    break;
  case MULTIPLE_ROUNDING:
    solve_multiple_rounding(A, x, rhs, idx_to_round);
    break;
  case 4:
    TAVIS_TICK();
    [[fallthrough]];
  case 3:
    A.makeCompressed();
    break;
  default:
    break;
  }
}

void MISolver::resolve(Vector& x, const Vector& rhs)
{
  support::Scope scope("TAVIS::MISolver::resolve", 2);
  if (!direct_solver_->solve(x, rhs))
    throw Error(eigen_failure);
}

// Factorizes A and solves; a failure of either raises error 4.
void MISolver::full_solve(const Matrix& A, Vector& x, const Vector& rhs)
{
  // The first call after a reset computes a factorization from scratch; later ones update it,
  // which relies on the unchanged pattern of A.
  const bool factorized =
    factorization_ready_ ? direct_solver_->update_system_eigen(A) : direct_solver_->calc_system_eigen(A);
  if (!factorized || !direct_solver_->solve(x, rhs))
    throw Error(eigen_failure);
  factorization_ready_ = true;
  ++full_solve_count_;
}

void MISolver::solve_no_rounding(Matrix& A, Vector& x, Vector& rhs)
{
  if (!direct_solver_->calc_system_eigen(A) || !direct_solver_->solve(x, rhs))
    throw Error(eigen_failure);
}

void MISolver::solve_direct_rounding(Matrix& A, Vector& x, Vector& rhs, const std::vector<int>& idx_to_round)
{
  TAVIS_TICK();
  std::vector<int> sorted(idx_to_round);
  std::sort(sorted.begin(), sorted.end());
  // Each variable may be eliminated only once, so duplicates go.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());

  solve_no_rounding(A, x, rhs);

  const int n = int(x.size());
  std::vector<char> fixed_flag(std::size_t(n), 0);
  std::vector<int> fixed;
  std::vector<double> values;
  for (int i : sorted)
  {
    x[i] = round(x[i]);
    fixed.push_back(i);
    values.push_back(x[i]);
    fixed_flag[i] = 1;
  }
  std::vector<int> surviving;
  surviving.reserve(std::size_t(n));
  for (int i = 0; i < n; ++i)
    if (!fixed_flag[i])
      surviving.push_back(i);

  // x keeps the full length and the rounded values, while copy shrinks along with A and rhs.
  Vector copy = x;
  ConstraintTools::remove_eliminated_vars(fixed, values, A, copy, rhs);
  if (A.cols() > 0)
  {
    if (!direct_solver_->calc_system_eigen(A) || !direct_solver_->solve(copy, rhs))
      throw Error(eigen_failure);
  }
  // The reduced unknowns are read back in ascending order of their old index: with n = 4 and
  // variable 1 fixed, copy[1] belongs to x[2].
  for (std::size_t j = 0; j < surviving.size(); ++j)
    x[surviving[j]] = copy[Eigen::Index(j)];
}

// Substitutes x[i] = v while keeping A symmetric. For A = [2 1; 1 3], rhs = (4, 5) and x[0] = 1,
// the result is A = [1 0; 0 3], rhs = (1, 4). A must be compressed, as outer[i + 1] is taken as
// the end of column i.
void MISolver::pin_variable(Matrix& A, Vector& x, Vector& rhs, int i, double v, std::vector<int>& rows)
{
  x[i] = v;
  rows.clear();
  double* values = A.valuePtr();
  const int* inner = A.innerIndexPtr();
  const auto* outer = A.outerIndexPtr();
  for (auto k = outer[i]; k < outer[i + 1]; ++k)
  {
    const int q = inner[k];
    if (q == i)
    {
      values[k] = 1.0;
      rhs[i] = v;
    }
    else
    {
      rhs[q] -= v * values[k];
      // Stored as an explicit zero, not removed, so the pattern survives. When a neighbour is
      // pinned later, the zero also keeps it from altering rhs[i].
      values[k] = 0.0;
      rows.push_back(q);
    }
  }
  for (int q : rows)
  {
    const int* begin = inner + outer[q];
    const int* end = inner + outer[q + 1];
    // Row indices ascend within a column, so the mirrored entry (i, q) is found by binary search.
    const int* hit = std::lower_bound(begin, end, i);
    if (hit != end && *hit == i)
      values[hit - inner] = 0.0;
  }
}

// True means that updated_variables() covers what moved, false that any entry of x may have
// changed. Each stage continues from the x the one before left. A local run that hits its cap
// still returns true when both fallbacks are off, since its list holds the moves made so far.
bool MISolver::update_solution(Matrix& A, Vector& x, Vector& rhs, const std::vector<int>& neighbours)
{
  TAVIS_TICK();
  if (local_iteration_limit > 0)
  {
    TAVIS_TICK();
    ++local_solve_count_;
    if (iterative_solver_->relax_local(A, x, rhs, neighbours, local_iteration_limit, local_tolerance))
    {
      TAVIS_TICK();
      return true;
    }
  }
  TAVIS_TICK();
  bool result = true;
  if (cg_iteration_limit > 0)
  {
    TAVIS_TICK();
    int iterations = int(cg_iteration_limit);
    double tolerance = cg_tolerance;
    const bool converged = iterative_solver_->conjugate_gradient(A, x, rhs, iterations, tolerance);
    TAVIS_TICK();
    ++cg_solve_count_;
    result = false;
    if (converged)
    {
      TAVIS_TICK();
      return false;
    }
  }
  if (full_solve_on_local_failure && A.cols() > 0)
  {
    TAVIS_TICK();
    full_solve(A, x, rhs);
    result = false;
  }
  TAVIS_TICK();
  return result;
}

void MISolver::solve_multiple_rounding(Matrix& A, Vector& x, Vector& rhs, const std::vector<int>& idx_to_round)
{
  support::Scope scope("TAVIS::MISolver::solve_multiple_rounding", 2);
  TAVIS_TICK();
  local_solve_count_ = cg_solve_count_ = full_solve_count_ = 0;
  // The new A may have another pattern than the one factorized before.
  factorization_ready_ = false;

  // Without this solve, rounding starts from the caller's x, or from zero if its length does not
  // match.
  if (full_solve_first)
  {
    TAVIS_TICK();
    full_solve(A, x, rhs);
  }
  else if (x.size() != A.cols())
    x.setZero(A.cols());

  const int n = int(x.size());
  RoundingQueue queue(n);
  // A value that is not a number sorts as the farthest from an integer.
  auto distance = [&](int i) {
    const double d = std::fabs(round(x[i]) - x[i]);
    return std::isnan(d) ? 0.5 : d;
  };
  for (int i : idx_to_round)
    if (!queue.contains(i))
      queue.insert(i, distance(i));

  std::vector<int> neighbours, scratch;
  std::vector<RoundingQueue::Entry> taken;
  while (!queue.empty())
  {
    TAVIS_TICK();
    TAVIS_TICK();
    neighbours.clear();
    taken.clear();
    double s = 0.0;
    while (!queue.empty())
    {
      const RoundingQueue::Entry e = queue.top();
      // The first entry always passes, so each round makes progress. Distances 0, 0.1, 0.2 and 0.3
      // with threshold 0.5 give a batch of three, as the fourth would raise the sum to 0.6.
      if (!(s == 0.0 || s + e.distance <= rounding_batch_threshold))
        break;
      taken.push_back(e);
      s += e.distance;
      queue.pop();
    }
    A.makeCompressed();
    for (const RoundingQueue::Entry& e : taken)
    {
      const int i = e.index;
      const double v = round(x[i]);
      // Collected before pinning; these are the rows whose right-hand side changes and thus the
      // seeds of the local repair. Rows pinned earlier may be among them, but their residual is
      // already zero.
      for (Matrix::InnerIterator it(A, i); it; ++it)
        if (it.row() != i)
          neighbours.push_back(int(it.row()));
      pin_variable(A, x, rhs, i, v, scratch);
    }
    if (update_solution(A, x, rhs, neighbours))
    {
      for (int i : iterative_solver_->updated_variables())
        if (queue.contains(i))
          queue.update(i, distance(i));
    }
    else
      queue.rebuild(distance); // every variable still queued gets its distance anew
  }

  // The repairs stop at a tolerance, so a last direct solve tightens the continuous variables with
  // every rounded one held by its identity row.
  if (full_solve_last && A.cols() > 0)
  {
    TAVIS_TICK();
    full_solve(A, x, rhs);
  }
  for (int k = 0; k < 5; ++k)
    TAVIS_TICK();
}

} // namespace TAVIS
