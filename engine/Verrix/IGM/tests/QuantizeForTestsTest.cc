#include "Verrix/IGM/TMesh.hh"

#include "Layouts.hh"
#include "QuantizeForTests.hh"

#include <gtest/gtest.h>

#include <cmath>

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

} // namespace
} // namespace IGM
