// Benchmark driver: ConstrainedSolver and MISolver on a cross-field-sized system (100k variables, 10k
// constraints, 5% integer variables), with Eigen's SimplicialLDLT on the unconstrained system as the baseline.
// Prints wall time and peak resident memory per phase (the peak is reset before each phase).
//
//   bench_tavis_solvers [variables] [constraints] [integer percent] [timing level]
#include "Platform/Process.hh"
#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/Tavis/ConstrainedSolver.hh"
#include "Verrix/Test/Options.hh"

#include <Eigen/SparseCholesky>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Matrix = Eigen::SparseMatrix<double>;
using RowMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor>;

struct Phase
{
  const char* name;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  explicit Phase(const char* n) : name(n) { Platform::reset_peak_resident(); }
  double finish()
  {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-44s %9.3f s   peak %8.1f MiB\n", name, s, Platform::peak_resident_mib());
    return s;
  }
};

// A grid Laplacian with random weights and a small positive diagonal, like the smoothness energy of a field
// over a mesh: both triangles stored.
Matrix grid_energy(int n, std::mt19937& rng)
{
  const int w = int(std::sqrt(double(n)));
  std::uniform_real_distribution<double> weight(0.5, 2.0);
  std::vector<Eigen::Triplet<double>> t;
  t.reserve(std::size_t(n) * 5);
  auto edge = [&](int i, int j) {
    const double c = weight(rng);
    t.emplace_back(i, i, c);
    t.emplace_back(j, j, c);
    t.emplace_back(i, j, -c);
    t.emplace_back(j, i, -c);
  };
  for (int i = 0; i < n; ++i)
  {
    t.emplace_back(i, i, 1e-3);
    if ((i + 1) % w != 0 && i + 1 < n)
      edge(i, i + 1);
    if (i + w < n)
      edge(i, i + w);
  }
  Matrix A(n, n);
  A.setFromTriplets(t.begin(), t.end());
  return A;
}

// Local constraints between grid neighbours, every third with the nearest integer variable (a period jump):
// x_a - x_b + x_int + c = 0.
// The constants come from a reference point with integral integer variables, so the rows are consistent.
RowMatrix local_constraints(int m, int n, const std::vector<int>& integers, std::mt19937& rng)
{
  const int w = int(std::sqrt(double(n)));
  std::uniform_int_distribution<int> pick(0, n - w - 2);
  std::uniform_real_distribution<double> value(-5.0, 5.0);
  Eigen::VectorXd reference(n);
  for (int i = 0; i < n; ++i)
    reference[i] = value(rng);
  for (int i : integers)
    reference[i] = std::round(reference[i]);
  std::vector<Eigen::Triplet<double>> t;
  for (int k = 0; k < m; ++k)
  {
    const int a = pick(rng);
    const int b = a + ((k & 1) ? 1 : w);
    double c = -(reference[a] - reference[b]);
    t.emplace_back(k, a, 1.0);
    t.emplace_back(k, b, -1.0);
    if (k % 3 == 0)
    {
      // The integer variable nearest to the constrained pair, as a period jump sits between neighbours.
      const int i = *std::min_element(
        integers.begin() +
          std::max(0, int(std::lower_bound(integers.begin(), integers.end(), a) - integers.begin()) - 1),
        integers.begin() + std::min(int(integers.size()),
                                    int(std::lower_bound(integers.begin(), integers.end(), a) - integers.begin()) + 1),
        [&](int p, int q) { return std::abs(p - a) < std::abs(q - a); });
      t.emplace_back(k, i, 1.0);
      c -= reference[i];
    }
    t.emplace_back(k, n, c);
  }
  RowMatrix C(m, n + 1);
  C.setFromTriplets(t.begin(), t.end());
  return C;
}

} // namespace

int main(int argc, char** argv)
{
  const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int m = argc > 2 ? std::atoi(argv[2]) : 10000;
  const double percent = argc > 3 ? std::atof(argv[3]) : 5.0;
  if (argc > 4)
  {
    // Per-scope timings of the solver library, to standard output.
    Options::time_level = std::atoi(argv[4]);
    Options::time_report_file = "cout";
    Base::set_timing_output();
  }
  std::mt19937 rng(2026);
  const Matrix A = grid_energy(n, rng);
  Eigen::VectorXd rhs(n);
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  for (int i = 0; i < n; ++i)
    rhs[i] = u(rng);
  std::vector<int> integers;
  const int stride = std::max(1, int(std::lround(100.0 / percent)));
  for (int i = stride / 2; i < n; i += stride)
    integers.push_back(i);
  const RowMatrix C = local_constraints(m, n, integers, rng);
  std::printf("system: %d variables, %lld nonzeros, %d constraints, %zu integer variables\n", n,
              (long long)A.nonZeros(), m, integers.size());

  double baseline = 0.0;
  {
    Phase phase("baseline: Eigen SimplicialLDLT (unconstrained)");
    Eigen::SimplicialLDLT<Matrix> ldlt(A);
    const Eigen::VectorXd x = ldlt.solve(rhs);
    baseline = phase.finish();
    if (ldlt.info() != Eigen::Success || !x.allFinite())
      std::printf("  baseline factorization FAILED\n");
  }
  {
    Phase phase("ConstrainedSolver, continuous");
    TAVIS::ConstrainedSolver solver(true);
    Eigen::VectorXd x;
    solver.solve(C, A, x, rhs, {});
    const double s = phase.finish();
    const Eigen::VectorXd residual = RowMatrix(C.leftCols(n)) * x + Eigen::VectorXd(C.col(n));
    std::printf("  max constraint residual %.3g, %.2fx baseline\n", residual.cwiseAbs().maxCoeff(), s / baseline);
  }
  {
    Phase phase("ConstrainedSolver + MISolver, 5% integer");
    TAVIS::ConstrainedSolver solver(true);
    Eigen::VectorXd x;
    solver.solve(C, A, x, rhs, std::as_const(integers)); // the overload that leaves rhs and the list as they are
    const double s = phase.finish();
    double worst = 0.0;
    for (int i : integers)
      worst = std::max(worst, std::abs(x[i] - std::round(x[i])));
    const Eigen::VectorXd residual = RowMatrix(C.leftCols(n)) * x + Eigen::VectorXd(C.col(n));
    std::printf("  local %d, cg %d, full %d solves; max distance from integer %.3g; max constraint residual %.3g; "
                "%.2fx baseline\n",
                solver.misolver.local_solve_count(), solver.misolver.cg_solve_count(),
                solver.misolver.full_solve_count(), worst, residual.cwiseAbs().maxCoeff(), s / baseline);
  }
  return 0;
}
