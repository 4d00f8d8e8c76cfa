#include "Verrix/IGM/Rounding/ExactElimination.hh"

#include "Verrix/IGM/Core/IGMError.hh"

#include <cstdlib>
#include <limits>
#include <utility>

namespace IGM {

double RationalExpression::evaluate(const RationalExpression& _expression, const std::vector<double>& _values)
{
    std::vector<double> positive, negative;
    for (const auto& [k, r] : _expression) {
        if (k < 0 || k >= static_cast<int>(_values.size())) throw Error(1);
        const double term = (_values[k] / static_cast<double>(r.denominator())) * static_cast<double>(r.numerator());
        if (term > 0.0)
            positive.push_back(term);
        else if (term < 0.0)
            negative.push_back(term);
    }
    double sum = 0.0;
    std::size_t p = 0, n = 0;
    while (p < positive.size() || n < negative.size()) {
        if (sum >= 0.0 && n < negative.size())
            sum += negative[n++];
        else if (p < positive.size())
            sum += positive[p++];
        else
            sum += negative[n++];
    }
    return sum;
}

RationalExpression scaled(const RationalExpression& _e, const Rational& _s)
{
    RationalExpression r = _e;
    for (auto& term : r)
        term.second *= _s;
    return r;
}

void add_to(RationalExpression& _target, const RationalExpression& _source)
{
    for (const auto& [k, v] : _source)
        _target[k] += v;
}

long long max_denominator(const RationalExpression& _e)
{
    long long m = 0;
    for (const auto& term : _e)
        m = std::max<long long>(m, std::llabs(term.second.denominator()));
    return m;
}

std::vector<RationalExpression> identity_expressions(int _n)
{
    std::vector<RationalExpression> e(static_cast<std::size_t>(std::max(_n, 0)));
    for (int i = 0; i < _n; ++i)
        e[i][i] = Rational(1);
    return e;
}

RationalSystem::RationalSystem(int _rows, int _columns)
    : rows_(static_cast<std::size_t>(_rows), Vector(static_cast<std::size_t>(_columns))),
      columns_(static_cast<std::size_t>(_columns), Vector(static_cast<std::size_t>(_rows)))
{
}

void RationalSystem::set(int _row, int _column, const Rational& _value)
{
    rows_[_row].w(_column, _value);
    columns_[_column].w(_row, _value);
}

namespace {

// The state of one elimination run: the system, the free flags and both expression lists.
struct Elimination
{
    RationalSystem& m;
    std::vector<char> free;
    std::vector<RationalExpression>& rhs;
    std::vector<RationalExpression>& expressions;

    std::vector<int> rows_of(int _column) const
    {
        std::vector<int> r;
        for (const auto& entry : m.column(_column))
            r.push_back(static_cast<int>(entry.c));
        return r;
    }

    // Row `_r` := row `_r` + f row `_source` over the source's free entries, with the entry of `_column`
    // set to zero exactly; the right-hand sides follow.
    void eliminate(int _source, int _column, int _r)
    {
        const Rational f = -(m.get(_source, _column).inverse() * m.get(_r, _column));
        std::vector<std::pair<int, Rational>> entries;
        for (const auto& entry : m.row(_source))
            if (free[entry.c]) entries.emplace_back(static_cast<int>(entry.c), entry.e);
        for (const auto& [j, a] : entries)
            m.set(_r, j, j == _column ? Rational() : m.get(_r, j) + f * a);
        add_to(rhs[_r], scaled(rhs[_source], f));
    }

    // Variable `_d` leaves the free set with its expression fixed: every row that still holds it moves
    // its term to the right-hand side. The pivot rules leave such a variable in its own row only (a row's
    // leading entry is in no other row), so this is normally that one row; substituting wherever the
    // column lists it keeps every equation exact without relying on that.
    void settle(int _d)
    {
        free[_d] = false;
        for (int r : rows_of(_d)) {
            add_to(rhs[r], scaled(expressions[_d], -m.get(r, _d)));
            m.set(r, _d, Rational());
        }
    }

    int free_count(int _r, int* _first = nullptr) const
    {
        int count = 0;
        for (const auto& entry : m.row(_r))
            if (free[entry.c] && !entry.e.is_zero()) {
                if (count == 0 && _first) *_first = static_cast<int>(entry.c);
                ++count;
            }
        return count;
    }

    // Step 1: each row's first entry is removed from every other row.
    bool initial_reduction()
    {
        for (int i = 0; i < m.rows(); ++i) {
            if (m.row(i).nb_stored() == 0) continue;
            const int p = static_cast<int>(m.row(i).begin()->c);
            if (m.get(i, p).is_zero()) return false;
            for (int r : rows_of(p))
                if (r != i && !m.get(r, p).is_zero()) eliminate(i, p, r);
        }
        return true;
    }

    // Step 2.1: solves the first row with one free entry, as often as there is one.
    void solve_single_variable_rows()
    {
        for (;;) {
            bool solved = false;
            for (int r = 0; r < m.rows() && !solved; ++r) {
                int d = -1;
                if (free_count(r, &d) != 1) continue;
                const Rational c = m.get(r, d);
                expressions[d] = scaled(rhs[r], c.inverse());
                settle(d);
                solved = true;
            }
            if (!solved) return;
        }
    }

    // Steps 2.2 to 2.4; false when no row has a free entry left.
    bool pivot()
    {
        int best = std::numeric_limits<int>::max(), e = -1;
        for (int r = 0; r < m.rows(); ++r) {
            const int count = free_count(r);
            if (count > 0 && count < best) {
                best = count;
                e = r;
            }
            if (count == 2) break;
        }
        if (e < 0) return false;
        int c = -1;
        free_count(e, &c);
        settle(c); // independent: its expression stays {c: 1/1}
        int v = -1;
        if (free_count(e, &v) == 0) return true;
        for (int r : rows_of(v))
            if (r != e) eliminate(e, v, r);
        return true;
    }
};

bool is_identity(const RationalExpression& _e, int _i)
{
    return _e.size() == 1 && _e.begin()->first == _i && _e.begin()->second == Rational(1);
}

} // namespace

bool eliminate_exact(const std::vector<SparseRow>& _rows, int _n_columns, std::vector<RationalExpression>& _rhs,
                     std::vector<RationalExpression>& _expressions)
{
    const int n_rows = static_cast<int>(_rows.size());
    if (_n_columns < 0 || static_cast<int>(_rhs.size()) != n_rows ||
        static_cast<int>(_expressions.size()) != _n_columns)
        throw Error(1);
    for (const auto& r : _rhs)
        if (!r.empty()) throw Error(1);
    for (int i = 0; i < _n_columns; ++i)
        if (!is_identity(_expressions[i], i)) throw Error(1);

    RationalSystem m(n_rows, _n_columns);
    for (int i = 0; i < n_rows; ++i)
        for (const auto& [c, x] : _rows[i]) {
            if (c < 0 || c >= _n_columns) throw Error(1);
            m.set(i, c, Rational::from_double(x));
        }

    Elimination run{m, std::vector<char>(static_cast<std::size_t>(_n_columns), 1), _rhs, _expressions};
    if (!run.initial_reduction()) return false;
    do
        run.solve_single_variable_rows();
    while (run.pivot());
    return true;
}

} // namespace IGM
