// Exact elimination of a homogeneous sparse linear system with small rational coefficients: every scalar
// variable is expressed as a linear combination, with exact rational coefficients, of a set of independent
// variables. The UV sanitizer uses it to satisfy its feature-curve and seam rows exactly, then picks values
// for the independent variables on a grid fine enough that every dependent one evaluates exactly.
#pragma once

#include "Verrix/IGM/Core/Rational.hh"

#include <gmm/gmm_vector.h>

#include <map>
#include <vector>

namespace IGM {

// Variable index -> coefficient, iterated in increasing index. Terms whose value became zero stay in the
// map as 0/1.
struct RationalExpression : std::map<int, Rational>
{
    // Sum over the terms (k, n/d) of (values[k] / d) * n, the division first. Positive and negative
    // terms are summed alternately (a negative one whenever the running sum is at least 0), which keeps
    // the running sum small and, on the sanitizer's grid, exact. Zero terms are dropped.
    static double evaluate(const RationalExpression& _expression, const std::vector<double>& _values);
};

// A copy of `_e` with every coefficient multiplied by `_s`.
RationalExpression scaled(const RationalExpression& _e, const Rational& _s);
// Adds every term of `_source` into `_target` (an absent key is inserted as 0/1 first).
void add_to(RationalExpression& _target, const RationalExpression& _source);
// The largest |denominator| over the terms; 0 for an empty expression.
long long max_denominator(const RationalExpression& _e);

// The constraint matrix, stored twice as sparse vectors: one per row (column -> value) and one per column
// (row -> value), written together. Writing zero removes the entry, so zero entries are never stored.
class RationalSystem
{
public:
    using Vector = gmm::rsvector<Rational>;

    RationalSystem(int _rows, int _columns);

    void set(int _row, int _column, const Rational& _value);
    Rational get(int _row, int _column) const { return rows_[_row].r(_column); }
    const Vector& row(int _row) const { return rows_[_row]; }
    const Vector& column(int _column) const { return columns_[_column]; }
    int rows() const { return static_cast<int>(rows_.size()); }
    int columns() const { return static_cast<int>(columns_.size()); }

private:
    std::vector<Vector> rows_;
    std::vector<Vector> columns_;
};

// One sparse row of doubles: column -> coefficient. Coefficients must be 0, +-0.5, +-1 or +-2.
using SparseRow = std::map<int, double>;

// Solves rows * x = 0 exactly. `_rhs` must hold one empty expression per row and `_expressions` the
// identity ({i: 1/1}) for each of the `_n_columns` variables; on return `_expressions[i]` gives
// variable i in terms of the independent variables, whose own expressions stay the identity. A variable
// that appears in no row is independent.
// Returns true (a zero leading coefficient, the only failure of the pivot rules, cannot occur since zero
// entries are never stored). Raises IGM::Error 1 for a coefficient outside the rational domain, a column
// index outside [0, n), arguments not in their initial state, or a coefficient that overflows 64 bits.
bool eliminate_exact(const std::vector<SparseRow>& _rows, int _n_columns, std::vector<RationalExpression>& _rhs,
                     std::vector<RationalExpression>& _expressions);

// The initial state eliminate_exact expects: empty right-hand sides and identity expressions.
std::vector<RationalExpression> identity_expressions(int _n);

} // namespace IGM
