// Splitting a patch with one pair of unequal opposite sides into rectangles on a small grid layout.
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"

#include "SimplificationFixtures.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <cmath>
#include <vector>

namespace IGM {
namespace {

using test::GridLayout;

// One w x h patch over the whole grid (6 x 3 unless given), corners 0 (0, 0), 1 (w, 0), 2 (w, h), 3 (0, h); the
// sides from 0-1 get the integer lengths `_lengths` (one edge each).
GridLayout one_patch(const std::array<int, 4>& _lengths, int _w = 6, int _h = 3)
{
    GridLayout g = test::make_grid_layout(_w, _h, {{0, 0}, {_w, 0}, {_w, _h}, {0, _h}}, {{{0, 1, 2, 3}}});
    for (int i = 0; i < 4; ++i)
        g.t->set_integer_length(TMesh::edge_of(g.halfedge(i, (i + 1) % 4)), _lengths[i]);
    return g;
}

int valence(const TMesh& _t, int _n)
{
    int k = 0;
    const int start = _t.out_halfedge(_n);
    int g = start;
    do {
        ++k;
        g = _t.next(TMesh::opposite(g));
    } while (g != start && k < 100);
    return k;
}

TEST(PatchSplit, OnePairBecomesFourRectanglesAroundTwoValenceThreeNodes)
{
    GridLayout g = one_patch({6, 3, 2, 3});
    test::Simplifier run(g);
    // The unequal patch fails the check around its corners.
    EXPECT_THROW(run.s.check_patches_around_node(0), Error);

    const std::array<int, 2> ab = run.s.split_one_pair(g.halfedge(0, 1));
    TMesh& t = *g.t;
    EXPECT_TRUE(t.check_links());
    EXPECT_TRUE(t.check_out_halfedges());
    EXPECT_TRUE(t.check_faces(false));
    EXPECT_TRUE(t.check_paths(g.mesh, false));
    t.update_faces();
    EXPECT_EQ(t.n_faces(), 4);
    for (int h : t.halfedges()) {
        if (!t.boundary(h) && t.corner(t.prev(h))) {
            EXPECT_TRUE(t.opposite_sides_equal(h)) << "side from node " << t.from_node(h);
        }
    }

    // A and B: singular, valence three, inside the patch at u = 2/6 and 4/6 and v = 1 - 2/5 of the square.
    const double x[2] = {2.0, 4.0};
    for (int i = 0; i < 2; ++i) {
        const int n = ab[i];
        EXPECT_TRUE(t.singular(n));
        EXPECT_EQ(valence(t, n), 3);
        EXPECT_TRUE(run.s.check_patches_around_node(n));
        const Vec3 p = g.mesh.point(VH(t.vertex(n)));
        EXPECT_NEAR(p[0], x[i], 0.05) << "node " << i;
        EXPECT_NEAR(p[1], 3.0 * 0.6, 0.05) << "node " << i;
    }
    // The edges up from side 0 start at offsets 2 and 4 (length L1), A-B has L2, the far corners join with c.
    const auto edge_length = [&](int _a, int _b) {
        const int h = t.find_halfedge(_a, _b);
        return h < 0 ? -1 : t.integer_length(TMesh::edge_of(h));
    };
    EXPECT_EQ(edge_length(ab[0], ab[1]), 2);
    EXPECT_EQ(edge_length(3, ab[0]), 2);
    EXPECT_EQ(edge_length(2, ab[1]), 2);
    for (int i = 0; i < 2; ++i) {
        int below = -1;
        const int start = t.out_halfedge(ab[i]);
        int h = start;
        do {
            // Nodes made on a side keep their vertex at the end of the path into them.
            const int m = t.to_node(h);
            const Vec3 p = g.mesh.point(g.mesh.to_vertex_handle(HH(t.path(h).back())));
            if (std::abs(p[1]) < 1e-9) {
                below = m;
                EXPECT_NEAR(p[0], x[i], 1e-9);
                EXPECT_EQ(t.integer_length(TMesh::edge_of(h)), 3);
            }
            h = t.next(TMesh::opposite(h));
        } while (h != start);
        EXPECT_GE(below, 0) << "node " << i << " has no edge down to side 0";
    }
}

TEST(PatchSplit, OnePairRefusesLengthsThatDoNotFit)
{
    const std::array<int, 4> cases[] = {
        {6, 3, 6, 3}, // a rectangle
        {6, 3, 3, 3}, // odd difference
        {2, 3, 6, 3}, // the long side is the opposite one
        {6, 3, 2, 4}, // the other pair differs too
    };
    for (const auto& lengths : cases) {
        GridLayout g = one_patch(lengths);
        test::Simplifier run(g);
        const int nodes = g.t->n_nodes();
        EXPECT_THROW(run.s.split_one_pair(g.halfedge(0, 1)), Error)
            << lengths[0] << " " << lengths[1] << " " << lengths[2] << " " << lengths[3];
        EXPECT_EQ(g.t->n_nodes(), nodes);
    }
}


TEST(PatchSplit, LowestTotalSplitKeepsTheSmallerOfEqualTotals)
{
    struct Case
    {
        const char* what;
        std::vector<double> straight, shifted;
        int split;
    };
    const Case cases[] = {
        {"no candidates", {}, {}, 0},
        {"straight cheaper everywhere", {0, 0, 0}, {1, 1, 1}, 3},
        {"shifted cheaper everywhere", {1, 1, 1}, {0, 0, 0}, 0},
        {"all totals equal", {1, 1}, {1, 1}, 0},
        {"a clear minimum inside", {0, 5}, {5, 0}, 1},
        {"equal totals at 1 and 2", {0, 2}, {3, 2}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TMeshSimplification::lowest_total_split(c.straight, c.shifted), c.split) << c.what;
}

TEST(PatchSplit, BestSplitTracesEveryCandidateAndFlagsTheChosenOnes)
{
    // Top 4 over bottom 6 on the 6 x 3 grid: candidates 1 and 2 run from (i / 4, 1) of the square to
    // (i / 6, 0) straight or to ((1 + i) / 6, 0) shifted; their 3D lengths follow from the grid.
    for (const int top : {2, 4}) {
        GridLayout g = one_patch({6, 3, top, 3});
        test::Simplifier run(g);
        TMeshSimplification::TraceList straight, shifted;
        const int k = run.s.best_split(g.halfedge(0, 1), top, 6, 1, 3.0, 2.0, straight, shifted, 1.0);
        const int n = std::max(top - 2, 0);
        ASSERT_EQ(int(straight.size()), n);
        ASSERT_EQ(int(shifted.size()), n);
        std::vector<double> cs, cy;
        for (int i = 1; i <= n; ++i) {
            const auto cost = [](double _dx, double _target) {
                const double l = std::sqrt(_dx * _dx + 9.0);
                return (l - _target) * (l - _target) / (l + 0.1);
            };
            const double x = 6.0 * i / top;
            cs.push_back(cost(x - i, 3.0));
            cy.push_back(cost(x - (1 + i), 2.0));
            EXPECT_NEAR(straight[i - 1].cost, cs.back(), 1e-3) << "straight " << i;
            EXPECT_NEAR(shifted[i - 1].cost, cy.back(), 1e-3) << "shifted " << i;
            EXPECT_GE(straight[i - 1].points.size(), 2u);
            EXPECT_EQ(straight[i - 1].chosen, i <= k);
            EXPECT_EQ(shifted[i - 1].chosen, i > k);
        }
        EXPECT_EQ(k, TMeshSimplification::lowest_total_split(cs, cy)) << "top " << top;
    }
}


// Live vertex properties of the mesh (the passes' tags are unnamed vertex properties).
int vertex_properties(const TriMesh& _mesh)
{
    return int(std::count_if(_mesh.vprops_begin(), _mesh.vprops_end(), [](const auto* _p) { return _p != nullptr; }));
}

// Valences of the singular nodes from `_first` on, sorted.
std::vector<int> new_singular_valences(const TMesh& _t, int _first)
{
    std::vector<int> out;
    for (int n = _first; n < _t.n_nodes(); ++n)
        if (!_t.node_deleted(n) && _t.singular(n))
            out.push_back(valence(_t, n));
    std::sort(out.begin(), out.end());
    return out;
}

// Sum of the integer lengths of the layout's boundary edges.
int boundary_length(const TMesh& _t)
{
    int sum = 0;
    for (int h : _t.halfedges())
        if (_t.boundary(h))
            sum += _t.integer_length(TMesh::edge_of(h));
    return sum;
}

TEST(PatchSplit, CornerNodeMakesThreeRectangles)
{
    // m = L0 - L2 = L1 - L3 = 2: a valence-three node at (2, 2) of the integer grid.
    GridLayout g = one_patch({5, 4, 3, 2}, 6, 6);
    test::Simplifier run(g);
    TMesh& t = *g.t;
    const int nodes = t.n_nodes();
    const int r = run.s.split_at_corner_node(g.halfedge(0, 1));
    EXPECT_EQ(test::layout_errors(g.mesh, t, 1), "");
    EXPECT_EQ(t.n_faces(), 3);
    EXPECT_EQ(new_singular_valences(t, nodes), std::vector<int>({3}));
    const int n = t.from_node(t.prev(r));
    EXPECT_TRUE(t.singular(n));
    EXPECT_TRUE(run.s.check_patches_around_node(n));
    // r leaves the side-0 node at offset m = 2 towards corner 1 (length L2 = 3 left of the side).
    EXPECT_EQ(t.to_node(t.prev(r)), t.from_node(r));
    EXPECT_EQ(t.integer_length(TMesh::edge_of(r)), 3);
    const auto edge_length = [&](int _a, int _b) {
        const int h = t.find_halfedge(_a, _b);
        return h < 0 ? -1 : t.integer_length(TMesh::edge_of(h));
    };
    EXPECT_EQ(edge_length(3, n), 2) << "corner 3 joins the node with length m";
    EXPECT_EQ(edge_length(t.from_node(r), n), 2) << "the side-0 node joins it with length L3";
    EXPECT_EQ(boundary_length(t), 14);

    const std::array<int, 4> unfit[] = {{5, 4, 5, 2}, {3, 4, 5, 2}, {5, 2, 3, 4}};
    for (const auto& lengths : unfit) {
        GridLayout u = one_patch(lengths, 6, 6);
        test::Simplifier s(u);
        EXPECT_THROW(s.s.split_at_corner_node(u.halfedge(0, 1)), Error) << lengths[0] << lengths[1] << lengths[2] << lengths[3];
    }
}

TEST(PatchSplit, TraceOffsetsFollowTheCheapestCandidatesAndTheSecondIsAtLeastOne)
{
    // 6 x 6 units of 1.5: the vertical candidates measure about 4 (= L3, the straight target) and the horizontal
    // ones about 4 (= L2, the shifted target), so d lies inside the top side and f is raised from 0 to 1.
    GridLayout g = one_patch({6, 6, 4, 4}, 6, 6);
    test::Simplifier run(g);
    const std::array<int, 2> df = run.s.choose_trace_offsets(g.halfedge(0, 1), 1.5);
    EXPECT_GE(df[0], 1);
    EXPECT_LE(df[0], 2);
    EXPECT_EQ(df[1], 1);
    // Two candidates across (top side 4) and two up (side 3 of length 4), each traced straight and shifted.
    const auto& names = TMeshSimplification::trace_property_names();
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(TMeshSimplification::trace_list(g.mesh, names[i]).size(), 2u) << names[i];
    EXPECT_THROW(run.s.choose_trace_offsets(g.halfedge(1, 2), 1.5), Error) << "L2 > L0 from side 1";
}

TEST(PatchSplit, SingularityPairNeedsOffsetsInsideThePatch)
{
    const std::array<int, 2> offsets[] = {{0, 1}, {6, 1}, {2, 0}, {2, 4}, {4, 1}};
    for (const auto& df : offsets) {
        GridLayout g = one_patch({6, 6, 4, 4}, 6, 6);
        test::Simplifier run(g);
        const int vertices = int(g.mesh.n_vertices());
        EXPECT_THROW(run.s.place_singularity_pair(g.halfedge(0, 1), df[0], df[1]), Error) << df[0] << " " << df[1];
        EXPECT_EQ(int(g.mesh.n_vertices()), vertices);
    }
    GridLayout g = one_patch({6, 6, 4, 4}, 6, 6);
    test::Simplifier run(g);
    const std::array<int, 2> v = run.s.place_singularity_pair(g.halfedge(0, 1), 2, 1);
    // The valence-five node sits left of and above the valence-three one, both inside the patch.
    const Vec3 p10 = g.mesh.point(VH(v[0])), p11 = g.mesh.point(VH(v[1]));
    EXPECT_LT(p10[0], p11[0]);
    EXPECT_GT(p10[1], p11[1]);
    for (const Vec3& p : {p10, p11}) {
        EXPECT_GT(p[0], 0.0);
        EXPECT_LT(p[0], 6.0);
        EXPECT_GT(p[1], 0.0);
        EXPECT_LT(p[1], 6.0);
    }
}

TEST(PatchSplit, SimplifyTurnsEveryTemplateIntoRectangles)
{
    struct Case
    {
        const char* what;
        std::array<int, 4> lengths;
        int w, h;
        double unit;
        int patches;
        std::vector<int> valences; // of the new singular nodes
    };
    const Case cases[] = {
        {"a rectangle stays", {6, 3, 6, 3}, 6, 3, 1.0, 1, {}},
        {"one pair: two valence-three nodes", {6, 3, 2, 3}, 6, 3, 1.0, 4, {3, 3}},
        {"two pairs, no candidates: corner node", {4, 3, 2, 1}, 6, 6, 1.0, 3, {3}},
        {"two pairs, d = 0: top cut, corner node", {5, 5, 2, 2}, 6, 6, 1.0, 4, {3}},
        {"two pairs, f = L3: left cut, corner node", {6, 3, 4, 1}, 6, 6, 6.0, 4, {3}},
        {"two pairs: valence-five / valence-three pair", {6, 6, 4, 4}, 6, 6, 1.5, 6, {3, 5}},
        // The one-pair split of the rest joins a far corner to the first node, which ends with valence four.
        {"unequal differences, d = 0: cut, corner node, one pair", {6, 5, 2, 3}, 6, 6, 1.0, 7, {3, 3, 4}},
        {"unequal differences: pair, then one pair", {8, 6, 4, 4}, 8, 6, 1.5, 9, {3, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GridLayout g = one_patch(c.lengths, c.w, c.h);
        test::Simplifier run(g);
        TMesh& t = *g.t;
        const int nodes = t.n_nodes(), properties = vertex_properties(g.mesh);
        bool changed = false;
        ASSERT_NO_THROW(changed = run.s.simplify(c.unit));
        EXPECT_EQ(changed, c.patches > 1);
        EXPECT_EQ(test::layout_errors(g.mesh, t, 1), "");
        EXPECT_TRUE(t.all_edges_have_length());
        EXPECT_EQ(test::orientation_errors(g.mesh, "simplification uvs"), "");
        t.update_faces();
        EXPECT_EQ(t.n_faces(), c.patches);
        EXPECT_EQ(new_singular_valences(t, nodes), c.valences);
        EXPECT_EQ(boundary_length(t), c.lengths[0] + c.lengths[1] + c.lengths[2] + c.lengths[3]);
        EXPECT_EQ(vertex_properties(g.mesh), properties) << "the pass's vertex tag stays behind";
    }
}

TEST(PatchSplit, SimplifyRefusesAnOddPerimeterAndRemovesItsTag)
{
    // Two patches side by side: the left one a rectangle, the right one of perimeter 6 + 3 + 3 + 3.
    GridLayout g = test::make_grid_layout(6, 3, {{0, 0}, {3, 0}, {6, 0}, {6, 3}, {3, 3}, {0, 3}},
                                          {{{0, 1, 4, 5}}, {{1, 2, 3, 4}}});
    g.t->set_integer_length(TMesh::edge_of(g.halfedge(1, 2)), 6);
    test::Simplifier run(g);
    const int nodes = g.t->n_nodes(), edges = g.t->n_edges(), properties = vertex_properties(g.mesh);
    try {
        run.s.simplify(1.0);
        ADD_FAILURE() << "an odd perimeter passed";
    } catch (const Error& e) {
        EXPECT_EQ(e.code, 1);
    }
    EXPECT_EQ(g.t->n_nodes(), nodes);
    EXPECT_EQ(g.t->n_edges(), edges);
    EXPECT_EQ(vertex_properties(g.mesh), properties) << "the pass's vertex tag outlived the error";
}

} // namespace
} // namespace IGM
