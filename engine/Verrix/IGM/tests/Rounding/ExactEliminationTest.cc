#include "Verrix/IGM/Rounding/ExactElimination.hh"
#include "Verrix/IGM/Core/IGMError.hh"

#include <gtest/gtest.h>
#include <gmpxx.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace IGM {
namespace {

mpq_class to_mpq(const Rational& _r)
{
    mpz_class n, d;
    n = std::to_string(_r.numerator());
    d = std::to_string(_r.denominator());
    mpq_class q(n, d);
    q.canonicalize();
    return q;
}

mpq_class to_mpq(double _x)
{
    mpq_class q(_x); // the allowed coefficients are exact in binary
    return q;
}

TEST(Rational, NormalFormAndArithmetic)
{
    struct Case
    {
        Rational value;
        std::int64_t num, den;
    };
    const Case cases[] = {
        {Rational::from_double(0.5), 1, 2},
        {Rational::from_double(-0.5), -1, 2},
        {Rational::from_double(0.0), 0, 1},
        {Rational::from_double(-2.0), -2, 1},
        {Rational(1, 2) + Rational(1, 2), 1, 1},
        {Rational(-2) * Rational(1, 2), -1, 1},
        {Rational(6, -4), -3, 2},
        {Rational(-6, -4), 3, 2},
        {Rational(0, -7), 0, 1},
        {Rational(1, 3) - Rational(1, 3), 0, 1},
        {Rational(-3, 4).inverse(), -4, 3},
        {Rational(std::int64_t(1) << 40, 3) * Rational(3, std::int64_t(1) << 39), 2, 1},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].value.numerator(), cases[i].num) << i;
        EXPECT_EQ(cases[i].value.denominator(), cases[i].den) << i;
    }
    EXPECT_TRUE(Rational(0, 5).is_zero());
    EXPECT_EQ(Rational(3, 4).to_double(), 0.75);
}

TEST(Rational, OutsideTheDomainOrRangeRaisesInsteadOfAWrongValue)
{
    for (double x : {0.25, 3.0, -1.5, 1e-300, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_THROW(Rational::from_double(x), Error) << x;
    const std::int64_t big = std::int64_t(1) << 62;
    EXPECT_THROW(Rational(big) * Rational(4), Error);
    EXPECT_THROW(Rational(big) + Rational(big), Error);
    EXPECT_THROW(Rational(1, big) * Rational(1, 4), Error);
    EXPECT_THROW(Rational(1, 0), Error);
    EXPECT_THROW(Rational(0).inverse(), Error);
    EXPECT_THROW(Rational(std::numeric_limits<std::int64_t>::min(), 1), Error);
    // Intermediates beyond 64 bits that reduce back into range are fine.
    EXPECT_EQ(Rational(big, 3) * Rational(6, big), Rational(2));
    try {
        (void)(Rational(big) * Rational(4));
    } catch (const Error& e) {
        EXPECT_EQ(e.code, 1);
    }
}

TEST(RationalExpression, HelpersAndBalancedEvaluation)
{
    RationalExpression e;
    e[0] = Rational(1, 2);
    e[1] = Rational(-1);
    // 1.5 first, then -1 once the sum is at least 0: 0.5.
    EXPECT_EQ(RationalExpression::evaluate(e, {3.0, 1.0}), 0.5);
    EXPECT_EQ(max_denominator(e), 2);
    EXPECT_EQ(max_denominator(RationalExpression()), 0);

    const RationalExpression s = scaled(e, Rational(-2));
    EXPECT_EQ(s.at(0), Rational(-1));
    EXPECT_EQ(s.at(1), Rational(2));

    RationalExpression t;
    t[1] = Rational(1);
    add_to(t, e);
    add_to(t, s);
    // Keys of both stay, a cancelled term is kept as 0/1.
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(t.at(0), Rational(-1, 2));
    EXPECT_EQ(t.at(1), Rational(2));
    add_to(t, scaled(t, Rational(-1)));
    EXPECT_TRUE(t.at(0).is_zero());
    EXPECT_EQ(t.at(0).denominator(), 1);
    EXPECT_EQ(RationalExpression::evaluate(t, {1.0, 1.0}), 0.0);

    // The balanced order (+1e16 after -1e16, then +1) keeps 1e16 + 1 - 1e16 exact, where a left-to-right
    // sum loses the 1.
    RationalExpression big;
    big[0] = Rational(1);
    big[1] = Rational(1);
    big[2] = Rational(-1);
    EXPECT_EQ(RationalExpression::evaluate(big, {1e16, 1.0, 1e16}), 1.0);
    EXPECT_THROW(RationalExpression::evaluate(big, {1.0}), Error);
}

// Runs the elimination from the initial state.
std::vector<RationalExpression> solve(const std::vector<SparseRow>& _rows, int _n)
{
    std::vector<RationalExpression> rhs(_rows.size());
    std::vector<RationalExpression> expressions = identity_expressions(_n);
    EXPECT_TRUE(eliminate_exact(_rows, _n, rhs, expressions));
    return expressions;
}

bool is_identity(const RationalExpression& _e, int _i)
{
    return _e.size() == 1 && _e.begin()->first == _i && _e.begin()->second == Rational(1);
}

TEST(ExactElimination, SmallSystems)
{
    {
        // x0 - x1 = 0: x0 independent, x1 = x0.
        const auto e = solve({{{0, 1.0}, {1, -1.0}}}, 2);
        EXPECT_TRUE(is_identity(e[0], 0));
        ASSERT_EQ(e[1].size(), 1u);
        EXPECT_EQ(e[1].at(0), Rational(1));
    }
    {
        // A row with one variable: x1 = 0, the empty expression; x0 and x2 appear nowhere.
        const auto e = solve({{{1, 2.0}}}, 3);
        EXPECT_TRUE(e[1].empty());
        EXPECT_TRUE(is_identity(e[0], 0));
        EXPECT_TRUE(is_identity(e[2], 2));
    }
    {
        // Two identical rows: only the first is used, x1 = -2 x0... x0 + 0.5 x1 = 0 gives x1 = -2 x0.
        const auto e = solve({{{0, 1.0}, {1, 0.5}}, {{0, 1.0}, {1, 0.5}}}, 2);
        EXPECT_TRUE(is_identity(e[0], 0));
        ASSERT_EQ(e[1].size(), 1u);
        EXPECT_EQ(e[1].at(0), Rational(-2));
    }
}

TEST(ExactElimination, RefusesBadInput)
{
    std::vector<RationalExpression> rhs(1), expressions = identity_expressions(2);
    EXPECT_THROW(eliminate_exact({{{0, 0.3}}}, 2, rhs, expressions), Error);
    EXPECT_THROW(eliminate_exact({{{2, 1.0}}}, 2, rhs, expressions), Error);
    EXPECT_THROW(eliminate_exact({{{-1, 1.0}}}, 2, rhs, expressions), Error);
    std::vector<RationalExpression> wrong_rhs(1);
    wrong_rhs[0][0] = Rational(1);
    EXPECT_THROW(eliminate_exact({{{0, 1.0}}}, 2, wrong_rhs, expressions), Error);
    std::vector<RationalExpression> short_expressions = identity_expressions(1);
    EXPECT_THROW(eliminate_exact({{{0, 1.0}}}, 2, rhs, short_expressions), Error);
}

// The dense oracle: GMP rationals, Gauss-Jordan on the columns the elimination left dependent, then the
// independent ones. Checks that the dependent columns have full rank equal to the rank of the system (so
// exactly n - rank variables are independent), and that every expression equals the oracle's unique
// solution for that choice, coefficient by coefficient; every row with the expressions substituted is then
// exactly 0, which is checked directly too.
void expect_matches_oracle(const std::vector<SparseRow>& _rows, int _n, const std::vector<RationalExpression>& _e,
                           const std::string& _what)
{
    std::vector<int> independent, dependent;
    for (int i = 0; i < _n; ++i)
        (is_identity(_e[i], i) ? independent : dependent).push_back(i);
    for (int d : dependent)
        for (const auto& [k, v] : _e[d])
            if (!v.is_zero()) {
                ASSERT_TRUE(is_identity(_e[k], k)) << _what << ": x" << d << " uses dependent x" << k;
            }

    // Substituted rows are exactly 0.
    for (std::size_t r = 0; r < _rows.size(); ++r) {
        std::vector<mpq_class> sum(_n);
        for (const auto& [c, a] : _rows[r])
            for (const auto& [k, v] : _e[c])
                sum[k] += to_mpq(a) * to_mpq(v);
        for (int k = 0; k < _n; ++k)
            ASSERT_EQ(sum[k], 0) << _what << ": row " << r << " variable " << k;
    }

    const int m = static_cast<int>(_rows.size());
    std::vector<int> order = dependent;
    order.insert(order.end(), independent.begin(), independent.end());
    std::vector<std::vector<mpq_class>> a(m, std::vector<mpq_class>(_n));
    for (int r = 0; r < m; ++r)
        for (int j = 0; j < _n; ++j) {
            auto it = _rows[r].find(order[j]);
            if (it != _rows[r].end()) a[r][j] = to_mpq(it->second);
        }
    const int nd = static_cast<int>(dependent.size());
    int row = 0;
    for (int j = 0; j < nd; ++j) {
        int p = row;
        while (p < m && a[p][j] == 0)
            ++p;
        ASSERT_LT(p, m) << _what << ": dependent columns are not independent in the oracle";
        std::swap(a[p], a[row]);
        const mpq_class inv = 1 / a[row][j];
        for (auto& x : a[row])
            x *= inv;
        for (int r = 0; r < m; ++r)
            if (r != row && a[r][j] != 0) {
                const mpq_class f = a[r][j];
                for (int k = 0; k < _n; ++k)
                    a[r][k] -= f * a[row][k];
            }
        ++row;
    }
    // Rank of the whole system equals the number of dependent variables.
    for (int r = row; r < m; ++r)
        for (int k = 0; k < _n; ++k)
            ASSERT_EQ(a[r][k], 0) << _what << ": rank exceeds the dependent count";
    // x_dependent[j] = -sum_k a[j][nd + k] x_independent[k].
    for (int j = 0; j < nd; ++j) {
        const RationalExpression& e = _e[dependent[j]];
        for (std::size_t k = 0; k < independent.size(); ++k) {
            auto it = e.find(independent[k]);
            const mpq_class got = it == e.end() ? mpq_class(0) : to_mpq(it->second);
            ASSERT_EQ(got, -a[j][nd + k]) << _what << ": x" << dependent[j] << " coefficient of x" << independent[k];
        }
    }
}

TEST(ExactElimination, RandomSparseSystemsMatchTheOracle)
{
    const double values[] = {-2.0, -1.0, -0.5, 0.5, 1.0, 2.0};
    std::mt19937 rng(20261217);
    for (int trial = 0; trial < 400; ++trial) {
        const int n = 1 + static_cast<int>(rng() % 25);
        const int m = static_cast<int>(rng() % 30);
        std::vector<SparseRow> rows;
        for (int r = 0; r < m; ++r) {
            const unsigned kind = rng() % 10;
            SparseRow row;
            if (kind == 0 || rows.empty()) {
                if (kind == 0) { // an empty row, or one whose entries are all zero
                    if (rng() % 2) row[static_cast<int>(rng() % n)] = 0.0;
                    rows.push_back(row);
                    continue;
                }
            }
            if (kind == 1 && !rows.empty()) { // a repeated row
                rows.push_back(rows[rng() % rows.size()]);
                continue;
            }
            if (kind == 2 && !rows.empty()) { // a dependent row: a multiple that stays in the domain
                SparseRow copy = rows[rng() % rows.size()];
                bool halves = true;
                for (const auto& [c, x] : copy)
                    halves = halves && std::abs(x) <= 1.0;
                const double f = halves && rng() % 2 ? 2.0 : -1.0;
                for (auto& [c, x] : copy)
                    x *= f;
                rows.push_back(copy);
                continue;
            }
            if (kind == 3 && rows.size() >= 2) { // the sum of two rows on disjoint columns
                const SparseRow& a = rows[rng() % rows.size()];
                const SparseRow& b = rows[rng() % rows.size()];
                SparseRow sum = a;
                bool disjoint = true;
                for (const auto& [c, x] : b)
                    disjoint = disjoint && !sum.count(c);
                if (disjoint) {
                    for (const auto& [c, x] : b)
                        sum[c] = x;
                    rows.push_back(sum);
                    continue;
                }
            }
            const int entries = 1 + static_cast<int>(rng() % std::min(n, 5));
            for (int k = 0; k < entries; ++k)
                row[static_cast<int>(rng() % n)] = values[rng() % 6];
            rows.push_back(row);
        }
        const auto e = solve(rows, n);
        expect_matches_oracle(rows, n, e, "trial " + std::to_string(trial));
        if (HasFatalFailure()) return;
    }
}

// x_i - 2 x_(i+1) = 0 for i < k: every variable is a power of two times the last free one.
std::vector<SparseRow> doubling_chain(int _k)
{
    std::vector<SparseRow> rows;
    for (int i = 0; i < _k; ++i)
        rows.push_back({{i, 1.0}, {i + 1, -2.0}});
    return rows;
}

TEST(ExactElimination, CoefficientsBeyond32BitsAreExactAndBeyond64BitsRaise)
{
    const int k = 45;
    const auto e = solve(doubling_chain(k), k + 1);
    expect_matches_oracle(doubling_chain(k), k + 1, e, "chain 45");
    long long widest = 0;
    for (const auto& x : e)
        for (const auto& [v, r] : x)
            widest = std::max<long long>({widest, std::llabs(r.numerator()), std::llabs(r.denominator())});
    EXPECT_GT(widest, 1LL << 32);

    std::vector<RationalExpression> rhs(70), expressions = identity_expressions(71);
    try {
        eliminate_exact(doubling_chain(70), 71, rhs, expressions);
        ADD_FAILURE() << "a chain of 70 doublings needs more than 64 bits";
    } catch (const Error& error) {
        EXPECT_EQ(error.code, 1);
    }
}

} // namespace
} // namespace IGM
