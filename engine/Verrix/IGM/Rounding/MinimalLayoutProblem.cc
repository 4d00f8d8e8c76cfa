// The minimal layout problems of types 5 to 9: the cheapest integer layout that keeps every patch a
// rectangle and may merge singular nodes through merge paths of total length 0.
#include "Verrix/IGM/Rounding/QuantizationProblem.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>

namespace IGM {

using Kind = TAVIS::NConstraintInterface::ConstraintType;

namespace {

// Paths have no stored number: both problems number them by a running counter over groups, then
// over the paths of a group, and this total is how many collapsed flags they reserve.
int count_paths(const std::vector<MergeGroup>& _groups)
{
    int m = 0;
    for (const MergeGroup& g : _groups)
        m += int(g.paths.size());
    return m;
}

// The collapsed flags of the merge paths at the start: 1 when the truncated start values of a path's arcs
// sum to 0. One entry per path, groups in order.
std::vector<int> collapsed_at_start(const std::vector<MergeGroup>& _groups, const std::vector<double>& _x)
{
    std::vector<int> y;
    for (const MergeGroup& g : _groups)
        for (const MergePath& p : g.paths) {
            // A path without arcs sums to 0 and so starts as collapsed, which agrees with the path
            // rows of both setups: with no arcs, the first row can only hold with the flag at 1.
            int sum = 0;
            for (std::int64_t v : p.arcs)
                sum += int(_x[std::size_t(v)]);
            y.push_back(sum == 0 ? 1 : 0);
        }
    return y;
}

} // namespace

int MinimalLayoutProblem::path_count() const { return count_paths(merge_groups); }

// The objective is linear in the arc lengths, and the flags behind them cost nothing. With
// penalize_pairs on, setup() must have run first, because it fills penalty_weights.
double MinimalLayoutProblem::value(const double* _x)
{
    double sum = 0.0;
    for (size_t u = 0; u < targets.size(); ++u) {
        double w = arc_weights[u];
        if (penalize_pairs)
            w += penalty_weights[u];
        sum += w * _x[u];
    }
    return sum;
}

// The objective is linear, so the point is ignored. `_g` needs room for variable_count() values;
// the flag entries stay 0 from the first loop.
void MinimalLayoutProblem::gradient(const double* /*_x*/, double* _g)
{
    for (int i = 0; i < variable_count(); ++i)
        _g[i] = 0.0;
    for (size_t u = 0; u < targets.size(); ++u)
        _g[u] = arc_weights[u] + (penalize_pairs ? penalty_weights[u] : 0.0);
}

// A linear objective has no second derivatives, but the matrix still gets the full variable size.
void MinimalLayoutProblem::hessian(const double* /*_x*/, SMatrixNP& _h)
{
    _h.resize(variable_count(), variable_count());
    _h.setZero();
}

void MinimalLayoutProblem::finish()
{
    Progress::checkpoint();
    Progress::checkpoint();
}

// Numbers the variables, writes the constraint rows, then the pair penalties, and sets the start
// point last, since that step relies on the variable count and ranges fixed here. A row holds a
// constant plus its coefficients times the variables, compared with 0, so a constant of -1 with >=
// means a sum of at least 1.
void MinimalLayoutProblem::setup()
{
    const std::int64_t n = std::int64_t(targets.size()), G = std::int64_t(merge_groups.size()), m = path_count();
    // Layout: arcs, then per group the flags s (singular), w (negative) and z (locked), then one
    // collapsed flag per path. With 10 arcs, 2 groups and 3 paths, s is 10-11, w 12-13, z 14-15,
    // the path flags 16-18, 19 variables in all. With no_merge only the arcs exist, yet the ranges
    // below are still set, so those past arc_range then name no variables.
    variable_number = int(no_merge ? n : n + 3 * G + m);
    arc_range = {0, n};
    singular_range = {n, n + G};
    negative_range = {n + G, n + 2 * G};
    locked_range = {n + 2 * G, n + 3 * G};
    collapsed_range = {n + 3 * G, n + 3 * G + m};
    integer_variables.clear();
    for (std::int64_t u = 0; u < n; ++u)
        integer_variables.push_back({int(u), 1});
    if (!no_merge)
        for (std::int64_t v = n; v < n + 3 * G + m; ++v)
            integer_variables.push_back({int(v), 2});
    if (int(integer_variables.size()) != variable_count())
        throw Error(1);
    // Emptying the list first lets setup() run again, also after an abort at a checkpoint left it
    // half built.
    constraints.clear();
    // Big constants that switch rows on and off, and real limits too: a merge path can total at
    // most 100, a group index stays within -100 to 100, and a group can have at most 100 collapsed
    // paths.
    length_bound = index_bound = merge_bound = 100;
    const double K = length_bound, N = index_bound, M = merge_bound;
    const auto s = [&](std::int64_t _i) { return Eigen::Index(n + _i); };
    const auto w = [&](std::int64_t _i) { return Eigen::Index(n + G + _i); };
    const auto z = [&](std::int64_t _i) { return Eigen::Index(n + 2 * G + _i); };

    add_nonnegative_rows();
    add_patch_rows();
    Progress::checkpoint();
    for (const std::vector<std::int64_t>& chain : chains) {
        if (chain.empty())
            continue;
        // The arcs of a chain must sum to at least 1, so a chain cannot shrink to nothing.
        // Coefficients are added up, so an arc listed twice counts twice.
        TAVIS::LinearConstraint& row = add_row(-1.0, Kind::GREATER_EQUAL);
        for (std::int64_t v : chain)
            row.coefficients().coeffRef(Eigen::Index(v)) += 1.0;
    }
    Progress::checkpoint();
    Progress::checkpoint();
    for (const PairRecord& r : pair_records) {
        // Reads 2K + K * bounding - K * s_a - K * s_b - bounded >= 0. With both nodes singular and
        // the bounding arcs at 0, 200 - 100 - 100 leaves 0, so the bounded arcs must be 0 as well.
        // One bounding unit, or one node no longer singular, frees them up to 100. Under no_merge
        // both nodes count as singular throughout, which is the same row without the s terms and
        // the 2K.
        TAVIS::LinearConstraint& row = add_row(no_merge ? 0.0 : 2.0 * K, Kind::GREATER_EQUAL);
        for (std::int64_t v : r.bounding_arcs)
            row.coefficients().coeffRef(Eigen::Index(v)) += K;
        if (!no_merge) {
            // node_a and node_b are positions in merge_groups, as s() takes a group number.
            row.coefficients().coeffRef(s(r.node_a)) -= K;
            row.coefficients().coeffRef(s(r.node_b)) -= K;
        }
        for (std::int64_t v : r.bounded_arcs)
            row.coefficients().coeffRef(Eigen::Index(v)) -= 1.0;
    }
    Progress::checkpoint();
    if (!no_merge) {
        Progress::checkpoint();
        std::int64_t position = 0;
        for (const MergeGroup& g : merge_groups)
            for (const MergePath& p : g.paths) {
                const Eigen::Index y = Eigen::Index(n + 3 * G + position++);
                // The two rows tie the flag y to the path's length. This one gives length + K * y
                // >= 1, so a path with y = 0 has length 1 or more.
                TAVIS::LinearConstraint& first = add_row(1.0, Kind::LESS_EQUAL);
                for (std::int64_t v : p.arcs)
                    first.coefficients().coeffRef(Eigen::Index(v)) -= 1.0;
                first.coefficients().coeffRef(y) = -K;
                // Gives length <= K * (1 - y): y = 1 forces length 0, and y = 0 caps it at 100.
                TAVIS::LinearConstraint& second = add_row(-K, Kind::LESS_EQUAL);
                for (std::int64_t v : p.arcs)
                    second.coefficients().coeffRef(Eigen::Index(v)) += 1.0;
                second.coefficients().coeffRef(y) = K;
            }
        Progress::checkpoint();
        Progress::checkpoint();
        position = 0;
        for (std::int64_t i = 0; i < G; ++i) {
            const MergeGroup& g = merge_groups[std::size_t(i)];
            const double c = g.index;
            // The path counter moves on only after all four rows of the group, as each row walks
            // the same paths again from this position.
            const std::int64_t first_path = position;
            // The four index rows of one group, each with its own sign of the path indices.
            const auto paths_into = [&](TAVIS::LinearConstraint& _row, double _sign) {
                std::int64_t k = first_path;
                for (const MergePath& p : g.paths)
                    _row.coefficients().coeffRef(Eigen::Index(n + 3 * G + k++)) += _sign * p.index;
            };
            // Let v be the group's index plus the indices of its collapsed paths. The first two
            // rows give -N * s <= v <= N * s, so s = 0 is possible only when v is 0.
            TAVIS::LinearConstraint& r1 = add_row(-c, Kind::LESS_EQUAL);
            r1.coefficients().coeffRef(s(i)) = -N;
            paths_into(r1, -1.0);
            TAVIS::LinearConstraint& r2 = add_row(c, Kind::LESS_EQUAL);
            r2.coefficients().coeffRef(s(i)) = -N;
            paths_into(r2, 1.0);
            // The last two rows make s = 1 impossible when v is 0: with w = 0 this one asks v >=
            // s, with w = 1 the next asks v <= -s. For v = -1 and s = 1, w = 0 fails here (1 + 1 >
            // 0), while w = 1 satisfies both rows.
            TAVIS::LinearConstraint& r3 = add_row(-c, Kind::LESS_EQUAL);
            r3.coefficients().coeffRef(s(i)) = 1.0;
            r3.coefficients().coeffRef(w(i)) = -(N + 1.0);
            paths_into(r3, -1.0);
            TAVIS::LinearConstraint& r4 = add_row(c - 1.0 - N, Kind::LESS_EQUAL);
            r4.coefficients().coeffRef(s(i)) = 1.0;
            r4.coefficients().coeffRef(w(i)) = N + 1.0;
            paths_into(r4, 1.0);
            position += std::int64_t(g.paths.size());
        }
        Progress::checkpoint();
        Progress::checkpoint();
        position = 0;
        for (std::int64_t i = 0; i < G; ++i) {
            const MergeGroup& g = merge_groups[std::size_t(i)];
            // s <= z: a group that stays singular is locked.
            TAVIS::LinearConstraint& l1 = add_row(0.0, Kind::LESS_EQUAL);
            l1.coefficients().coeffRef(s(i)) = 1.0;
            l1.coefficients().coeffRef(z(i)) = -1.0;
            // Gives collapsed paths + M * z <= M, so a locked group can collapse none of its
            // paths. Together with the row above, only a group whose index ends at 0 may merge.
            TAVIS::LinearConstraint& l2 = add_row(-M, Kind::LESS_EQUAL);
            for (size_t j = 0; j < g.paths.size(); ++j)
                l2.coefficients().coeffRef(Eigen::Index(n + 3 * G + position++)) += 1.0;
            l2.coefficients().coeffRef(z(i)) += M;
        }
        Progress::checkpoint();
    }
    if (penalize_pairs) {
        penalty_weights.assign(std::size_t(variable_count()), 0.0);
        double largest = arc_weights.empty() ? 0.0 : *std::max_element(arc_weights.begin(), arc_weights.end());
        // One unit on a pair arc must outweigh one unit on every arc together: with 3 arcs and a
        // largest weight of 2, W is 8 against at most 6. An arc gathers W once for each listing in
        // a pair.
        const double W = double(n + 1) * largest;
        for (const PairRecord& r : pair_records) {
            for (std::int64_t v : r.bounded_arcs)
                penalty_weights[std::size_t(v)] += W;
            for (std::int64_t v : r.bounding_arcs)
                penalty_weights[std::size_t(v)] += W;
        }
    }
    set_initial_point();
}

// Turns initial_values into a full start point by deriving the flags from the arc lengths. If
// there is not exactly one value per arc, it returns and leaves start_point as it was.
void MinimalLayoutProblem::set_initial_point()
{
    Progress::checkpoint();
    if (initial_values.size() != targets.size())
        return;
    const std::int64_t n = std::int64_t(targets.size()), G = std::int64_t(merge_groups.size());
    start_point.resize(std::size_t(variable_count()), 0.0);
    for (std::int64_t u = 0; u < n; ++u)
        start_point[std::size_t(u)] = double(initial_values[std::size_t(u)]);
    if (!no_merge) {
        // The arcs must already be in start_point, because the path flags are computed from them.
        const std::vector<int> y = collapsed_at_start(merge_groups, start_point);
        for (size_t k = 0; k < y.size(); ++k)
            start_point[std::size_t(n + 3 * G) + k] = double(y[k]);
        size_t k = 0;
        for (std::int64_t i = 0; i < G; ++i) {
            const MergeGroup& g = merge_groups[std::size_t(i)];
            // v is the group's index after the merges in the start layout, the same quantity as in
            // the index rows. Index 1 with one collapsed path of index -1 gives 0, so s, w and z
            // all start at 0.
            int v = g.index;
            for (const MergePath& p : g.paths)
                v += p.index * y[k++];
            start_point[std::size_t(n + i)] = v != 0 ? 1.0 : 0.0;
            start_point[std::size_t(n + G + i)] = v < 0 ? 1.0 : 0.0;
            start_point[std::size_t(n + 2 * G + i)] = v != 0 ? 1.0 : 0.0;
        }
    }
    Progress::checkpoint();
    store_solution(start_point.data());
    for (size_t r = 0; r < constraints.size(); ++r)
        Progress::checkpoint();
}

int MinimalLayoutSoftProblem::path_count() const { return count_paths(merge_groups); }

// Linear like the hard problem's cost, but each slack in use adds slack_weight. That weight and
// slack_range come from setup(), which must run first.
double MinimalLayoutSoftProblem::value(const double* _x)
{
    double sum = 0.0;
    for (size_t u = 0; u < targets.size(); ++u)
        sum += arc_weights[u] * _x[u];
    for (std::int64_t v = slack_range.first; v < slack_range.second; ++v)
        sum += slack_weight * _x[v];
    return sum;
}

// The collapsed flags behind the slacks keep gradient 0, as they carry no cost.
void MinimalLayoutSoftProblem::gradient(const double* /*_x*/, double* _g)
{
    for (int i = 0; i < variable_count(); ++i)
        _g[i] = 0.0;
    for (size_t u = 0; u < targets.size(); ++u)
        _g[u] = arc_weights[u];
    for (std::int64_t v = slack_range.first; v < slack_range.second; ++v)
        _g[v] = slack_weight;
}

void MinimalLayoutSoftProblem::hessian(const double* /*_x*/, SMatrixNP& _h)
{
    _h.resize(variable_count(), variable_count());
    _h.setZero();
}

void MinimalLayoutSoftProblem::finish()
{
    Progress::checkpoint();
    Progress::checkpoint();
}

// The relaxed model: a chain may stay at length 0 by paying for its slack, and group indices are
// kept within limits instead of being tied to singular and locked flags.
void MinimalLayoutSoftProblem::setup()
{
    const std::int64_t n = std::int64_t(targets.size()), m = path_count(), L = std::int64_t(chains.size());
    // Here the slacks come before the path flags: with 10 arcs, 2 chains and 3 paths, slacks are
    // 10-11 and path flags 12-14.
    variable_number = int(n + m + L);
    arc_range = {0, n};
    slack_range = {n, n + L};
    collapsed_range = {n + L, n + L + m};
    integer_variables.clear();
    for (std::int64_t u = 0; u < n; ++u)
        integer_variables.push_back({int(u), 1});
    for (std::int64_t v = n; v < n + L + m; ++v)
        integer_variables.push_back({int(v), 2});
    if (int(integer_variables.size()) != variable_count())
        throw Error(1);
    constraints.clear();
    length_bound = 100;
    // A slack costs the sum of all arc weights, as much as one more unit on every arc: weights 1,
    // 2 and 3 give 6.
    slack_weight = 0.0;
    for (double a : arc_weights)
        slack_weight += a;
    const double K = length_bound;

    add_nonnegative_rows();
    add_patch_rows();
    Progress::checkpoint();
    for (std::int64_t l = 0; l < L; ++l) {
        const std::vector<std::int64_t>& chain = chains[std::size_t(l)];
        // An empty chain gets no row but keeps its slack variable, so slack n + l belongs to chain
        // l for the chains after it too.
        if (chain.empty())
            continue;
        TAVIS::LinearConstraint& row = add_row(-1.0, Kind::GREATER_EQUAL);
        for (std::int64_t v : chain)
            row.coefficients().coeffRef(Eigen::Index(v)) += 1.0;
        // The slack counts as one unit of length, so at slack 1 the chain's arcs may all be 0.
        row.coefficients().coeffRef(Eigen::Index(n + l)) += 1.0;
    }
    Progress::checkpoint();
    Progress::checkpoint();
    std::int64_t position = 0;
    for (const MergeGroup& g : merge_groups)
        for (const MergePath& p : g.paths) {
            const Eigen::Index y = Eigen::Index(n + L + position++);
            // Same pair of rows as in the hard problem: y = 0 needs length 1 to 100, y = 1 needs
            // length 0.
            TAVIS::LinearConstraint& first = add_row(1.0, Kind::LESS_EQUAL);
            for (std::int64_t v : p.arcs)
                first.coefficients().coeffRef(Eigen::Index(v)) -= 1.0;
            first.coefficients().coeffRef(y) = -K;
            TAVIS::LinearConstraint& second = add_row(-K, Kind::LESS_EQUAL);
            for (std::int64_t v : p.arcs)
                second.coefficients().coeffRef(Eigen::Index(v)) += 1.0;
            second.coefficients().coeffRef(y) = K;
        }
    Progress::checkpoint();
    Progress::checkpoint();
    position = 0;
    for (const MergeGroup& g : merge_groups) {
        const int c = g.index;
        const std::int64_t first_path = position;
        // Each row is filled before the next one is appended (appending may move the list).
        for (const bool low : {true, false}) {
            // With v as the index after merging, the rows ask v >= lowest_index and v <= max(c,
            // highest_index). The maximum keeps a group that already starts above the limit
            // feasible without merging: c = 3 and a limit of 2 allow v up to 3.
            TAVIS::LinearConstraint& row = low ? add_row(double(c - lowest_index), Kind::GREATER_EQUAL)
                                               : add_row(double(c - std::max(c, highest_index)), Kind::LESS_EQUAL);
            std::int64_t k = first_path;
            for (const MergePath& p : g.paths)
                row.coefficients().coeffRef(Eigen::Index(n + L + k++)) += p.index;
        }
        position += std::int64_t(g.paths.size());
    }
    Progress::checkpoint();
    set_initial_point();
}

// Only arcs and path flags are derived from initial_values; slacks are not set from the chains,
// and entries newly added by the resize are 0. A count that differs from the number of arcs leaves
// the start point untouched.
void MinimalLayoutSoftProblem::set_initial_point()
{
    Progress::checkpoint();
    if (initial_values.size() != targets.size())
        return;
    const std::int64_t n = std::int64_t(targets.size()), L = std::int64_t(chains.size());
    start_point.resize(std::size_t(variable_count()), 0.0);
    for (std::int64_t u = 0; u < n; ++u)
        start_point[std::size_t(u)] = double(initial_values[std::size_t(u)]);
    const std::vector<int> y = collapsed_at_start(merge_groups, start_point);
    // The flags start behind the slacks, at n + L, in the path order the rows use.
    for (size_t k = 0; k < y.size(); ++k)
        start_point[std::size_t(n + L) + k] = double(y[k]);
    Progress::checkpoint();
    store_solution(start_point.data());
    for (size_t r = 0; r < constraints.size(); ++r)
        Progress::checkpoint();
}

} // namespace IGM
