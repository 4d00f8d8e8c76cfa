#include "Verrix/Tavis/MISolver.hh"
#include "Verrix/Tavis/ConstraintTools.hh"
#include "Verrix/Tavis/EigenLDLTSolver.hh"
#include "Verrix/Tavis/IterativeRefiner.hh"
#include "Verrix/Tavis/SolverSupport.hh"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

namespace TAVIS {

namespace {
constexpr int eigen_failure = 4;
}

MISolver::MISolver() : direct_solver_(new EigenLDLTSolver), iterative_solver_(new IterativeRefiner) {}

MISolver::~MISolver()
{
  delete direct_solver_;
  delete iterative_solver_;
}

double MISolver::round(double v)
{
  // From 2^52 on every double is an integer; NaN and infinities have no nearest integer. All of them stay as
  // they are (converting them through a 64-bit integer would be undefined).
  if (!(std::fabs(v) < 4503599627370496.0))
    return v;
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

  Vector copy = x;
  ConstraintTools::remove_eliminated_vars(fixed, values, A, copy, rhs);
  if (A.cols() > 0)
  {
    if (!direct_solver_->calc_system_eigen(A) || !direct_solver_->solve(copy, rhs))
      throw Error(eigen_failure);
  }
  for (std::size_t j = 0; j < surviving.size(); ++j)
    x[surviving[j]] = copy[Eigen::Index(j)];
}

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
      values[k] = 0.0;
      rows.push_back(q);
    }
  }
  for (int q : rows)
  {
    const int* begin = inner + outer[q];
    const int* end = inner + outer[q + 1];
    const int* hit = std::lower_bound(begin, end, i);
    if (hit != end && *hit == i)
      values[hit - inner] = 0.0;
  }
}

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
  factorization_ready_ = false;

  if (full_solve_first)
  {
    TAVIS_TICK();
    full_solve(A, x, rhs);
  }
  else if (x.size() != A.cols())
    x.setZero(A.cols());

  // The variables still to round, nearest to an integer first (ties: smaller index): a binary heap with a
  // version per variable. A variable's new distance is pushed as a new entry; an entry whose variable was
  // rounded or has a newer entry is dropped when it reaches the top. Entries come out in the order of a
  // sorted set of (distance, index), without a tree node per update.
  struct Entry
  {
    double distance;
    int index;
    unsigned version;
  };
  const auto later = [](const Entry& a, const Entry& b) {
    return std::tie(a.distance, a.index, a.version) > std::tie(b.distance, b.index, b.version);
  };
  const int n = int(x.size());
  std::vector<Entry> queue;
  std::vector<unsigned> version(std::size_t(n), 0);
  // 1 while a variable is not in the queue: not to be rounded, or rounded already.
  std::vector<char> done(std::size_t(n), 1);
  int queued = 0;
  // A value that is not a number sorts as the farthest from an integer.
  auto distance = [&](int i) {
    const double d = std::fabs(round(x[i]) - x[i]);
    return std::isnan(d) ? 0.5 : d;
  };
  auto push = [&](int i) {
    queue.push_back({distance(i), i, ++version[std::size_t(i)]});
    std::push_heap(queue.begin(), queue.end(), later);
  };
  auto stale = [&](const Entry& e) { return done[std::size_t(e.index)] || e.version != version[std::size_t(e.index)]; };
  // Drops stale entries from the top; the top is then the queue's first variable, if any.
  auto drop_stale = [&]() {
    while (!queue.empty() && stale(queue.front()))
    {
      std::pop_heap(queue.begin(), queue.end(), later);
      queue.pop_back();
    }
  };
  for (int i : idx_to_round)
  {
    if (!done[i])
      continue;
    done[i] = 0;
    ++queued;
    push(i);
  }

  std::vector<int> neighbours, scratch;
  std::vector<Entry> taken;
  while (queued > 0)
  {
    TAVIS_TICK();
    TAVIS_TICK();
    neighbours.clear();
    taken.clear();
    double s = 0.0;
    for (drop_stale(); !queue.empty(); drop_stale())
    {
      const Entry e = queue.front();
      if (!(s == 0.0 || s + e.distance <= rounding_batch_threshold))
        break;
      taken.push_back(e);
      s += e.distance;
      std::pop_heap(queue.begin(), queue.end(), later);
      queue.pop_back();
    }
    A.makeCompressed();
    for (const Entry& e : taken)
    {
      const int i = e.index;
      const double v = round(x[i]);
      done[i] = 1;
      --queued;
      for (Matrix::InnerIterator it(A, i); it; ++it)
        if (it.row() != i)
          neighbours.push_back(int(it.row()));
      pin_variable(A, x, rhs, i, v, scratch);
    }
    if (update_solution(A, x, rhs, neighbours))
    {
      for (int i : iterative_solver_->updated_variables())
        if (!done[i])
          push(i);
    }
    else
    {
      // Every variable still queued gets its distance anew.
      std::vector<int> remaining;
      remaining.reserve(std::size_t(queued));
      for (const Entry& e : queue)
        if (!stale(e))
          remaining.push_back(e.index);
      queue.clear();
      for (int i : remaining)
        push(i);
    }
  }

  if (full_solve_last && A.cols() > 0)
  {
    TAVIS_TICK();
    full_solve(A, x, rhs);
  }
  for (int k = 0; k < 5; ++k)
    TAVIS_TICK();
}

} // namespace TAVIS
