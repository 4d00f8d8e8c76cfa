#include "Verrix/Tavis/IterativeRefiner.hh"
#include "Verrix/Tavis/SolverSupport.hh"

#include <algorithm>
#include <cmath>
#include <vector>

namespace TAVIS {

bool IterativeRefiner::relax_local(const Matrix& A, Vector& x, const Vector& rhs, const std::vector<int>& seeds,
                                   std::uint32_t max_updates, double tolerance)
{
  if (max_updates == 0)
    return false;
  updated_variables_.clear();
  // First in, first out: entries before `head` were taken; the taken front is dropped once it is the larger
  // half, so the storage stays within twice the waiting entries.
  queue_.assign(seeds.begin(), seeds.end());
  std::size_t head = 0;
  const double* values = A.valuePtr();
  const int* inner = A.innerIndexPtr();
  const int* outer = A.outerIndexPtr();
  const int* counts = A.innerNonZeroPtr(); // null when A is compressed
  bool finite = true;
  std::uint32_t updates = 0;
  while (head < queue_.size())
  {
    if (updates >= max_updates)
      return false;
    ++updates;
    // The queue says which columns come next: start loading them while this one is summed.
    if (head + 16 < queue_.size())
      __builtin_prefetch(outer + queue_[head + 16]);
    if (head + 8 < queue_.size())
    {
      const int ahead = outer[queue_[head + 8]];
      __builtin_prefetch(inner + ahead);
      __builtin_prefetch(values + ahead);
    }
    const int i = queue_[head++];
    const int begin = outer[i];
    const int end = counts ? begin + counts[i] : outer[i + 1];
    double res = -rhs[i], corr = rhs[i], diag = 1.0;
    for (int k = begin; k < end; ++k)
    {
      const int q = inner[k];
      const double t = values[k] * x[q];
      res += t;
      corr -= t;
      if (q == i)
        diag = values[k];
    }
    const double inv = 1.0 / diag;
    const double scaled = inv * res;
    if (std::isnan(scaled))
    {
      finite = false; // never taken as converged; nothing is moved on a NaN
      continue;
    }
    if (std::fabs(scaled) > tolerance)
    {
      x[i] += inv * corr;
      updated_variables_.push_back(i);
      for (int k = begin; k < end; ++k)
        if (inner[k] != i)
          queue_.push_back(inner[k]);
    }
    if (head > 4096 && 2 * head > queue_.size())
    {
      queue_.erase(queue_.begin(), queue_.begin() + std::ptrdiff_t(head));
      head = 0;
    }
  }
  return finite;
}

bool IterativeRefiner::conjugate_gradient(const Matrix& A, Vector& x, const Vector& rhs, int& iterations,
                                          double& tolerance)
{
  TAVIS_TICK();
  const Eigen::Index n = x.size();
  d_.resize(n);
  q_.resize(n);
  r_.resize(n);
  const Eigen::Index nd = std::min(A.rows(), A.cols());
  inv_diag_.setZero(nd);
  for (Eigen::Index i = 0; i < nd; ++i)
    inv_diag_[i] = 1.0 / A.coeff(i, i);

  auto error = [&] {
    double e = 0.0;
    for (Eigen::Index i = 0; i < nd; ++i)
    {
      const double v = std::fabs(r_[i] * inv_diag_[i]);
      if (std::isnan(v))
        return v;
      e = std::max(e, v);
    }
    return e;
  };

  r_ = rhs - A * x;
  double rho = n > 0 ? r_.squaredNorm() : 0.0;
  d_ = r_;
  double err = error();
  const double threshold = tolerance;
  int k = 0;
  while (err > threshold)
  {
    if (k >= iterations)
      break;
    TAVIS_TICK();
    if (k > 0)
    {
      const double rho_new = r_.squaredNorm();
      d_ = (rho_new / rho) * d_ + r_;
      rho = rho_new;
    }
    q_ = A * d_;
    const double alpha = rho / d_.dot(q_);
    x += alpha * d_;
    r_ -= alpha * q_;
    ++k;
    err = error();
  }
  iterations = k;
  tolerance = err;
  return err <= threshold;
}

} // namespace TAVIS

void TAVIS_EIGEN::factored_to_quadratic(const Eigen::SparseMatrix<double, Eigen::RowMajor>& B,
                                        Eigen::SparseMatrix<double>& A, Eigen::VectorXd& rhs)
{
  TAVIS::support::Scope scope("TAVIS_EIGEN::factored_to_quadratic", 2);
  // P = B^T B, column by column: P(i, j) is the sum, over the rows k of B that store both columns i and j
  // (ascending k), of B(k, i) B(k, j); a pair that shares a row is stored even when its sum is 0. A is P's
  // leading n x n block and rhs minus its last column, so P's last row and column are never formed.
  const int c = int(B.cols());
  const int n = std::max(c - 1, 0);
  const int m = int(B.rows());

  // B's entries by column, each column's rows ascending.
  std::vector<int> start(std::size_t(c) + 1, 0);
  for (int k = 0; k < m; ++k)
    for (Eigen::SparseMatrix<double, Eigen::RowMajor>::InnerIterator it(B, k); it; ++it)
      ++start[std::size_t(it.col()) + 1];
  for (int j = 0; j < c; ++j)
    start[std::size_t(j) + 1] += start[std::size_t(j)];
  std::vector<int> rows(start.back());
  std::vector<double> values(rows.size());
  {
    std::vector<int> next(start.begin(), start.end() - 1);
    for (int k = 0; k < m; ++k)
      for (Eigen::SparseMatrix<double, Eigen::RowMajor>::InnerIterator it(B, k); it; ++it)
      {
        const int slot = next[std::size_t(it.col())]++;
        rows[std::size_t(slot)] = k;
        values[std::size_t(slot)] = it.value();
      }
  }
  TAVIS_TICK();

  rhs.setZero(n);
  A.resize(n, n);
  A.setZero();
  A.reserve(Eigen::Index(B.nonZeros()) * 2);
  std::vector<char> seen(std::size_t(c), 0);
  std::vector<double> sum(std::size_t(c), 0.0);
  std::vector<int> found;
  for (int j = 0; j < n; ++j)
  {
    A.startVec(j);
    found.clear();
    for (int s = start[std::size_t(j)]; s < start[std::size_t(j) + 1]; ++s)
    {
      const double y = values[std::size_t(s)];
      for (Eigen::SparseMatrix<double, Eigen::RowMajor>::InnerIterator it(B, rows[std::size_t(s)]); it; ++it)
      {
        const int i = int(it.col());
        const double t = it.value() * y;
        if (!seen[std::size_t(i)])
        {
          seen[std::size_t(i)] = 1;
          sum[std::size_t(i)] = t;
          found.push_back(i);
        }
        else
          sum[std::size_t(i)] += t;
      }
    }
    std::sort(found.begin(), found.end());
    for (int i : found)
    {
      seen[std::size_t(i)] = 0;
      if (i < n)
        A.insertBackByOuterInner(j, i) = sum[std::size_t(i)];
      else
        rhs[j] = -sum[std::size_t(i)];
    }
  }
  A.finalize();
  TAVIS_TICK();
}
