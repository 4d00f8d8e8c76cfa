// The wide-loop search on layouts built in code: a beam around a cylinder, the spread and the split of a beam
// over an opposite side of two halfedges (with the 1e-6 overlap), the element order, boundary and inside
// starts, the cost limit, the dropping of dominated pieces, and the empty-interval error with the rounding
// mode it leaves.
#include "LoopLayouts.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/TMesh.hh"
#include "Verrix/IGM/Rounding/WideLoopSearch.hh"
#include "Verrix/Test/Options.hh"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

namespace IGM {
namespace {

// Runs `_search` until it finds a loop, at most `_steps` advances; the number of advances taken, -1 when
// none found one.
int advance_until_found(WideLoopSearch& _search, int _steps)
{
    for (int i = 1; i <= _steps; ++i)
        if (_search.advance())
            return i;
    return -1;
}

TEST(WideLoopSearch, ABeamAroundACylinderKeepsItsWidthAndComesBack)
{
    // k unit patches around a cylinder: starting from a halfedge between two patches, the beam crosses k
    // patches, each opposite side a single halfedge (one successor per step), and ends on the start.
    for (int k : {3, 4, 7}) {
        SCOPED_TRACE("patches " + std::to_string(k));
        TMesh t;
        test::wrapped_grid(t, k, 1, true, false);
        const int start = t.find_halfedge(1, k + 1); // the vertical edge at u = 1
        ASSERT_GE(start, 0);
        WideLoopSearch::Context context(t, 10);
        WideLoopSearch s(t, start, 10.0, context);
        EXPECT_DOUBLE_EQ(s.score(), 1.0);
        for (int i = 1; i < k; ++i) {
            EXPECT_FALSE(s.advance());
            ASSERT_EQ(s.front().size(), 1u);
            EXPECT_DOUBLE_EQ(s.front().front()->width, 1.0);
            EXPECT_DOUBLE_EQ(s.front().front()->cost, double(i));
        }
        EXPECT_TRUE(s.advance());
        EXPECT_TRUE(s.front().empty());
        EXPECT_EQ(s.score(), 0.0);
        ASSERT_EQ(s.found().size(), 1u);
        EXPECT_EQ(s.found().front()->halfedge, start);
        EXPECT_DOUBLE_EQ(s.found().front()->width, 1.0);
        const std::vector<int> loop = s.take_loop();
        // Every vertical edge once, the start's first.
        ASSERT_EQ(int(loop.size()), k);
        EXPECT_EQ(loop.front(), start / 2);
        std::set<int> vertical;
        for (int i = 0; i < k; ++i)
            vertical.insert(t.find_halfedge(i, k + i) / 2);
        EXPECT_EQ(std::set<int>(loop.begin(), loop.end()), vertical);
        EXPECT_TRUE(s.found().empty());
        EXPECT_TRUE(s.take_loop().empty());
        // Nothing left to expand.
        EXPECT_THROW(s.advance(), Error);
        EXPECT_EQ(int(s.elements().size()), k + 1);
    }
}

// One unit patch over nodes 0 (0, 0), 1 (1, 0), 2 (1, 1), 3 (0, 1) whose right side is split at node 4:
// halfedges 1 -> 4 (length a) and 4 -> 2 (length 1 - a).
struct SplitSide
{
    TMesh t;
    int left = -1, lower = -1, upper = -1;
    explicit SplitSide(double _a)
    {
        test::add_nodes(t, 5);
        test::build_layout(t, {{{0, 1, 4, 2, 3}, {4}}});
        left = t.find_halfedge(3, 0);
        lower = t.find_halfedge(1, 4);
        upper = t.find_halfedge(4, 2);
        t.set_length(lower / 2, _a);
        t.set_length(upper / 2, 1.0 - _a);
    }
};

TEST(WideLoopSearch, ABeamSpreadsOverTheCrossingAndSplitsOverTheOppositeSide)
{
    struct Row
    {
        const char* what;
        double a;                 // length of the lower halfedge of the right side
        double lower, upper;      // the entering beam on the left side, from its top (node 3)
        std::vector<int> pieces;  // 0 lower, 1 upper
        std::vector<std::pair<double, double>> intervals;
        std::vector<double> widths;
    };
    const double l = std::tan(10.0 * M_PI / 180.0); // spread over a crossing of length 1
    const Row rows[] = {
        {"whole side", 0.5, 0.0, 1.0, {0, 1}, {{0.0, 1.0}, {0.0, 1.0}}, {0.5, 0.5}},
        // The top fifth of the left side arrives at [0.8, 1] of the right side from its bottom, widened by l.
        {"narrow beam", 0.5, 0.0, 0.2, {1}, {{(0.8 - l - 0.5) / 0.5, 1.0}}, {0.2}},
        {"overlap of 1e-7 dropped", 1e-7, 0.0, 1.0, {1}, {{0.0, 1.0}}, {1.0 - 1e-7}},
        {"overlap of 2e-6 kept", 2e-6, 0.0, 1.0, {0, 1}, {{0.0, 1.0}, {0.0, 1.0}}, {2e-6, 1.0 - 2e-6}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        SplitSide p(r.a);
        WideLoopSearch::Context context(p.t, 10);
        WideLoopSearch s(p.t, p.left, 10.0, context);
        WideLoopElement c;
        c.halfedge = p.left;
        c.lower = r.lower;
        c.upper = r.upper;
        c.width = r.upper - r.lower;
        c.cost = 2.0;
        const std::vector<WideLoopElement> out = s.expand(c);
        ASSERT_EQ(out.size(), r.pieces.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].halfedge, r.pieces[i] == 0 ? p.lower : p.upper);
            EXPECT_NEAR(out[i].lower, r.intervals[i].first, 1e-12);
            EXPECT_NEAR(out[i].upper, r.intervals[i].second, 1e-12);
            EXPECT_LE(out[i].lower, out[i].upper);
            EXPECT_NEAR(out[i].width, r.widths[i], 1e-12);
            EXPECT_DOUBLE_EQ(out[i].cost, 3.0);
            EXPECT_EQ(out[i].parent, nullptr);
        }
    }
}

TEST(WideLoopSearch, ElementsAreExpandedByWidthAgainstLengthThenByHalfedge)
{
    ASSERT_EQ(Options::length_width_tradeoff_factor, 100.0);
    auto element = [](int _h, double _width, double _cost, double _lower = 0.0, double _upper = 1.0) {
        auto e = std::make_shared<WideLoopElement>();
        e->halfedge = _h;
        e->width = _width;
        e->cost = _cost;
        e->lower = _lower;
        e->upper = _upper;
        return e;
    };
    const WideLoopElementOrder less;
    // Keys 100 * 1 - 50 and 100 * 0.5 - 0 tie: the larger halfedge is the greater element.
    EXPECT_TRUE(less(element(3, 1.0, 50.0), element(7, 0.5, 0.0)));
    EXPECT_FALSE(less(element(7, 0.5, 0.0), element(3, 1.0, 50.0)));
    EXPECT_TRUE(less(element(-1, 1.0, 0.0), element(0, 1.0, 0.0)));
    // Then the interval's lower end, then its upper end.
    EXPECT_TRUE(less(element(3, 1.0, 0.0, 0.1, 0.5), element(3, 1.0, 0.0, 0.2, 0.3)));
    EXPECT_TRUE(less(element(3, 1.0, 0.0, 0.1, 0.4), element(3, 1.0, 0.0, 0.1, 0.5)));
    EXPECT_FALSE(less(element(3, 1.0, 0.0), element(3, 1.0, 0.0)));
    // A wider beam wins over a shorter one while the factor outweighs the length.
    EXPECT_TRUE(less(element(9, 0.5, 0.0), element(1, 1.0, 49.0)));
}

TEST(WideLoopSearch, BoundaryStartsAcceptBeamsLeavingThroughTheBoundaryInsideStartsDropThem)
{
    // Three unit patches in a row: nodes 0..3 along the bottom, 4..7 along the top.
    TMesh t;
    const auto edges = test::build_grid_layout(t, 3, 1, [&](int, int) { return t.add_node(-1); });
    const int left = edges.at({0, 4}), right = edges.at({3, 7}), x1 = edges.at({1, 5}), x2 = edges.at({2, 6});
    WideLoopSearch::Context context(t, 10);
    {
        const int start = t.boundary(2 * left) ? 2 * left : 2 * left + 1;
        WideLoopSearch s(t, start, 10.0, context);
        EXPECT_EQ(advance_until_found(s, 3), 3);
        // The open loop: the last crossing first, the start's edge last.
        EXPECT_EQ(s.take_loop(), (std::vector<int> {right, x2, x1, left}));
    }
    {
        // From x1 into the left patch: the beam leaves through the left boundary and is dropped.
        const int start = t.find_halfedge(5, 1);
        ASSERT_GE(start, 0);
        WideLoopSearch s(t, start, 10.0, context);
        ASSERT_FALSE(t.boundary(start));
        EXPECT_FALSE(s.advance());
        EXPECT_TRUE(s.found().empty());
        EXPECT_TRUE(s.front().empty());
        EXPECT_EQ(s.score(), 0.0);
        EXPECT_THROW(s.advance(), Error);
    }
}

TEST(WideLoopSearch, APieceThatTravelledTooFarEndsTheSearch)
{
    // Eight patches around a cylinder with crossings of length 3000: the piece popped after four crossings
    // has cost 12000 and raises; it has left the front.
    TMesh t;
    test::wrapped_grid(t, 8, 1, true, false);
    for (int e = 0; e < t.n_edges(); ++e)
        if (t.from_node(2 * e) / 8 == t.to_node(2 * e) / 8)
            t.set_length(e, 3000.0); // bottom and top edges
    WideLoopSearch::Context context(t, 10);
    WideLoopSearch s(t, t.find_halfedge(1, 9), 10.0, context);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(s.advance());
    ASSERT_EQ(s.front().size(), 1u);
    EXPECT_DOUBLE_EQ(s.front().front()->cost, 12000.0);
    try {
        s.advance();
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code, 1);
    }
    EXPECT_TRUE(s.front().empty());
}

TEST(WideLoopSearch, TheRunsPieceBudgetEndsItsSearches)
{
    // Eight patches around a cylinder: every step adds one piece. With a budget of 3 pieces for the run,
    // the start piece and three steps exhaust it and the next step raises; a second search of the same run
    // finds the budget spent.
    TMesh t;
    test::wrapped_grid(t, 8, 1, true, false);
    WideLoopSearch::Context context(t, 10);
    context.element_limit = 3;
    WideLoopSearch s(t, t.find_halfedge(1, 9), 10.0, context);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(s.advance());
    EXPECT_EQ(context.elements, 4u);
    EXPECT_THROW(s.advance(), Error);
    WideLoopSearch other(t, t.find_halfedge(2, 10), 10.0, context);
    EXPECT_THROW(other.advance(), Error);
}

// The cylinder with a tall patch (LoopLayouts.hh), searched from the vertical edge (2, 0) -> (2, 1): a beam
// around row 0 spreads over a little of row 1 in the tall patch, and that piece circles row 1 for ever,
// crossing ground it has covered before.
struct TallPatchCylinder
{
    TMesh t;
    int start = -1;
    std::set<int> row0; // the vertical edges of row 0
    TallPatchCylinder()
    {
        test::tall_patch_cylinder(t);
        start = t.find_halfedge(2, 6);
        for (int i = 0; i < 4; ++i)
            row0.insert(t.find_halfedge(i, 4 + i) / 2);
    }
};

TEST(WideLoopSearch, DroppingDominatedPiecesEmptiesAFrontThatCirclesOverCoveredGround)
{
    for (bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "dropping dominated pieces" : "plain");
        TallPatchCylinder c;
        ASSERT_GE(c.start, 0);
        ASSERT_EQ(c.row0.size(), 4u);
        WideLoopSearch::Context context(c.t, 10);
        context.drop_dominated = drop;
        WideLoopSearch s(c.t, c.start, 10.0, context);
        std::vector<std::vector<int>> loops;
        int steps = 0;
        while (!s.front().empty() && steps < 200) {
            ++steps;
            if (s.advance())
                loops.push_back(s.take_loop());
        }
        // Either way the best loop, around row 0 at full width, comes first.
        ASSERT_FALSE(loops.empty());
        EXPECT_EQ(loops.front().size(), 4u);
        EXPECT_EQ(std::set<int>(loops.front().begin(), loops.front().end()), c.row0);
        if (!drop) {
            // The piece circling row 1 keeps the front busy (until the cost limit, some 2500 rounds on),
            // and detours through row 1 come back as further loops.
            EXPECT_EQ(steps, 200);
            EXPECT_FALSE(s.front().empty());
            EXPECT_GT(loops.size(), 1u);
            continue;
        }
        EXPECT_LT(steps, 200);
        EXPECT_EQ(s.score(), 0.0);
        // A detour through row 1 repeats row 0's crossings behind a narrower beam: not found again.
        EXPECT_EQ(loops.size(), 1u);
        // No piece that went onto the front is covered by an earlier one at its halfedge.
        std::vector<const WideLoopElement*> fronted;
        for (const auto& e : s.elements())
            if (e->parent && e->halfedge != c.start)
                fronted.push_back(e.get());
        for (size_t b = 0; b < fronted.size(); ++b)
            for (size_t a = 0; a < b; ++a) {
                const WideLoopElement& x = *fronted[a];
                const WideLoopElement& y = *fronted[b];
                EXPECT_FALSE(x.halfedge == y.halfedge && x.lower <= y.lower && y.upper <= x.upper &&
                             x.width >= y.width && x.cost <= y.cost)
                    << "piece " << b << " covered by piece " << a << " at halfedge " << y.halfedge;
            }
    }
}

TEST(WideLoopSearch, EmptyIntervalsRaiseAndTheCallersRoundingModeComesBack)
{
    // A negative spread angle makes the widening interval empty; a side of real length 0 divides by zero.
    // Either way the runtime error of the interval arithmetic leaves the call and the caller's rounding
    // mode is back, whichever it was; a normal step also keeps it.
    struct Row
    {
        const char* what;
        double angle;
        bool zero_side;
    };
    const Row rows[] = {{"negative spread", -10.0, false}, {"zero side", 10.0, true}};
    for (int mode : {FE_TONEAREST, FE_DOWNWARD, FE_TOWARDZERO})
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.what) + ", mode " + std::to_string(mode));
            TMesh t;
            test::wrapped_grid(t, 4, 1, true, false);
            if (r.zero_side)
                t.set_length(t.find_halfedge(2, 6) / 2, 0.0);
            WideLoopSearch::Context context(t, 10);
            WideLoopSearch s(t, t.find_halfedge(1, 5), r.angle, context);
            ASSERT_EQ(std::fesetround(mode), 0);
            try {
                s.advance();
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "boost::interval: empty interval created");
            }
            EXPECT_EQ(std::fegetround(), mode);
            WideLoopSearch ok(t, t.find_halfedge(0, 4), 10.0, context);
            EXPECT_FALSE(ok.advance());
            EXPECT_EQ(std::fegetround(), mode);
            std::fesetround(FE_TONEAREST);
        }
}

} // namespace
} // namespace IGM
