// Three-coordinate constrained least squares, sub-problems with fixed variables, and plain least squares.
#include "Verrix/Tavis/MultiDimConstrainedSolver.hh"
#include "Verrix/Tavis/SolverSupport.hh"
#include "Verrix/Tavis/SubProblemSolver.hh"

#include "TestSystems.hh"

#include <gtest/gtest.h>

namespace {

using namespace TAVIS;

MultiDimRow row(std::vector<std::pair<std::uint64_t, double>> entries, Eigen::Vector3d rhs)
{
  MultiDimRow r;
  r.entries = std::move(entries);
  r.rhs = rhs;
  return r;
}

void expect_near(const Eigen::Vector3d& a, const Eigen::Vector3d& b)
{
  EXPECT_LT((a - b).norm(), 1e-12) << a.transpose() << " vs " << b.transpose();
}

TEST(MultiDimConstrainedSolver, MeanOfTwoEquationsThenResolve)
{
  MultiDimConstrainedSolver solver;
  solver.add_equation(row({{0, 1.0}}, {1, 2, 3}));
  solver.add_equation(row({{1, 1.0}}, {3, 2, 1}));
  solver.add_constraint(row({{0, 1.0}, {1, -1.0}}, {0, 0, 0}));
  std::vector<Eigen::Vector3d> result;
  solver.solve(result);
  ASSERT_EQ(result.size(), 2u);
  expect_near(result[0], {2, 2, 2});
  expect_near(result[1], {2, 2, 2});

  solver.set_equation_rhs(0, {5, 5, 5});
  solver.resolve(result);
  expect_near(result[0], {4, 3.5, 3});
  expect_near(result[1], {4, 3.5, 3});

  // A new constraint right-hand side: u0 - u1 = (2, 0, -2).
  solver.set_constraint_rhs(0, {2, 0, -2});
  solver.resolve(result);
  expect_near(result[0], {5, 3.5, 2});
  expect_near(result[1], {3, 3.5, 4});
}

TEST(MultiDimConstrainedSolver, VariablesOnlyInConstraintsAndClear)
{
  MultiDimConstrainedSolver solver;
  solver.add_equation(row({{0, 1.0}}, {1, 1, 1}));
  solver.add_constraint(row({{0, 1.0}, {1, -1.0}}, {0.5, 0.5, 0.5})); // u1 = u0 - 0.5
  std::vector<Eigen::Vector3d> result;
  solver.solve(result);
  ASSERT_EQ(result.size(), 2u);
  expect_near(result[0], {1, 1, 1});
  expect_near(result[1], {0.5, 0.5, 0.5});

  // A variable that no row touches leaves the system singular: a coded failure, not a garbage result.
  solver.add_equation(row({{3, 1.0}}, {1, 1, 1}));
  EXPECT_EQ(TAVIS::test::error_code([&] { solver.solve(result); }), 4);

  solver.clear();
  EXPECT_THROW(solver.resolve(result), TAVIS::Error); // nothing solved since clear
  solver.add_equation(row({{0, 2.0}}, {2, 4, 6}));
  solver.solve(result);
  ASSERT_EQ(result.size(), 1u);
  expect_near(result[0], {1, 2, 3});
}

TEST(SubProblemSolver, FixedVariablesMoveToTheRightHandSide)
{
  SubProblemSolver solver(3, {{1, {1, 1, 1}}});
  solver.add_equation(row({{0, 1.0}}, {0, 0, 0}));
  solver.add_equation(row({{2, 1.0}}, {2, 2, 2}));
  std::vector<MultiDimRow> constraints = {row({{0, 1.0}, {1, -2.0}, {2, 1.0}}, {0, 0, 0})};
  solver.add_constraints(constraints);
  EXPECT_TRUE(constraints.empty());
  std::vector<VarValue> out;
  solver.solve(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].id, 0u);
  EXPECT_EQ(out[1].id, 2u);
  expect_near(out[0].value, {0, 0, 0});
  expect_near(out[1].value, {2, 2, 2});

  // Changing a right-hand side and resolving equals building the problem anew.
  solver.set_equation_rhs(0, {1, -1, 0.5});
  solver.resolve(out);
  SubProblemSolver fresh(3, {{1, {1, 1, 1}}});
  fresh.add_equation(row({{0, 1.0}}, {1, -1, 0.5}));
  fresh.add_equation(row({{2, 1.0}}, {2, 2, 2}));
  fresh.add_constraint(row({{0, 1.0}, {1, -2.0}, {2, 1.0}}, {0, 0, 0}));
  std::vector<VarValue> expected;
  fresh.solve(expected);
  ASSERT_EQ(out.size(), expected.size());
  for (std::size_t i = 0; i < out.size(); ++i)
  {
    EXPECT_EQ(out[i].id, expected[i].id);
    expect_near(out[i].value, expected[i].value);
  }
}

TEST(SubProblemSolver, FixedListAndNumbering)
{
  SubProblemSolver solver(8, {{5, {1, 0, 0}}, {2, {2, 0, 0}}, {5, {3, 0, 0}}});
  ASSERT_EQ(solver.fixed_values().size(), 2u);
  EXPECT_EQ(solver.fixed_values()[0].id, 2u);
  EXPECT_EQ(solver.fixed_values()[1].id, 5u);

  // The first id seen, in a constraint, gets local index 0: results come in order of first appearance.
  solver.reset({});
  solver.add_constraint(row({{7, 1.0}, {3, -1.0}}, {0, 0, 0}));
  solver.add_equation(row({{3, 1.0}}, {4, 4, 4}));
  std::vector<VarValue> out;
  solver.solve(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].id, 7u);
  EXPECT_EQ(out[1].id, 3u);
  expect_near(out[0].value, {4, 4, 4});
}

// Ids outside the full problem and right-hand sides of rows that do not exist are refused, and a refused
// row leaves the sub-problem as it was.
TEST(SubProblemSolver, OutOfRangeIdsAndRowsAreRefused)
{
  EXPECT_EQ(test::error_code([] { SubProblemSolver(3, {{3, {1, 1, 1}}}); }), 26);
  SubProblemSolver solver(3, {{1, {1, 1, 1}}});
  EXPECT_EQ(test::error_code([&] { solver.reset({{0, {0, 0, 0}}, {1u << 20, {0, 0, 0}}}); }), 26);
  ASSERT_EQ(solver.fixed_values().size(), 1u);
  EXPECT_EQ(solver.fixed_values()[0].id, 1u);

  EXPECT_EQ(test::error_code([&] { solver.add_equation(row({{2, 1.0}, {3, 1.0}}, {0, 0, 0})); }), 26);
  EXPECT_EQ(test::error_code([&] { solver.add_constraint(row({{~std::uint64_t(0), 1.0}}, {0, 0, 0})); }), 26);
  solver.add_equation(row({{2, 1.0}}, {5, 5, 5}));
  EXPECT_EQ(test::error_code([&] { solver.set_equation_rhs(1, {0, 0, 0}); }), 3);
  EXPECT_EQ(test::error_code([&] { solver.set_constraint_rhs(0, {0, 0, 0}); }), 3);
  std::vector<VarValue> out;
  solver.solve(out);
  ASSERT_EQ(out.size(), 1u); // only the accepted row's variable
  EXPECT_EQ(out[0].id, 2u);
  expect_near(out[0].value, {5, 5, 5});

  MultiDimConstrainedSolver plain;
  plain.add_equation(row({{0, 1.0}}, {1, 2, 3}));
  EXPECT_EQ(test::error_code([&] { plain.set_equation_rhs(1, {0, 0, 0}); }), 3);
  EXPECT_EQ(test::error_code([&] { plain.set_constraint_rhs(0, {0, 0, 0}); }), 3);
}

TEST(StampedMarks, ClearingAdvancesTheStamp)
{
  StampedMarks marks(4);
  marks.mark(2);
  EXPECT_TRUE(marks.marked(2));
  marks.clear();
  EXPECT_FALSE(marks.marked(2));
  EXPECT_EQ(marks.stamp(), 2);
}

TEST(LeastSquares, ThreeRightHandSidesAndSingularSystems)
{
  // More rows than unknowns: the fit per coordinate.
  const std::vector<MultiDimRow> rows = {row({{0, 1.0}}, {1, 0, 2}), row({{0, 1.0}}, {3, 0, 4}),
                                         row({{1, 1.0}}, {5, 6, 7})};
  std::vector<Eigen::Vector3d> result;
  solve_constrained_least_squares(rows, result);
  ASSERT_EQ(result.size(), 2u);
  expect_near(result[0], {2, 0, 3});
  expect_near(result[1], {5, 6, 7});

  // Variable 1 is below the largest index but no row touches it.
  std::vector<Eigen::Vector3d> untouched = {{9, 9, 9}};
  EXPECT_EQ(TAVIS::test::error_code([&] {
              solve_constrained_least_squares({row({{0, 1.0}}, {1, 1, 1}), row({{2, 1.0}}, {1, 1, 1})}, untouched);
            }),
            27);
  ASSERT_EQ(untouched.size(), 1u);
  EXPECT_EQ(untouched[0], Eigen::Vector3d(9, 9, 9));
}

} // namespace
