// Quantization of T-mesh edge lengths on layouts built in code: the type dispatch, the greedy rounding of
// consistent layouts, keep-positive marks, the zero fill, target face matching with its snapshots, the
// collapse report, edge chains, and the layout repairs.
#include "LoopLayouts.hh"
#include "Shapes.hh"

#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Rounding/LoopGraph.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Core/Progenitor.hh"
#include "Verrix/IGM/Rounding/Quantization.hh"

#include <gtest/gtest.h>

#include <OpenMesh/Core/Utils/PropertyManager.hh>

#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <string>

namespace IGM {
namespace {

// An n x m grid layout over a surface mesh (the quantization needs one; the layout is not bound to it),
// with real length widths[i] on the edges of column i and heights[j] on those of row j. Nodes listed in
// `_mapped` get the mapped flag, those in `_singular` are singular.
struct GridLayout
{
    TriMesh mesh = test::make_grid(1, 1);
    MappedTMesh t {mesh};
    std::map<std::pair<int, int>, int> edges;
    int n = 0, m = 0;

    GridLayout(const std::vector<double>& _widths, const std::vector<double>& _heights, std::set<int> _singular = {},
               std::set<int> _mapped = {})
        : n(int(_widths.size())), m(int(_heights.size()))
    {
        edges = test::build_grid_layout(t, n, m, [&](int i, int j) {
            const int id = j * (n + 1) + i;
            return _mapped.count(id) ? t.add_mapped_node() : t.add_node(_singular.count(id) ? id : -1);
        });
        for (int j = 0; j <= m; ++j)
            for (int i = 0; i <= n; ++i) {
                if (i < n)
                    t.set_length(horizontal(i, j), _widths[i]);
                if (j < m)
                    t.set_length(vertical(i, j), _heights[j]);
            }
        for (int e = 0; e < t.n_edges(); ++e)
            t.set_integer_length(e, 7); // whatever was there before
    }
    int node(int i, int j) const { return j * (n + 1) + i; }
    int horizontal(int i, int j) const { return edges.at({node(i, j), node(i + 1, j)}); }
    int vertical(int i, int j) const { return edges.at({node(i, j), node(i, j + 1)}); }
};

std::vector<int> integer_lengths(const TMesh& _t)
{
    std::vector<int> l;
    for (int e = 0; e < _t.n_edges(); ++e)
        l.push_back(_t.integer_length(e));
    return l;
}

TEST(Quantization, UnknownTypesFailBeforeTouchingTheLayout)
{
    // Type 2 and every value outside 0 to 10; the problem types 5 to 10 fail only after building their
    // problem (QuantizationProblemTest.cc).
    struct Row
    {
        int type;
    };
    const Row rows[] = {{2}, {11}, {-1}, {1000}};
    for (const Row& r : rows) {
        GridLayout g({1.4, 2.6}, {3.1});
        g.t.set_check_mode(2);
        const std::vector<int> before = integer_lengths(g.t);
        Quantization q(g.t, false);
        q.target_face_number = 10;
        testing::internal::CaptureStderr();
        try {
            q.quantize(r.type, 1.0, FLT_MAX, nullptr);
            ADD_FAILURE() << "type " << r.type << ": no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.code, 1) << "type " << r.type;
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "type " << r.type;
        EXPECT_EQ(integer_lengths(g.t), before) << "type " << r.type;
        EXPECT_EQ(g.t.length(g.horizontal(0, 0)), 1.4);
        EXPECT_EQ(q.scale, 1.0);
        EXPECT_EQ(g.t.check_mode(), 2);
    }
}

TEST(Quantization, TypeZeroRoundsEachColumnOfAConsistentLayout)
{
    // Real column widths and the integer width they get. A change that leaves the sum of squared normalized
    // errors unchanged (1.5 -> 2 after 1, 2.5 -> 3 after 2) is not kept; a real length of 0 stays 0.
    struct Row
    {
        double real;
        int expected;
    };
    const Row rows[] = {{0.0, 0}, {0.7, 1}, {1.0, 1}, {1.5, 1}, {2.5, 2}, {2.6, 3}, {3.2, 3}, {7.49, 7}, {7.51, 8}};
    std::vector<double> widths;
    for (const Row& r : rows)
        widths.push_back(r.real);
    GridLayout g(widths, {4.4, 0.9});
    g.t.set_check_mode(4);
    Quantization q(g.t, false);
    q.quantize(0, 1.0, FLT_MAX, nullptr);
    EXPECT_EQ(test::unequal_patches(g.t), 0);
    for (size_t i = 0; i < std::size(rows); ++i)
        for (int j = 0; j <= 2; ++j)
            EXPECT_EQ(g.t.integer_length(g.horizontal(int(i), j)), rows[i].expected) << "width " << rows[i].real;
    for (int i = 0; i <= int(std::size(rows)); ++i) {
        EXPECT_EQ(g.t.integer_length(g.vertical(i, 0)), 4);
        EXPECT_EQ(g.t.integer_length(g.vertical(i, 1)), 1);
    }
    EXPECT_EQ(q.scale, 1.0);
    EXPECT_EQ(g.t.length(g.horizontal(3, 0)), 1.5);
}

TEST(Quantization, KeepPositiveEdgesKeepAUnitWhereTheRealLengthIsShort)
{
    // A column of real width 0.3: the zero fill raises it to 1, the second greedy pass would shorten it back
    // to 0, unless its edges end at mapped nodes (keep-positive). A real length of 0 is never filled.
    for (bool mapped : {false, true}) {
        std::set<int> nodes;
        if (mapped)
            for (int k = 0; k < 12; ++k)
                nodes.insert(k);
        GridLayout g({2.0, 0.3, 0.0}, {2.0, 2.0}, {}, nodes);
        g.t.set_check_mode(4);
        Quantization q(g.t, false);
        q.quantize(0, 1.0, FLT_MAX, nullptr);
        EXPECT_EQ(g.t.integer_length(g.horizontal(1, 1)), mapped ? 1 : 0) << "mapped " << mapped;
        EXPECT_EQ(g.t.integer_length(g.horizontal(2, 1)), 0);
        EXPECT_EQ(g.t.adjustable(g.horizontal(1, 1)), mapped);
        EXPECT_EQ(test::unequal_patches(g.t), 0);
    }
}

TEST(Quantization, MarkPositiveEdgesFlagsDeadEndsClosuresAndEdgesAtMappedOrFreeNodes)
{
    TriMesh mesh = test::make_grid(1, 1);
    MappedTMesh t(mesh);
    const int plain = t.add_node(-1), other = t.add_node(-1), mapped = t.add_mapped_node(), free_node = t.add_free_node();
    const int e_plain = t.add_edge(plain, other, -1), e_mapped = t.add_edge(plain, mapped, -1),
              e_free = t.add_edge(free_node, plain, -1), e_aux = t.add_auxiliary_edge(plain, other),
              e_dead = t.add_edge(other, plain, -1), e_kept = t.add_edge(plain, other, -1);
    for (int h = 0; h < t.n_halfedges(); ++h)
        t.link(h, h); // no dead end
    t.link(2 * e_dead, 2 * e_dead + 1);
    t.set_adjustable(e_kept, true);
    t.set_adjustable(e_plain, false);
    Quantization q(t, false);
    q.mark_positive_edges();
    EXPECT_FALSE(t.adjustable(e_plain));
    EXPECT_TRUE(t.adjustable(e_mapped));
    EXPECT_TRUE(t.adjustable(e_free));
    EXPECT_TRUE(t.adjustable(e_aux));
    EXPECT_TRUE(t.adjustable(e_dead));
    EXPECT_TRUE(t.adjustable(e_kept)); // never cleared
}

TEST(Quantization, TargetWithoutToleranceRunsOneProbeAtTheAreaScale)
{
    GridLayout g({1.3, 2.2, 0.8}, {1.7, 2.9});
    g.t.set_check_mode(4);
    const double area = g.t.area();
    Quantization q(g.t, false);
    q.target_face_number = 200;
    q.quantize(0, 1.0, FLT_MAX, nullptr);
    const double f = std::sqrt(200.0 / area);
    EXPECT_DOUBLE_EQ(q.scale, f);
    EXPECT_DOUBLE_EQ(g.t.length(g.horizontal(1, 0)), 2.2 * f);
    EXPECT_DOUBLE_EQ(g.t.length(g.vertical(0, 1)), 2.9 * f);
    EXPECT_EQ(test::unequal_patches(g.t), 0);
    EXPECT_NEAR(g.t.integer_area(), 200.0, 40.0);
}

// Runs the rounding of `_g`'s real lengths scaled by `_f` on a fresh copy: the lengths a probe at that scale
// leaves.
std::vector<int> probe_at(const std::vector<double>& _w, const std::vector<double>& _h, double _f)
{
    GridLayout g(_w, _h);
    g.t.set_check_mode(4);
    for (int e = 0; e < g.t.n_edges(); ++e)
        g.t.set_length(e, g.t.length(e) * _f);
    Quantization q(g.t, false);
    q.quantize(0, 1.0, FLT_MAX, nullptr);
    return integer_lengths(g.t);
}

TEST(Quantization, TargetMatchingKeepsTheStateOfTheProbeItReports)
{
    // Coarse layouts whose quad count jumps with the scale: whatever probe wins, the integer lengths and the
    // real lengths are those of one probe at the reported scale, and it is never farther from the target
    // than the first probe.
    struct Row
    {
        std::vector<double> widths, heights;
        int target, tolerance;
    };
    const Row rows[] = {
        {{1.0}, {1.0}, 3, 0},
        {{1.0, 0.4}, {0.45}, 5, 0},
        {{2.0, 0.6, 1.2}, {0.7, 1.6}, 17, 1},
        {{0.5, 0.5}, {0.5, 0.5}, 2, 0},
        {{1.1, 3.3}, {0.2}, 50, 2},
    };
    for (const Row& r : rows) {
        GridLayout g(r.widths, r.heights);
        g.t.set_check_mode(4);
        const double area = g.t.area();
        const std::vector<double> real_before = [&] {
            std::vector<double> l;
            for (int e = 0; e < g.t.n_edges(); ++e)
                l.push_back(g.t.length(e));
            return l;
        }();
        Quantization q(g.t, false);
        q.target_face_number = r.target;
        q.target_face_number_tolerance = r.tolerance;
        q.quantize(0, 1.0, FLT_MAX, nullptr);
        const std::string where = "target " + std::to_string(r.target);
        for (int e = 0; e < g.t.n_edges(); ++e)
            EXPECT_DOUBLE_EQ(g.t.length(e), real_before[e] * q.scale) << where;
        EXPECT_EQ(integer_lengths(g.t), probe_at(r.widths, r.heights, q.scale)) << where;
        const std::vector<int> first = probe_at(r.widths, r.heights, std::sqrt(r.target / area));
        GridLayout f(r.widths, r.heights);
        for (int e = 0; e < f.t.n_edges(); ++e)
            f.t.set_integer_length(e, first[e]);
        EXPECT_LE(std::abs(int(g.t.integer_area()) - r.target), std::abs(int(f.t.integer_area()) - r.target)) << where;
    }
}

// Target matching on a grid layout with real lengths `_w` x `_h`: checks that it ends within the tolerance,
// in the state of one probe at the reported scale, and returns its probes (asked, got).
std::vector<std::pair<int, int>> match_within_tolerance(const std::vector<double>& _w, const std::vector<double>& _h,
                                                        int _target, int _tolerance)
{
    GridLayout g(_w, _h);
    g.t.set_check_mode(4);
    std::vector<double> real;
    for (int e = 0; e < g.t.n_edges(); ++e)
        real.push_back(g.t.length(e));
    Quantization q(g.t, false);
    q.target_face_number = _target;
    q.target_face_number_tolerance = _tolerance;
    std::vector<std::pair<int, int>> probes;
    q.probed = [&](int _asked, int _got) { probes.push_back({_asked, _got}); };
    q.quantize(0, 1.0, FLT_MAX, nullptr);
    EXPECT_LE(std::abs(int(g.t.integer_area()) - _target), _tolerance);
    for (int e = 0; e < g.t.n_edges(); ++e)
        EXPECT_DOUBLE_EQ(g.t.length(e), real[e] * q.scale);
    EXPECT_EQ(integer_lengths(g.t), probe_at(_w, _h, q.scale));
    EXPECT_EQ(test::unequal_patches(g.t), 0);
    return probes;
}

TEST(Quantization, TargetMatchingBisectsWhenThreeProbesMissABracketedTarget)
{
    // Layouts whose count jumps so that the slope of the first two probes sends the third one wide: the
    // three probes of each row miss the target by more than the tolerance (by 12, 13 and 3 quads) while their
    // counts lie on both sides of it, and bisecting the ask reaches it.
    struct Row
    {
        std::vector<double> widths, heights;
        int target, tolerance;
    };
    const Row rows[] = {
        {{2.05, 2.3, 1.7, 2.85}, {0.1}, 50, 0},
        {{2.15, 0.7, 0.3, 2.5}, {2.75, 0.3}, 45, 0},
        {{0.75, 0.3}, {2.55, 2.35}, 21, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("target " + std::to_string(r.target));
        const auto probes = match_within_tolerance(r.widths, r.heights, r.target, r.tolerance);
        EXPECT_GT(probes.size(), 3u);
    }
}

TEST(Quantization, TargetMatchingStepsPastProbesThatAllMissOnOneSide)
{
    // Layouts whose count is flat or jumpy around the first asks, so that the first probes all land on the
    // same side of the target: a flat count gives no slope and no third probe (first three rows, as
    // mpi_triang at 1000 quads: asks 1000 and 918 gave 1165 and 1168), a third probe may stay on the
    // same side (last row). Stepping the ask past the outermost probe and then bisecting reaches the
    // target within a bounded number of probes.
    struct Row
    {
        std::vector<double> widths, heights;
        int target, tolerance;
        int first_probes; // probes that match_target_face_number runs before refining
    };
    const Row rows[] = {
        {{0.05}, {0.35}, 54, 0, 2},                     // 54 -> 57, 53 -> 57: too many, flat
        {{2.45}, {0.3}, 12, 0, 2},                      // 12 -> 10, 13 -> 10: too few, flat
        {{0.05, 2.5, 1.65, 0.1}, {0.45}, 27, 2, 2},     // 27 -> 30, 26 -> 30, then a step undershoots
        {{2.75, 2.55}, {0.15, 1.25}, 46, 1, 3},         // 46 -> 39, 50 -> 42, 55 -> 42: third on the same side
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("target " + std::to_string(r.target));
        const auto probes = match_within_tolerance(r.widths, r.heights, r.target, r.tolerance);
        ASSERT_GT(int(probes.size()), r.first_probes);
        EXPECT_LE(int(probes.size()), r.first_probes + 8);
        const bool above = probes[0].second > r.target;
        for (int i = 0; i < r.first_probes; ++i) {
            EXPECT_GT(std::abs(probes[std::size_t(i)].second - r.target), r.tolerance) << "probe " << i;
            EXPECT_EQ(probes[std::size_t(i)].second > r.target, above) << "probe " << i;
        }
    }
}

TEST(Quantization, TargetMatchingStopsAtTheFirstProbeWithinTheTolerance)
{
    // More probes run only on a miss: a first probe within the tolerance is the only one.
    GridLayout g({1.3, 2.2, 0.8}, {1.7, 2.9});
    g.t.set_check_mode(4);
    Quantization q(g.t, false);
    q.target_face_number = 200;
    q.target_face_number_tolerance = 40;
    std::vector<std::pair<int, int>> probes;
    q.probed = [&](int _asked, int _got) { probes.push_back({_asked, _got}); };
    q.quantize(0, 1.0, FLT_MAX, nullptr);
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].first, 200);
    EXPECT_EQ(probes[0].second, int(g.t.integer_area()));
}

TEST(Quantization, TargetMatchingEndsAfterTwoProbesInARowThatComeNoCloser)
{
    // Counts that jump across the target between neighbouring asks: after a step crosses the target, two
    // bisection probes in a row come no closer (nor within three quarters of the closest miss) and the
    // search ends, although asks remain between the closest straddling pair. The layout keeps the closest
    // count.
    struct Row
    {
        std::vector<double> widths, heights;
        int target;
        std::vector<std::pair<int, int>> probes;
    };
    const Row rows[] = {
        {{1.05}, {2.8, 2.25}, 71, {{71, 72}, {71, 72}, {67, 72}, {60, 68}, {63, 72}, {61, 68}}},
        {{0.9, 2.45}, {1.85}, 86, {{86, 84}, {87, 84}, {91, 84}, {100, 98}, {95, 98}, {93, 84}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("target " + std::to_string(r.target));
        GridLayout g(r.widths, r.heights);
        g.t.set_check_mode(4);
        Quantization q(g.t, false);
        q.target_face_number = r.target;
        q.target_face_number_tolerance = 0;
        std::vector<std::pair<int, int>> probes;
        q.probed = [&](int _asked, int _got) { probes.push_back({_asked, _got}); };
        q.quantize(0, 1.0, FLT_MAX, nullptr);
        EXPECT_EQ(probes, r.probes);
        int closest = probes.front().second;
        for (const auto& p : probes)
            if (std::abs(p.second - r.target) < std::abs(closest - r.target))
                closest = p.second;
        EXPECT_EQ(int(g.t.integer_area()), closest);
        EXPECT_EQ(integer_lengths(g.t), probe_at(r.widths, r.heights, q.scale));
    }
}

TEST(Quantization, LengthSnapshotRestoresLengthsChainSumsAndScale)
{
    GridLayout g({1.5, 2.5}, {1.0});
    std::vector<std::vector<int>> chains = {{g.horizontal(0, 0), g.horizontal(1, 0)}};
    g.t.set_edge_chains(chains);
    const int sum = g.t.chain_integer_length(0);
    double scale = 2.0;
    const Quantization::LengthSnapshot s(g.t, scale);
    g.t.set_integer_length(g.horizontal(0, 0), 40);
    g.t.set_length(g.horizontal(1, 0), 9.0);
    g.t.set_deleted(g.vertical(0, 0), true);
    g.t.set_length(g.vertical(0, 0), 3.0); // deleted edges are restored too
    scale = 5.0;
    s.restore();
    EXPECT_EQ(g.t.integer_length(g.horizontal(0, 0)), 7);
    EXPECT_EQ(g.t.chain_integer_length(0), sum);
    EXPECT_EQ(g.t.length(g.horizontal(1, 0)), 2.5);
    EXPECT_EQ(g.t.length(g.vertical(0, 0)), 1.0);
    EXPECT_EQ(scale, 2.0);
}

TEST(Quantization, LenientRunReportsSingularitiesCollapsedByZeroLengths)
{
    // Two singular nodes joined by a column of real width 0: the column stays at 0 and the nodes collapse.
    for (bool lenient : {false, true}) {
        GridLayout g({2.0, 0.0, 2.0}, {2.0}, {1, 2});
        g.t.set_check_mode(4);
        Quantization q(g.t, lenient);
        if (!lenient) {
            q.quantize(0, 1.0, FLT_MAX, nullptr);
            EXPECT_EQ(g.t.integer_length(g.horizontal(1, 0)), 0);
            continue;
        }
        try {
            q.quantize(0, 1.0, FLT_MAX, nullptr);
            ADD_FAILURE() << "no collapse reported";
        } catch (const QuantizationError& e) {
            EXPECT_EQ(e.code, 42);
            EXPECT_FALSE(e.pairs.empty());
            const QuantizationError copy = e;
            EXPECT_EQ(copy.pairs, e.pairs);
        }
    }
}

TEST(Quantization, StraightPathsAndEdgeChainsRunFromSingularNodes)
{
    // A 4 x 1 grid with singular nodes at both ends of the bottom row: the bottom row is one straight path
    // between them; the top row ends at the boundary.
    GridLayout g({1.0, 1.0, 1.0, 1.0}, {1.0}, {0, 4});
    Quantization q(g.t, false);
    const int h = g.t.find_halfedge(g.node(0, 0), g.node(1, 0));
    const std::vector<int> path = q.straight_path(h);
    ASSERT_EQ(path.size(), 4u);
    EXPECT_EQ(g.t.to_node(path.back()), g.node(4, 0));
    EXPECT_EQ(q.straight_path_to_singular(h), path);
    const int top = g.t.find_halfedge(g.node(2, 1), g.node(1, 1));
    EXPECT_EQ(q.straight_path(top).size(), 2u);
    EXPECT_TRUE(q.straight_path_to_singular(top).empty());
    // Chains along the bottom row: a strict chain needs the minimum length before it may stop; once long
    // enough it stops where the branch down the row to the singular end is steeper than 45 degrees.
    struct Row
    {
        double min_length;
        bool strict;
        size_t edges;
    };
    const Row rows[] = {{3.0, true, 3}, {4.0, true, 4}, {5.0, true, 0}, {5.0, false, 3}};
    for (const Row& r : rows)
        EXPECT_EQ(q.edge_chain_from(h, r.min_length, r.strict).size(), r.edges) << r.min_length << " " << r.strict;
}

// The repulse callback: answers from a table of input edge pairs and records the questions.
class Repulse : public IRepulseBoundaries
{
public:
    explicit Repulse(bool _answer) : answer(_answer) {}
    bool repulse(int _a, int _b) const override
    {
        asked.push_back({_a, _b});
        return answer;
    }
    bool answer;
    mutable std::vector<std::pair<int, int>> asked;
};

// The ring cylinders' edges carry real lengths equal to their integer lengths.
void set_lengths(TMesh& _t, const std::vector<int>& _lengths)
{
    for (int e = 0; e < _t.n_edges(); ++e) {
        _t.set_integer_length(e, _lengths[e]);
        _t.set_length(e, _lengths[e]);
    }
}

TEST(LayoutRepairs, ShortCyclesAreLengthenedUntilNoneIsLeft)
{
    struct Row
    {
        const char* name;
        int around;
        std::vector<int> before, after;
    };
    const Row rows[] = {
        // One patch: bottom and top are loop edges of length 1; their loop runs across the patch.
        {"loop edges", 1, {1, 1, 5}, {3, 3, 5}},
        // Two patches: each bottom (top) node pair is joined by two edges, 1 + 1 < 3; the first edge's loop
        // is lengthened, then the second's, which was left at 1.
        {"parallel edges", 2, {1, 1, 1, 1, 4, 4}, {2, 2, 2, 2, 4, 4}},
        // Long enough already: nothing changes.
        {"no short cycle", 2, {2, 1, 2, 1, 4, 4}, {2, 1, 2, 1, 4, 4}},
    };
    for (const Row& r : rows) {
        TriMesh mesh = test::make_grid(1, 1);
        MappedTMesh t(mesh);
        test::ring_cylinder(t, r.around);
        set_lengths(t, r.before);
        t.set_check_mode(1);
        Quantization q(t, false);
        q.remove_short_cycles();
        EXPECT_EQ(integer_lengths(t), r.after) << r.name;
        for (int e = 0; e < t.n_edges(); ++e)
            EXPECT_EQ(t.length(e), r.before[e]) << r.name;
        EXPECT_EQ(t.check_mode(), 1) << r.name;
        std::vector<int> none;
        EXPECT_FALSE(t.find_short_cycle(none)) << r.name;
        EXPECT_EQ(test::unequal_patches(t), 0) << r.name;
    }
}

TEST(LayoutRepairs, TrimBringsTheQuadsOfARepairedLayoutBackToTheTarget)
{
    // The short-cycle repair lengthens whole loops after target matching: the one-patch ring {1, 1, 5}
    // becomes {3, 3, 5}, 15 quads, the two-patch ring {1, 1, 1, 1, 4, 4} becomes {2, 2, 2, 2, 4, 4}, 16 quads.
    // The trim shortens loops while the count exceeds the target's tolerance and a loop brings it closer,
    // never below one unit per edge and never back to a short cycle (a bottom or top edge of the one-patch
    // ring below 3, a parallel pair of the two-patch ring below 3 together); it never lengthens.
    struct Row
    {
        const char* name;
        int around;
        std::vector<int> before;
        int target, tolerance;
        std::vector<int> after;
    };
    const Row rows[] = {
        {"one patch, to 9", 1, {1, 1, 5}, 9, 0, {3, 3, 3}},
        {"one patch, to 3: only the height can give", 1, {1, 1, 5}, 3, 0, {3, 3, 1}},
        {"one patch, within the tolerance", 1, {1, 1, 5}, 14, 1, {3, 3, 5}},
        {"one patch, below the target", 1, {1, 1, 5}, 30, 0, {3, 3, 5}},
        {"one patch, no tolerance", 1, {1, 1, 5}, 9, -1, {3, 3, 5}},
        {"one patch, no target", 1, {1, 1, 5}, 0, 0, {3, 3, 5}},
        {"two patches, to 8: 9 is the closest", 2, {1, 1, 1, 1, 4, 4}, 8, 0, {1, 2, 1, 2, 3, 3}},
    };
    for (const Row& r : rows) {
        TriMesh mesh = test::make_grid(1, 1);
        MappedTMesh t(mesh);
        test::ring_cylinder(t, r.around);
        set_lengths(t, r.before);
        t.set_adjustable(0, true);
        t.set_check_mode(1);
        Quantization q(t, false);
        q.remove_short_cycles();
        q.target_face_number = r.target;
        q.target_face_number_tolerance = r.tolerance;
        q.trim_to_target();
        EXPECT_EQ(integer_lengths(t), r.after) << r.name;
        std::vector<int> cycle;
        EXPECT_FALSE(t.find_short_cycle(cycle)) << r.name;
        EXPECT_EQ(test::unequal_patches(t), 0) << r.name;
        for (int e = 0; e < t.n_edges(); ++e)
            EXPECT_EQ(t.adjustable(e), e == 0) << r.name << ", edge " << e;
        EXPECT_EQ(t.check_mode(), 1) << r.name;
    }
}

TEST(LayoutRepairs, RepulsionLengthensUnitEdgesBetweenBoundariesWhenAsked)
{
    // A 1 x 3 strip: its two interior edges have length 1 and join the left and the right boundary. One
    // lengthening loop runs through both, so the second is no longer a unit edge when its turn comes.
    for (bool answer : {false, true}) {
        GridLayout g({1.0}, {1.0, 1.0, 1.0});
        // Paths on the surface mesh for the boundary edges: every edge runs along mesh halfedge 0.
        for (int e = 0; e < g.t.n_edges(); ++e) {
            std::vector<int> path {0};
            g.t.TMesh::set_halfedge_path(2 * e, path);
        }
        auto progenitor = OpenMesh::getOrMakeProperty<OpenMesh::EdgeHandle, Progenitor>(g.mesh, "EdgeProgenitor");
        progenitor[g.mesh.edge_handle(0)].idx = 33;
        for (int e = 0; e < g.t.n_edges(); ++e) {
            g.t.set_integer_length(e, 1);
            g.t.set_length(e, 1.0);
        }
        g.t.set_check_mode(2);
        std::vector<std::array<int, 3>> triples;
        g.t.unit_edges_between_boundaries(triples);
        ASSERT_FALSE(triples.empty());
        Repulse r(answer);
        Quantization q(g.t, false);
        q.repulse_boundaries(r);
        EXPECT_EQ(g.t.check_mode(), 2);
        ASSERT_FALSE(r.asked.empty());
        EXPECT_EQ(r.asked.front(), std::make_pair(33, 33));
        int lengthened = 0;
        for (int e = 0; e < g.t.n_edges(); ++e)
            lengthened += g.t.integer_length(e) - 1;
        if (!answer) {
            EXPECT_EQ(lengthened, 0);
            EXPECT_EQ(r.asked.size(), triples.size());
        } else {
            EXPECT_GT(lengthened, 0);
            EXPECT_EQ(test::unequal_patches(g.t), 0);
            // A unit edge raised by an earlier triple's loop is not asked about again.
            EXPECT_LT(r.asked.size(), triples.size());
        }
    }
}

TEST(LayoutRepairs, RepulsionWithoutEdgeProgenitorsFails)
{
    GridLayout g({1.0}, {1.0, 1.0});
    for (int e = 0; e < g.t.n_edges(); ++e)
        g.t.set_integer_length(e, 1);
    g.t.set_check_mode(2);
    Repulse r(true);
    Quantization q(g.t, false);
    try {
        q.repulse_boundaries(r);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Requested property handle \"EdgeProgenitor\" does not exist.");
    }
    EXPECT_EQ(g.t.check_mode(), 2);
}

} // namespace
} // namespace IGM
