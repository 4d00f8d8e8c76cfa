/*
 * Tests the numerical solvers and the matrix files that feed them. Random matrices are written,
 * read back and compared; a Newton solver minimises small functions, most with minima known by
 * hand; the constrained solvers run on built-in or stored systems. Stored data is loaded and its
 * shapes checked before any solve, then converted to the form each solver takes. Where constraints
 * are passed as one matrix, the last column holds the negated constant, so a row reads row . (x,
 * 1) = 0. Some tests record conditions and go on, while round trips and stored solutions throw at
 * the first mismatch.
 */
#include "Verrix/Test/TestTavis.hh"

#include "Verrix/Base/OutputStream.hh"
#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Tavis/CombinedProblem.hh"
#include "Verrix/Tavis/ConstrainedSolver.hh"
#include "Verrix/Tavis/MultiDimConstrainedSolver.hh"
#include "Verrix/Tavis/NewtonSolver.hh"
#include "Verrix/Tavis/SubProblemSolver.hh"
#include "Verrix/Test/Bridge.hh"
#include "Verrix/Test/ChecksumTable.hh"
#include "Verrix/Test/Error.hh"
#include "Verrix/Test/MatrixFile.hh"
#include "Verrix/Test/Options.hh"

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace Test::TAVIS {

namespace {

// The source file named in recorded conditions.
constexpr const char* SOURCE_FILE = "Test\\TestTavis.cc";

void tick() { ::Progress::tick("Test::TAVIS"); }

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Serialization round trip

namespace Eigen {

namespace {

// The leading :: is needed throughout: inside Test::TAVIS a plain Eigen would name the test
// namespace around this line, not the library.
template <typename S> using RowSparse = ::Eigen::SparseMatrix<S, ::Eigen::RowMajor, int>;
template <typename S> using ColSparse = ::Eigen::SparseMatrix<S, ::Eigen::ColMajor, int>;

// u in [0, 1] from two engine outputs, scaled to [-100, 100].
double draw_value(std::mt19937& _engine)
{
    const double x1 = double(_engine());
    const double x2 = double(_engine());
    // Joins the draws into one 64-bit number over 2^64: x1 = 0 and x2 = 2^31 give 0.5, hence the
    // value 0. The largest draws round to exactly 1, so the upper end is included.
    const double u = (x1 + x2 * 4294967296.0) / 18446744073709551616.0;
    return u * 200.0 - 100.0;
}

template <typename S> S stored(double _value) { return static_cast<S>(_value); } // int: truncated toward zero

template <typename S> std::vector<::Eigen::Triplet<S, int>> random_triplets(int _rows, int _cols)
{
    std::mt19937 engine(13);
    // Up to six draws per row or column of the longer side: 5 by 3 gives 5 * 3 = 15, 333 by 222
    // gives 333 * 6 = 1998.
    const int count = std::max(_rows, _cols) * std::min({_rows, _cols, 6});
    std::vector<::Eigen::Triplet<S, int>> triplets;
    triplets.reserve(std::size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        // Row, column and value are drawn in this order from one engine with a fixed seed. A
        // position can come up more than once; such triplets stay separate here and are summed
        // when the matrix is built.
        const int row = std::uniform_int_distribution<int>(0, _rows - 1)(engine);
        const int col = std::uniform_int_distribution<int>(0, _cols - 1)(engine);
        triplets.emplace_back(row, col, stored<S>(draw_value(engine)));
    }
    return triplets;
}

void require(bool _ok)
{
    if (!_ok)
        throw ::Test::Error(1);
}

// `_rows` and `_cols` must agree with any size fixed in R or C, as a fixed-size matrix cannot be
// resized to another shape.
template <typename S, int R, int C> void test_dense_serialization(int _rows, int _cols)
{
    using T = ::Eigen::Matrix<S, R, C>;
    T m;
    m.resize(_rows, _cols);
    std::mt19937 engine(13);
    for (int i = 0; i < _rows; ++i)
        for (int j = 0; j < _cols; ++j)
            m(i, j) = stored<S>(draw_value(engine));
    // The one file name is reused by each call and is relative to the current folder, so two runs
    // in the same folder must not overlap.
    MatrixFile::write_dense("tmp_dense.mtx", m);

    T a;
    MatrixFile::read_dense("tmp_dense.mtx", a);
    require(a.rows() == m.rows() && a.cols() == m.cols());
    // With a precision of 0 this holds only for equal entries, so the file has to carry enough
    // digits to restore a double or float exactly.
    require(a.isApprox(m, S(0)));

    ::Eigen::Matrix<float, R, C> f;
    // Reads the same file into float, whatever it was written from. Near 100 a double loses at
    // most about 4e-6 in this step, well inside 1e-4.
    MatrixFile::read_dense("tmp_dense.mtx", f);
    require(f.rows() == m.rows() && f.cols() == m.cols());
    for (int i = 0; i < _rows; ++i)
        for (int j = 0; j < _cols; ++j)
            require(std::fabs(double(m(i, j)) - double(f(i, j))) <= 1e-4);
}

template <typename SparseT> bool same_entries(const SparseT& _a, const SparseT& _b)
{
    using S = typename SparseT::Scalar;
    // The comparison is by value, so a stored zero equals an absent entry. The shape tests
    // short-circuit before isApprox, which needs equal sizes.
    return _a.rows() == _b.rows() && _a.cols() == _b.cols() && _a.isApprox(_b, S(0));
}

// One file is read three ways: in the storage order it was written from, in the opposite order,
// and as float. The second read tests that the file does not tie its reader to one order.
template <typename S, int Order> void test_sparse_serialization(int _rows, int _cols)
{
    using T = ::Eigen::SparseMatrix<S, Order, int>;
    using Opposite = ::Eigen::SparseMatrix<S, Order == ::Eigen::RowMajor ? ::Eigen::ColMajor : ::Eigen::RowMajor, int>;
    const auto triplets = random_triplets<S>(_rows, _cols);
    T a(_rows, _cols);
    a.setFromTriplets(triplets.begin(), triplets.end());
    MatrixFile::write_sparse("tmp.mtx", a);

    T b;
    MatrixFile::read_sparse("tmp.mtx", b);
    require(same_entries(a, b));

    Opposite c;
    MatrixFile::read_sparse("tmp.mtx", c);
    // Eigen does not combine sparse matrices of different storage order entry by entry, so the
    // matrix is first converted back.
    const T d = c;
    require(same_entries(a, d));

    ::Eigen::SparseMatrix<float, Order, int> f;
    MatrixFile::read_sparse("tmp.mtx", f);
    require(f.rows() == a.rows() && f.cols() == a.cols());
    for (int k = 0; k < a.outerSize(); ++k)
        for (typename T::InnerIterator it(a, k); it; ++it)
            require(std::fabs(double(it.value()) - double(f.coeff(it.row(), it.col()))) <= 1e-4);
}

template <int R, int C> void dense_all_scalars(int _rows, int _cols)
{
    test_dense_serialization<double, R, C>(_rows, _cols);
    test_dense_serialization<float, R, C>(_rows, _cols);
    test_dense_serialization<int, R, C>(_rows, _cols);
}

constexpr int X = ::Eigen::Dynamic;

} // namespace

void serialization()
{
    tick();
    const std::pair<int, int> sparse_sizes[] = {{5, 3}, {8, 8}, {8, 3}, {4, 9}, {1, 1}, {1, 3}, {5, 1}, {1, 345}, {531, 1}, {333, 222}};
    // Ten shapes times three scalars times two orders make 60 round trips, with single rows,
    // single columns and a single entry among them.
    for (const auto& [rows, cols] : sparse_sizes) {
        test_sparse_serialization<double, ::Eigen::RowMajor>(rows, cols);
        test_sparse_serialization<double, ::Eigen::ColMajor>(rows, cols);
        test_sparse_serialization<float, ::Eigen::RowMajor>(rows, cols);
        test_sparse_serialization<float, ::Eigen::ColMajor>(rows, cols);
        test_sparse_serialization<int, ::Eigen::RowMajor>(rows, cols);
        test_sparse_serialization<int, ::Eigen::ColMajor>(rows, cols);
    }

    dense_all_scalars<1, 1>(1, 1);
    dense_all_scalars<1, 2>(1, 2);
    dense_all_scalars<1, 3>(1, 3);
    dense_all_scalars<2, 1>(2, 1);
    dense_all_scalars<2, 2>(2, 2);
    dense_all_scalars<2, 3>(2, 3);
    dense_all_scalars<3, 1>(3, 1);
    dense_all_scalars<3, 2>(3, 2);
    dense_all_scalars<3, 3>(3, 3);
    // Each line holds one shape per fixed column count: the second number must be 1, 2 and 3 in
    // turn, to match the template argument used below.
    const std::pair<int, int> run_time_rows[3][3] = {{{5, 1}, {4, 2}, {3, 3}}, {{5, 1}, {3, 2}, {2, 3}}, {{1, 1}, {6, 2}, {7, 3}}};
    for (const auto& line : run_time_rows) {
        dense_all_scalars<X, 1>(line[0].first, line[0].second);
        dense_all_scalars<X, 2>(line[1].first, line[1].second);
        dense_all_scalars<X, 3>(line[2].first, line[2].second);
    }
    for (int cols : {3, 5, 1})
        dense_all_scalars<1, X>(1, cols);
    for (int cols : {3, 6, 7})
        dense_all_scalars<2, X>(2, cols);
    for (int cols : {1, 3, 2})
        dense_all_scalars<3, X>(3, cols);
    const std::pair<int, int> square[] = {{1, 15}, {23, 1}, {33, 3}, {3, 44}, {23, 26}};
    for (const auto& [rows, cols] : square)
        dense_all_scalars<X, X>(rows, cols);
}

} // namespace Eigen

// ---------------------------------------------------------------------------------------------------------
// Newton solver

namespace NewtonSolver {

namespace {

using Hessian = ::TAVIS::NProblemInterface::SMatrixNP;
// Bound on each coordinate of a solution; not the solver's own stopping tolerance, which set_up
// receives.
constexpr double TOL = 1e-6;

// The function -a ln x falls without end as x grows, so for a positive a there is no minimum to
// find. The Newton step is -g / h = (a / x) / (a / x^2) = x: a full step doubles x, whatever the
// size of a.
class ProblemMinusLogX : public ::TAVIS::NProblemInterface
{
public:
    explicit ProblemMinusLogX(double _a) : a_(_a) {}
    int variable_count() override { return 1; }
    void initial_point(double* _x) override { _x[0] = 1.0; }
    double value(const double* _x) override { return -a_ * std::log(_x[0]); }
    void gradient(const double* _x, double* _g) override { _g[0] = -a_ / _x[0]; }
    void hessian(const double* _x, Hessian& _h) override
    {
        _h.resize(1, 1);
        _h.setZero();
        _h.insert(0, 0) = a_ / (_x[0] * _x[0]);
    }
    void store_solution(const double* _x) override { x_[0] = _x[0]; }
    bool has_constant_gradient() override { return false; }
    bool has_constant_hessian() override { return false; }
    double max_step_length(const double* _x, const double* _dx) override
    {
        // The longest step that keeps x from passing 0, where the logarithm ends: x = 2 with dx =
        // -4 gives 0.5. A growing x has no limit.
        return _dx[0] < 0.0 ? -_x[0] / _dx[0] : DBL_MAX;
    }

    double x_[1] = {0.0};

private:
    double a_;
};

// A problem whose Hessian is a constant or a diagonal.
template <int N> class Problem : public ::TAVIS::NProblemInterface
{
public:
    int variable_count() override { return N; }
    // The solution is copied out here, so `x_` can be read after the solver is gone.
    void store_solution(const double* _x) override { std::copy(_x, _x + N, x_); }
    bool has_constant_gradient() override { return false; }

    double x_[N] = {};

protected:
    // Identity first, so that every diagonal entry is stored even when it is zero.
    static void diagonal(Hessian& _h, const double* _d)
    {
        _h.resize(N, N);
        _h.setIdentity();
        for (int i = 0; i < N; ++i)
            _h.coeffRef(i, i) = _d[i];
    }
};

class Problem_XX : public Problem<1>
{
public:
    void initial_point(double* _x) override { _x[0] = 1.0; }
    double value(const double* _x) override { return _x[0] * _x[0]; }
    void gradient(const double* _x, double* _g) override { _g[0] = 2.0 * _x[0]; }
    void hessian(const double*, Hessian& _h) override
    {
        _h.resize(1, 1);
        _h.setZero();
        _h.insert(0, 0) = 2.0;
    }
    bool has_constant_hessian() override { return true; }
};

// With x - y = 1 the slope 2(1 + y) + 8y vanishes at y = -0.2, so the constrained minimum is (0.8,
// -0.2).
class Problem_XX_YY : public Problem<2>
{
public:
    void initial_point(double* _x) override { _x[0] = 3.0, _x[1] = 2.0; }
    double value(const double* _x) override { return _x[0] * _x[0] + 4.0 * _x[1] * _x[1]; }
    void gradient(const double* _x, double* _g) override { _g[0] = 2.0 * _x[0], _g[1] = 8.0 * _x[1]; }
    void hessian(const double*, Hessian& _h) override
    {
        const double d[] = {2.0, 8.0};
        diagonal(_h, d);
    }
    bool has_constant_hessian() override { return true; }
};

// The Hessian vanishes at the unconstrained minimum, so Newton converges only linearly there: a
// full step takes x to x - 4x^3 / (12x^2) = 2x / 3. From 3 it needs 37 such steps to come within
// 1e-6 of 0.
class Problem_XXXX_YYYY : public Problem<2>
{
public:
    void initial_point(double* _x) override { _x[0] = 3.0, _x[1] = 2.0; }
    double value(const double* _x) override { return std::pow(_x[0], 4) + std::pow(_x[1], 4); }
    void gradient(const double* _x, double* _g) override
    {
        _g[0] = 4.0 * std::pow(_x[0], 3), _g[1] = 4.0 * std::pow(_x[1], 3);
    }
    void hessian(const double* _x, Hessian& _h) override
    {
        const double d[] = {12.0 * _x[0] * _x[0], 12.0 * _x[1] * _x[1]};
        diagonal(_h, d);
    }
    bool has_constant_hessian() override { return false; }
};

// The one problem here with a mixed term, whose second derivative 1 is stored in both triangles of
// the Hessian. With x - y = 1 the slope 9 + 14y vanishes at y = -9/14.
class Problem_4XX_XY_2YY : public Problem<2>
{
public:
    void initial_point(double* _x) override { _x[0] = 3.0, _x[1] = 2.0; }
    double value(const double* _x) override { return 4.0 * _x[0] * _x[0] + _x[0] * _x[1] + 2.0 * _x[1] * _x[1]; }
    void gradient(const double* _x, double* _g) override { _g[0] = 8.0 * _x[0] + _x[1], _g[1] = _x[0] + 4.0 * _x[1]; }
    void hessian(const double*, Hessian& _h) override
    {
        const std::vector<::Eigen::Triplet<double>> t {{0, 0, 8.0}, {0, 1, 1.0}, {1, 0, 1.0}, {1, 1, 4.0}};
        _h.resize(2, 2);
        _h.setFromTriplets(t.begin(), t.end());
    }
    bool has_constant_hessian() override { return true; }
};

// With y = z = x - 1 the slope 2x + 4(x - 1) vanishes at x = 2/3, which gives the expected point
// (2/3, -1/3, -1/3).
class Problem_XX_YY_ZZ : public Problem<3>
{
public:
    void initial_point(double* _x) override { _x[0] = 3.0, _x[1] = 2.0, _x[2] = 2.0; }
    double value(const double* _x) override { return _x[0] * _x[0] + _x[1] * _x[1] + _x[2] * _x[2]; }
    void gradient(const double* _x, double* _g) override
    {
        for (int i = 0; i < 3; ++i)
            _g[i] = 2.0 * _x[i];
    }
    void hessian(const double*, Hessian& _h) override
    {
        const double d[] = {2.0, 2.0, 2.0};
        diagonal(_h, d);
    }
    bool has_constant_hessian() override { return true; }
};

// Gives the Newton runs of this test the same settings except for the tolerance: 1e-24 and 1e-6 in
// test_solvers, 1e-10 for the logarithm alone and 1e-6 for the combined problem.
void set_up(::TAVIS::NewtonSolver& _solver, double _tolerance)
{
    _solver.tolerance = _tolerance;
    _solver.min_step = 1e-9;
    _solver.max_iterations = 200;
    _solver.armijo_factor = 0.2;
    _solver.backtracking_factor = 0.6;
}

bool are_same(double _a, double _b, double _tolerance) { return std::fabs(_a - _b) <= _tolerance; }

template <typename P>
void test_solvers(const ::Eigen::SparseMatrix<double>& _A, const ::Eigen::VectorXd& _b,
                  const ::Eigen::VectorXd& _expc_sltn_uncnstrnd, const ::Eigen::VectorXd& _expc_sltn_cnstrnd)
{
    static constexpr const char* FUNCTION = "Test::TAVIS::NewtonSolver::test_solvers";
    tick();
    tick();
    {
        // Each of the two solves has its own problem and solver, so the first solution cannot
        // reach the second.
        P prob;
        const int n = prob.variable_count();
        ::TAVIS::NewtonSolver solver;
        // Flat functions call for a tight value: x^4 is only 1e-24 at x = 1e-6, so a looser
        // tolerance could stop the solver while x is still outside TOL.
        set_up(solver, 1e-24);
        // Zero rows mean no constraints, but the column count n + 1 still holds the place of the
        // constant.
        solver.solve(&prob, ::Eigen::SparseMatrix<double>(0, n + 1));
        tick();
        for (int i = 0; i < n; ++i)
            Bridge::record_condition("are_same(prob.x_[i], _expc_sltn_uncnstrnd[i], TOL)",
                                     Base::CodeLink {FUNCTION, SOURCE_FILE, __LINE__},
                                     are_same(prob.x_[i], _expc_sltn_uncnstrnd[i], TOL));
    }
    tick();
    P prob;
    const int n = prob.variable_count();
    ::Eigen::SparseMatrix<double> constraints = _A;
    // The conservative form keeps the entries of `_A` while adding the empty constant column; a
    // plain resize would drop them.
    constraints.conservativeResize(_A.rows(), n + 1);
    // For example, x - y = 1 becomes the row [1, -1, -1], read as x - y - 1 = 0.
    for (int i = 0; i < _A.rows(); ++i)
        constraints.insert(i, n) = -_b[i];
    ::TAVIS::NewtonSolver solver;
    set_up(solver, 1e-6);
    solver.solve(&prob, constraints);
    tick();
    for (int i = 0; i < n; ++i)
        Bridge::record_condition("are_same(prob.x_[i], _expc_sltn_cnstrnd[i], TOL)",
                                 Base::CodeLink {FUNCTION, SOURCE_FILE, __LINE__},
                                 are_same(prob.x_[i], _expc_sltn_cnstrnd[i], TOL));
}

::Eigen::SparseMatrix<double> sparse(int _rows, int _cols, const std::vector<::Eigen::Triplet<double>>& _t)
{
    ::Eigen::SparseMatrix<double> m(_rows, _cols);
    m.setFromTriplets(_t.begin(), _t.end());
    return m;
}

} // namespace

// The expected points follow from putting the constraint into the function by hand. The two loops
// at the end record nothing, so they fail only if a solve throws.
void elimination()
{
    tick();
    {
        const auto A = sparse(2, 3, {{0, 0, 1.0}, {0, 1, -1.0}, {1, 0, 1.0}, {1, 2, -1.0}});
        test_solvers<Problem_XX_YY_ZZ>(A, ::Eigen::Vector2d(1.0, 1.0), ::Eigen::Vector3d::Zero(),
                                       ::Eigen::Vector3d(2.0 / 3.0, -1.0 / 3.0, -1.0 / 3.0));
    }
    const auto A = sparse(1, 2, {{0, 0, 1.0}, {0, 1, -1.0}});
    const ::Eigen::VectorXd b = ::Eigen::VectorXd::Constant(1, 1.0);
    test_solvers<Problem_XX_YY>(A, b, ::Eigen::Vector2d::Zero(), ::Eigen::Vector2d(0.8, -0.2));
    test_solvers<Problem_XXXX_YYYY>(A, b, ::Eigen::Vector2d::Zero(), ::Eigen::Vector2d(0.5, -0.5));
    test_solvers<Problem_4XX_XY_2YY>(A, b, ::Eigen::Vector2d::Zero(), ::Eigen::Vector2d(5.0 / 14.0, -9.0 / 14.0));
    tick();
    const ::Eigen::SparseMatrix<double> none(0, 2);
    // Nine weights, from 1000 down to 0.00001, vary the size of value, gradient and Hessian while
    // the full Newton step stays the same.
    for (int k = 3; k >= -5; --k) {
        ProblemMinusLogX problem(std::pow(10.0, k));
        ::TAVIS::NewtonSolver solver;
        set_up(solver, 1e-10);
        tick();
        solver.solve(&problem, none);
        tick();
    }
    tick();
    // The same nine factors, now passed with the logarithm against a fixed 1.0 for x^2. The
    // combined problem gets pointers to both parts, so they are declared before it and outlive it.
    for (int k = 3; k >= -5; --k) {
        ProblemMinusLogX log_x(1.0);
        Problem_XX xx;
        ::TAVIS::CombinedProblem combined(&log_x, &xx, std::pow(10.0, k), 1.0);
        ::TAVIS::NewtonSolver solver;
        set_up(solver, 1e-6);
        tick();
        solver.solve(&combined, none);
        tick();
    }
}

} // namespace NewtonSolver

// ---------------------------------------------------------------------------------------------------------
// Constrained solvers

namespace {

using Vector3 = ::Eigen::Vector3d;
using RowSparse = ::Eigen::SparseMatrix<double, ::Eigen::RowMajor, int>;
using ColSparse = ::Eigen::SparseMatrix<double, ::Eigen::ColMajor, int>;
using Row = ::TAVIS::MultiDimRow;
using Triplet = ::Eigen::Triplet<double, int>;

Row row(std::initializer_list<std::pair<std::uint64_t, double>> _entries)
{
    Row r;
    r.entries.assign(_entries.begin(), _entries.end());
    return r;
}

// The built-in system of the re-solve tests.
struct ResolveData
{
    std::vector<Row> equations;
    std::vector<Row> constraints;
    std::vector<Vector3> equation_rhs_1, equation_rhs_2;
    std::vector<Vector3> constraint_rhs_1, constraint_rhs_2;

    template <typename SolverT>
    void setup(SolverT& _solver, const std::vector<Vector3>& _equation_rhs, const std::vector<Vector3>& _constraint_rhs) const;
};

void assign_rhs(std::vector<Row>& _rows, const std::vector<Vector3>& _rhs)
{
    if (_rows.size() != _rhs.size())
        throw ::Test::Error(1);
    for (std::size_t i = 0; i < _rows.size(); ++i)
        _rows[i].rhs = _rhs[i];
}

template <typename SolverT>
void ResolveData::setup(SolverT& _solver, const std::vector<Vector3>& _equation_rhs,
                        const std::vector<Vector3>& _constraint_rhs) const
{
    // Works on copies so that one const data set can feed several solvers with different
    // right-hand sides. Rows are added in index order, on which the calls of set_equation_rhs and
    // set_constraint_rhs in resolve rely.
    std::vector<Row> e = equations, c = constraints;
    assign_rhs(e, _equation_rhs);
    assign_rhs(c, _constraint_rhs);
    for (const Row& r : e)
        _solver.add_equation(r);
    for (const Row& r : c)
        _solver.add_constraint(r);
}

const std::vector<Vector3> EQUATION_RHS_1 {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
const std::vector<Vector3> EQUATION_RHS_2 {{3, 2, 1}, {5, 6, 4}, {9, 8, 7}};

// The pointer serves only to pick the overload and is never read. In coordinate 0 of the first set
// the constraints give x1 = 1 - x0 and x2 = x0 - 2; least squares over the remaining equations, 3
// x0 = 8 and x0 = 8, then gives x0 = 32 / 10 = 3.2.
ResolveData data_of(const ::TAVIS::MultiDimConstrainedSolver*)
{
    return ResolveData {{row({{0, 1}, {1, 1}}), row({{0, 1}, {2, 2}}), row({{0, 1}, {1, 1}, {2, 1}})},
                        {row({{0, 1}, {1, 1}}), row({{0, 1}, {2, -1}})},
                        EQUATION_RHS_1,
                        EQUATION_RHS_2,
                        {{1, 1, 1}, {2, 2, 2}},
                        {{3, 3, 3}, {4, 4, 4}}};
}

// The ids have gaps: 0, 2 and 4 out of the six variables the solver is made with, 0 being held at
// (30, 10, 40). In coordinate 0 of the first set the constraint forces x2 = 1 - 30 = -29, leaving
// only x4 to the least squares.
ResolveData data_of(const ::TAVIS::SubProblemSolver*)
{
    return ResolveData {{row({{0, 1}, {2, 1}}), row({{0, 1}, {4, 2}}), row({{0, 1}, {2, 1}, {4, 1}})},
                        {row({{0, 1}, {2, 1}})},
                        EQUATION_RHS_1,
                        EQUATION_RHS_2,
                        {{1, 1, 1}},
                        {{3, 3, 3}}};
}

std::unique_ptr<::TAVIS::MultiDimConstrainedSolver> make_solver(const ::TAVIS::MultiDimConstrainedSolver*)
{
    return std::make_unique<::TAVIS::MultiDimConstrainedSolver>();
}

std::unique_ptr<::TAVIS::SubProblemSolver> make_solver(const ::TAVIS::SubProblemSolver*)
{
    return std::make_unique<::TAVIS::SubProblemSolver>(6, std::vector<::TAVIS::VarValue> {{0, Vector3(30, 10, 40)}});
}

// Exact equality of results (NaN makes entries unequal).
bool same(const std::vector<Vector3>& _a, const std::vector<Vector3>& _b)
{
    if (_a.size() != _b.size())
        return false;
    for (std::size_t i = 0; i < _a.size(); ++i)
        for (int k = 0; k < 3; ++k)
            if (!(_a[i][k] == _b[i][k]))
                return false;
    return true;
}

bool same(const std::vector<::TAVIS::VarValue>& _a, const std::vector<::TAVIS::VarValue>& _b)
{
    if (_a.size() != _b.size())
        return false;
    for (std::size_t i = 0; i < _a.size(); ++i) {
        if (_a[i].id != _b[i].id)
            return false;
        for (int k = 0; k < 3; ++k)
            if (!(_a[i].value[k] == _b[i].value[k]))
                return false;
    }
    return true;
}

// Compares a solver that is solved once and then re-solved with new right-hand sides against a
// fresh solver for each set. The equality is exact, so the re-solve has to match a fresh solve to
// the last bit.
template <typename SolverT, typename ResultT> void resolve()
{
    static constexpr const char* FUNCTION = "Test::TAVIS::resolve";
    const SolverT* tag = nullptr;
    const ResolveData data = data_of(tag);
    auto first = make_solver(tag), second = make_solver(tag), third = make_solver(tag);
    ResultT rslt1, rslt2, rslt12_1, rslt12_2;
    data.setup(*first, data.equation_rhs_1, data.constraint_rhs_1);
    first->solve(rslt1);
    data.setup(*second, data.equation_rhs_2, data.constraint_rhs_2);
    second->solve(rslt2);
    data.setup(*third, data.equation_rhs_1, data.constraint_rhs_1);
    third->solve(rslt12_1);
    for (std::size_t i = 0; i < data.equations.size(); ++i)
        third->set_equation_rhs(i, data.equation_rhs_2[i]);
    for (std::size_t i = 0; i < data.constraints.size(); ++i)
        third->set_constraint_rhs(i, data.constraint_rhs_2[i]);
    third->resolve(rslt12_2);
    Bridge::record_condition("rslt1 == rslt12_1", Base::CodeLink {FUNCTION, SOURCE_FILE, __LINE__}, same(rslt1, rslt12_1));
    Bridge::record_condition("rslt2 == rslt12_2", Base::CodeLink {FUNCTION, SOURCE_FILE, __LINE__}, same(rslt2, rslt12_2));
}

void require_shape(bool _ok)
{
    if (!_ok)
        throw ::Test::Error(1);
}

// One stored least-squares data set.
struct LsqData
{
    RowSparse A;
    ::Eigen::MatrixXd b;
    ColSparse fixed;
    ::Eigen::MatrixXd sol;
    ::Eigen::VectorXd expected[3];
    std::vector<RowSparse> constraint_sets;
    std::vector<ColSparse> constraint_rhs;

    LsqData(const std::string& _prefix, int _set_count)
    {
        MatrixFile::read_sparse(_prefix + "A.mtx", A);
        MatrixFile::read_dense(_prefix + "b.mtx", b);
        MatrixFile::read_sparse(_prefix + "fixed.mtx", fixed);
        MatrixFile::read_dense(_prefix + "sol.mtx", sol);
        // `expected[k]` is the solution for coordinate k; the two re-solve files hold coordinates
        // 1 and 2.
        MatrixFile::read_dense(_prefix + "sol_CS.mtx", expected[0]);
        MatrixFile::read_dense(_prefix + "resol_0_CS.mtx", expected[1]);
        MatrixFile::read_dense(_prefix + "resol_1_CS.mtx", expected[2]);
        for (int j = 0; j < _set_count; ++j) {
            constraint_sets.emplace_back();
            constraint_rhs.emplace_back();
            const std::string set = _prefix + "constraint_set_" + std::to_string(j);
            MatrixFile::read_sparse(set + "_C.mtx", constraint_sets.back());
            MatrixFile::read_sparse(set + "_rhs.mtx", constraint_rhs.back());
        }
        check_shapes();
    }

    int n() const { return int(A.cols()); }
    int f() const { return int(fixed.rows()); }

    // Shapes that the solves and comparisons rely on; Test::Error 1 before any solve otherwise.
    void check_shapes() const
    {
        // At least three columns, because coordinates 0 to 2 are read; further columns are
        // ignored.
        require_shape(b.rows() == A.rows() && b.cols() >= 3);
        require_shape(fixed.cols() >= 3 && fixed.rows() <= A.cols());
        // The comparison in solve() takes its loop bound from the rows of `sol` and indexes the
        // solutions with it.
        require_shape(sol.rows() <= A.cols());
        for (const auto& e : expected)
            require_shape(e.size() == A.cols());
        for (std::size_t j = 0; j < constraint_sets.size(); ++j) {
            require_shape(constraint_sets[j].cols() == A.cols());
            require_shape(constraint_rhs[j].rows() == constraint_sets[j].rows() && constraint_rhs[j].cols() >= 3);
        }
    }
};

// The data set in the form of the constrained solver: rows [coefficients | constant].
struct LsqProblem
{
    std::vector<Triplet> constraint_triplets;
    std::vector<Triplet> system_triplets;
    int r = 0;
    int m = 0;
    // The right-hand sides of coordinates 1 and 2 (row . x = value), the form in which the solver's
    // re-solve takes new constraint values; coordinate 0's constant is the rows' last column.
    ::Eigen::VectorXd constraint_rhs[2];
    ::Eigen::VectorXd system_constants[2];
    std::int64_t n = 0;

    // Numbers the constraint rows through: first those of each set in order, then one row per
    // fixed variable. Triplets and right-hand sides share this running index, so the two must stay
    // in step.
    explicit LsqProblem(const LsqData& _data)
    {
        tick();
        const int n_ = _data.n(), f = _data.f();
        int rows = f;
        for (const RowSparse& c : _data.constraint_sets)
            rows += int(c.rows());
        for (auto& v : constraint_rhs)
            v.resize(rows);
        int row = 0;
        for (std::size_t j = 0; j < _data.constraint_sets.size(); ++j) {
            const RowSparse& c = _data.constraint_sets[j];
            const ColSparse& rhs = _data.constraint_rhs[j];
            for (int l = 0; l < c.rows(); ++l, ++row) {
                for (RowSparse::InnerIterator it(c, l); it; ++it)
                    constraint_triplets.emplace_back(row, int(it.col()), it.value());
                // Coordinate 0 goes into the row itself, negated; coordinates 1 and 2 are kept
                // apart with their sign unchanged. A right-hand side (5, 6, 7) yields -5 in the
                // last column, then 6 and 7.
                constraint_triplets.emplace_back(row, n_, -rhs.coeff(l, 0));
                constraint_rhs[0][row] = rhs.coeff(l, 1);
                constraint_rhs[1][row] = rhs.coeff(l, 2);
            }
        }
        tick();
        for (int i = 0; i < f; ++i, ++row) {
            // Fixes variable n - f + i by a unit row: with n = 10 and f = 2 the columns are 8 and
            // 9.
            constraint_triplets.emplace_back(row, n_ - f + i, 1.0);
            constraint_triplets.emplace_back(row, n_, -_data.fixed.coeff(i, 0));
            constraint_rhs[0][row] = _data.fixed.coeff(i, 1);
            constraint_rhs[1][row] = _data.fixed.coeff(i, 2);
        }
        const int rows_a = int(_data.A.rows());
        RowSparse system = _data.A;
        system.conservativeResize(rows_a, n_ + 1);
        for (auto& v : system_constants)
            v.resize(rows_a);
        for (int k = 0; k < rows_a; ++k) {
            // coeffRef creates the entry even for a constant 0, so every system row stores its
            // last column and later replacements do not change the sparsity pattern. The other two
            // coordinates are negated as well, since they take this column's place.
            system.coeffRef(k, n_) = -_data.b(k, 0);
            system_constants[0][k] = -_data.b(k, 1);
            system_constants[1][k] = -_data.b(k, 2);
        }
        system.makeCompressed();
        for (int k = 0; k < system.outerSize(); ++k)
            for (RowSparse::InnerIterator it(system, k); it; ++it)
                system_triplets.emplace_back(int(it.row()), int(it.col()), it.value());
        r = rows;
        m = rows_a;
        n = n_;
    }
};

struct ConstrainedResult
{
    ::Eigen::VectorXd x[3];
};

// Solves coordinate 0 in full and gets coordinates 1 and 2 by re-solving with the same solver, so
// the full solve must come first. The flag chooses how new constants are passed: as the system's
// last column, or as a ready right-hand side.
ConstrainedResult solve_constrained(const LsqProblem& _problem, bool _other_resolve)
{
    tick();
    ::TAVIS::ConstrainedSolver solver(true);
    const int n = int(_problem.n);
    ConstrainedResult result;
    for (auto& x : result.x)
        x.resize(n);
    RowSparse constraints(_problem.r, n + 1), B(_problem.m, n + 1);
    constraints.setFromTriplets(_problem.constraint_triplets.begin(), _problem.constraint_triplets.end());
    B.setFromTriplets(_problem.system_triplets.begin(), _problem.system_triplets.end());
    std::vector<int> no_integers;
    solver.solve(constraints, B, result.x[0], no_integers, 0.0, false);
    if (!_other_resolve) {
        for (int k = 1; k <= 2; ++k) {
            for (int j = 0; j < _problem.m; ++j)
                B.coeffRef(j, n) = _problem.system_constants[k - 1][j];
            solver.resolve(B, result.x[k], &_problem.constraint_rhs[k - 1]);
        }
    } else {
        const RowSparse A = B.leftCols(n);
        for (int k = 1; k <= 2; ++k) {
            // The constants hold -b, so the two signs cancel and this is A^T b, the right-hand
            // side of the normal equations.
            const ::Eigen::VectorXd rhs = -(A.transpose() * _problem.system_constants[k - 1]);
            solver.resolve(result.x[k], &_problem.constraint_rhs[k - 1], &rhs);
        }
    }
    return result;
}

Row make_row(const RowSparse& _m, int _row, const Vector3& _rhs)
{
    Row r;
    for (RowSparse::InnerIterator it(_m, _row); it; ++it)
        r.entries.emplace_back(std::uint64_t(it.col()), it.value());
    r.rhs = _rhs;
    return r;
}

std::vector<::TAVIS::VarValue> fixed_list(const ColSparse& _fixed, int _first)
{
    std::vector<::TAVIS::VarValue> list;
    for (int i = 0; i < _fixed.rows(); ++i)
        list.push_back({std::uint64_t(_first + i), Vector3(_fixed.coeff(i, 0), _fixed.coeff(i, 1), _fixed.coeff(i, 2))});
    return list;
}

template <typename SolverT> void add_rows(SolverT& _solver, const LsqData& _data)
{
    for (int i = 0; i < _data.A.rows(); ++i)
        _solver.add_equation(make_row(_data.A, i, Vector3(_data.b(i, 0), _data.b(i, 1), _data.b(i, 2))));
    for (std::size_t j = 0; j < _data.constraint_sets.size(); ++j) {
        const RowSparse& c = _data.constraint_sets[j];
        const ColSparse& rhs = _data.constraint_rhs[j];
        for (int k = 0; k < c.rows(); ++k)
            _solver.add_constraint(make_row(c, k, Vector3(rhs.coeff(k, 0), rhs.coeff(k, 1), rhs.coeff(k, 2))));
    }
}

std::vector<Vector3> solve_multi_dim(const LsqData& _data)
{
    ::TAVIS::MultiDimConstrainedSolver solver;
    add_rows(solver, _data);
    const int n = _data.n(), f = _data.f();
    for (int i = 0; i < f; ++i) {
        Row r;
        r.entries.emplace_back(std::uint64_t(n - f + i), 1.0);
        r.rhs = Vector3(_data.fixed.coeff(i, 0), _data.fixed.coeff(i, 1), _data.fixed.coeff(i, 2));
        solver.add_constraint(r);
    }
    std::vector<Vector3> out;
    solver.solve(out);
    return out;
}

// Here the fixed variables are handed to the constructor instead of being added as constraints.
// They are appended to the result, so the list has to be read by id and not by position.
std::vector<::TAVIS::VarValue> solve_sub_problem(const LsqData& _data)
{
    const std::vector<::TAVIS::VarValue> fixed = fixed_list(_data.fixed, _data.n() - _data.f());
    ::TAVIS::SubProblemSolver solver(std::size_t(_data.n()), fixed);
    add_rows(solver, _data);
    std::vector<::TAVIS::VarValue> out;
    solver.solve(out);
    out.insert(out.end(), fixed.begin(), fixed.end());
    return out;
}

// Runs the solve `_count` times, or, with the option Tavis_solver_time_limit above 0, until its summed run
// time reaches the limit (at least once; `_count` then receives the number of runs). Test::Error 1 when
// no run would be made.
template <typename SolveT, typename InputT> auto run_timed(SolveT _solve, const InputT& _input, int& _count)
{
    const double limit = Options::Tavis_solver_time_limit;
    decltype(_solve(_input)) result {};
    if (limit > 0.0) {
        // The incoming count is ignored under a time limit and overwritten with the runs made.
        // With limit 1 and runs of 0.4 s the sums are 0.4, 0.8 and 1.2, so three runs are made.
        _count = 0;
        double sum = 0.0;
        do {
            const auto start = std::chrono::steady_clock::now();
            ++_count;
            result = _solve(_input);
            const auto elapsed = std::chrono::steady_clock::now() - start;
            // Nanoseconds to seconds by way of milliseconds: 2500000 ns are 2.5 ms or 0.0025 s.
            sum += double(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) * 1e-6 / 1000.0;
        } while (sum < limit);
        return result;
    }
    // Without this a count of 0 would return the value-initialized result as if it had been
    // solved.
    if (_count < 1)
        throw ::Test::Error(1);
    for (int i = 0; i < _count; ++i)
        result = _solve(_input);
    return result;
}

bool within(double _value, double _expected) { return std::fabs(_value - _expected) <= 1e-8; }

void record_residual(double _residual)
{
    const auto& checksum = ::Test::Checksum::residuum_norm();
    if (checksum.active())
        checksum.record(0, _residual);
}

} // namespace

namespace ConstrainedSolver {

// Solves one stored data set along four paths and compares each with the stored solutions,
// coordinate by coordinate. Comparison starts only after all four have run, and a miss throws
// instead of being recorded.
void solve(const std::string& _folder, int _index, int _set_count, int _repetitions)
{
    tick();
    // Refuses before any file is read; under a time limit the repetition count does not matter.
    if (_repetitions < 1 && !(Options::Tavis_solver_time_limit > 0.0))
        throw ::Test::Error(1);
    const std::string prefix = _folder + "/EigenLSQConstrainedSolver_" + std::to_string(_index) + "_";
    const LsqData data(prefix, _set_count);

    int count = _repetitions;
    ConstrainedResult X, X_other;
    {
        // Built before the timer, so the conversion is not measured. The two later solvers build
        // their rows inside the timed function.
        const LsqProblem problem(data);
        Base::ScopeTimer timer("ConstrainedSolver", 2, &count);
        X = run_timed([](const LsqProblem& _p) { return solve_constrained(_p, false); }, problem, count);
    }
    // run_timed may have overwritten the count, so it is set again before each timing.
    count = _repetitions;
    {
        const LsqProblem problem(data);
        Base::ScopeTimer timer("ConstrainedSolver other resolve", 2, &count);
        X_other = run_timed([](const LsqProblem& _p) { return solve_constrained(_p, true); }, problem, count);
    }
    count = _repetitions;
    std::vector<Vector3> M;
    {
        Base::ScopeTimer timer("MultiDimConstrainedSolver", 2, &count);
        M = run_timed(solve_multi_dim, data, count);
    }
    count = _repetitions;
    std::vector<::TAVIS::VarValue> S;
    {
        Base::ScopeTimer timer("SubProblemSolver", 2, &count);
        S = run_timed(solve_sub_problem, data, count);
    }

    const int n = data.n();
    for (int i = 0; i < data.sol.rows(); ++i)
        for (int k = 0; k < 3; ++k) {
            const double e = data.expected[k][i];
            // The sub-problem list is checked by id, since its order need not be the variable
            // order. Position and id are range-checked before they index anything.
            const bool sub_ok = std::size_t(i) < S.size() && S[i].id < std::uint64_t(n) &&
                                within(S[i].value[k], data.expected[k][::Eigen::Index(S[i].id)]);
            if (!(X.x[k].size() == n && within(X.x[k][i], e)) || !(X_other.x[k].size() == n && within(X_other.x[k][i], e)) ||
                !(M.size() == std::size_t(n) && within(M[std::size_t(i)][k], e)) || !sub_ok)
                throw ::Test::Error(5);
        }

    double residual = 0.0;
    if (data.b.size() > 0) {
        ::Eigen::MatrixXd x(n, 3);
        for (int k = 0; k < 3; ++k)
            x.col(k) = X.x[k];
        residual = (data.A * x - data.b.leftCols(3)).norm();
    }
    record_residual(residual);
}

// Solves one stored system with rounded variables, using a fresh solver each time. The time limit
// option plays no part here, so at least one repetition is required.
void solve_cross_field(const std::string& _folder, int _repetitions)
{
    tick();
    if (_repetitions < 1)
        throw ::Test::Error(1);
    RowSparse constraints;
    ColSparse system;
    ::Eigen::VectorXd rhs, solution;
    ::Eigen::VectorXi integers;
    MatrixFile::read_sparse(_folder + "/ConstrainedSolver_constraints.mtx", constraints);
    MatrixFile::read_sparse(_folder + "/ConstrainedSolver_system.mtx", system);
    MatrixFile::read_dense(_folder + "/ConstrainedSolver_rhs.vec", rhs);
    MatrixFile::read_dense(_folder + "/ConstrainedSolver_idx_to_round.vec", integers);
    MatrixFile::read_dense(_folder + "/ConstrainedSolver_solution.vec", solution);
    const std::vector<int> idx_to_round(integers.data(), integers.data() + integers.size());
    const ::Eigen::Index n = system.rows();
    // The system is square with its right-hand side held apart, whereas the constraints carry
    // their constant in column n.
    require_shape(system.cols() == n && constraints.cols() == n + 1 && rhs.size() == n && solution.size() == n);
    for (int i : idx_to_round)
        require_shape(i >= 0 && i < n);

    ::Eigen::VectorXd result;
    int count = _repetitions;
    {
        Base::ScopeTimer timer("ConstrainedSolver", 2, &count);
        for (int r = 0; r < _repetitions; ++r) {
            ::TAVIS::ConstrainedSolver solver(true);
            ::TAVIS::MISolver& mi = solver.misolver;
            // Set before solve(), and again for each repetition because the solver is new each
            // time.
            mi.rounding_type = ::TAVIS::MISolver::MULTIPLE_ROUNDING;
            mi.full_solve_on_local_failure = false;
            mi.local_iteration_limit = 50000;
            mi.local_tolerance = 1e-3;
            mi.cg_iteration_limit = 20;
            mi.cg_tolerance = 1e-3;
            ::Eigen::VectorXd x(solution.size());
            // as_const hands `rhs` over as read-only; later repetitions and the residual need the
            // values read from the file.
            solver.solve(constraints, system, x, std::as_const(rhs), idx_to_round, 0.0, false);
            result = std::move(x);
        }
    }
    if (result.size() != solution.size())
        throw ::Test::Error(5);
    for (::Eigen::Index i = 0; i < result.size(); ++i)
        if (!within(result[i], solution[i]))
            throw ::Test::Error(5);
    double residual = 0.0;
    if (rhs.size() > 0)
        residual = (system * result - rhs).norm();
    record_residual(residual);
}

} // namespace ConstrainedSolver

namespace MultiDimConstrainedSolver {
// TAVIS:: without the leading colons names Test::TAVIS and reaches the shared template, which this
// function's own name would otherwise hide; ::TAVIS:: is the solver library.
void resolve() { TAVIS::resolve<::TAVIS::MultiDimConstrainedSolver, std::vector<Vector3>>(); }
} // namespace MultiDimConstrainedSolver

namespace SubProblemSolver {
void resolve() { TAVIS::resolve<::TAVIS::SubProblemSolver, std::vector<::TAVIS::VarValue>>(); }
} // namespace SubProblemSolver

} // namespace Test::TAVIS
