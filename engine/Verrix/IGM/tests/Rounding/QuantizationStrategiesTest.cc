// Quantization types 1, 3 and 4 on layouts built in code: edge classes, the wide-loop insertion, strips and
// their widths, the chain and wide-loop strategies on grids, cylinders and tori, and the coarse strategy
// with its shrunk real lengths.
#include "LoopLayouts.hh"
#include "Shapes.hh"
#include "SimplificationFixtures.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Rounding/Quantization.hh"
#include "Verrix/IGM/Core/Splitter.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>

namespace IGM {
namespace {

std::vector<int> lengths_of(const TMesh& _t)
{
    std::vector<int> l;
    for (int e = 0; e < _t.n_edges(); ++e)
        l.push_back(_t.integer_length(e));
    return l;
}

// A layout over a small surface mesh (the quantization needs one; the layout is not bound to it).
struct Layout
{
    TriMesh mesh = test::make_grid(1, 1);
    MappedTMesh t {mesh};
};

// The layouts of the table tests: n x m patches, wrapped in u and/or v; `_singular` lists singular nodes.
std::unique_ptr<Layout> wrapped(int _n, int _m, bool _wrap_u, bool _wrap_v, std::set<int> _singular = {})
{
    auto l = std::make_unique<Layout>();
    test::wrapped_grid(l->t, _n, _m, _wrap_u, _wrap_v);
    for (int n : _singular)
        l->t.set_singular(n, true);
    return l;
}

TEST(QuantizationStrategies, EdgeClassesFollowStripsOfSingleEdgeSides)
{
    struct Row
    {
        const char* what;
        int n, m;
        bool wrap_u, wrap_v;
        int classes;
    };
    const Row rows[] = {
        {"3 x 2 grid: one class per column and per row", 3, 2, false, false, 5},
        {"cylinder of 4: one class around, one per column", 4, 1, true, false, 5},
        {"3 x 3 torus", 3, 3, true, true, 6},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto l = wrapped(r.n, r.m, r.wrap_u, r.wrap_v);
        Quantization q(l->t, false);
        std::vector<int> classes;
        EXPECT_EQ(q.edge_classes(classes), r.classes);
        ASSERT_EQ(int(classes.size()), l->t.n_edges());
        std::set<int> seen(classes.begin(), classes.end());
        EXPECT_EQ(int(seen.size()), r.classes);
        EXPECT_EQ(*seen.begin(), 0);
    }
    // On a layout with T-junctions (and a deleted edge) the classes may only join edges that every consistent
    // integer layout keeps equal: type 0's lengths for scrambled real lengths agree within every class.
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        Layout l;
        test::t_junction_layout(l.t);
        test::scramble_lengths(l.t, seed);
        for (int e = 0; e < l.t.n_edges(); ++e)
            l.t.set_adjustable(e, false);
        l.t.set_check_mode(4);
        Quantization q(l.t, false);
        q.quantize(0, 1.0, FLT_MAX, nullptr);
        ASSERT_EQ(test::unequal_patches(l.t), 0);
        std::vector<int> classes;
        const int count = q.edge_classes(classes);
        std::map<int, std::set<int>> lengths;
        for (int e = 0; e < l.t.n_edges(); ++e)
            lengths[classes[std::size_t(e)]].insert(l.t.integer_length(e));
        EXPECT_EQ(int(lengths.size()), count);
        for (const auto& [c, set] : lengths)
            EXPECT_EQ(set.size(), 1u) << "seed " << seed << ", class " << c;
    }
}

TEST(QuantizationStrategies, WideLoopsAreInsertedOnlyWhileAChainIsAtZero)
{
    // A 3 x 2 grid with one chain over its middle row's vertical edges. All lengths 1: the chain is positive
    // and nothing changes. All lengths 0: loops are added until the chain is positive, each along whole
    // strips of patches.
    for (int start : {1, 0}) {
        SCOPED_TRACE("lengths " + std::to_string(start));
        auto l = wrapped(3, 2, false, false);
        TMesh& t = l->t;
        for (int e = 0; e < t.n_edges(); ++e)
            t.set_integer_length(e, start);
        std::vector<std::vector<int>> chains {{}};
        for (int i = 0; i <= 3; ++i)
            chains[0].push_back(t.find_halfedge(i, 4 + i) / 2);
        t.set_edge_chains(chains);
        const std::vector<int> before = lengths_of(t);
        Quantization q(l->t, false);
        q.insert_wide_loops();
        EXPECT_TRUE(t.edge_chains_positive());
        EXPECT_EQ(test::unequal_patches(t), 0);
        if (start == 1) {
            EXPECT_EQ(lengths_of(t), before);
        } else {
            // One loop across the row crosses its four vertical edges once.
            for (int i = 0; i <= 3; ++i)
                EXPECT_EQ(t.integer_length(t.find_halfedge(i, 4 + i) / 2), 1);
        }
    }
}

TEST(QuantizationStrategies, StripsCoverEveryUnitOnceAndWidthZeroStripsCountOne)
{
    // Without singular nodes no strip touches a zero-length separatrix: every strip has width 0 and count 1,
    // so quantize_strips gives every consistent layout its lengths back.
    struct Row
    {
        const char* what;
        int n, m;
        bool wrap_u, wrap_v;
    };
    const Row rows[] = {{"grid", 3, 2, false, false}, {"cylinder", 4, 2, true, false}, {"torus", 3, 4, true, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto l = wrapped(r.n, r.m, r.wrap_u, r.wrap_v);
        TMesh& t = l->t;
        test::scramble_lengths(t, 7);
        t.set_check_mode(4);
        for (int e = 0; e < t.n_edges(); ++e)
            t.set_length(e, t.length(e) + 1.0);
        Quantization q(l->t, false);
        q.quantize(0, 1.0, FLT_MAX, nullptr);
        ASSERT_EQ(test::unequal_patches(t), 0);
        const std::vector<int> lengths = lengths_of(t);
        const std::vector<Quantization::Strip> strips = q.layout_strips();
        std::map<std::pair<int, int>, int> units; // (edge, unit along the even halfedge) -> visits
        for (const Quantization::Strip& s : strips) {
            EXPECT_EQ(q.strip_width(s), 0.0);
            for (std::uint64_t x : s) {
                const int h = Quantization::strip_halfedge(x), p = Quantization::strip_position(x);
                const int e = h / 2, n = t.integer_length(e);
                ASSERT_LT(p, n);
                ++units[{e, (h & 1) ? n - 1 - p : p}];
            }
        }
        int total = 0;
        for (int e = 0; e < t.n_edges(); ++e)
            total += t.integer_length(e);
        EXPECT_EQ(int(units.size()), total);
        for (const auto& [unit, visits] : units)
            EXPECT_EQ(visits, 1) << "edge " << unit.first << " unit " << unit.second;
        q.quantize_strips();
        EXPECT_EQ(lengths_of(t), lengths);
    }
}

TEST(QuantizationStrategies, AStripBetweenTwoSingularNodesTakesTheirDistance)
{
    // One patch whose bottom nodes are singular: the strip crossing the bottom and top edges ends at both
    // separatrices there, so its width is the bottom's real length; the strip crossing the sides touches
    // singular nodes only at its ends' far corners and keeps width 1 (count 1).
    struct Row
    {
        double bottom;
        int count;
    };
    const Row rows[] = {{3.4, 3}, {3.5, 4}, {0.3, 1}};
    for (const Row& r : rows) {
        Layout l;
        const auto edges = test::build_grid_layout(l.t, 1, 1, [&](int _i, int _j) { return l.t.add_node(_j == 0 ? _i : -1); });
        const int bottom = edges.at({0, 1}), top = edges.at({2, 3}), left = edges.at({0, 2}), right = edges.at({1, 3});
        l.t.set_length(bottom, r.bottom);
        l.t.set_length(top, r.bottom);
        Quantization q(l.t, false);
        const std::vector<Quantization::Strip> strips = q.layout_strips();
        ASSERT_EQ(strips.size(), 2u);
        q.quantize_strips();
        EXPECT_EQ(l.t.integer_length(bottom), r.count) << r.bottom;
        EXPECT_EQ(l.t.integer_length(top), r.count) << r.bottom;
        EXPECT_EQ(l.t.integer_length(left), 1);
        EXPECT_EQ(l.t.integer_length(right), 1);
    }
}

TEST(QuantizationStrategies, AStripStartedInsideMayNotReachTheBoundary)
{
    auto l = wrapped(2, 1, false, false);
    Quantization q(l->t, false);
    const int inner = l->t.find_halfedge(1, 4);
    ASSERT_FALSE(l->t.boundary(inner));
    ASSERT_FALSE(l->t.boundary(inner ^ 1));
    EXPECT_THROW(q.trace_strip(inner, 0), Error);
    // From the boundary the same unit is one strip across both patches.
    const int left = l->t.find_halfedge(3, 0);
    ASSERT_FALSE(l->t.boundary(left));
    ASSERT_TRUE(l->t.boundary(left ^ 1));
    EXPECT_EQ(q.trace_strip(left, 0).size(), 3u);
}

// What types 3 and 4 promise on a layout: equal opposite sides, nothing negative, every chain positive, and
// singular nodes kept apart.
void expect_strategy_promises(MappedTMesh& _t)
{
    EXPECT_EQ(test::unequal_patches(_t), 0);
    for (int e = 0; e < _t.n_edges(); ++e)
        EXPECT_GE(_t.integer_length(e), 0) << "edge " << e;
    EXPECT_TRUE(_t.edge_chains_positive());
    EXPECT_TRUE(_t.nodes_separated());
}

// The nodes of an n x m layout (wrapped as given) that lie on its boundary.
std::set<int> boundary_nodes(int _n, int _m)
{
    std::set<int> nodes;
    for (int j = 0; j <= _m; ++j)
        for (int i = 0; i <= _n; ++i)
            if (i == 0 || j == 0 || i == _n || j == _m)
                nodes.insert(j * (_n + 1) + i);
    return nodes;
}

std::set<int> all_nodes(int _count)
{
    std::set<int> nodes;
    for (int i = 0; i < _count; ++i)
        nodes.insert(i);
    return nodes;
}

TEST(QuantizationStrategies, ChainAndWideLoopTypesGiveConsistentLayouts)
{
    // Type 3 needs chains between singular nodes: on a motorcycle graph every node lies on a line from a
    // singular node, here the layouts' singular nodes stand for that (the boundary of a grid, every node of
    // a cylinder or torus). Type 4 reads the nodes' indices from the layout itself.
    struct Row
    {
        const char* what;
        int type;
        int n, m;
        bool wrap_u, wrap_v;
        std::set<int> singular;
    };
    const Row rows[] = {
        {"3 x 3 grid, singular boundary", 3, 3, 3, false, false, boundary_nodes(3, 3)},
        {"cylinder, all singular", 3, 4, 2, true, false, all_nodes(12)},
        {"torus, all singular", 3, 3, 4, true, true, all_nodes(12)},
        {"4 x 4 grid", 4, 4, 4, false, false, {}},
        {"cylinder", 4, 5, 2, true, false, {}},
        {"torus", 4, 4, 3, true, true, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.what) + ", type " + std::to_string(r.type));
        auto l = wrapped(r.n, r.m, r.wrap_u, r.wrap_v, r.singular);
        MappedTMesh& t = l->t;
        for (int e = 0; e < t.n_edges(); ++e) {
            t.set_length(e, 1.0 + 0.5 * (e % 3));
            t.set_integer_length(e, 9);
        }
        Quantization q(t, false);
        q.stop_angle = 45.0;
        q.chain_length = 2.0;
        testing::internal::CaptureStderr();
        q.quantize(r.type, 1.0, FLT_MAX, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        expect_strategy_promises(t);
        if (r.type == 3) {
            EXPECT_EQ(t.check_mode(), 3);
        } else {
            ASSERT_GE(t.edge_chains().size(), 1u);
            int live = 0;
            for (int e = 0; e < t.n_edges(); ++e)
                live += !t.deleted(e);
            EXPECT_EQ(int(t.edge_chains().front().size()), live);
        }
    }
}

TEST(QuantizationStrategies, AnInsertionWhoseSearchesOutgrowRunsAgainDroppingDominatedPieces)
{
    // The cylinder with a tall patch, one chain per edge, column 2 narrow (its three edges across 0.1 long):
    // only the search up column 2 reaches those edges, and it has the narrowest beam. The pieces that spill
    // from one row into the other in the tall patch circle for ever with a wider one, so plain searches
    // advance them until the cost limit (or, with a small budget, past the piece budget). The insertion then
    // starts again from the lengths it found with searches that drop dominated pieces, and every chain
    // becomes positive; type 4's rounds do the same.
    struct Row
    {
        const char* what;
        bool rounds;
        std::size_t budget;
    };
    const Row rows[] = {
        {"insertion, cost limit", false, 4000000}, {"insertion, piece budget", false, 300},
        {"rounds, cost limit", true, 4000000},     {"rounds, piece budget", true, 300},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Layout l;
        MappedTMesh& t = l.t;
        test::tall_patch_cylinder(t);
        std::set<int> column2;
        for (int j = 0; j < 3; ++j)
            column2.insert(t.find_halfedge(4 * j + 2, 4 * j + 3) / 2);
        for (int e : column2)
            t.set_length(e, 0.1);
        std::vector<std::vector<int>> chains;
        for (int e = 0; e < t.n_edges(); ++e) {
            t.set_integer_length(e, 0);
            chains.push_back({e});
        }
        const std::size_t chain_count = chains.size();
        t.set_edge_chains(chains);
        Quantization q(t, false);
        q.wide_loop_piece_budget = r.budget;
        if (r.rounds)
            ASSERT_NO_THROW(q.insert_wide_loop_rounds());
        else
            ASSERT_NO_THROW(q.insert_wide_loops());
        EXPECT_TRUE(t.edge_chains_positive());
        EXPECT_EQ(test::unequal_patches(t), 0);
        // One loop up column 2 and nothing else crosses it.
        for (int e : column2)
            EXPECT_EQ(t.integer_length(e), 1);
        EXPECT_EQ(t.edge_chains().size(), chain_count);
    }
}

TEST(QuantizationStrategies, WideLoopTypeGivesWhatFreshInsertionsPerRoundGive)
{
    // Type 4's rounds share their searches; each round must add what a fresh insertion would add (the
    // lengths are compared before the strips re-derive them).
    struct Row
    {
        const char* what;
        int n, m;
        bool wrap_u, wrap_v;
        double real;
    };
    const Row rows[] = {
        {"4 x 4 grid", 4, 4, false, false, 1.0}, {"5 x 3 grid", 5, 3, false, false, 0.2},
        {"cylinder", 5, 2, true, false, 0.3},    {"torus", 4, 3, true, true, 1.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<int> lengths[2];
        int rounds = 0;
        for (int way = 0; way < 2; ++way) {
            auto l = wrapped(r.n, r.m, r.wrap_u, r.wrap_v);
            MappedTMesh& t = l->t;
            for (int e = 0; e < t.n_edges(); ++e)
                t.set_length(e, r.real * (1.0 + 0.5 * (e % 3)));
            Quantization q(t, false);
            for (int e = 0; e < t.n_edges(); ++e)
                t.set_integer_length(e, 0);
            std::vector<std::vector<int>> chains(1);
            for (int e = 0; e < t.n_edges(); ++e)
                if (!t.deleted(e))
                    chains[0].push_back(e);
            t.set_edge_chains(chains);
            if (way == 0) {
                q.insert_wide_loop_rounds();
            } else {
                do {
                    q.insert_wide_loops();
                    ++rounds;
                } while (q.add_collapsed_group_chain());
            }
            for (int e = 0; e < t.n_edges(); ++e)
                lengths[way].push_back(t.integer_length(e));
        }
        EXPECT_GT(rounds, 0);
        EXPECT_EQ(lengths[0], lengths[1]);
    }
}

// A 2 x 1 layout of square patches over a planar grid mesh (the simplification of type 1 needs the surface
// and its "IGM:uv"), with real lengths `_width` across and `_height` up, and the caller's splitter.
struct CoarseLayout
{
    test::GridLayout g;
    BasicSplitter basic;
    UVAccessor uv;
    TMeshSimplification::SimplificationSplitter splitter;
    CoarseLayout(double _width, double _height)
        : g(test::make_grid_layout(4, 2, {{0, 0}, {2, 0}, {4, 0}, {0, 2}, {2, 2}, {4, 2}},
                                   {{{0, 1, 4, 3}}, {{1, 2, 5, 4}}})),
          basic(g.mesh), uv(g.mesh, "IGM:uv"), splitter(basic, uv)
    {
        for (int e = 0; e < g.t->n_edges(); ++e) {
            const bool across = g.at[std::size_t(g.t->from_node(2 * e))].second == g.at[std::size_t(g.t->to_node(2 * e))].second;
            g.t->set_length(e, across ? _width : _height);
        }
    }
};

TEST(QuantizationStrategies, CoarseTypeRunsItsFirstPassOnShrunkLengthsAndItsLastOnTheRealOnes)
{
    CoarseLayout c(90.0, 135.0);
    MappedTMesh& t = *c.g.t;
    t.set_check_mode(2);
    std::vector<double> real;
    for (int e = 0; e < t.n_edges(); ++e)
        real.push_back(t.length(e));
    Quantization q(t, false);
    q.stop_angle = 45.0;
    // The real length of an edge across as each kept loop saw it.
    const int across = t.find_halfedge(0, 1) / 2;
    std::vector<double> seen;
    q.loop_kept = [&](const std::vector<int>&) { seen.push_back(t.length(across)); };
    testing::internal::CaptureStderr();
    q.quantize(1, 1.0, FLT_MAX, &c.splitter);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(seen.empty());
    EXPECT_DOUBLE_EQ(seen.front(), 90.0 / 45.0);
    EXPECT_EQ(seen.back(), 90.0);
    for (int e = 0; e < t.n_edges(); ++e) {
        if (t.deleted(e))
            continue;
        EXPECT_EQ(t.length(e), real[std::size_t(e)]) << "edge " << e; // bit for bit
        EXPECT_EQ(t.integer_length(e), int(real[std::size_t(e)])) << "edge " << e;
    }
    EXPECT_EQ(t.check_mode(), 2);
    EXPECT_EQ(test::unequal_patches(t), 0);
}

TEST(QuantizationStrategies, CoarseTypeRefusesAStopAngleThatCannotShrinkBeforeAnyChange)
{
    for (double angle : {0.0, -45.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(angle);
        CoarseLayout c(90.0, 135.0);
        MappedTMesh& t = *c.g.t;
        t.set_check_mode(2);
        const std::vector<int> before = lengths_of(t);
        Quantization q(t, false);
        q.stop_angle = angle;
        try {
            q.quantize(1, 1.0, FLT_MAX, &c.splitter);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.code, 1);
        }
        EXPECT_EQ(lengths_of(t), before);
        EXPECT_EQ(t.length(t.find_halfedge(0, 1) / 2), 90.0);
        EXPECT_EQ(t.check_mode(), 2);
    }
}

TEST(QuantizationStrategies, CoarseTypeRefusesALayoutWithoutMeshPathsBeforeAnyChange)
{
    // Its zero-length edge collapse would contract the unbound layout as a whole.
    CoarseLayout c(90.0, 135.0);
    MappedTMesh& t = *c.g.t;
    const int across = t.find_halfedge(0, 1) / 2;
    t.clear_edge_path(2 * across);
    for (int e = 0; e < t.n_edges(); ++e)
        t.set_integer_length(e, 7);
    Quantization q(t, false);
    q.stop_angle = 45.0;
    EXPECT_THROW(q.quantize(1, 1.0, FLT_MAX, &c.splitter), Error);
    int live = 0;
    for (int e = 0; e < t.n_edges(); ++e) {
        live += !t.deleted(e);
        EXPECT_EQ(t.integer_length(e), 7) << "edge " << e;
    }
    EXPECT_EQ(live, 7);
    EXPECT_EQ(t.length(across), 90.0);
}

TEST(QuantizationStrategies, CoarseTypeRestoresTheRealLengthsWhenItsFirstPassFails)
{
    // An edge without a lengthening loop (a patch left without four corners breaks the loop graph): the
    // error leaves the call, the shrunk real lengths are restored bit for bit.
    CoarseLayout c(90.0, 135.0);
    MappedTMesh& t = *c.g.t;
    t.set_corner(t.find_halfedge(1, 4), 0);
    std::vector<double> real;
    for (int e = 0; e < t.n_edges(); ++e)
        real.push_back(t.length(e));
    Quantization q(t, false);
    q.stop_angle = 45.0;
    EXPECT_THROW(q.quantize(1, 1.0, FLT_MAX, &c.splitter), Error);
    for (int e = 0; e < t.n_edges(); ++e)
        EXPECT_EQ(t.length(e), real[std::size_t(e)]) << "edge " << e;
}

} // namespace
} // namespace IGM
