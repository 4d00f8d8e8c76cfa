// The parametrization problem: energies at known maps and against central differences, the flip-free
// step limit, the triangle constraint families, system assembly (gauge, transitions, rounding) and the
// matrix form of the equality rows; the log orientation barrier element.
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Param/IGMProblem.hh"
#include "Verrix/IGM/Param/TriangleOrientationLogBarrierElement.hh"
#include "Verrix/Tavis/FiniteElementProblem.hh"
#include "Verrix/Tavis/FiniteElementSet.hh"

#include <Eigen/Dense>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <tuple>

namespace IGM {
namespace {

const std::array<int, 3> T012 = {0, 1, 2};
const std::array<Vec2, 3> UNIT = {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1)};

// One unit triangle of add_triangle, built; x set to the map (X, Y) -> (a X + b Y, c X + d Y).
void unit_problem(IGMProblem& _p, int _kind, double _a, double _b, double _c, double _d)
{
    _p.clear();
    _p.energy_kind = _kind;
    _p.add_triangle(T012, UNIT, Vec2(1, 0), 1.0, 0.5, 1.0);
    _p.build_system();
    for (int k = 0; k < 3; ++k) {
        _p.x[2 * k] = _a * UNIT[k][0] + _b * UNIT[k][1];
        _p.x[2 * k + 1] = _c * UNIT[k][0] + _d * UNIT[k][1];
    }
}

TEST(IGMProblem, EnergiesAtKnownMaps)
{
    struct Case
    {
        int kind;
        double a, b, c, d, expected;
    };
    for (const Case c : {Case {0, 1, 0, 0, 1, 0.0}, Case {0, 2, 0, 0, 2, 0.5}, Case {1, 1, 0, 0, -1, 2.0},
                         Case {1, 0, -3, 3, 0, 0.0}, Case {2, 2, 0, 0, 2, 0.0}, Case {4, 2, 0, 0, 2, 2.25},
                         Case {4, 1, 0, 0, 1, 0.0}, Case {5, 0, -1, 1, 0, 0.0}}) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " map " << c.a << " " << c.b << " " << c.c << " " << c.d);
        IGMProblem p(2, 0);
        unit_problem(p, c.kind, c.a, c.b, c.c, c.d);
        ASSERT_EQ(p.variable_count(), 6);
        EXPECT_TRUE(p.constraints.empty());
        EXPECT_NEAR(p.value(p.x.data()), c.expected, 1e-12);
    }
    // Kind 0 at its optimum has a zero gradient.
    IGMProblem p(2, 0);
    unit_problem(p, 0, 1, 0, 0, 1);
    std::vector<double> g(6);
    p.gradient(p.x.data(), g.data());
    for (double v : g)
        EXPECT_NEAR(v, 0.0, 1e-14);
    // Kind 3 with the identity frame and the identity map.
    IGMProblem f(2, 0);
    f.clear();
    f.add_triangle_frame(T012, {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)}, Vec3(1, 0, 0), Vec3(0, 1, 0), 1, 1, 0.5,
                         0.5, 0.5, 0.5, 1.0, 2);
    EXPECT_EQ(f.energy_kind, 3);
    f.build_system();
    const std::vector<double> id = {0, 0, 1, 0, 0, 1};
    EXPECT_NEAR(f.value(id.data()), 0.0, 1e-14);
    f.energy_kind = 6;
    EXPECT_THROW(f.value(id.data()), Error);
}

// Selected soft rows add their weighted squares to the energy and its gradient; with the weight -1 they are
// hard rows instead, and unselected ones are left out.
TEST(IGMProblem, SoftRowsWeightedOrHard)
{
    struct Case
    {
        double weight;
        bool selected;
        double added;              // to the value, over (x0 - 0.5)^2
        std::size_t hard;          // rows in the constraint list
    };
    const std::vector<double> x = {0.2, 0.1, 1.3, -0.2, 0.4, 0.9};
    IGMProblem plain(2, 0);
    unit_problem(plain, 0, 1, 0, 0, 1);
    std::vector<double> g0(6);
    plain.gradient(x.data(), g0.data());
    for (const Case c : {Case {2.0, true, 2.0, 0}, Case {2.0, false, 0.0, 0}, Case {-1.0, true, 0.0, 1}}) {
        SCOPED_TRACE(::testing::Message() << "weight " << c.weight << " selected " << c.selected);
        IGMProblem p(2, 0);
        p.clear();
        p.energy_kind = 0;
        p.add_triangle(T012, UNIT, Vec2(1, 0), 1.0, 0.5, 1.0);
        TAVIS::LinearConstraint::SVectorNC row(6);
        row.coeffRef(0) = 1.0;
        p.soft_constraints.emplace_back(row, -0.5);
        p.soft_selection = {c.selected};
        p.soft_weight = c.weight;
        p.build_system();
        EXPECT_EQ(p.constraints.size(), c.hard);
        const double d = x[0] - 0.5;
        EXPECT_NEAR(p.value(x.data()), plain.value(x.data()) + c.added * d * d, 1e-12);
        std::vector<double> g(6);
        p.gradient(x.data(), g.data());
        EXPECT_NEAR(g[0], g0[0] + 2.0 * c.added * d, 1e-12);
        for (int k = 1; k < 6; ++k)
            EXPECT_EQ(g[k], g0[k]) << k;
    }
}

// Central differences of value -> gradient and gradient -> Hessian at a random point. `_floor` >= 0: the
// Hessian is compared with the differences' matrix after raising its eigenvalues to the floor.
void check_derivatives(IGMProblem& _p, std::mt19937& _rng, double _floor = -1.0)
{
    const int n = _p.variable_count();
    std::uniform_real_distribution<double> jitter(-0.2, 0.2);
    std::vector<double> x(_p.x);
    for (double& v : x)
        v += jitter(_rng);
    std::vector<double> g(n), gp(n), gm(n);
    _p.gradient(x.data(), g.data());
    Eigen::SparseMatrix<double> h;
    _p.hessian(x.data(), h);
    const Eigen::MatrixXd H(h);
    const double eps = 1e-6;
    Eigen::MatrixXd fd(n, n);
    for (int i = 0; i < n; ++i) {
        std::vector<double> a(x), b(x);
        a[i] += eps;
        b[i] -= eps;
        EXPECT_NEAR((_p.value(a.data()) - _p.value(b.data())) / (2 * eps), g[i], 1e-5 * (1 + std::fabs(g[i]))) << i;
        _p.gradient(a.data(), gp.data());
        _p.gradient(b.data(), gm.data());
        for (int j = 0; j < n; ++j)
            fd(j, i) = (gp[j] - gm[j]) / (2 * eps);
    }
    if (_floor >= 0.0) {
        const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(0.5 * (fd + fd.transpose()));
        fd = es.eigenvectors() * es.eigenvalues().cwiseMax(_floor).asDiagonal() * es.eigenvectors().transpose();
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            EXPECT_NEAR(fd(j, i), H(j, i), 1e-4 * (1 + std::fabs(H(j, i)))) << i << " " << j;
}

TEST(IGMProblem, DerivativesMatchCentralDifferences)
{
    std::mt19937 rng(7);
    const std::array<Vec2, 3> shape = {Vec2(0.1, 0.2), Vec2(1.3, -0.1), Vec2(0.4, 0.9)};
    struct Case
    {
        int kind, mode;
    };
    for (const Case c : {Case {0, 2}, Case {0, 4}, Case {1, 2}, Case {1, 4}}) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " p " << c.mode);
        IGMProblem p(c.mode, 0);
        p.clear();
        p.energy_kind = c.kind;
        p.add_triangle({0, 1, 2}, shape, Vec2(1, 0.3), 0.8, 0.3, 1.5);
        p.add_triangle({1, 3, 2}, {Vec2(1.3, -0.1), Vec2(1.5, 0.8), Vec2(0.4, 0.9)}, Vec2(0.2, 1), 1.2, 0.7, 1.0);
        p.regularisation_weight = 0.25;
        p.build_system();
        check_derivatives(p, rng);
    }
    {
        // Kind 4: one triangle, its Hessian projected with the eigenvalue floor 1e-6.
        IGMProblem p(2, 0);
        p.clear();
        p.energy_kind = 4;
        p.add_triangle({0, 1, 2}, shape, Vec2(1, 0), 1, 0.5, 1);
        p.build_system();
        check_derivatives(p, rng, 1e-6);
    }
    for (const int mode : {2, 4}) {
        IGMProblem p(mode, 0);
        p.clear();
        p.add_triangle_frame({0, 1, 2}, {Vec3(0, 0, 0), Vec3(1, 0, 0.2), Vec3(0.3, 1, -0.1)}, Vec3(1, 0.1, 0),
                             Vec3(0, 1, 0), 0.7, 1.1, 0.1, 0.9, 0.1, 0.9, 1.0, 3);
        p.build_system();
        p.x = {0, 0, 1, 0.1, 0.2, 1.1};
        check_derivatives(p, rng);
    }
}

// The frame Hessian of a small mesh patch: triangles sharing corners, a triangle repeating a corner, pair 0
// in no triangle (the regularisation's entries alone in columns 0 and 1) and translation unknowns past the
// vertex unknowns with empty columns. Its stored pattern is exactly the couplings of the triangles plus the
// regularisation's diagonal, in increasing rows, and its values are the differences of the gradient.
// The patch: frame triangles sharing corners, one repeating a corner, a transition and a regularisation.
void shared_corner_patch(IGMProblem& p)
{
    p.clear();
    const std::vector<Vec3> points = {Vec3(0, 0, 0), Vec3(1, 0, 0.2), Vec3(0.3, 1, -0.1), Vec3(1.4, 0.9, 0.1),
                                      Vec3(0.6, -0.8, 0.3)};
    const std::vector<std::array<int, 3>> corners = {{1, 2, 3}, {2, 4, 3}, {1, 5, 2}, {4, 5, 3}};
    for (const auto& tri : corners)
        p.add_triangle_frame(tri, {points[tri[0] - 1], points[tri[1] - 1], points[tri[2] - 1]}, Vec3(1, 0.1, 0),
                             Vec3(0, 1, 0), 0.7, 1.1, 0.1, 0.9, 0.1, 0.9, 1.0, 3);
    // A triangle whose first and last corners share one pair (a collapsed edge of a cut mesh).
    p.add_triangle_frame({3, 4, 3}, {points[2], points[3], Vec3(0.2, 1.3, 0)}, Vec3(1, 0.1, 0), Vec3(0, 1, 0), 0.7,
                         1.1, 0.1, 0.9, 0.1, 0.9, 1.0, 3);
    p.add_transition(TransitionFunction(), 1, 2, 3, 4, 0);
    p.regularisation_weight = 0.25;
    p.build_system();
}

// Frame terms read their own coefficients however the runs of equal sets fall, and the value of a mixed
// problem is the sum of its triangles' values alone; a uniform problem holds one set.
TEST(IGMProblem, FrameTermsReadTheirOwnCoefficients)
{
    using Set = std::array<double, 4>; // uu, vu, vv, uv as add_triangle_frame takes them
    const Set a = {0.1, 0.9, 0.1, 0.9}, b = {0.3, 0.7, 0.6, 0.4}, z = {0.1, 0.9, 0.1, -0.0};
    struct Case
    {
        std::vector<Set> sets;
        std::size_t held;
    };
    const std::vector<std::array<Vec3, 3>> shapes = {{Vec3(0, 0, 0), Vec3(1, 0, 0.2), Vec3(0.3, 1, -0.1)},
                                                     {Vec3(1, 0, 0.2), Vec3(1.4, 0.9, 0.1), Vec3(0.3, 1, -0.1)},
                                                     {Vec3(0, 0, 0), Vec3(0.6, -0.8, 0.3), Vec3(1, 0, 0.2)},
                                                     {Vec3(1.4, 0.9, 0.1), Vec3(0.6, -0.8, 0.3), Vec3(0.3, 1, -0.1)}};
    const std::vector<std::array<int, 3>> tris = {{0, 1, 2}, {1, 3, 2}, {0, 4, 1}, {3, 4, 2}};
    const std::vector<double> x = {0, 0, 1, 0.1, 0.2, 1.1, 1.3, 0.9, 0.5, -0.7};
    auto add = [&](IGMProblem& _p, std::size_t _t, const Set& _c) {
        _p.add_triangle_frame(tris[_t], shapes[_t], Vec3(1, 0.1, 0), Vec3(0, 1, 0), 0.7, 1.1, _c[0], _c[1], _c[2],
                              _c[3], 1.0, 3);
    };
    for (const Case& c : {Case {{a, a, a, a}, 1}, Case {{a, b, b, a}, 3}, Case {{a, a, a, b}, 2},
                          Case {{b, a, a, a}, 2}, Case {{a, z, a, z}, 4}}) {
        SCOPED_TRACE(::testing::Message() << "sets held " << c.held);
        IGMProblem p(2, 0);
        p.clear();
        double alone = 0.0;
        for (std::size_t t = 0; t < c.sets.size(); ++t) {
            add(p, t, c.sets[t]);
            IGMProblem one(2, 0);
            one.clear();
            add(one, t, c.sets[t]);
            one.build_system();
            alone += one.value(x.data());
        }
        p.build_system();
        ASSERT_EQ(p.frame_coefficients.size(), c.held);
        for (std::size_t t = 0; t < c.sets.size(); ++t) {
            const Set& s = c.sets[t];
            const Set read = p.frame_coefficients_of(t); // J_uu, J_vu, J_uv, J_vv
            EXPECT_EQ(std::memcmp(read.data(), Set {s[0], s[1], s[3], s[2]}.data(), sizeof(Set)), 0) << "term " << t;
        }
        EXPECT_NEAR(p.value(x.data()), alone, 1e-12);
    }
}

TEST(IGMProblem, FrameHessianPatternOfSharedCorners)
{
    std::mt19937 rng(11);
    IGMProblem p(2, 0x1);
    shared_corner_patch(p);
    ASSERT_EQ(p.n_unknowns, 14);
    std::set<std::pair<int, int>> coupled = {{0, 0}, {1, 1}}; // (column, row)
    for (const auto& tri : p.triangles)
        for (int a : tri)
            for (int b : tri)
                for (int i = 0; i < 2; ++i)
                    for (int j = 0; j < 2; ++j)
                        coupled.insert({2 * a + i, 2 * b + j});
    Eigen::SparseMatrix<double> h;
    p.hessian(p.x.data(), h);
    ASSERT_TRUE(h.isCompressed());
    std::set<std::pair<int, int>> stored;
    for (int c = 0; c < h.outerSize(); ++c) {
        int previous = -1;
        for (Eigen::SparseMatrix<double>::InnerIterator it(h, c); it; ++it) {
            EXPECT_GT(int(it.row()), previous) << "column " << c;
            previous = int(it.row());
            stored.insert({c, int(it.row())});
        }
    }
    EXPECT_EQ(stored, coupled);
    check_derivatives(p, rng);
}

// The lower half that the interior-point solver asks for holds exactly the entries of the whole frame
// Hessian on and below the diagonal, with the same values bit for bit (the repeated corner's pairs land on
// the diagonal twice), for the constant (mode 2) and a point-dependent (mode 4) energy.
TEST(IGMProblem, FrameHessianLowerHalfIsTheWholeMatrixBelowTheDiagonal)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> jitter(-0.2, 0.2);
    for (const int mode : {2, 4}) {
        SCOPED_TRACE(mode);
        IGMProblem p(mode, 0x1);
        shared_corner_patch(p);
        std::vector<double> x = p.x;
        for (double& v : x)
            v += jitter(rng);
        Eigen::SparseMatrix<double> whole, lower;
        p.hessian(x.data(), whole);
        p.hessian_lower(x.data(), lower);
        ASSERT_EQ(lower.rows(), whole.rows());
        ASSERT_EQ(lower.cols(), whole.cols());
        std::vector<std::tuple<int, int, double>> expected, got;
        for (int c = 0; c < whole.outerSize(); ++c)
            for (Eigen::SparseMatrix<double>::InnerIterator it(whole, c); it; ++it)
                if (it.row() >= c)
                    expected.emplace_back(c, int(it.row()), it.value());
        for (int c = 0; c < lower.outerSize(); ++c)
            for (Eigen::SparseMatrix<double>::InnerIterator it(lower, c); it; ++it)
                got.emplace_back(c, int(it.row()), it.value());
        ASSERT_GT(expected.size(), 14u);
        EXPECT_EQ(got, expected);
    }
}

// The frame energy of a grid of more triangles than one block of the parallel evaluation: its value is the
// triangles' terms summed in triangle order (each term from a problem of that triangle alone), and value,
// gradient and hessian have the same bits on one thread and on four.
TEST(IGMProblem, FrameEnergyHasTheBitsOfOneLoopForAnyThreadCount)
{
    constexpr int columns = 50, rows = 45; // 4,500 triangles
    auto corner = [](int i, int j) { return j * (columns + 1) + i; };
    auto point = [](int i, int j) { return Vec3(0.1 * i + 0.01 * j, 0.1 * j, 0.02 * std::sin(0.3 * i + 0.2 * j)); };
    std::vector<std::array<int, 3>> tris;
    std::vector<std::array<Vec3, 3>> points;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            tris.push_back({corner(i, j), corner(i + 1, j), corner(i + 1, j + 1)});
            points.push_back({point(i, j), point(i + 1, j), point(i + 1, j + 1)});
            tris.push_back({corner(i, j), corner(i + 1, j + 1), corner(i, j + 1)});
            points.push_back({point(i, j), point(i + 1, j + 1), point(i, j + 1)});
        }
    auto add = [&](IGMProblem& _p, std::size_t _t) {
        const double turn = 0.1 * std::sin(0.05 * double(_t));
        _p.add_triangle_frame(tris[_t], points[_t], Vec3(std::cos(turn), std::sin(turn), 0),
                              Vec3(-std::sin(turn), std::cos(turn), 0), 0.7 + 0.001 * double(_t % 13), 1.1, 0.1, 0.9,
                              0.1, 0.9, 1.0, 3);
    };
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> jitter(-0.05, 0.05);
    for (const int mode : {2, 4}) {
        SCOPED_TRACE(mode);
        IGMProblem p(mode, 0);
        p.clear();
        for (std::size_t t = 0; t < tris.size(); ++t)
            add(p, t);
        p.regularisation_weight = 0.25;
        p.build_system();
        std::vector<double> x(std::size_t(p.n_unknowns));
        for (int j = 0; j <= rows; ++j)
            for (int i = 0; i <= columns; ++i) {
                x[2 * std::size_t(corner(i, j))] = 0.1 * i + jitter(rng);
                x[2 * std::size_t(corner(i, j)) + 1] = 0.1 * j + jitter(rng);
            }
        struct Result
        {
            double value;
            std::vector<double> gradient;
            Eigen::SparseMatrix<double> hessian;
        };
        auto evaluate = [&](int _threads) {
            Result r;
            tbb::task_arena arena(_threads);
            arena.execute([&] {
                r.value = p.value(x.data());
                r.gradient.resize(x.size());
                p.gradient(x.data(), r.gradient.data());
                p.hessian_lower(x.data(), r.hessian);
            });
            return r;
        };
        const Result one = evaluate(1), four = evaluate(4);
        EXPECT_EQ(one.value, four.value);
        EXPECT_EQ(one.gradient, four.gradient);
        ASSERT_EQ(one.hessian.nonZeros(), four.hessian.nonZeros());
        EXPECT_TRUE(std::equal(one.hessian.valuePtr(), one.hessian.valuePtr() + one.hessian.nonZeros(),
                               four.hessian.valuePtr()));
        EXPECT_TRUE(std::equal(one.hessian.innerIndexPtr(), one.hessian.innerIndexPtr() + one.hessian.nonZeros(),
                               four.hessian.innerIndexPtr()));

        double sum = 0.0;
        for (std::size_t t = 0; t < tris.size(); ++t) {
            IGMProblem alone(mode, 0);
            alone.clear();
            add(alone, t);
            alone.regularisation_weight = 0.0;
            alone.build_system();
            sum += alone.value(x.data());
        }
        sum += 0.25 * (x[0] * x[0] + x[1] * x[1]);
        EXPECT_EQ(four.value, sum);
    }
}

TEST(IGMProblem, DirichletHessianBlocksArePositiveDefinite)
{
    IGMProblem p(2, 0);
    unit_problem(p, 4, 1.5, 0.4, -0.2, 0.7);
    Eigen::SparseMatrix<double> h;
    p.hessian(p.x.data(), h);
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es{Eigen::MatrixXd(h)};
    EXPECT_GE(es.eigenvalues().minCoeff(), 1e-6 * (1 - 1e-6));
}

TEST(IGMProblem, FlipFreeStepLimit)
{
    IGMProblem p(2, 0);
    p.clear();
    p.add_triangle(T012, UNIT, Vec2(1, 0), 1.0, 0.5, 1.0);
    p.build_system();
    struct Case
    {
        std::vector<double> dx;
        double expected;
    };
    for (const Case& c : {Case {{0, 0, -0.5, 0, 0, -0.5}, 1.998}, Case {{0, 0, 0, 0, 0, -0.5}, 1.998},
                          Case {{0.3, -1, 0.3, -1, 0.3, -1}, DBL_MAX}}) {
        const double s = p.max_step_length(p.x.data(), c.dx.data());
        EXPECT_NEAR(s, c.expected, c.expected == DBL_MAX ? 0.0 : 1e-12);
        if (s < DBL_MAX) { // just below the limit the triangle is still positive, beyond the root it is not
            std::vector<double> y(p.x);
            for (int i = 0; i < 6; ++i)
                y[i] += s * c.dx[i];
            EXPECT_GT((y[2] - y[0]) * (y[5] - y[1]) - (y[4] - y[0]) * (y[3] - y[1]), 0.0);
        }
    }
    p.step_limit_off = true;
    const std::vector<double> dx = {0, 0, -0.5, 0, 0, -0.5};
    EXPECT_EQ(p.max_step_length(p.x.data(), dx.data()), DBL_MAX);
}

// The value of each row at `_x` (coefficients times x plus constant).
std::vector<double> row_values(std::vector<TAVIS::LinearConstraint>& _rows, const std::vector<double>& _x)
{
    std::vector<double> v;
    for (auto& r : _rows)
        v.push_back(r.value(_x.data()));
    return v;
}

TEST(IGMProblem, SectorConstraints)
{
    std::vector<TAVIS::LinearConstraint> rows;
    IGMProblem::make_sector_constraints(rows, T012, UNIT, 0.01);
    ASSERT_EQ(rows.size(), 6u);
    const Vec2 fermat = IGMProblem::fermat_point(UNIT[0], UNIT[1], UNIT[2]);
    EXPECT_NEAR(fermat[0], 0.2113, 1e-4);
    EXPECT_NEAR(fermat[1], 0.2113, 1e-4);
    const std::vector<double> identity = {0, 0, 1, 0, 0, 1};
    for (double v : row_values(rows, identity))
        EXPECT_GT(v, 0.0);
    // Every reflection of the triangle violates at least one row.
    for (const std::vector<double>& mirrored : {std::vector<double> {0, 0, 1, 0, 0, -1}, {0, 0, -1, 0, 0, 1}, {0, 0, 0, 1, 1, 0}}) {
        bool violated = false;
        for (double v : row_values(rows, mirrored))
            violated = violated || v < 0.0;
        EXPECT_TRUE(violated);
    }
    const std::array<Vec2, 3> obtuse = {Vec2(0, 0), Vec2(4, 0), Vec2(2, 0.5)};
    IGMProblem::make_sector_constraints(rows, T012, obtuse, 0.01);
    ASSERT_EQ(rows.size(), 12u);
    const std::vector<double> id2 = {0, 0, 4, 0, 2, 0.5};
    for (double v : row_values(rows, id2))
        EXPECT_GT(v, 0.0);
    IGMProblem::make_sector_constraints(rows, T012, {Vec2(0, 0), Vec2(0, 0), Vec2(0, 1)}, 0.01);
    EXPECT_TRUE(rows.empty());
}

// Expects `_row` to answer as `_line` at `_x`: kind, dimension, value, gradient entries in their order and
// an empty hessian.
void expect_same_row(TAVIS::NConstraintInterface& _row, TAVIS::LinearConstraint& _line, const std::vector<double>& _x)
{
    EXPECT_EQ(_row.type(), _line.type());
    EXPECT_EQ(_row.variable_count(), _line.variable_count());
    EXPECT_EQ(_row.value(_x.data()), _line.value(_x.data()));
    TAVIS::LinearConstraint::SVectorNC g, h;
    _row.gradient(_x.data(), g);
    _line.gradient(_x.data(), h);
    ASSERT_EQ(g.size(), h.size());
    ASSERT_EQ(g.nonZeros(), h.nonZeros());
    for (int k = 0; k < g.nonZeros(); ++k) {
        EXPECT_EQ(g.innerIndexPtr()[k], h.innerIndexPtr()[k]);
        EXPECT_EQ(g.valuePtr()[k], h.valuePtr()[k]);
    }
    TAVIS::MapSparseMatrix H(3, 3);
    H(1, 1) = 2.0;
    _row.hessian(_x.data(), H);
    EXPECT_EQ(H.size(), 0u);
    EXPECT_EQ(H.rows(), _row.variable_count());
}

// Sector rows kept as their triangles' corners answer exactly as the rows made one triangle at a time:
// acute triangles (one sub-triangle), triangles split at each of the three corners, a triangle whose
// corners share a pair (entries summed), and a degenerate one (no rows). Dropping entries past a smaller
// dimension matches LinearConstraint::set_variable_count.
TEST(IGMProblem, SectorRowsAnswerAsTheRowsMadeOneTriangleAtATime)
{
    struct Case
    {
        const char* what;
        std::array<int, 3> triangle;
        std::array<Vec2, 3> corners;
        std::size_t rows;
    };
    const std::vector<Case> cases = {
        {"acute", {0, 1, 2}, {Vec2(0, 0), Vec2(1, 0), Vec2(0.3, 0.9)}, 6},
        {"unit right", {4, 2, 7}, {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1)}, 6},
        {"obtuse at 0", {3, 1, 5}, {Vec2(2, 0.5), Vec2(0, 0), Vec2(4, 0)}, 12},
        {"obtuse at 1", {3, 1, 5}, {Vec2(0, 0), Vec2(2, 0.5), Vec2(4, 0)}, 12},
        {"obtuse at 2", {6, 0, 2}, {Vec2(0, 0), Vec2(4, 0), Vec2(2, 0.5)}, 12},
        {"shared pair", {1, 1, 3}, {Vec2(0, 0), Vec2(1, 0.1), Vec2(0.4, 1)}, 6},
        {"degenerate", {0, 1, 2}, {Vec2(0, 0), Vec2(0, 0), Vec2(0, 1)}, 0},
    };
    std::mt19937 random(11);
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    std::vector<double> x(16);
    for (double& v : x)
        v = value(random);
    SectorRows rows;
    std::vector<std::vector<TAVIS::LinearConstraint>> expected;
    for (const Case& c : cases) {
        rows.add(c.triangle, c.corners);
        expected.emplace_back();
        IGMProblem::make_sector_constraints(expected.back(), c.triangle, c.corners, 0.01);
        ASSERT_EQ(expected.back().size(), c.rows) << c.what;
    }
    std::vector<SectorRows::Row*> stored;
    rows.for_each([&](SectorRows::Row& _r) { stored.push_back(&_r); });
    std::size_t total = 0;
    for (const Case& c : cases)
        total += c.rows;
    ASSERT_EQ(rows.size(), total);
    ASSERT_EQ(stored.size(), total);
    for (int pass = 0; pass < 2; ++pass) {
        std::size_t k = 0;
        for (std::size_t i = 0; i < cases.size(); ++i)
            for (TAVIS::LinearConstraint& line : expected[i]) {
                SCOPED_TRACE(std::string(cases[i].what) + " row " + std::to_string(k) + " pass " + std::to_string(pass));
                expect_same_row(*stored[k++], line, x);
            }
        // A dimension that cuts through the entries of some rows.
        rows.set_variable_count(9);
        for (auto& list : expected)
            for (TAVIS::LinearConstraint& line : list)
                line.set_variable_count(9);
    }
    // Read in any order (one computation serves the six rows of a sub-triangle), every row still answers as
    // its own: rows of the two halves of an obtuse triangle and of different triangles interleaved.
    std::vector<TAVIS::LinearConstraint*> lines;
    for (auto& list : expected)
        for (TAVIS::LinearConstraint& line : list)
            lines.push_back(&line);
    std::vector<std::size_t> order(total);
    for (std::size_t k = 0; k < total; ++k)
        order[k] = k;
    std::shuffle(order.begin(), order.end(), random);
    for (std::size_t k : order) {
        SCOPED_TRACE("shuffled, row " + std::to_string(k));
        expect_same_row(*stored[k], *lines[k], x);
    }
    for (std::size_t k = total; k-- > 0;) {
        SCOPED_TRACE("backwards, row " + std::to_string(k));
        expect_same_row(*stored[k], *lines[k], x);
    }
    // The shared pair's rows hold four entries: the unknowns of its first two corners are summed.
    SectorRow shared;
    stored[6 + 6 + 12 + 12 + 12]->evaluate(shared);
    EXPECT_EQ(shared.count, 4);
    SectorRow first;
    stored[0]->evaluate(first); // the last rows read before the clear are those of triangle 0
    rows.clear();
    EXPECT_EQ(rows.size(), 0u);
    // Refilled with another triangle under the same number: its rows, not those read before the clear.
    const std::array<Vec2, 3> other = {Vec2(0, 0), Vec2(2, 0.2), Vec2(0.5, 1.5)};
    rows.add({0, 1, 2}, other);
    std::vector<TAVIS::LinearConstraint> refilled;
    IGMProblem::make_sector_constraints(refilled, {0, 1, 2}, other, 0.01);
    std::vector<SectorRows::Row*> again;
    rows.for_each([&](SectorRows::Row& _r) { again.push_back(&_r); });
    ASSERT_EQ(again.size(), refilled.size());
    for (std::size_t k = 0; k < again.size(); ++k) {
        SCOPED_TRACE("after clear, row " + std::to_string(k));
        expect_same_row(*again[k], refilled[k], x);
    }
}

// Rows that read their corner indices from an owner's triangle list answer as the rows made one triangle
// at a time, across triangles without rows (more of them in a row than a block's triangle numbers reach);
// a triangle that is not the last of the list is refused.
TEST(IGMProblem, SectorRowsWithSharedIndices)
{
    const std::array<Vec2, 3> acute = {Vec2(0, 0), Vec2(1, 0), Vec2(0.3, 0.9)};
    const std::array<Vec2, 3> obtuse = {Vec2(0, 0), Vec2(4, 0), Vec2(2, 0.5)};
    const std::array<Vec2, 3> degenerate = {Vec2(0, 0), Vec2(0, 0), Vec2(0, 1)};
    struct Run
    {
        std::array<Vec2, 3> corners;
        int triangles;
    };
    std::vector<std::array<int, 3>> list;
    SectorRows rows(&list);
    std::vector<TAVIS::LinearConstraint> expected;
    for (const Run& r : {Run {acute, 3}, Run {degenerate, 2}, Run {obtuse, 2}, Run {degenerate, 5000}, Run {acute, 1},
                         Run {obtuse, 700}, Run {acute, 1}}) {
        for (int k = 0; k < r.triangles; ++k) {
            const int t = int(list.size());
            list.push_back({t % 5, t % 5 + 1 + t % 3, t % 5 + 4});
            rows.add(list.back(), r.corners);
            std::vector<TAVIS::LinearConstraint> made;
            IGMProblem::make_sector_constraints(made, list.back(), r.corners, 0.01);
            expected.insert(expected.end(), made.begin(), made.end());
        }
    }
    std::vector<SectorRows::Row*> stored;
    rows.for_each([&](SectorRows::Row& _r) { stored.push_back(&_r); });
    ASSERT_EQ(rows.size(), expected.size());
    ASSERT_EQ(stored.size(), expected.size());
    std::vector<double> x(18); // the unknowns of pairs 0..8
    for (std::size_t k = 0; k < x.size(); ++k)
        x[k] = std::sin(1.7 * double(k) + 0.3);
    for (std::size_t k = 0; k < stored.size(); ++k) {
        SCOPED_TRACE("row " + std::to_string(k));
        expect_same_row(*stored[k], expected[k], x);
        EXPECT_EQ(&rows.row(k), stored[k]);
    }
    // Not the last triangle of the list, or the last one a second time.
    EXPECT_THROW(rows.add({9, 8, 7}, acute), Error);
    EXPECT_THROW(rows.add(list.back(), acute), Error);
    EXPECT_EQ(rows.size(), expected.size());
}

// Rows of two objects under the same triangle numbers, read in turn, and rows read from several threads
// at once: every row answers as its own (a thread keeps the rows it computed last, marked with their owner).
TEST(IGMProblem, SectorRowsOfSeveralOwnersAndThreads)
{
    const std::array<Vec2, 3> acute = {Vec2(0, 0), Vec2(1, 0), Vec2(0.3, 0.9)};
    const std::array<Vec2, 3> obtuse = {Vec2(0, 0), Vec2(4, 0), Vec2(2, 0.5)};
    SectorRows a, b;
    a.add({0, 1, 2}, acute);
    b.add({0, 1, 2}, obtuse);
    std::vector<TAVIS::LinearConstraint> rows_a, rows_b;
    IGMProblem::make_sector_constraints(rows_a, {0, 1, 2}, acute, 0.01);
    IGMProblem::make_sector_constraints(rows_b, {0, 1, 2}, obtuse, 0.01);
    std::vector<SectorRows::Row*> stored_a, stored_b;
    a.for_each([&](SectorRows::Row& _r) { stored_a.push_back(&_r); });
    b.for_each([&](SectorRows::Row& _r) { stored_b.push_back(&_r); });
    ASSERT_EQ(stored_a.size(), rows_a.size());
    ASSERT_EQ(stored_b.size(), rows_b.size());
    const std::vector<double> x = {0.3, -1.2, 0.7, 1.9, -0.4, 0.25};
    for (std::size_t k = 0; k < stored_a.size(); ++k) {
        SCOPED_TRACE("in turn, row " + std::to_string(k));
        expect_same_row(*stored_a[k], rows_a[k], x);
        expect_same_row(*stored_b[k], rows_b[k], x);
    }

    // Many triangles; four threads read every row in their own order, each value compared afterwards.
    SectorRows many;
    std::vector<TAVIS::LinearConstraint> expected;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    for (int t = 0; t < 400; ++t) {
        std::array<Vec2, 3> c = t % 2 ? acute : obtuse;
        for (Vec2& p : c)
            p += Vec2(jitter(random), jitter(random)) * 0.2;
        const std::array<int, 3> tri = {t % 7, t % 7 + 1 + t % 3, t % 7 + 5};
        many.add(tri, c);
        std::vector<TAVIS::LinearConstraint> made;
        IGMProblem::make_sector_constraints(made, tri, c, 0.01);
        expected.insert(expected.end(), made.begin(), made.end());
    }
    std::vector<SectorRows::Row*> stored;
    many.for_each([&](SectorRows::Row& _r) { stored.push_back(&_r); });
    ASSERT_EQ(stored.size(), expected.size());
    std::vector<double> y(24);
    for (double& v : y)
        v = jitter(random);
    std::vector<double> reference(stored.size());
    for (std::size_t k = 0; k < stored.size(); ++k)
        reference[k] = expected[k].value(y.data());
    constexpr int threads = 4;
    std::vector<std::vector<double>> seen(threads, std::vector<double>(stored.size()));
    std::vector<std::thread> readers;
    for (int r = 0; r < threads; ++r)
        readers.emplace_back([&, r] {
            std::vector<std::size_t> order(stored.size());
            for (std::size_t k = 0; k < order.size(); ++k)
                order[k] = k;
            std::mt19937 mix {unsigned(r)};
            if (r > 0)
                std::shuffle(order.begin(), order.end(), mix);
            for (int round = 0; round < 5; ++round)
                for (std::size_t k : order)
                    seen[std::size_t(r)][k] = stored[k]->value(y.data());
        });
    for (std::thread& t : readers)
        t.join();
    for (int r = 0; r < threads; ++r)
        EXPECT_EQ(seen[std::size_t(r)], reference) << "thread " << r;
}

// The sector rows of a problem, kept in blocks, reach the lazy list in triangle order, every one with the
// problem's dimension: the lazy rows of triangles that fill several blocks give the values of the rows made
// one triangle at a time.
TEST(IGMProblem, SectorRowsOfManyTrianglesInTheLazyList)
{
    IGMProblem p(2, 0x10);
    p.clear();
    p.energy_kind = 4;
    std::vector<std::vector<TAVIS::LinearConstraint>> expected;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    std::size_t rows = 0;
    for (int t = 0; rows < 2 * SectorRows::block + 50; ++t) {
        const std::array<int, 3> tri = {3 * t, 3 * t + 1, 3 * t + 2};
        // Acute and obtuse triangles alternate: six and twelve rows.
        const std::array<Vec2, 3> shape = {Vec2(jitter(random), jitter(random)), Vec2(4, jitter(random)),
                                           Vec2(2 + jitter(random), t % 2 ? 0.5 : 3.0)};
        p.add_triangle(tri, shape, Vec2(1, 0), 1.0, 0.5, 1.0);
        expected.emplace_back();
        IGMProblem::make_sector_constraints(expected.back(), tri, shape, 0.01);
        rows += expected.back().size();
    }
    p.build_system();
    ASSERT_EQ(p.lazy_constraints.size(), rows);
    ASSERT_EQ(p.sector_constraints.size(), rows);
    std::vector<double> x(std::size_t(p.n_unknowns));
    for (double& v : x)
        v = jitter(random);
    std::size_t k = 0;
    for (auto& list : expected)
        for (TAVIS::LinearConstraint& row : list) {
            TAVIS::NConstraintInterface* lazy = p.lazy_constraints[k++];
            ASSERT_EQ(&p.sector_constraints.row(k - 1), lazy); // read by position, the same row
            ASSERT_EQ(lazy->variable_count(), p.n_unknowns);
            row.set_variable_count(p.n_unknowns);
            SCOPED_TRACE("row " + std::to_string(k - 1));
            expect_same_row(*lazy, row, x);
        }
}

TEST(IGMProblem, DistortionPolygonsAndConeAtTheIdentity)
{
    const std::array<Vec2, 3> shape = {Vec2(0.2, 0.1), Vec2(1.7, 0.3), Vec2(0.5, 1.4)};
    const std::vector<double> identity = {0.2, 0.1, 1.7, 0.3, 0.5, 1.4};
    for (int variant = 0; variant < 3; ++variant) {
        IGMProblem::DistortionConstraints set;
        IGMProblem::make_distortion_constraints(set, variant, T012, shape, -1.0, 100.0, 0.02);
        ASSERT_EQ(set.polygon.size(), variant == 2 ? 8u : 4u);
        const double expected = variant == 0 ? 100.0 / std::sqrt(2.0) - 0.02 : 100.0 - 0.02;
        for (double v : row_values(set.polygon, identity))
            EXPECT_NEAR(v, expected, 1e-9);
    }
    IGMProblem::ConeTriple cone;
    IGMProblem::make_cone_triple(cone, shape, T012, 6, 7, -1.0, 100.0, 0.02);
    std::vector<double> x(identity);
    x.push_back(1 - 0.02 / 100.0);
    EXPECT_NEAR(cone.linear.value(x.data()), 0.0, 1e-12);
    EXPECT_GE(cone.bound.value(x.data()), 0.0);
    EXPECT_GE(cone.cone.value(x.data()), 0.0);
}

TEST(IGMProblem, GaugeChoice)
{
    struct Case
    {
        std::set<int> integers;
        int f0, f1;
    };
    for (const Case& c : {Case {{}, 0, 1}, Case {{4, 7, 8, 9}, 8, 9}, Case {{4, 7}, 4, 7}, Case {{3}, 0, 1}}) {
        IGMProblem p(2, 0x2);
        p.clear();
        p.add_triangle({0, 1, 2}, UNIT, Vec2(1, 0), 1, 0.5, 1);
        p.add_triangle({3, 4, 2}, UNIT, Vec2(1, 0), 1, 0.5, 1);
        p.integer_unknowns = c.integers;
        p.build_system();
        ASSERT_EQ(p.variable_count(), 10);
        ASSERT_EQ(p.constraints.size(), 2u);
        EXPECT_EQ(p.gauge_bounds[0].index(), c.f0);
        EXPECT_EQ(p.gauge_bounds[1].index(), c.f1);
    }
}

TEST(IGMProblem, TransitionsAndRounding)
{
    IGMProblem p(2, 0x1);
    p.clear();
    p.add_triangle({0, 1, 2}, UNIT, Vec2(1, 0), 1, 0.5, 1);
    for (int i = 0; i < 3; ++i)
        p.add_transition(TransitionFunction {1, 0, 0}, 0, 1, 2, 0, 2 * i);
    p.build_system();
    const int V = p.vertex_unknowns;
    ASSERT_EQ(V, 6);
    EXPECT_EQ(p.variable_count(), V + 6);
    EXPECT_EQ(p.constraints.size(), 12u);
    ASSERT_EQ(p.integer_variables.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(p.integer_variables[i], std::make_pair(V + i, 1));

    // Rounding: A0 = (0, 0), B0 = (1, 0), A1 = (3.2, 5.0), B1 = (3.2, 4.0): rotation 3, translation (3, 5).
    IGMProblem r(2, 0x1 | 0x40000);
    r.clear();
    r.add_triangle({0, 1, 2}, UNIT, Vec2(1, 0), 1, 0.5, 1);
    r.add_triangle({3, 4, 5}, UNIT, Vec2(1, 0), 1, 0.5, 1);
    r.add_transition(TransitionFunction {}, 0, 3, 1, 4, 0);
    r.add_transition(TransitionFunction {}, 0, 0, 1, 1, 2);
    r.build_system();
    const std::vector<double> pts = {0, 0, 1, 0, 9, 9, 3.2, 5.0, 3.2, 4.0, 9, 9};
    std::copy(pts.begin(), pts.end(), r.x.begin());
    r.round_integer_unknowns();
    const int W = r.vertex_unknowns;
    EXPECT_EQ(r.x[W], 3.0);
    EXPECT_EQ(r.x[W + 1], 5.0);
    EXPECT_EQ(r.x[W + 2], 0.0);
    EXPECT_EQ(r.x[W + 3], 0.0);
    ASSERT_EQ(r.rounded_bounds.size(), 4u);
    EXPECT_EQ(r.rounded_bounds[1].bound(), 5.0);
}

TEST(IGMProblem, ConstraintsToMatrix)
{
    TAVIS::BoundConstraint upper(0, 1.0, 4, TAVIS::BoundConstraint::LESS_EQUAL);
    TAVIS::LinearConstraint::SVectorNC c(4);
    c.coeffRef(1) = 2.0;
    TAVIS::LinearConstraint eq(c, -3.0, TAVIS::LinearConstraint::EQUAL);
    TAVIS::BoundConstraint fixed(2, 7.0, 4, TAVIS::BoundConstraint::EQUAL);
    Eigen::SparseMatrix<double> m;
    constraints_to_matrix({&upper, &eq}, m);
    ASSERT_EQ(m.rows(), 1);
    ASSERT_EQ(m.cols(), 5);
    EXPECT_EQ(m.coeff(0, 1), 2.0);
    EXPECT_EQ(m.coeff(0, 4), -3.0);
    EXPECT_EQ(m.nonZeros(), 2);
    constraints_to_matrix({&upper, &eq, &fixed}, m);
    ASSERT_EQ(m.rows(), 2);
    EXPECT_EQ(m.coeff(1, 2), 1.0);
    EXPECT_EQ(m.coeff(1, 4), -7.0);
    std::vector<double> rhs;
    constraints_to_matrix({&eq}, m, &rhs);
    EXPECT_EQ(m.cols(), 4);
    EXPECT_EQ(rhs, std::vector<double> {3.0});
}

TEST(IGMProblem, RefusedInput)
{
    IGMProblem p(2, 0);
    p.clear();
    EXPECT_THROW(p.build_system(), Error); // no triangle
    EXPECT_THROW(p.add_triangle(T012, {Vec2(0, 0), Vec2(1, 1), Vec2(2, 2)}, Vec2(1, 0), 1, 0.5, 1), Error);
    EXPECT_THROW(p.add_triangle(T012, {Vec2(0, 0), Vec2(NAN, 0), Vec2(0, 1)}, Vec2(1, 0), 1, 0.5, 1), Error);
    EXPECT_TRUE(p.triangles.empty());
    IGMProblem slack(0, 0);
    slack.clear();
    slack.add_triangle(T012, UNIT, Vec2(1, 0), 1, 0.5, 1);
    EXPECT_THROW(slack.build_system(), Error); // kind 0 with mode 0 has no slack unknowns
    IGMProblem frame(2, 0x10);
    frame.clear();
    EXPECT_THROW(frame.add_triangle_frame(T012, {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)}, Vec3(1, 0, 0),
                                          Vec3(1, 0, 0), 1, 1, 0.5, 0.5, 0.5, 0.5, 1, 3),
                 Error); // parallel axes: singular frame system
}

TEST(IGMProblem, SlackFormIsTheL1DirectionEnergy)
{
    IGMProblem p(1, 0);
    p.clear();
    p.add_triangle(T012, UNIT, Vec2(1, 0), 1, 0.5, 1);
    p.build_system();
    ASSERT_EQ(p.variable_count(), 6 + 4);
    EXPECT_EQ(p.constraints.size(), 8u);
    EXPECT_TRUE(p.has_constant_gradient());
    Eigen::SparseMatrix<double> h;
    p.hessian(p.x.data(), h);
    EXPECT_EQ(h.rows(), 10);
    EXPECT_EQ(h.nonZeros(), 0);
    // At u = 2X, v = 2Y the smallest feasible slacks are w alpha |sigma.1 - tau| = 0.5 * 0.5 * 1.
    std::vector<double> x = {0, 0, 2, 0, 0, 2, 0, 0, 0, 0};
    for (int s = 6; s < 10; ++s) {
        double need = 0.0;
        for (auto* c : p.constraints) {
            std::vector<double> y(x);
            y[s] = 0.0;
            TAVIS::NConstraintInterface::SVectorNC g;
            c->gradient(y.data(), g);
            if (g.coeff(s) != 0.0)
                need = std::max(need, -c->value(y.data()));
        }
        x[s] = need;
    }
    EXPECT_NEAR(p.value(x.data()), 0.5, 1e-12);
}

TEST(LogBarrierElement, ValueDerivativesAndStepLimit)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    TAVIS::FiniteElementSet<TriangleOrientationLogBarrierElement> set;
    set.weight = 0.5;
    TAVIS::FiniteElementSet<TriangleOrientationLogBarrierElement>::VecI idx;
    for (int i = 0; i < 6; ++i)
        idx[i] = std::uint64_t(i);
    TAVIS::FiniteElementSet<TriangleOrientationLogBarrierElement>::VecC c;
    c[0] = 2.0;
    set.add_instance(idx, c);
    const double x0[6] = {0, 0, 1, 0, 0, 1};
    EXPECT_NEAR(set.value(x0), -0.5 * std::log(2.0), 1e-15);
    for (int trial = 0; trial < 20; ++trial) {
        double x[6] = {u(rng), u(rng), 1 + u(rng) * 0.3, u(rng) * 0.3, u(rng) * 0.3, 1 + u(rng) * 0.3};
        double dx[6];
        for (double& d : dx)
            d = u(rng);
        const double d0 = (x[2] - x[0]) * (x[5] - x[1]) - (x[4] - x[0]) * (x[3] - x[1]);
        if (d0 <= 0.0)
            continue;
        const double limit = max_flip_free_step(x, dx);
        for (const double f : {0.25, 0.5, 0.9, 0.999}) {
            const double t = std::min(limit, 10.0) * f;
            double y[6];
            for (int i = 0; i < 6; ++i)
                y[i] = x[i] + t * dx[i];
            EXPECT_GT((y[2] - y[0]) * (y[5] - y[1]) - (y[4] - y[0]) * (y[3] - y[1]), 0.0) << trial << " " << f;
        }
        // Derivatives against central differences (the Hessian where it needs no projection).
        double g[6] = {};
        set.add_gradient(x, g);
        std::vector<Eigen::Triplet<double>> t;
        set.add_hessian_triplets(x, t);
        Eigen::Matrix<double, 6, 6> H = Eigen::Matrix<double, 6, 6>::Zero();
        for (const auto& e : t)
            H(e.row(), e.col()) += e.value();
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 6, 6>> es(H);
        EXPECT_GE(es.eigenvalues().minCoeff(), -1e-9);
        for (int i = 0; i < 6; ++i) {
            double a[6], b[6];
            std::copy(x, x + 6, a);
            std::copy(x, x + 6, b);
            a[i] += 1e-6;
            b[i] -= 1e-6;
            EXPECT_NEAR((set.value(a) - set.value(b)) / 2e-6, g[i], 1e-5 * (1 + std::fabs(g[i])));
        }
    }
    // The element's Hessian is the PSD projection of the central differences of its gradient.
    TriangleOrientationLogBarrierElement e;
    TriangleOrientationLogBarrierElement::VecV x, ga, gb;
    x << 0.1, -0.2, 1.3, 0.1, 0.2, 0.9;
    TriangleOrientationLogBarrierElement::VecC one;
    one[0] = 1.0;
    Eigen::Matrix<double, 6, 6> fd;
    for (int i = 0; i < 6; ++i) {
        TriangleOrientationLogBarrierElement::VecV a = x, b = x;
        a[i] += 1e-6;
        b[i] -= 1e-6;
        e.eval_gradient(a, one, ga);
        e.eval_gradient(b, one, gb);
        fd.col(i) = (ga - gb) / 2e-6;
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 6, 6>> fes(0.5 * (fd + fd.transpose()));
    const Eigen::Matrix<double, 6, 6> projected =
        fes.eigenvectors() * fes.eigenvalues().cwiseMax(0.0).asDiagonal() * fes.eigenvectors().transpose();
    std::vector<Eigen::Triplet<double>> t;
    e.eval_hessian(x, one, t);
    Eigen::Matrix<double, 6, 6> H = Eigen::Matrix<double, 6, 6>::Zero();
    for (const auto& tr : t)
        H(tr.row(), tr.col()) += tr.value();
    EXPECT_LT((H - projected).norm(), 1e-5);
    EXPECT_EQ(set.max_step_length(x0, x0), DBL_MAX); // scaling about the origin never flips
}

} // namespace
} // namespace IGM
