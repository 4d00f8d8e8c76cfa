#include "Verrix/Tavis/IterativeRefiner.hh"
#include "Verrix/Tavis/SolverSupport.hh"

#include <algorithm>
#include <cmath>

namespace TAVIS {

bool IterativeRefiner::relax_local(const Matrix& A, Vector& x, const Vector& rhs, const std::vector<int>& seeds,
                                   std::uint32_t max_updates, double tolerance)
{
  if (max_updates == 0)
    return false;
  updated_variables_.clear();
  queue_.clear();
  queue_.insert(queue_.end(), seeds.begin(), seeds.end());
  bool finite = true;
  std::uint32_t updates = 0;
  while (!queue_.empty())
  {
    if (updates >= max_updates)
      return false;
    ++updates;
    const int i = queue_.front();
    queue_.pop_front();
    neighbours_.clear();
    double res = -rhs[i], corr = rhs[i], diag = 1.0;
    for (Matrix::InnerIterator it(A, i); it; ++it)
    {
      const int q = int(it.row());
      const double t = it.value() * x[q];
      res += t;
      corr -= t;
      if (q == i)
        diag = it.value();
      else
        neighbours_.push_back(q);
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
      queue_.insert(queue_.end(), neighbours_.begin(), neighbours_.end());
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
  const Eigen::Index n = B.cols() - 1;
  Eigen::SparseMatrix<double> P = Eigen::SparseMatrix<double>(B.transpose()) * B;
  TAVIS_TICK();
  rhs.setZero(std::max<Eigen::Index>(n, 0));
  if (n >= 0)
    for (Eigen::SparseMatrix<double>::InnerIterator it(P, n); it; ++it)
      if (it.row() < n)
        rhs[it.row()] = -it.value();
  A = P.topLeftCorner(std::max<Eigen::Index>(n, 0), std::max<Eigen::Index>(n, 0));
  TAVIS_TICK();
}
