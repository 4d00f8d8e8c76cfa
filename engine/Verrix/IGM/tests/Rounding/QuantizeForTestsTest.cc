#include "Verrix/IGM/Layout/TMesh.hh"

#include "Layouts.hh"
#include "QuantizeForTests.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace IGM {
namespace {

// Three patches: A = (0, 1, 4, 5) and B = (1, 2, 3, 4) side by side under C = (5, 4, 3, 6, 7), which passes
// straight through the T-junction 4. The edges 0-1 and 5-4 are 0.3 long, 1-2 and 4-3 2.7, the others as
// their nodes lie on [0, 3] x [0, 2].
struct TJunctionLayout
{
    TMesh t;
    std::map<std::pair<int, int>, int> edges;
    TJunctionLayout()
    {
        for (int i = 0; i < 8; ++i)
            t.add_node(-1);
        edges = test::build_layout(t, {{{0, 1, 4, 5}}, {{1, 2, 3, 4}}, {{5, 4, 3, 6, 7}, {4}}});
        const std::map<std::pair<int, int>, double> real = {{{0, 1}, 0.3}, {{1, 2}, 2.7}, {{4, 5}, 0.3}, {{3, 4}, 2.7},
                                                            {{1, 4}, 1.0}, {{0, 5}, 1.0}, {{2, 3}, 1.0}, {{3, 6}, 1.0},
                                                            {{6, 7}, 3.0}, {{5, 7}, 1.0}};
        for (const auto& [nodes, e] : edges)
            t.set_length(e, real.at(nodes));
    }
};

TEST(QuantizeForTests, OppositeSidesEqualAndBoundsHeld)
{
    const struct
    {
        int min_length;
        int short_edge; // the length the 0.3 edges get
    } cases[] = {{0, 0}, {1, 1}};
    for (const auto& c : cases) {
        TJunctionLayout l;
        test::quantize_for_tests(l.t, 1.0, c.min_length);
        for (int h : l.t.halfedges()) {
            if (l.t.boundary(h))
                continue;
            EXPECT_TRUE(l.t.opposite_sides_equal(h)) << "min_length " << c.min_length << ", halfedge " << h;
        }
        for (const auto& [nodes, e] : l.edges) {
            EXPECT_GE(l.t.integer_length(e), c.min_length);
            EXPECT_LE(std::abs(l.t.integer_length(e) - l.t.length(e)), 1.0) << nodes.first << "-" << nodes.second;
        }
        EXPECT_EQ(l.t.integer_length(l.edges.at({0, 1})), c.short_edge);
        EXPECT_EQ(l.t.integer_length(l.edges.at({4, 5})), c.short_edge);
        EXPECT_EQ(l.t.integer_length(l.edges.at({6, 7})), 3);
        EXPECT_TRUE(l.t.nodes_separated());
    }
}

TEST(QuantizeForTests, SingularNodesAreKeptApart)
{
    // The verticals of the lower row shrink to 0.2, so the closest lengths put nodes 0 and 5 together; when
    // both are singular the edge between them must keep length 1 (and its opposite sides follow).
    TJunctionLayout l;
    l.t.set_length(l.edges.at({0, 5}), 0.2);
    l.t.set_length(l.edges.at({1, 4}), 0.2);
    l.t.set_length(l.edges.at({2, 3}), 0.2);
    TMesh singular;
    for (int i = 0; i < 8; ++i)
        singular.add_node(i == 0 || i == 5 ? 1 : -1);
    auto edges = test::build_layout(singular, {{{0, 1, 4, 5}}, {{1, 2, 3, 4}}, {{5, 4, 3, 6, 7}, {4}}});
    for (const auto& [nodes, e] : edges)
        singular.set_length(e, l.t.length(l.edges.at(nodes)));
    test::quantize_for_tests(l.t, 1.0, 0);
    EXPECT_EQ(l.t.integer_length(l.edges.at({0, 5})), 0); // nothing singular: zero is closest
    test::quantize_for_tests(singular, 1.0, 0);
    EXPECT_EQ(singular.integer_length(edges.at({0, 5})), 1);
    EXPECT_TRUE(singular.nodes_separated());
}

TEST(QuantizeForTests, FailsLoudlyOnAPatchWithoutFourCorners)
{
    TJunctionLayout l;
    l.t.set_corner(l.t.find_halfedge(3, 6), 0);
    const int before = l.t.integer_length(l.edges.at({1, 2}));
    EXPECT_THROW(test::quantize_for_tests(l.t, 1.0, 1), test::QuantizationFailure);
    EXPECT_EQ(l.t.integer_length(l.edges.at({1, 2})), before);
}

TEST(QuantizeForTests, PerEdgeLengthsMakeEveryPerimeterEven)
{
    // Rounded on their own (at least 1) the lengths give C an odd perimeter (1 + 3 + 1 + 3 + 1); with 1-4 at 2.0,
    // A and B are odd as well and pair up across 1-4, C still pairs with the surface boundary.
    const struct
    {
        const char* what;
        std::map<std::pair<int, int>, double> real;
        int added;
    } cases[] = {
        {"one odd patch pairs with the boundary", {}, 1},
        {"two neighbours pair across their edge", {{{1, 4}, 2.0}}, 2},
        {"even from the start", {{{6, 7}, 2.0}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TJunctionLayout l;
        for (const auto& [nodes, length] : c.real)
            l.t.set_length(l.edges.at(nodes), length);
        const int added = test::quantize_for_tests(l.t, 1.0, 0, test::QuantizeMode::per_edge);
        EXPECT_EQ(added, c.added);
        int raised = 0;
        for (const auto& [nodes, e] : l.edges) {
            const int rounded = std::max(int(std::lround(l.t.length(e))), 1);
            EXPECT_GE(l.t.integer_length(e), rounded) << nodes.first << "-" << nodes.second;
            raised += l.t.integer_length(e) - rounded;
        }
        EXPECT_EQ(raised, added);
        l.t.update_faces();
        bool unequal = false;
        for (int f = 0; f < l.t.n_faces(); ++f) {
            int perimeter = 0;
            for (int g : l.t.face_loop(l.t.face_halfedge(f)))
                perimeter += l.t.integer_length(TMesh::edge_of(g));
            EXPECT_EQ(perimeter % 2, 0) << "patch " << f;
            const int h = l.t.next_side(l.t.face_halfedge(f));
            unequal = unequal || !l.t.opposite_sides_equal(h) || !l.t.opposite_sides_equal(l.t.next_side(h));
        }
        EXPECT_TRUE(unequal) << "per-edge lengths were equalized";
    }
    // A patch without four corners fails before anything changes, as in the constrained mode.
    TJunctionLayout l;
    l.t.set_corner(l.t.find_halfedge(3, 6), 0);
    const int before = l.t.integer_length(l.edges.at({1, 2}));
    EXPECT_THROW(test::quantize_for_tests(l.t, 1.0, 1, test::QuantizeMode::per_edge), test::QuantizationFailure);
    EXPECT_EQ(l.t.integer_length(l.edges.at({1, 2})), before);
}

} // namespace
} // namespace IGM
