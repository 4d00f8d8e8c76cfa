// Random sparse test systems for the solver tests (fixed seeds, so failures reproduce).
#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include "Verrix/Base/Error.hh"

#include <algorithm>

#include <random>
#include <vector>

namespace TAVIS::test {

// A well-conditioned sparse symmetric positive definite n x n matrix (both triangles stored): a random
// weighted graph Laplacian plus a positive diagonal.
inline Eigen::SparseMatrix<double> random_spd(int n, std::mt19937& rng, int neighbours = 4)
{
  std::uniform_real_distribution<double> weight(0.1, 2.0), shift(0.05, 1.0);
  std::uniform_int_distribution<int> pick(0, n - 1);
  std::vector<Eigen::Triplet<double>> t;
  for (int i = 0; i < n; ++i)
  {
    t.emplace_back(i, i, shift(rng));
    for (int k = 0; k < neighbours / 2; ++k)
    {
      const int j = pick(rng);
      if (j == i)
        continue;
      const double w = weight(rng);
      t.emplace_back(i, i, w);
      t.emplace_back(j, j, w);
      t.emplace_back(i, j, -w);
      t.emplace_back(j, i, -w);
    }
  }
  Eigen::SparseMatrix<double> A(n, n);
  A.setFromTriplets(t.begin(), t.end());
  return A;
}

inline Eigen::VectorXd random_vector(int n, std::mt19937& rng, double scale = 10.0)
{
  std::uniform_real_distribution<double> u(-scale, scale);
  Eigen::VectorXd v(n);
  for (int i = 0; i < n; ++i)
    v[i] = u(rng);
  return v;
}

// m random constraint rows over n variables (2 to 4 entries each, in distinct variables) with constant terms.
inline Eigen::SparseMatrix<double, Eigen::RowMajor> random_constraints(int m, int n, std::mt19937& rng)
{
  std::uniform_real_distribution<double> coef(-3.0, 3.0);
  std::uniform_int_distribution<int> pick(0, n - 1), count(2, 4);
  std::vector<Eigen::Triplet<double>> t;
  for (int k = 0; k < m; ++k)
  {
    std::vector<int> used;
    const int c = count(rng);
    while (int(used.size()) < c)
    {
      const int j = pick(rng);
      if (std::find(used.begin(), used.end(), j) != used.end())
        continue;
      used.push_back(j);
      double v = coef(rng);
      if (std::abs(v) < 0.2)
        v = v < 0 ? -1.0 : 1.0;
      t.emplace_back(k, j, v);
    }
    t.emplace_back(k, n, coef(rng));
  }
  Eigen::SparseMatrix<double, Eigen::RowMajor> C(m, n + 1);
  C.setFromTriplets(t.begin(), t.end());
  return C;
}

} // namespace TAVIS::test

namespace TAVIS::test {

// The code of the engine error (Base::Error or a derived layer) that f raises; -1 when it raises none.
template <class F> int error_code(F&& f)
{
  try
  {
    f();
  }
  catch (const Base::Error& e)
  {
    return e.code;
  }
  return -1;
}

} // namespace TAVIS::test
