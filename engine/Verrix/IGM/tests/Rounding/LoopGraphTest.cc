// The loop search graph on layouts built in code: weights, own loops, open loops across a boundary, the
// shortening restrictions, malformed patches, and the cheapest loop against an exhaustive search.
#include "LoopLayouts.hh"

#include "Verrix/Base/Error.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Rounding/LoopGraph.hh"
#include "Verrix/IGM/Rounding/LoopSearchQueue.hh"
#include "Verrix/IGM/Layout/TMesh.hh"
#include "Verrix/Progress/Context.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <set>
#include <tuple>
#include <string>

namespace IGM {
namespace {

TEST(LoopGraph, WeightsByLagBehindTheRealLength)
{
    struct Row
    {
        int integer;
        double real;
        bool shorten;
        double weight;
    };
    const Row rows[] = {
        {1, 3.0, false, 1.0 / 3.0},    // lagging by 2
        {1, 1.5, false, 1000.0 / 1.5}, // lagging by 0.5
        {2, 1.0, false, 2000000.0},    // overshooting by 1
        {3, 1.0, true, 1.0 / 3.0},     // shortening, 2 too long
        {2, 1.5, true, 1000.0 / 1.5},
        {1, 2.0, true, 2000000.0},
    };
    TMesh t;
    test::wrapped_grid(t, 1, 1, false, false);
    LoopGraph g(t);
    for (const Row& r : rows) {
        t.set_integer_length(0, r.integer);
        t.set_length(0, r.real);
        EXPECT_NEAR(g.weight(0, r.shorten), r.weight, 1e-9 * r.weight) << r.integer << " " << r.real << " " << r.shorten;
    }
    // The explicit step: lengthening cost after one unit more.
    t.set_integer_length(0, 1);
    t.set_length(0, 4.0);
    EXPECT_NEAR(g.step_weight(0, 1), 1.0 / 3.0, 1e-12);
    EXPECT_NEAR(g.step_weight(0, 0), 1.0 / 4.0, 1e-12);
}

TEST(LoopGraph, TwoPatchesWithBoundaryGiveOneOpenLoopThroughBoth)
{
    TMesh t;
    const auto edges = test::build_grid_layout(t, 2, 1, [&](int, int) { return t.add_node(-1); });
    // Nodes 0 1 2 along the bottom, 3 4 5 along the top; the interior edge joins 1 and 4.
    const int interior = edges.at({1, 4}), left = edges.at({0, 3}), right = edges.at({2, 5});
    LoopGraph g(t);
    std::vector<int> loop;
    g.find_cycle(interior, false, loop);
    EXPECT_EQ(std::set<int>(loop.begin(), loop.end()), (std::set<int> {left, interior, right}));
    EXPECT_EQ(loop.size(), 3u);
    // The bottom edges of the two patches are on different loops.
    g.find_cycle(edges.at({0, 1}), false, loop);
    EXPECT_EQ(std::set<int>(loop.begin(), loop.end()), (std::set<int> {edges.at({0, 1}), edges.at({3, 4})}));
}

TEST(LoopGraph, EdgeOnBothOppositeSidesIsItsOwnLoop)
{
    // One patch rolled into a cylinder: bottom loop edge at node a, top loop edge at node b, and a seam from
    // a to b that is the patch's left and right side at once.
    TMesh t;
    test::ring_cylinder(t, 1);
    const int bottom = 0, top = 1, seam = 2;
    LoopGraph g(t);
    EXPECT_EQ(g.edge_nodes[seam].first, g.edge_nodes[seam].second);
    std::vector<int> result;
    g.find_cycle(seam, false, result);
    EXPECT_EQ(result, std::vector<int> {seam});
    g.find_cycle(seam, true, result);
    EXPECT_EQ(result, std::vector<int> {seam});
    // The bottom edge's loop runs to the top through the patch.
    g.find_cycle(bottom, false, result);
    EXPECT_EQ(std::set<int>(result.begin(), result.end()), (std::set<int> {bottom, top}));
}

TEST(LoopGraph, MalformedPatchesAreRefused)
{
    struct Row
    {
        const char* name;
        std::function<void(TMesh&)> build;
    };
    const Row rows[] = {
        {"three corners", [](TMesh& t) { test::add_nodes(t, 3), test::build_layout(t, {{{0, 1, 2}}}); }},
        {"five corners", [](TMesh& t) { test::add_nodes(t, 5), test::build_layout(t, {{{0, 1, 2, 3, 4}}}); }},
        {"four halfedges, three corners",
         [](TMesh& t) { test::add_nodes(t, 4), test::build_layout(t, {{{0, 1, 2, 3}, {2}}}); }},
        {"open loop",
         [](TMesh& t) {
             test::wrapped_grid(t, 1, 1, false, false);
             t.set_next(0, -1);
         }},
        {"deleted edge in a patch",
         [](TMesh& t) {
             test::wrapped_grid(t, 2, 1, false, false);
             t.set_deleted(0, true);
         }},
    };
    for (const Row& r : rows) {
        TMesh t;
        r.build(t);
        try {
            LoopGraph g(t);
            ADD_FAILURE() << r.name << ": no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.code, 1) << r.name;
        }
    }
}

TEST(LoopGraph, ShorteningNeverPassesZeroOrKeptUnitEdges)
{
    // A 3 x 3 torus: every loop is one straight ring of three edges. Blocking one edge of a ring with
    // length 0 (or with length 1 and the keep-positive flag) leaves the other edges of the ring without a
    // shortening loop, while lengthening still finds it.
    for (int blocked_length : {0, 1}) {
        TMesh t;
        test::wrapped_grid(t, 3, 3, true, true);
        for (int e = 0; e < t.n_edges(); ++e)
            t.set_integer_length(e, 3);
        LoopGraph g(t);
        std::vector<int> ring;
        g.find_cycle(0, false, ring);
        ASSERT_EQ(ring.size(), 3u);
        const int blocked = ring[1];
        t.set_integer_length(blocked, blocked_length);
        t.set_adjustable(blocked, true);
        for (int e : ring) {
            std::vector<int> loop;
            g.find_cycle(e, true, loop);
            EXPECT_TRUE(loop.empty()) << "blocked length " << blocked_length << ", edge " << e;
            g.find_cycle(e, false, loop);
            EXPECT_EQ(loop.size(), 3u);
        }
        // Without the flag a unit edge may be shortened.
        if (blocked_length == 1) {
            t.set_adjustable(blocked, false);
            std::vector<int> loop;
            g.find_cycle(ring[0], true, loop);
            EXPECT_EQ(loop.size(), 3u);
        }
    }
}

TEST(LoopGraph, ReadEdgesHoldEveryEdgeWhoseChangeCanChangeTheLoop)
{
    // The searches that run ahead of the greedy passes are kept only while no edge they read has changed.
    // On the 3 x 3 torus a search that finds the ring must list every edge of it; a shortening search from
    // a ring blocked by a kept unit edge finds nothing and must list the blocking edge among its reads
    // (unblocking it opens the ring). A search with its own state finds what find_cycle finds.
    TMesh t;
    test::wrapped_grid(t, 3, 3, true, true);
    for (int e = 0; e < t.n_edges(); ++e)
        t.set_integer_length(e, 3);
    LoopGraph g(t);
    std::vector<int> ring, loop;
    g.find_cycle(0, false, ring);
    ASSERT_EQ(ring.size(), 3u);
    const auto reads = [](const LoopGraph::Search& _s) {
        std::set<int> edges;
        LoopGraph::for_each_read_edge(_s, [&](int _e) { edges.insert(_e); });
        return edges;
    };
    LoopGraph::SearchPtr own = g.make_search();

    g.find_cycle(*own, ring[0], true, loop);
    EXPECT_EQ(std::multiset<int>(loop.begin(), loop.end()), std::multiset<int>(ring.begin(), ring.end()));
    for (int e : ring)
        EXPECT_EQ(reads(*own).count(e), 1u) << "ring edge " << e;

    t.set_integer_length(ring[1], 1);
    t.set_adjustable(ring[1], true);
    g.find_cycle(*own, ring[0], true, loop);
    EXPECT_TRUE(loop.empty());
    EXPECT_EQ(reads(*own).count(ring[1]), 1u) << "the blocking edge";
    std::vector<int> again;
    g.find_cycle(ring[0], true, again);
    EXPECT_EQ(again, loop);

    t.set_adjustable(ring[1], false);
    g.find_cycle(*own, ring[0], true, loop);
    EXPECT_EQ(loop.size(), 3u);
}

TEST(LoopGraph, ASearchTicksTheProgressNodeAndStopsAtAnAbortRequest)
{
    // A search counts its checkpoints on the current progress node when it ends (the same count for the
    // same search, and not lost), and an abort request ends it with Base::Error 2 from within.
    TMesh t;
    test::wrapped_grid(t, 3, 3, true, true);
    for (int e = 0; e < t.n_edges(); ++e)
        t.set_integer_length(e, 3);
    LoopGraph g(t);
    Progress::Context& c = Progress::context();
    Progress::Node* node = c.current.load();
    std::vector<int> loop;
    const std::uint64_t before = node->ticks.load();
    g.find_cycle(0, false, loop);
    ASSERT_EQ(loop.size(), 3u);
    const std::uint64_t first = node->ticks.load() - before;
    EXPECT_GT(first, 0u);
    LoopGraph::SearchPtr own = g.make_search();
    g.find_cycle(*own, 0, false, loop);
    EXPECT_EQ(node->ticks.load() - before, 2 * first);

    c.state = Progress::ABORT_REQUESTED;
    c.in_call = true;
    int code = -1;
    try {
        g.find_cycle(*own, 0, false, loop);
    } catch (const Base::Error& e) {
        code = e.code;
    }
    c.in_call = false;
    c.state = Progress::RUNNING;
    EXPECT_EQ(code, 2);
    // The aborted search still counted the checkpoints it passed.
    EXPECT_GT(node->ticks.load() - before, 2 * first);
}

struct LayoutCase
{
    const char* name;
    std::function<void(TMesh&)> build;
    friend std::ostream& operator<<(std::ostream& _os, const LayoutCase& _c) { return _os << _c.name; }
};

class CheapestLoop : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(CheapestLoop, CostEqualsExhaustiveMinimumForEveryEdgeAndDirection)
{
    TMesh t;
    GetParam().build(t);
    const test::PatchSides sides = test::read_patch_sides(t);
    LoopGraph g(t);
    int open_loops = 0, closed_loops = 0, none = 0;
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        test::scramble_lengths(t, seed);
        for (bool shorten : {false, true}) {
            auto allowed = [&](int _e) {
                const int l = t.integer_length(_e);
                return !shorten || l >= 2 || (l == 1 && !t.adjustable(_e));
            };
            auto w = [&](int _e) { return g.weight(_e, shorten); };
            for (int e = 0; e < t.n_edges(); ++e) {
                const std::string where = "seed " + std::to_string(seed) + (shorten ? " shorten" : " lengthen") +
                                          " edge " + std::to_string(e);
                std::vector<int> loop;
                g.find_cycle(e, shorten, loop);
                const double expected = test::exhaustive_loop_cost(sides, e, w, allowed);
                if (expected == DBL_MAX) {
                    EXPECT_TRUE(loop.empty()) << where;
                    ++none;
                    continue;
                }
                ASSERT_FALSE(loop.empty()) << where;
                const std::set<int> distinct(loop.begin(), loop.end());
                EXPECT_EQ(distinct.size(), loop.size()) << where;
                EXPECT_TRUE(distinct.count(e)) << where;
                double cost = 0.0;
                bool open = false;
                for (int x : loop) {
                    cost += w(x);
                    EXPECT_TRUE(allowed(x)) << where << " passes edge " << x;
                    open |= sides.occurrences[x].size() == 1;
                }
                (open ? open_loops : closed_loops)++;
                EXPECT_NEAR(cost, expected, 1e-9 * std::max(1.0, expected)) << where;
                // The loop keeps opposite sides of every patch equal: one unit more on every loop edge leaves
                // each patch's side differences as they were.
                const auto before = test::side_differences(t, sides);
                for (int x : loop)
                    t.set_integer_length(x, t.integer_length(x) + 1);
                EXPECT_EQ(test::side_differences(t, sides), before) << where;
                for (int x : loop)
                    t.set_integer_length(x, t.integer_length(x) - 1);
            }
        }
    }
    std::printf("%s: %d open loops, %d closed loops, %d without loop\n", GetParam().name, open_loops, closed_loops, none);
    EXPECT_GT(open_loops + closed_loops, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CheapestLoop,
    ::testing::Values(LayoutCase {"TJunctions3x3", test::t_junction_layout},
                      LayoutCase {"Cylinder4x3", [](TMesh& t) { test::wrapped_grid(t, 4, 3, true, false); }},
                      LayoutCase {"Torus3x4", [](TMesh& t) { test::wrapped_grid(t, 3, 4, true, true); }},
                      LayoutCase {"Grid3x2", [](TMesh& t) { test::wrapped_grid(t, 3, 2, false, false); }}),
    [](const auto& _info) { return std::string(_info.param.name); });

TEST(LoopGraph, LengthenCheapestPicksTheCheapestEdgeThenTheLowerIndex)
{
    TMesh t;
    const auto edges = test::build_grid_layout(t, 2, 2, [&](int, int) { return t.add_node(-1); });
    // Two edges on different loops: the bottom edge of the first patch (its loop runs up the first column)
    // and its left edge (its loop runs along the first row).
    const int a = edges.at({0, 1}), b = edges.at({0, 3});
    const int lo = std::min(a, b), hi = std::max(a, b);
    {
        LoopGraph g(t);
        g.lengthen_cheapest({hi, lo});
        EXPECT_EQ(t.integer_length(lo), 2);
        EXPECT_EQ(t.integer_length(hi), 1);
    }
    // Make the higher index cheaper to lengthen: it lags far behind its real length.
    t.set_length(hi, 6.0);
    t.set_length(lo, 6.0);
    t.set_integer_length(lo, 1);
    t.set_length(lo, 2.0);
    LoopGraph g(t);
    g.lengthen_cheapest({lo, hi});
    EXPECT_EQ(t.integer_length(hi), 2);
    EXPECT_EQ(t.integer_length(lo), 1);
}

TEST(LoopSearchQueue, PopsByKeyThenNodeThenEdge)
{
    using Entry = LoopSearchQueue::Entry;
    // Ties in the key go by node (the boundary's -1 first), then by edge; keys span zero, subnormal, tiny
    // differences in the last bit and the largest double; nodes and edges up to the largest int. The slot
    // comes back with its entry.
    const double next_after_one = std::nextafter(1.0, 2.0);
    const std::vector<Entry> entries {
        {1.0, 5, 7, 1},          {1.0, -1, 9, 1},     {1.0, 5, 3, 0},        {1.0, 0, INT32_MAX, 1},
        {next_after_one, -1, 0, 0}, {0.0, 3, 1, 1},   {0.0, -1, 2, 0},       {DBL_MIN / 4, 0, 0, 1},
        {DBL_MAX, -1, 0, 1},     {DBL_MAX, INT32_MAX - 1, 4, 0}, {1e300, 2, 2, 1}, {0.5, INT32_MAX - 1, INT32_MAX, 0},
        {0.5, 1, 0, 1},          {2.0, 1, 1, 0},      {2.0, 1, 0, 1}};
    auto as_tuple = [](const Entry& _x) { return std::make_tuple(_x.key, _x.node, _x.edge, _x.slot); };
    std::vector<std::tuple<double, int, int, int>> expected;
    for (const Entry& x : entries)
        expected.push_back(as_tuple(x));
    std::sort(expected.begin(), expected.end());

    // Every push order gives the sorted sequence: the table forwards, backwards and shuffled (fixed seed).
    std::mt19937 random(56);
    for (int order = 0; order < 6; ++order) {
        std::vector<Entry> in = entries;
        if (order == 1)
            std::reverse(in.begin(), in.end());
        else if (order > 1)
            std::shuffle(in.begin(), in.end(), random);
        LoopSearchQueue q;
        for (const Entry& x : in)
            q.push(x);
        std::vector<std::tuple<double, int, int, int>> popped;
        while (!q.empty()) {
            popped.push_back(as_tuple(q.top()));
            q.pop();
        }
        EXPECT_EQ(popped, expected) << "push order " << order;
    }
}

TEST(LoopSearchQueue, InterleavedPushesAndPopsFollowASortedReference)
{
    // A search's pattern: pop the smallest, push a few entries with larger keys; keys drawn from a small set
    // so that ties in the key are frequent.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> small(0, 3), node(-1, 40), edge(0, 60);
    LoopSearchQueue q;
    std::multiset<std::tuple<double, int, int, int>> reference;
    auto push = [&](double _key) {
        const int e = edge(random);
        const LoopSearchQueue::Entry x {_key, node(random), e, e & 1};
        q.push(x);
        reference.insert({x.key, x.node, x.edge, x.slot});
    };
    push(0.0);
    for (int step = 0; step < 5000 && !reference.empty(); ++step) {
        ASSERT_EQ(q.size(), reference.size());
        const auto x = q.top();
        ASSERT_EQ(std::make_tuple(x.key, x.node, x.edge, x.slot), *reference.begin()) << "step " << step;
        q.pop();
        reference.erase(reference.begin());
        const int children = step < 4000 ? 1 + small(random) : small(random) / 2;
        for (int c = 0; c < children; ++c)
            push(x.key + 0.25 * small(random));
    }
    q.clear();
    EXPECT_TRUE(q.empty());
}

} // namespace
} // namespace IGM
