// The integer programs of quantization types 5 to 10: the base objective, rows and start point, the minimal
// layout problems (pair records, merge paths, start flags, the soft chains), the even problem's side
// patterns, and the quantization types that fill them from a T-mesh and then fail.
#include "LoopLayouts.hh"
#include "Shapes.hh"
#include "SimplificationFixtures.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Rounding/Quantization.hh"
#include "Verrix/IGM/Rounding/QuantizationProblem.hh"
#include "Verrix/IGM/Core/Splitter.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

namespace IGM {
namespace {

using Kind = TAVIS::NConstraintInterface::ConstraintType;

// The rows of `_p` as (kind, constant, coefficients by variable).
struct Row
{
    int kind;
    double b;
    std::map<int, double> c;
};

std::vector<Row> rows_of(QuantizationProblem& _p)
{
    std::vector<Row> rows;
    for (TAVIS::LinearConstraint& r : _p.constraints) {
        Row row {int(r.type()), r.constant(), {}};
        for (TAVIS::LinearConstraint::SVectorNC::InnerIterator it(r.coefficients()); it; ++it)
            if (it.value() != 0.0)
                row.c[int(it.index())] = it.value();
        EXPECT_EQ(r.variable_count(), _p.variable_count());
        rows.push_back(row);
    }
    return rows;
}

// Whether every row of `_p` holds at `_x`.
bool all_rows_hold(QuantizationProblem& _p, std::vector<double> _x)
{
    for (TAVIS::LinearConstraint& r : _p.constraints)
        if (!r.is_satisfied(_x.data()))
            return false;
    return true;
}

TEST(QuantizationProblem, BaseObjectiveRowsAndStartPoint)
{
    QuantizationProblem p;
    p.targets = {0.0, 2.5, 1.0};
    // Sides 0 and 2 the same single variable: no row for that pair; sides 1 and 3 give 1 - 2 = 0.
    p.patches = {{{{0}, {1}, {0}, {2}}}};
    p.initial_values = {0, 3};
    p.setup();
    EXPECT_EQ(p.variable_count(), 3);
    EXPECT_EQ(p.integer_variables, (std::vector<std::pair<int, int>> {{0, 1}, {1, 1}, {2, 1}}));
    const std::vector<Row> rows = rows_of(p);
    ASSERT_EQ(rows.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[std::size_t(i)].kind, Kind::GREATER_EQUAL);
        EXPECT_EQ(rows[std::size_t(i)].b, -1.0);
        EXPECT_EQ(rows[std::size_t(i)].c, (std::map<int, double> {{i, 1.0}}));
    }
    EXPECT_EQ(rows[3].kind, Kind::EQUAL);
    EXPECT_EQ(rows[3].c, (std::map<int, double> {{1, 1.0}, {2, -1.0}}));
    // Start values of another length than the targets: no start point, and nothing to copy.
    EXPECT_TRUE(p.start_point.empty());
    double x[3] = {7.0, 7.0, 7.0};
    p.initial_point(x);
    EXPECT_EQ(x[0], 7.0);
    p.initial_values = {1, 3, 1};
    p.setup();
    EXPECT_EQ(p.start_point, (std::vector<double> {1.0, 3.0, 1.0}));
    // A target of 0 weighs its variable by 1 / 0.1.
    const double at[3] = {1.0, 3.0, 1.0};
    EXPECT_DOUBLE_EQ(p.value(at), 10.0 + 0.25 / 2.6);
    double g[3];
    p.gradient(at, g);
    EXPECT_DOUBLE_EQ(g[0], 20.0);
    EXPECT_DOUBLE_EQ(g[1], 1.0 / 2.6);
    EXPECT_DOUBLE_EQ(g[2], 0.0);
    TAVIS::NProblemInterface::SMatrixNP h;
    p.hessian(at, h);
    EXPECT_EQ(h.rows(), 3);
    EXPECT_EQ(h.nonZeros(), 3);
    EXPECT_DOUBLE_EQ(h.coeff(0, 0), 20.0);
    EXPECT_DOUBLE_EQ(h.coeff(2, 2), 2.0 / 1.1);
    const double s[3] = {2.5, 2.49, -0.4};
    p.store_solution(s);
    EXPECT_EQ(p.solution, (std::vector<int> {3, 2, 0}));
}

// A minimal problem of n = 4 arcs over one patch (sides 0, 1, 2, 3 one arc each), with the given groups.
void fill_minimal(QuantizationProblem& _p, std::vector<double>& _weights)
{
    _p.targets = {1.0, 2.0, 1.0, 2.0};
    _p.patches = {{{{0}, {1}, {2}, {3}}}};
    _p.chains = {{0, 1}, {}, {3}};
    _p.initial_values = {0, 2, 0, 2};
    _weights = {1.0, 3.0, 1.0, 3.0};
}

TEST(MinimalLayoutProblem, TypeSevenWithTwoPairRecordsHasOnlyArcsAndPlainPairRows)
{
    MinimalLayoutProblem p(true, false);
    fill_minimal(p, p.arc_weights);
    p.merge_groups = {{-1, 5, {{{0}, 1, 6}}}, {1, 6, {}}};
    p.pair_records = {{0, 1, {0, 0}, {1}}, {1, 0, {2}, {3, 1}}};
    p.setup();
    EXPECT_EQ(p.variable_count(), 4);
    EXPECT_EQ(p.integer_variables.size(), 4u);
    const std::vector<Row> rows = rows_of(p);
    // 4 non-negativity rows, 2 patch rows, 2 chain rows (the empty chain has none), 2 pair rows.
    ASSERT_EQ(rows.size(), 10u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rows[std::size_t(i)].b, 0.0);
    EXPECT_EQ(rows[4].kind, Kind::EQUAL);
    EXPECT_EQ(rows[6].c, (std::map<int, double> {{0, 1.0}, {1, 1.0}}));
    EXPECT_EQ(rows[6].b, -1.0);
    EXPECT_EQ(rows[8].b, 0.0);
    EXPECT_EQ(rows[8].c, (std::map<int, double> {{0, -2.0}, {1, 100.0}}));
    EXPECT_EQ(rows[9].b, 0.0);
    EXPECT_EQ(rows[9].c, (std::map<int, double> {{1, 100.0}, {2, -1.0}, {3, 100.0}}));
    EXPECT_EQ(p.start_point, (std::vector<double> {0.0, 2.0, 0.0, 2.0}));
    EXPECT_EQ(p.solution, (std::vector<int> {0, 2, 0, 2}));
}

TEST(MinimalLayoutProblem, MergePathsStartCollapsedAtZeroAndSetTheGroupFlags)
{
    // Group 0 (index -1) has one path to a node of index +1 whose arc starts at 0: collapsed, index 0, all
    // flags 0. Group 1 (index -2) has a path whose arcs start at 2 + 0: not collapsed, index -2, all flags 1.
    MinimalLayoutProblem p(false, false);
    fill_minimal(p, p.arc_weights);
    p.merge_groups = {{-1, 5, {{{0}, 1, 6}}}, {-2, 6, {{{1, 2}, 1, 5}}}};
    p.setup();
    const int n = 4, G = 2;
    EXPECT_EQ(p.variable_count(), n + 3 * G + 2);
    EXPECT_EQ(p.singular_range, (std::pair<std::int64_t, std::int64_t> {4, 6}));
    EXPECT_EQ(p.collapsed_range, (std::pair<std::int64_t, std::int64_t> {10, 12}));
    ASSERT_EQ(p.integer_variables.size(), std::size_t(p.variable_count()));
    EXPECT_EQ(p.integer_variables[4].second, 2);
    const std::vector<double> expected = {0, 2, 0, 2, /*s*/ 0, 1, /*w*/ 0, 1, /*z*/ 0, 1, /*y*/ 1, 0};
    EXPECT_EQ(p.start_point, expected);
    EXPECT_TRUE(all_rows_hold(p, p.start_point));
    // Arcs of a collapsed path must be 0: lengthening it breaks a merge path row.
    std::vector<double> x = p.start_point;
    x[0] = 1.0;
    EXPECT_FALSE(all_rows_hold(p, x));
    // The rows in order: 4 + 2 + 2 chain, 2 x 2 merge path, 4 x 2 index, 2 x 2 lock.
    const std::vector<Row> rows = rows_of(p);
    ASSERT_EQ(rows.size(), 8u + 4u + 8u + 4u);
    EXPECT_EQ(rows[8].c, (std::map<int, double> {{0, -1.0}, {10, -100.0}}));
    EXPECT_EQ(rows[8].b, 1.0);
    EXPECT_EQ(rows[9].c, (std::map<int, double> {{0, 1.0}, {10, 100.0}}));
    EXPECT_EQ(rows[9].b, -100.0);
    EXPECT_EQ(rows[12].c, (std::map<int, double> {{4, -100.0}, {10, -1.0}}));
    EXPECT_EQ(rows[12].b, 1.0);
    EXPECT_EQ(rows[15].c, (std::map<int, double> {{4, 1.0}, {6, 101.0}, {10, 1.0}}));
    EXPECT_EQ(rows[15].b, -1.0 - 1.0 - 100.0);
    EXPECT_EQ(rows[21].c, (std::map<int, double> {{10, 1.0}, {8, 100.0}}));
    EXPECT_EQ(rows[21].b, -100.0);
}

TEST(MinimalLayoutProblem, APairOnOneGroupAndThePairPenalties)
{
    MinimalLayoutProblem p(false, true);
    fill_minimal(p, p.arc_weights);
    p.merge_groups = {{-1, 5, {}}};
    p.pair_records = {{0, 0, {2}, {1, 1}}};
    p.setup();
    const std::vector<Row> rows = rows_of(p);
    const Row& pair = rows[8];
    EXPECT_EQ(pair.b, 200.0);
    EXPECT_EQ(pair.c, (std::map<int, double> {{1, 200.0}, {2, -1.0}, {4, -200.0}}));
    // W = (n + 1) * the largest arc weight, per occurrence in the record.
    EXPECT_EQ(p.penalty_weights, (std::vector<double> {0, 30, 15, 0, 0, 0, 0}));
    const double x[7] = {1, 1, 1, 1, 1, 1, 1};
    EXPECT_DOUBLE_EQ(p.value(x), 8.0 + 45.0);
    double g[7];
    p.gradient(x, g);
    EXPECT_EQ(g[1], 33.0);
    EXPECT_EQ(g[4], 0.0);
    // Linear: doubling x doubles the value; the Hessian is empty and of the full size.
    const double x2[7] = {2, 2, 2, 2, 2, 2, 2};
    EXPECT_DOUBLE_EQ(p.value(x2), 2.0 * p.value(x));
    TAVIS::NProblemInterface::SMatrixNP h;
    p.hessian(x, h);
    EXPECT_EQ(h.rows(), 7);
    EXPECT_EQ(h.cols(), 7);
    EXPECT_EQ(h.nonZeros(), 0);
}

TEST(MinimalLayoutSoftProblem, ChainsGetSlacksPricedAtTheTotalArcWeight)
{
    MinimalLayoutSoftProblem p;
    fill_minimal(p, p.arc_weights);
    p.merge_groups = {{-1, 5, {{{0}, 1, 6}}}};
    p.setup();
    // 4 arcs, 3 chain slacks (the empty chain too), 1 collapsed flag.
    EXPECT_EQ(p.variable_count(), 8);
    EXPECT_EQ(p.slack_range, (std::pair<std::int64_t, std::int64_t> {4, 7}));
    EXPECT_EQ(p.slack_weight, 8.0);
    const std::vector<Row> rows = rows_of(p);
    // 4 + 2 patch + 2 soft chains + 2 merge path + 2 index range.
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[6].c, (std::map<int, double> {{0, 1.0}, {1, 1.0}, {4, 1.0}}));
    EXPECT_EQ(rows[7].c, (std::map<int, double> {{3, 1.0}, {6, 1.0}}));
    EXPECT_EQ(rows[10].kind, Kind::GREATER_EQUAL);
    EXPECT_EQ(rows[10].b, -1.0 + 4.0);
    EXPECT_EQ(rows[10].c, (std::map<int, double> {{7, 1.0}}));
    EXPECT_EQ(rows[11].kind, Kind::LESS_EQUAL);
    EXPECT_EQ(rows[11].b, -1.0 - 1.0);
    const double x[8] = {0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(p.value(x), 8.0);
    EXPECT_EQ(p.start_point, (std::vector<double> {0, 2, 0, 2, 0, 0, 0, 1}));
}

TEST(EvenQuantizationProblem, SidePatternsAndTheirRows)
{
    struct Case
    {
        std::array<int, 4> sides;
        std::array<int, 4> flags; // the flags that make every imbalance row hold
        bool feasible;            // whether the rows then all hold
    };
    const Case cases[] = {
        {{1, 2, 1, 2}, {0, 0, 0, 0}, true},
        {{2, 2, 1, 1}, {1, 0, 0, 0}, true},
        {{3, 1, 1, 1}, {1, 0, 0, 1}, false}, // two flags break the one-flag row
        {{2, 1, 1, 1}, {1, 0, 0, 1}, false}, // odd perimeter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sides[0]) + std::to_string(c.sides[1]) + std::to_string(c.sides[2]) +
                     std::to_string(c.sides[3]));
        EvenQuantizationProblem p;
        p.targets = {1.0, 1.0, 1.0, 1.0};
        p.patches = {{{{0}, {1}, {2}, {3}}}};
        p.initial_values = {c.sides[0], c.sides[1], c.sides[2], c.sides[3]};
        p.setup();
        EXPECT_EQ(p.variable_count(), 4 + 9);
        EXPECT_EQ(p.integer_variables[8].second, 1);
        EXPECT_EQ(p.integer_variables[9].second, 2);
        const int perimeter = c.sides[0] + c.sides[1] + c.sides[2] + c.sides[3];
        std::vector<double> x = p.start_point;
        EXPECT_EQ(x[4], double(perimeter / 2));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(x[std::size_t(5 + i)], double(c.sides[std::size_t(i)]));
            EXPECT_EQ(x[std::size_t(9 + i)], 0.0);
            x[std::size_t(9 + i)] = c.flags[std::size_t(i)];
        }
        // 1 perimeter, 4 non-negativity, 4 side, 4 imbalance, 1 one-flag, 16 flag-needs-sides rows.
        ASSERT_EQ(p.constraints.size(), 30u);
        bool imbalance_holds = true;
        for (size_t r = 9; r < 13; ++r)
            imbalance_holds &= p.constraints[r].is_satisfied(x.data());
        EXPECT_TRUE(imbalance_holds);
        EXPECT_EQ(all_rows_hold(p, x), c.feasible);
        if (c.sides == std::array<int, 4> {1, 2, 1, 2}) {
            EXPECT_TRUE(all_rows_hold(p, p.start_point));
        }
        if (c.sides == std::array<int, 4> {2, 1, 1, 1}) {
            EXPECT_FALSE(p.constraints[0].is_satisfied(x.data()));
        }
        if (c.sides == std::array<int, 4> {3, 1, 1, 1}) {
            EXPECT_FALSE(p.constraints[13].is_satisfied(x.data()));
        }
        // The flags cost even_quantization each.
        p.set_even_quantization(7.0);
        std::vector<double> at = x;
        for (int i = 0; i < 4; ++i)
            at[std::size_t(i)] = 1.0;
        EXPECT_DOUBLE_EQ(p.value(at.data()), 7.0 * (c.flags[0] + c.flags[1] + c.flags[2] + c.flags[3]));
    }
}

// The layout of the quantization-type tests: a 3 x 2 grid of patches whose middle column is narrower at the
// top, with singular nodes 5 and 6 (the inner nodes of the middle row) and 0 (a corner).
struct ProblemLayout
{
    TriMesh mesh = test::make_grid(1, 1);
    MappedTMesh t {mesh};
    ProblemLayout()
    {
        test::wrapped_grid(t, 3, 2, false, false);
        for (int n : {0, 5, 6})
            t.set_singular(n, true);
        for (int e = 0; e < t.n_edges(); ++e) {
            t.set_length(e, 1.0 + 0.25 * (e % 4));
            t.set_integer_length(e, 3);
        }
    }
};

// What a problem type handed to the hook.
struct Seen
{
    int variables = -1;
    std::vector<double> targets;
    std::vector<QuantizationProblem::PatchRecord> patches;
    std::vector<std::vector<std::int64_t>> chains;
    std::vector<std::vector<std::pair<int, std::vector<std::int64_t>>>> groups;
    std::vector<int> map;
    std::string stderr_line;
    int code = 0;
    bool rows_hold_for_type_zero = false, one_sided_breaks = true;
};

// Runs type `_type` on a fresh layout; in the hook the layout is quantized by type 0 and its lengths,
// mapped through the variable map, are tried against the problem's equality rows.
Seen run_type(int _type)
{
    ProblemLayout l;
    Seen seen;
    Quantization q(l.t, false);
    q.chain_length = 1.6;
    q.stop_angle = 45.0;
    q.problem_set_up = [&](QuantizationProblem& _p, const std::vector<int>& _map) {
        seen.variables = _p.variable_count();
        seen.targets = _p.targets;
        seen.patches = _p.patches;
        seen.chains = _p.chains;
        seen.map = _map;
        std::vector<MergeGroup>* groups = nullptr;
        if (auto* m = dynamic_cast<MinimalLayoutProblem*>(&_p))
            groups = &m->merge_groups;
        if (auto* s = dynamic_cast<MinimalLayoutSoftProblem*>(&_p))
            groups = &s->merge_groups;
        if (groups)
            for (const MergeGroup& g : *groups) {
                seen.groups.emplace_back();
                for (const MergePath& p : g.paths)
                    seen.groups.back().push_back({p.index, p.arcs});
            }
        // Type 0's lengths of the same layout satisfy every patch row.
        ProblemLayout z;
        z.t.set_check_mode(4);
        Quantization q0(z.t, false);
        q0.quantize(0, 1.0, FLT_MAX, nullptr);
        std::vector<double> x(std::size_t(_p.variable_count()), 0.0);
        for (int e = 0; e < z.t.n_edges(); ++e)
            if (_map[std::size_t(e)] >= 0)
                x[std::size_t(_map[std::size_t(e)])] = z.t.integer_length(e);
        seen.rows_hold_for_type_zero = true;
        for (TAVIS::LinearConstraint& r : _p.constraints)
            if (r.type() == Kind::EQUAL)
                seen.rows_hold_for_type_zero &= r.is_satisfied(x.data());
        // Raising a variable on one side of a patch only breaks that patch's row.
        for (const auto& patch : _p.patches)
            for (int s = 0; s < 2; ++s) {
                const std::int64_t v = patch[std::size_t(s)].front();
                if (std::count(patch[std::size_t(s + 2)].begin(), patch[std::size_t(s + 2)].end(), v))
                    continue;
                std::vector<double> y = x;
                y[std::size_t(v)] += 1.0;
                bool all = true;
                for (TAVIS::LinearConstraint& r : _p.constraints)
                    if (r.type() == Kind::EQUAL)
                        all &= r.is_satisfied(y.data());
                seen.one_sided_breaks &= !all;
            }
    };
    testing::internal::CaptureStderr();
    try {
        q.quantize(_type, 1.0, FLT_MAX, nullptr);
    } catch (const Error& e) {
        seen.code = e.code;
    }
    seen.stderr_line = testing::internal::GetCapturedStderr();
    for (int e = 0; e < l.t.n_edges(); ++e)
        EXPECT_EQ(l.t.integer_length(e), 0) << "type " << _type << ", edge " << e;
    return seen;
}

TEST(QuantizationProblems, MinimalTypesFillTheirProblemAndFailAfterItsSetup)
{
    const Seen five = run_type(5);
    for (int type : {5, 6, 7, 8, 9}) {
        SCOPED_TRACE("type " + std::to_string(type));
        const Seen s = type == 5 ? five : run_type(type);
        EXPECT_EQ(s.code, 1);
        EXPECT_EQ(s.stderr_line, "IGM::Quantization: quantization type " + std::to_string(type) + " is not available\n");
        // One variable per edge class: 3 columns, 2 rows.
        ASSERT_EQ(s.targets.size(), 5u);
        EXPECT_EQ(s.patches.size(), 6u);
        EXPECT_TRUE(s.rows_hold_for_type_zero);
        EXPECT_TRUE(s.one_sided_breaks);
        // Types 6 and 8 (and the others) assemble the same lists as type 5.
        EXPECT_EQ(s.targets, five.targets);
        EXPECT_EQ(s.patches, five.patches);
        EXPECT_EQ(s.chains, five.chains);
        EXPECT_EQ(s.groups, five.groups);
        EXPECT_EQ(s.map, five.map);
        const int n = 5, G = 3;
        int m = 0;
        for (const auto& g : s.groups)
            m += int(g.size());
        const int L = int(s.chains.size());
        const int expected = type <= 6 ? n + 3 * G + m : type <= 8 ? n : n + L + m;
        EXPECT_EQ(s.variables, expected);
    }
    // A class target is the real length of its last edge in edge order.
    ProblemLayout l;
    Quantization q(l.t, false);
    std::vector<int> classes;
    q.edge_classes(classes);
    for (int e = 0; e < l.t.n_edges(); ++e) {
        int last = e;
        for (int f = e; f < l.t.n_edges(); ++f)
            if (classes[std::size_t(f)] == classes[std::size_t(e)])
                last = f;
        EXPECT_EQ(five.targets[std::size_t(classes[std::size_t(e)])], l.t.length(last));
    }
    // Merge groups: one per singular node (0, 5, 6). 5 and 6 are one edge of real length below 1.6 apart;
    // corner 0 reaches no singular node within 1.6 and keeps a group without paths.
    ASSERT_EQ(five.groups.size(), 3u);
    EXPECT_TRUE(five.groups[0].empty());
    ASSERT_EQ(five.groups[1].size(), 1u);
    ASSERT_EQ(five.groups[2].size(), 1u);
    EXPECT_EQ(five.groups[1][0].second.size(), 1u);
    EXPECT_EQ(five.groups[1][0].first, 0); // node 6 is regular by valence
}

TEST(QuantizationProblems, EvenTypeRefinesMeasuresAndFails)
{
    // A 2 x 1 layout of 2 x 2 squares on a planar grid mesh; grid unit 0.5 doubles the real lengths.
    test::GridLayout g = test::make_grid_layout(4, 2, {{0, 0}, {2, 0}, {4, 0}, {0, 2}, {2, 2}, {4, 2}},
                                                {{{0, 1, 4, 3}}, {{1, 2, 5, 4}}}, {}, {0});
    BasicSplitter basic(g.mesh);
    UVAccessor uv(g.mesh, "IGM:uv");
    TMeshSimplification::SimplificationSplitter splitter(basic, uv);
    MappedTMesh& t = *g.t;
    Quantization q(t, false);
    q.even_quantization = 55.0;
    int variables = -1, live = 0, patches = 0;
    bool start_holds = false;
    double price = 0.0;
    q.problem_set_up = [&](QuantizationProblem& _p, const std::vector<int>& _map) {
        variables = _p.variable_count();
        patches = int(_p.patches.size());
        for (int v : _map)
            live += v >= 0;
        auto* even = dynamic_cast<EvenQuantizationProblem*>(&_p);
        ASSERT_NE(even, nullptr);
        price = even->even_quantization;
        start_holds = all_rows_hold(_p, _p.start_point);
    };
    testing::internal::CaptureStderr();
    try {
        q.quantize(10, 0.5, FLT_MAX, &splitter);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code, 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "IGM::Quantization: quantization type 10 is not available\n");
    EXPECT_EQ(patches, 2);
    EXPECT_EQ(variables, live + 9 * patches);
    EXPECT_EQ(price, 55.0);
    EXPECT_TRUE(start_holds);
    // The real lengths in grid units, and the greedy start's integer lengths left behind.
    for (int e = 0; e < t.n_edges(); ++e)
        if (!t.deleted(e)) {
            EXPECT_DOUBLE_EQ(t.length(e), 2.0 * double(t.path(2 * e).size())) << "edge " << e;
            EXPECT_EQ(double(t.integer_length(e)), t.length(e)) << "edge " << e;
        }
}

} // namespace
} // namespace IGM
