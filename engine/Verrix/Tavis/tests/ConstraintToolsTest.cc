// Gauss elimination of constraint rows, substitution into the system and restoration of the eliminated
// variables.
#include "Verrix/Tavis/ConstraintTools.hh"
#include "Verrix/Tavis/ConstrainedSolver.hh"
#include "Verrix/Tavis/LinearConstraint.hh"
#include "Verrix/Tavis/ConeConstraint.hh"
#include "TestSystems.hh"

#include <Eigen/Dense>
#include <Eigen/SparseCholesky>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace {

using namespace TAVIS;
using Row = SparseRowMatrix::Row;

// Rows over n + 1 columns from dense coefficient lists (the last entry is the constant).
SparseRowMatrix rows_of(const std::vector<std::vector<double>>& dense)
{
  SparseRowMatrix m;
  m.cols = int(dense.front().size());
  for (const auto& d : dense)
  {
    Row r(m.cols);
    for (int j = 0; j < m.cols; ++j)
      if (d[j] != 0.0)
        r.insertBack(j) = d[j];
    m.rows.push_back(r);
  }
  return m;
}

std::vector<double> dense(const Row& r)
{
  std::vector<double> d(std::size_t(r.size()), 0.0);
  for (Row::InnerIterator it(r); it; ++it)
    d[it.index()] = it.value();
  return d;
}

TEST(GaussElimination, PivotChoiceAndIntegerNormalisation)
{
  struct Case
  {
    const char* name;
    std::vector<double> row; // 6 variables + constant
    std::vector<int> integers;
    int pivot;
    std::vector<double> result;
  };
  const Case cases[] = {
    {"integer row normalised by its gcd", {0, 0, 0, 2, 0, 4, -6}, {3, 5}, 3, {0, 0, 0, 1, 0, 2, -3}},
    {"fractional integer coefficient: no normalisation", {0, 0, 0, 2, 0, 2.5, -6}, {3, 5}, 3, {0, 0, 0, 2, 0, 2.5, -6}},
    {"integer coefficient beyond 64 bits: no normalisation", {0, 0, 0, 2, 0, 1e300, -6}, {3, 5}, 3,
     {0, 0, 0, 2, 0, 1e300, -6}},
    {"largest continuous coefficient wins over integer ones",
     {1, -3, 2, 1, 0, 0, 1},
     {0, 3},
     1,
     {1, -3, 2, 1, 0, 0, 1}},
    {"continuous coefficients below epsilon: integer pivot, whole row scaled",
     {1e-9, 0, 0, 3, 0, 0, 1},
     {3},
     3,
     {1e-9 * (1.0 / 3), 0, 0, 3 * (1.0 / 3), 0, 0, 1.0 / 3}},
    {"nothing above epsilon: no pivot", {1e-9, 0, 0, 1e-10, 0, 0, 1}, {3}, -1, {1e-9, 0, 0, 1e-10, 0, 0, 1}},
    {"only a constant: no pivot", {0, 0, 0, 0, 0, 0, 5}, {}, -1, {0, 0, 0, 0, 0, 0, 5}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    SparseRowMatrix m = rows_of({c.row});
    std::vector<int> pivots;
    ConstraintTools::gauss_eliminate_constraints(m, pivots, c.integers, nullptr, 1e-8, 1);
    ASSERT_EQ(pivots.size(), 1u);
    EXPECT_EQ(pivots[0], c.pivot);
    EXPECT_EQ(dense(m.rows[0]), c.result);
  }
}

TEST(GaussElimination, DependentRowsAndSparsestFirstOrder)
{
  // Two identical rows: the later one is dependent.
  SparseRowMatrix twins = rows_of({{1, -1, 0, 0}, {1, -1, 0, 0}});
  std::vector<int> pivots;
  ConstraintTools::gauss_eliminate_constraints(twins, pivots, {}, nullptr, 1e-8, 1);
  EXPECT_EQ(pivots, (std::vector<int>{0, -1}));
  EXPECT_EQ(twins.rows[1].nonZeros(), 0);

  // x0 + x1 + x2 = 1 and x1 = 2: the sparser row goes first, with its transformation row.
  SparseRowMatrix m = rows_of({{1, 1, 1, -1}, {0, 1, 0, -2}});
  const SparseRowMatrix input = m;
  SparseRowMatrix T;
  ConstraintTools::gauss_eliminate_constraints(m, pivots, {}, &T, 1e-8, 3);
  EXPECT_EQ(pivots, (std::vector<int>{1, 0}));
  EXPECT_EQ(dense(m.rows[0]), (std::vector<double>{0, 1, 0, -2}));
  EXPECT_EQ(dense(m.rows[1]), (std::vector<double>{1, 0, 1, 1}));
  EXPECT_EQ(dense(T.rows[0]), (std::vector<double>{0, 1}));
  EXPECT_EQ(dense(T.rows[1]), (std::vector<double>{1, -1}));
  // Echelon rows = T x input rows.
  for (int i = 0; i < 2; ++i)
  {
    Row combined = T.rows[i].coeff(0) * input.rows[0] + T.rows[i].coeff(1) * input.rows[1];
    EXPECT_EQ(dense(combined), dense(m.rows[i]));
  }
}

TEST(GaussElimination, TransformationFollowsIntegerNormalisation)
{
  // 2 x3 + 4 x5 - 6 = 0 is divided by 2; its transformation row must be divided too.
  SparseRowMatrix m = rows_of({{0, 0, 0, 2, 0, 4, -6}, {1, 0, 0, 2, 0, 0, 1}});
  const SparseRowMatrix input = m;
  std::vector<int> pivots;
  SparseRowMatrix T;
  ConstraintTools::gauss_eliminate_constraints(m, pivots, {3, 5}, &T, 1e-8, 1);
  for (int i = 0; i < 2; ++i)
  {
    const Row combined = T.rows[i].coeff(0) * input.rows[0] + T.rows[i].coeff(1) * input.rows[1];
    const std::vector<double> want = dense(m.rows[i]), got = dense(combined);
    for (std::size_t j = 0; j < want.size(); ++j)
      EXPECT_NEAR(got[j], want[j], 1e-15) << i << "," << j;
  }
}

TEST(ConstraintElimination, EliminateSolveAndRestoreSatisfiesTheRows)
{
  std::mt19937 rng(21);
  const int n = 60, m = 12;
  const Eigen::SparseMatrix<double> A = test::random_spd(n, rng);
  Eigen::VectorXd rhs = test::random_vector(n, rng);
  const auto C = test::random_constraints(m, n, rng);
  SparseRowMatrix rows = ConstrainedSolver::to_row_matrix(C);
  SparseRowMatrix a = ConstrainedSolver::to_row_matrix(A);
  std::vector<int> pivots, idx = {0, 5, 7}, new_index;
  ConstraintTools::gauss_eliminate_constraints(rows, pivots, idx, nullptr, 1e-8, 3);
  Eigen::VectorXd x = Eigen::VectorXd::Zero(n);
  Eigen::SparseMatrix<double> reduced;
  ConstraintTools::EliminationRecord record;
  ConstraintTools::eliminate_constraints(rows, a, x, rhs, idx, pivots, new_index, reduced, record);
  const int k = int(std::count_if(pivots.begin(), pivots.end(), [](int p) { return p != -1; }));
  ASSERT_EQ(reduced.rows(), n - k);
  ASSERT_EQ(rhs.size(), n - k);
  ASSERT_EQ(int(new_index.size()), n + 1);
  EXPECT_EQ(new_index[n], n - k);
  for (int i : idx)
    EXPECT_LT(i, n - k);

  // Replaying the recorded terms on the kept right-hand side gives the reduced one.
  Eigen::VectorXd replay = record.rhs;
  record.apply_terms(record.constraint_rhs, replay);
  record.remove_eliminated(replay);
  EXPECT_EQ(replay, rhs);

  Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(reduced);
  x = ldlt.solve(rhs);
  ConstraintTools::restore_eliminated_vars(rows, x, pivots, new_index);
  ASSERT_EQ(x.size(), n);
  Eigen::VectorXd full(n + 1);
  full << x, 1.0;
  for (int r = 0; r < rows.row_count(); ++r)
  {
    double s = 0.0;
    for (Row::InnerIterator it(rows.rows[r]); it; ++it)
      s += it.value() * full[it.index()];
    EXPECT_NEAR(s, 0.0, 1e-10);
  }
}

TEST(ConstraintElimination, NoConstraintsIsTheIdentity)
{
  const Eigen::MatrixXd d = (Eigen::MatrixXd(3, 3) << 2, 0, 1, 0, 3, 0, 1, 0, 4).finished();
  Eigen::SparseMatrix<double> A = d.sparseView();
  A.coeffRef(0, 1) = 0.0; // a stored zero
  SparseRowMatrix rows;
  rows.cols = 4;
  SparseRowMatrix a = ConstrainedSolver::to_row_matrix(A);
  Eigen::VectorXd x = Eigen::Vector3d(1, 2, 3), rhs = Eigen::Vector3d(4, 5, 6);
  std::vector<int> pivots, idx, new_index;
  Eigen::SparseMatrix<double> reduced;
  ConstraintTools::EliminationRecord record;
  ConstraintTools::gauss_eliminate_constraints(rows, pivots, idx, nullptr, 1e-8, 3);
  ConstraintTools::eliminate_constraints(rows, a, x, rhs, idx, pivots, new_index, reduced, record);
  EXPECT_EQ(Eigen::MatrixXd(reduced), d);
  EXPECT_EQ(reduced.nonZeros(), 5);
  EXPECT_EQ(new_index, (std::vector<int>{0, 1, 2, 3}));
  ConstraintTools::restore_eliminated_vars(rows, x, pivots, new_index);
  EXPECT_EQ(x, Eigen::Vector3d(1, 2, 3));
}

// Bitwise equality of two vectors of doubles (signed zeros and NaNs told apart).
bool same_bits(const Eigen::VectorXd& a, const Eigen::VectorXd& b)
{
  return a.size() == b.size() &&
         (a.size() == 0 || std::memcmp(a.data(), b.data(), sizeof(double) * std::size_t(a.size())) == 0);
}

// Eliminating from the matrix itself (rows copied out only where the substitution changes them) gives the same
// bits as eliminating from the matrix's columns as a row list: the reduced matrix, the reduced right-hand side
// (zero signs included), x, the renumbering and the record.
TEST(ConstraintElimination, MatrixAndRowListGiveTheSameBits)
{
  struct Case
  {
    const char* name;
    Eigen::SparseMatrix<double> A;
    Eigen::SparseMatrix<double, Eigen::RowMajor> C;
    Eigen::VectorXd rhs;
    std::vector<int> integers;
  };
  std::mt19937 rng(33);
  std::vector<Case> cases;
  {
    const int n = 300;
    cases.push_back({"random", test::random_spd(n, rng, 6), test::random_constraints(60, n, rng),
                     test::random_vector(n, rng), {1, 4, 9, 250, 4}});
  }
  {
    // Stored zeros, spare room in some columns (not compressed), a right-hand side of negative zeros (the
    // eliminated variables move to it times 0, which flips a zero's sign against a negative entry), a
    // repeated and a scaled constraint row (dependent) and a row that fixes one variable.
    const int n = 120;
    Eigen::SparseMatrix<double> A = test::random_spd(n, rng, 4);
    A.coeffRef(2, 90) = 0.0;
    A.coeffRef(90, 2) = 0.0;
    A.uncompress();
    A.coeffRef(5, 70) = 0.0;
    A.coeffRef(70, 5) = 0.0;
    Eigen::SparseMatrix<double, Eigen::RowMajor> C = test::random_constraints(20, n, rng);
    std::vector<Eigen::Triplet<double>> t;
    for (int k = 0; k < C.outerSize(); ++k)
      for (Eigen::SparseMatrix<double, Eigen::RowMajor>::InnerIterator it(C, k); it; ++it)
      {
        t.emplace_back(k, int(it.col()), it.value());
        if (k == 3)
          t.emplace_back(20, int(it.col()), it.value());
        if (k == 7)
          t.emplace_back(21, int(it.col()), -2.0 * it.value());
      }
    t.emplace_back(22, 2, 1.0);
    t.emplace_back(22, n, -4.0);
    Eigen::SparseMatrix<double, Eigen::RowMajor> D(23, n + 1);
    D.setFromTriplets(t.begin(), t.end());
    cases.push_back({"zeros and dependent rows", A, D, Eigen::VectorXd::Constant(n, -0.0), {2, 3, 5}});
  }
  {
    // The same without the constants: everything the elimination adds to the negative zeros is a zero, and
    // some entries come out +0, others -0 (checked below), so a sign fault would show.
    Case c = cases.back();
    c.name = "homogeneous rows";
    for (int k = 0; k < c.C.rows(); ++k)
      c.C.coeffRef(k, c.C.cols() - 1) = 0.0;
    cases.push_back(c);
  }
  {
    Eigen::SparseMatrix<double, Eigen::RowMajor> none(0, 41);
    cases.push_back({"no constraints", test::random_spd(40, rng), none, test::random_vector(40, rng), {0, 39}});
  }

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const int n = int(c.A.cols());
    SparseRowMatrix constraints = ConstrainedSolver::to_row_matrix(c.C);
    constraints.cols = n + 1;
    std::vector<int> pivots;
    ConstraintTools::gauss_eliminate_constraints(constraints, pivots, c.integers, nullptr, 1e-8, 3);
    ASSERT_FALSE(pivots.empty() && c.C.rows() > 0);

    SparseRowMatrix listed = ConstrainedSolver::to_row_matrix(c.A);
    Eigen::VectorXd x_rows = test::random_vector(n, rng), rhs_rows = c.rhs;
    Eigen::VectorXd x_matrix = x_rows, rhs_matrix = c.rhs;
    std::vector<int> idx_rows = c.integers, idx_matrix = c.integers, index_rows, index_matrix;
    const Eigen::VectorXd x0 = x_rows;
    Eigen::SparseMatrix<double> reduced_rows, reduced_matrix;
    ConstraintTools::EliminationRecord record_rows, record_matrix;
    ConstraintTools::eliminate_constraints(constraints, listed, x_rows, rhs_rows, idx_rows, pivots, index_rows,
                                           reduced_rows, record_rows);
    ConstraintTools::eliminate_constraints(constraints, c.A, x_matrix, rhs_matrix, idx_matrix, pivots, index_matrix,
                                           reduced_matrix, record_matrix);

    // The reduction written out from the row list the substitution left: the full matrix of its nonzero
    // entries, then the eliminated variables moved to the right-hand side with the value 0.
    {
      Eigen::SparseMatrix<double> full;
      rows_as_outer_vectors(listed, full);
      Eigen::VectorXd x = x0, rhs = record_rows.rhs;
      record_rows.apply_terms(record_rows.constraint_rhs, rhs);
      ConstraintTools::remove_eliminated_vars(record_rows.eliminated,
                                              std::vector<double>(record_rows.eliminated.size(), 0.0), full, x, rhs);
      EXPECT_TRUE(same_bits(x, x_rows));
      EXPECT_TRUE(same_bits(rhs, rhs_rows));
      EXPECT_EQ(Eigen::MatrixXd(full), Eigen::MatrixXd(reduced_rows));
      EXPECT_EQ(full.nonZeros(), reduced_rows.nonZeros());
    }

    const int eliminated = int(std::count_if(pivots.begin(), pivots.end(), [](int p) { return p != -1; }));
    ASSERT_EQ(reduced_matrix.rows(), n - eliminated);
    ASSERT_EQ(reduced_matrix.cols(), n - eliminated);
    ASSERT_TRUE(reduced_matrix.isCompressed());
    ASSERT_EQ(reduced_matrix.nonZeros(), reduced_rows.nonZeros());
    EXPECT_TRUE(std::equal(reduced_rows.outerIndexPtr(), reduced_rows.outerIndexPtr() + reduced_rows.cols() + 1,
                           reduced_matrix.outerIndexPtr()));
    EXPECT_TRUE(std::equal(reduced_rows.innerIndexPtr(), reduced_rows.innerIndexPtr() + reduced_rows.nonZeros(),
                           reduced_matrix.innerIndexPtr()));
    EXPECT_EQ(std::memcmp(reduced_rows.valuePtr(), reduced_matrix.valuePtr(),
                          sizeof(double) * std::size_t(reduced_rows.nonZeros())),
              0);
    EXPECT_TRUE(same_bits(x_rows, x_matrix));
    EXPECT_TRUE(same_bits(rhs_rows, rhs_matrix));
    EXPECT_EQ(idx_rows, idx_matrix);
    EXPECT_EQ(index_rows, index_matrix);
    EXPECT_EQ(record_rows.eliminated, record_matrix.eliminated);
    ASSERT_EQ(record_rows.terms.size(), record_matrix.terms.size());
    for (std::size_t k = 0; k < record_rows.terms.size(); ++k)
    {
      const auto& a = record_rows.terms[k];
      const auto& b = record_matrix.terms[k];
      EXPECT_TRUE(a.target == b.target && a.source == b.source && a.from_constraint == b.from_constraint &&
                  std::memcmp(&a.factor, &b.factor, sizeof(double)) == 0)
        << k;
    }
    EXPECT_TRUE(same_bits(record_rows.constraint_rhs, record_matrix.constraint_rhs));
    EXPECT_TRUE(same_bits(record_rows.rhs, record_matrix.rhs));
    if (c.C.rows() > 0)
    {
      EXPECT_GT(eliminated, 0);
    }
    if (std::string(c.name) == "homogeneous rows")
    {
      int negative = 0;
      for (Eigen::Index i = 0; i < rhs_matrix.size(); ++i)
      {
        ASSERT_EQ(rhs_matrix[i], 0.0);
        negative += std::signbit(rhs_matrix[i]) ? 1 : 0;
      }
      EXPECT_GT(negative, 0);
      EXPECT_LT(negative, rhs_matrix.size());
    }
  }
}

TEST(ConstraintElimination, RemovedVariablesMoveToTheRightHandSide)
{
  struct Case
  {
    const char* name;
    std::vector<int> ids;
    std::vector<double> values;
    Eigen::MatrixXd reduced;
    std::vector<double> x, rhs;
  };
  const Case cases[] = {
    {"none", {}, {}, (Eigen::MatrixXd(3, 3) << 2, 0, 1, 0, 3, 0, 1, 0, 4).finished(), {1, 2, 3}, {4, 5, 6}},
    // rhs - 10 * column 1, then entry 1 dropped.
    {"the middle one", {1}, {10}, (Eigen::MatrixXd(2, 2) << 2, 1, 1, 4).finished(), {1, 3}, {4, 6}},
    // rhs - 2 * column 2 - 1 * column 0, listed out of order.
    {"two, unsorted", {2, 0}, {2, 1}, (Eigen::MatrixXd(1, 1) << 3).finished(), {2}, {5}},
    {"all of them", {2, 0, 1}, {1, 1, 1}, Eigen::MatrixXd(0, 0), {}, {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const Eigen::MatrixXd d = (Eigen::MatrixXd(3, 3) << 2, 0, 1, 0, 3, 0, 1, 0, 4).finished();
    Eigen::SparseMatrix<double> A = d.sparseView();
    Eigen::VectorXd x = Eigen::Vector3d(1, 2, 3), rhs = Eigen::Vector3d(4, 5, 6);
    ConstraintTools::remove_eliminated_vars(c.ids, c.values, A, x, rhs);
    ASSERT_EQ(A.rows(), c.reduced.rows());
    ASSERT_EQ(A.cols(), c.reduced.cols());
    EXPECT_EQ(Eigen::MatrixXd(A), c.reduced);
    EXPECT_EQ(std::vector<double>(x.data(), x.data() + x.size()), c.x);
    EXPECT_EQ(std::vector<double>(rhs.data(), rhs.data() + rhs.size()), c.rhs);
  }

  // Stored zeros of the kept rows and columns stay stored (a later refactorization relies on the pattern);
  // the result is compressed with its columns sorted.
  {
    const Eigen::MatrixXd d = (Eigen::MatrixXd(3, 3) << 2, 0, 1, 0, 3, 0, 1, 0, 4).finished();
    Eigen::SparseMatrix<double> A = d.sparseView();
    A.coeffRef(0, 2) = 0.0;
    A.coeffRef(2, 0) = 0.0;
    A.coeffRef(1, 2) = 0.0; // in the removed row
    Eigen::VectorXd x = Eigen::Vector3d(1, 2, 3), rhs = Eigen::Vector3d(4, 5, 6);
    ConstraintTools::remove_eliminated_vars({1}, {10}, A, x, rhs);
    ASSERT_TRUE(A.isCompressed());
    ASSERT_EQ(A.nonZeros(), 4);
    EXPECT_EQ(std::vector<int>(A.outerIndexPtr(), A.outerIndexPtr() + 3), (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(std::vector<int>(A.innerIndexPtr(), A.innerIndexPtr() + 4), (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(std::vector<double>(A.valuePtr(), A.valuePtr() + 4), (std::vector<double>{2, 0, 0, 4}));
    EXPECT_EQ(std::vector<double>(rhs.data(), rhs.data() + 2), (std::vector<double>{4, 6}));
  }

  // An empty system with nothing to remove stays empty.
  Eigen::SparseMatrix<double> empty(0, 0);
  Eigen::VectorXd x0(0), rhs0(0);
  ConstraintTools::remove_eliminated_vars({}, {}, empty, x0, rhs0);
  EXPECT_EQ(empty.rows(), 0);
  EXPECT_EQ(x0.size(), 0);
}

// Rows become outer vectors with their entries that are not 0 (NaN counts as not 0), in order, compressed:
// the matrix itself in row-major form, its transpose in column-major form; outer vectors become rows with all
// their stored entries.
TEST(ConstraintElimination, RowsBecomeCompressedOuterVectors)
{
  SparseRowMatrix rows;
  rows.cols = 4;
  rows.rows.assign(3, Row(4));
  rows.rows[0].insertBack(0) = 1.5;
  rows.rows[0].insertBack(2) = 0.0; // a stored zero is left out
  rows.rows[0].insertBack(3) = -2.0;
  rows.rows[2].insertBack(1) = std::nan("");
  rows.rows[2].insertBack(3) = 4.0;
  Eigen::SparseMatrix<double, Eigen::RowMajor> R;
  Eigen::SparseMatrix<double> C;
  rows_as_outer_vectors(rows, R);
  rows_as_outer_vectors(rows, C);
  ASSERT_TRUE(R.isCompressed());
  ASSERT_TRUE(C.isCompressed());
  EXPECT_EQ(R.rows(), 3);
  EXPECT_EQ(R.cols(), 4);
  EXPECT_EQ(C.rows(), 4);
  EXPECT_EQ(C.cols(), 3);
  const std::vector<int> starts = {0, 2, 2, 4}, indices = {0, 3, 1, 3};
  EXPECT_EQ(std::vector<int>(R.outerIndexPtr(), R.outerIndexPtr() + 4), starts);
  EXPECT_EQ(std::vector<int>(C.outerIndexPtr(), C.outerIndexPtr() + 4), starts);
  EXPECT_EQ(std::vector<int>(R.innerIndexPtr(), R.innerIndexPtr() + 4), indices);
  EXPECT_EQ(std::vector<int>(C.innerIndexPtr(), C.innerIndexPtr() + 4), indices);
  EXPECT_EQ(R.coeff(0, 3), -2.0);
  EXPECT_EQ(C.coeff(3, 0), -2.0);
  EXPECT_TRUE(std::isnan(R.coeff(2, 1)));
  EXPECT_EQ(C.coeff(3, 2), 4.0);

  // And back: one row per outer vector with every stored entry, zeros included, compressed or not.
  Eigen::SparseMatrix<double> M(3, 4);
  M.insert(2, 0) = 1.0;
  M.insert(0, 0) = 0.0;
  M.insert(1, 3) = -4.0;
  for (bool compressed : {false, true})
  {
    if (compressed)
      M.makeCompressed();
    const SparseRowMatrix back = outer_vectors_as_rows(M);
    EXPECT_EQ(back.cols, 3);
    ASSERT_EQ(back.row_count(), 4);
    const std::vector<std::vector<std::pair<int, double>>> expected = {{{0, 0.0}, {2, 1.0}}, {}, {}, {{1, -4.0}}};
    for (int r = 0; r < 4; ++r)
    {
      EXPECT_EQ(back.rows[r].size(), 3);
      std::vector<std::pair<int, double>> entries;
      for (Row::InnerIterator it(back.rows[r]); it; ++it)
        entries.emplace_back(int(it.index()), it.value());
      EXPECT_EQ(entries, expected[r]) << r << compressed;
    }
  }

  SparseRowMatrix none;
  rows_as_outer_vectors(none, C);
  EXPECT_EQ(C.rows(), 0);
  EXPECT_EQ(C.cols(), 0);
}

TEST(ConstraintElimination, SplitLinearEqualitiesDropsDependentOnes)
{
  auto linear = [](std::vector<double> a, double b, NConstraintInterface::ConstraintType kind) {
    Eigen::SparseVector<double> v(int(a.size()));
    for (int i = 0; i < int(a.size()); ++i)
      if (a[i] != 0.0)
        v.insert(i) = a[i];
    return LinearConstraint(v, b, kind);
  };
  LinearConstraint e0 = linear({1, 1, 0}, -1, NConstraintInterface::EQUAL);
  LinearConstraint i0 = linear({1, 0, 0}, 0, NConstraintInterface::LESS_EQUAL);
  LinearConstraint e1 = linear({2, 2, 0}, -2, NConstraintInterface::EQUAL); // 2 x e0
  ConeConstraint cone;
  cone.resize(3);
  cone.type() = NConstraintInterface::EQUAL;
  LinearConstraint e2 = linear({0, 1, -1}, 0, NConstraintInterface::EQUAL);
  LinearConstraint zero = linear({0, 0, 0}, 0, NConstraintInterface::EQUAL);
  std::vector<NConstraintInterface*> list = {&e0, &i0, &e1, &cone, &e2, &zero};
  split_linear_equalities(list, 1e-6);
  EXPECT_EQ(list, (std::vector<NConstraintInterface*>{&i0, &cone, &e0, &e2}));
}

// Coefficients that the elimination makes smaller than its tolerance are true ones: r1 and r2 keep
// d x1 (|d| = 6e-9) after x0 is eliminated, and r3 = r1 + r2 - 2 r0 is dependent. Rounding the two d x1 to
// zero left r3 with 2 d x1, a pivot above 1e-8, and then the pin x1 = 5 looked dependent and was dropped,
// so that nothing held x1.
TEST(ConstraintElimination, SmallTrueCoefficientsDoNotHideAnIndependentRow)
{
  const double a = 1.0 - 6e-9, d = a - 1.0;
  auto linear = [](std::vector<double> c, double b) {
    Eigen::SparseVector<double> v(int(c.size()));
    for (int i = 0; i < int(c.size()); ++i)
      if (c[i] != 0.0)
        v.insert(i) = c[i];
    return LinearConstraint(v, b, NConstraintInterface::EQUAL);
  };
  LinearConstraint r0 = linear({1, 1, 0, 0}, 0);
  LinearConstraint r1 = linear({1, a, 1, 0}, 0);
  LinearConstraint r2 = linear({1, a, 0, 1}, 0);
  LinearConstraint r3 = linear({0, 2 * d, 1, 1}, 0);
  LinearConstraint pin = linear({0, 1, 0, 0}, -5);
  std::vector<NConstraintInterface*> list = {&r0, &r1, &r2, &r3, &pin};
  ConstraintTools::drop_dependent_equalities(list, 1e-8);
  EXPECT_EQ(list, (std::vector<NConstraintInterface*>{&r0, &r1, &r2, &pin}));

  // The kept rows determine x: x1 = 5, x0 = -5, x2 = x3 = -d x1.
  Eigen::MatrixXd A(list.size(), 4);
  Eigen::VectorXd b(list.size());
  const double zero[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < list.size(); ++i)
  {
    NConstraintInterface::SVectorNC g;
    list[i]->gradient(zero, g);
    A.row(Eigen::Index(i)) = Eigen::VectorXd(g).transpose();
    b[Eigen::Index(i)] = -list[i]->value(zero);
  }
  const Eigen::VectorXd x = A.colPivHouseholderQr().solve(b);
  EXPECT_NEAR(x[1], 5.0, 1e-9);
  EXPECT_NEAR(x[0], -5.0, 1e-9);
  // The dropped row holds there too.
  EXPECT_NEAR(r3.value(x.data()), 0.0, 1e-9);
}

} // namespace
