// The T-mesh: construction, subdivision and deletion, patches and sides, and the validity and separation
// tests, on layouts built in code.
#include "Layouts.hh"

#include "Verrix/IGM/IGMError.hh"
#include "Verrix/IGM/QuantizationGraph.hh"
#include "Verrix/IGM/TMesh.hh"
#include "Verrix/Test/Options.hh"

#include <gtest/gtest.h>

#include <functional>

namespace IGM {
namespace {

// Builds an n x m grid layout in which node (i, j) has the id j * (n + 1) + i. Ids in _singular
// are passed to add_node as they are, which makes the node singular; the others get -1 and are
// plain. With n = 3, ids 5 and 6 are the neighbours (1, 1) and (2, 1).
std::map<std::pair<int, int>, int> grid(TMesh& _t, int _n, int _m, std::set<int> _singular = {})
{
    return test::build_grid_layout(_t, _n, _m, [&](int i, int j) {
        const int id = j * (_n + 1) + i;
        return _t.add_node(_singular.count(id) ? id : -1);
    });
}

// The map is keyed by the smaller node first, so the argument order does not matter. A pair that
// is not joined throws from at() instead of quietly yielding edge 0.
int edge(const std::map<std::pair<int, int>, int>& _edges, int _a, int _b)
{
    return _edges.at({std::min(_a, _b), std::max(_a, _b)});
}

TEST(TMesh, FreshAndCleared)
{
    TMesh t;
    EXPECT_EQ(t.n_halfedges(), 0);
    EXPECT_EQ(t.n_nodes(), 0);
    EXPECT_EQ(t.n_faces(), 0);
    EXPECT_EQ(t.check_mode(), 1);
    grid(t, 1, 1);
    t.update_faces();
    // Set to something other than the initial 1, so that the last expectation can tell a mode kept
    // by clear() from one reset by it.
    t.set_check_mode(3);
    t.clear();
    EXPECT_EQ(t.n_edges(), 0);
    EXPECT_EQ(t.n_nodes(), 0);
    EXPECT_EQ(t.n_faces(), 0);
    EXPECT_EQ(t.check_mode(), 3);
}

TEST(TMesh, AddEdgeSetsOnlyTheSourcesOutgoingHalfedge)
{
    TMesh t;
    // A node is plain when made with -1 and singular when made with an id such as 4.
    const int n = t.add_node(-1), m = t.add_node(4);
    EXPECT_FALSE(t.singular(n));
    EXPECT_TRUE(t.singular(m));
    const int e = t.add_edge(n, m, 7);
    // Edge e owns the halfedges 2e, running from source to target, and 2e + 1, running back. Only
    // the source gets an outgoing halfedge; the target stays at -1 until an edge leaves it, as the
    // auxiliary edge below does, or a caller sets it.
    EXPECT_EQ(t.out_halfedge(n), 2 * e);
    EXPECT_EQ(t.out_halfedge(m), -1);
    EXPECT_EQ(t.to_node(2 * e), m);
    EXPECT_EQ(t.to_node(2 * e + 1), n);
    EXPECT_EQ(t.source_trace(e), 7);
    // A new edge is unlinked and belongs to no chain; linking is left to the caller.
    EXPECT_EQ(t.next(2 * e), -1);
    EXPECT_EQ(t.edge_chain(e), -1);
    const int a = t.add_auxiliary_edge(m, n);
    EXPECT_TRUE(t.auxiliary(a));
    EXPECT_EQ(t.out_halfedge(m), 2 * a);
    EXPECT_TRUE(t.mapped(t.add_mapped_node()));
    EXPECT_TRUE(t.free(t.add_free_node()));
}

TEST(TMesh, SubdivisionSplitsLengthsAndKeepsChains)
{
    struct Case
    {
        int L;
        double R;
        int k;
        // Expected real length of the first part, R * k / L: 2.0 * 2 / 5 = 0.8, which leaves 1.2
        // for the second. With L = 0 the ratio does not exist, and the first part is expected to
        // get 0 and the second the whole 2.0.
        double first;
    };
    const Case cases[] = {{5, 2.0, 2, 0.8}, {0, 2.0, 0, 0.0}};
    for (const Case& c : cases) {
        TMesh t;
        auto edges = grid(t, 1, 1);
        const int e = edge(edges, 0, 1);
        const int h = t.find_halfedge(0, 1);
        t.set_integer_length(e, c.L);
        t.set_length(e, c.R);
        // The chain holds the edge to be split and its neighbour 1-3, so the test can see the new
        // edge join the chain without changing the chain's length.
        std::vector<std::vector<int>> chains = {{e, edge(edges, 1, 3)}};
        t.set_edge_chains(chains);
        const int before = t.chain_integer_length(0);
        // Arbitrary numbers serve as path entries, since no mesh stands behind this layout. The
        // call takes the contents and leaves the caller's vector empty, so the vector must not be
        // read afterwards.
        std::vector<int> path = {10, 11, 12};
        t.set_halfedge_path(h, path);
        EXPECT_TRUE(path.empty());
        // The last argument is a position in the path: the first two entries stay with h and the
        // remaining one goes to the new edge.
        t.subdivide_edge(h, c.k, 2);
        // The new edge and node are appended, so they hold the last indices, and existing indices
        // stay valid.
        const int e2 = t.n_edges() - 1, n = t.n_nodes() - 1;
        EXPECT_EQ(t.integer_length(e), c.k);
        EXPECT_EQ(t.integer_length(e2), c.L - c.k);
        EXPECT_DOUBLE_EQ(t.length(e), c.first);
        EXPECT_DOUBLE_EQ(t.length(e2), c.R - c.first);
        EXPECT_EQ(t.path(h), (std::vector<int> {10, 11}));
        EXPECT_EQ(t.path(2 * e2), (std::vector<int> {12}));
        EXPECT_EQ(t.to_node(h), n);
        EXPECT_EQ(t.next(h), 2 * e2);
        // The corner flag belongs to the end of a halfedge. The inserted node lies inside a side
        // and gets 0, while the corner at the old end moves on to the new halfedge.
        EXPECT_EQ(t.corner(h), 0);
        EXPECT_EQ(t.corner(2 * e2), 1);
        EXPECT_EQ(t.edge_chain(e2), 0);
        EXPECT_EQ(t.chain_integer_length(0), before);
        // Adds up the members one by one to confirm that the chain's reported length agrees with
        // its member list, which now includes the new edge.
        int sum = 0;
        for (int x : t.edge_chains()[0])
            sum += t.integer_length(x);
        EXPECT_EQ(sum, t.chain_integer_length(0));
        EXPECT_TRUE(t.check_links());
        EXPECT_TRUE(t.check_out_halfedges());
        EXPECT_TRUE(t.check_faces(false));
        EXPECT_EQ(t.node_valence(n), 2);
    }
}

TEST(TMesh, SubdivisionAtIntegerPositionSplitsInsideThePath)
{
    struct Case
    {
        // k is the integer position along an edge of length 8, and after is the number of path
        // halfedges that stay on the first part. Position 3 is 3/8 of ten halfedges, or 3.75, and
        // 4 are expected; position 0 still keeps 1, so the first part is not left without a path.
        int k, after;
    };
    for (const Case& c : {Case {3, 4}, Case {0, 1}}) {
        TMesh t;
        auto edges = grid(t, 1, 1);
        const int h = t.find_halfedge(0, 1);
        t.set_integer_length(h >> 1, 8);
        std::vector<int> path = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        t.set_halfedge_path(h, path);
        t.subdivide_edge_at(h, c.k);
        EXPECT_EQ(int(t.path(h).size()), c.after) << c.k;
    }
    // A path position beyond the path is refused before anything changes.
    TMesh t;
    grid(t, 1, 1);
    // Taken before the two refused calls: a node or edge added ahead of the throw would show up in
    // these counts.
    const int edges_before = t.n_edges(), nodes_before = t.n_nodes();
    EXPECT_THROW(t.subdivide_edge(t.find_halfedge(0, 1), 0, 1), Error);
    EXPECT_THROW(t.subdivide_edge_at(t.find_halfedge(0, 1), 0), Error); // empty path
    EXPECT_EQ(t.n_edges(), edges_before);
    EXPECT_EQ(t.n_nodes(), nodes_before);
}

TEST(TMesh, DeletingTheOnlyEdgeOfANodeDeletesTheNode)
{
    TMesh t;
    const int a = t.add_node(-1), b = t.add_node(-1), c = t.add_node(-1);
    const int e0 = t.add_edge(a, b, -1), e1 = t.add_edge(b, c, -1);
    // A path a - b - c with dead ends: the loop runs out and back.
    t.link(2 * e0, 2 * e1);
    // Halfedge 2 * e1 is followed by its own opposite, which is how the loop turns around at the
    // dead end c.
    t.link(2 * e1, 2 * e1 + 1);
    t.link(2 * e1 + 1, 2 * e0 + 1);
    t.link(2 * e0 + 1, 2 * e0);
    // Node b deliberately points at the edge about to be deleted, so the deletion has to move it
    // to 2 * e0 + 1. Node c needs its halfedge set by hand because add_edge serves only the
    // source.
    t.set_out_halfedge(b, 2 * e1);
    t.set_out_halfedge(c, 2 * e1 + 1);
    t.delete_edge(e1);
    EXPECT_TRUE(t.node_deleted(c));
    EXPECT_FALSE(t.node_deleted(b));
    EXPECT_EQ(t.out_halfedge(b), 2 * e0 + 1);
    EXPECT_EQ(t.find_halfedge(a, b), 2 * e0);
    int live = 0;
    // Deleted halfedges must be left out of the iteration: only the two of e0 remain.
    for (int h : t.halfedges())
        live += h >= 0;
    EXPECT_EQ(live, 2);
}

TEST(TMeshPatches, AreasSidesAndCorners)
{
    // One square patch with sides of integer lengths (2, 3, 2, 3) and then (2, 3, 4, 3).
    for (int bottom_top : {2, 4}) {
        TMesh t;
        auto edges = grid(t, 1, 1);
        t.set_integer_length(edge(edges, 0, 1), 2);
        t.set_integer_length(edge(edges, 1, 3), 3);
        t.set_integer_length(edge(edges, 3, 2), bottom_top);
        t.set_integer_length(edge(edges, 2, 0), 3);
        // With equal opposite sides the area is 2 * 3 = 6. With bottom 2 and top 4 the expected 9
        // is their mean, 3, times the other side, 3, so opposite sides need not agree for an area
        // to exist.
        EXPECT_EQ(t.integer_area(), bottom_top == 2 ? 6.0 : 9.0);
        EXPECT_EQ(t.n_faces(), 1);
        const int h = t.find_halfedge(0, 1);
        // Each side is a single edge here, so the next side, the side's end and the next halfedge
        // coincide.
        EXPECT_EQ(t.next_side(h), t.next(h));
        EXPECT_EQ(t.side_end(h), t.next(h));
        EXPECT_EQ(t.opposite_side(h), t.find_halfedge(3, 2));
        // The loop runs 0, 1, 3, 2, 0, and going from 0-1 to 2-0 passes the corners at 1, 3 and 2.
        // A halfedge compared with itself gives 0, not a full turn of 4.
        EXPECT_EQ(t.corners_between(h, t.find_halfedge(2, 0)), 3);
        EXPECT_EQ(t.corners_between(h, h), 0);
        EXPECT_TRUE(t.check_faces(false));
    }
}

TEST(TMeshPatches, SideThroughAT_Junction)
{
    // Bottom row of two patches under one top patch that goes straight through node 4.
    TMesh t;
    for (int i = 0; i < 8; ++i)
        t.add_node(-1);
    // The second list of a patch names the nodes it passes straight through, so the top patch has
    // five nodes but four corners.
    auto edges = test::build_layout(t, {{{0, 1, 4, 3}}, {{1, 2, 5, 4}}, {{3, 4, 5, 7, 6}, {4}}});
    t.set_integer_length(edge(edges, 3, 4), 1);
    t.set_integer_length(edge(edges, 4, 5), 2);
    const int a = t.find_halfedge(3, 4), b = t.find_halfedge(4, 5);
    // A side's length does not depend on where the query starts: both halves report 1 + 2 = 3.
    // Likewise side_path goes back to the side's beginning even when given b, while side_halfedges
    // with false leaves out the halfedge it starts from.
    EXPECT_EQ(t.side_integer_length(a), 3);
    EXPECT_EQ(t.side_integer_length(b), 3);
    EXPECT_EQ(t.side_path(b), (std::vector<int> {a, b}));
    EXPECT_EQ(t.side_halfedges(a, false), (std::vector<int> {b}));
    // Two patches have a corner at node 4 and the third passes straight through, which counts like
    // two corners: 4 - 2 - 2 = 0. The T-junction is therefore regular although its valence is 3.
    EXPECT_EQ(t.node_defect(4), 0);
    EXPECT_EQ(t.node_valence(4), 3);
    EXPECT_EQ(t.halfedge_across_corner(a), b);
    t.update_faces();
    EXPECT_EQ(t.n_faces(), 3);
    EXPECT_TRUE(t.check_faces(false));
    EXPECT_TRUE(t.check_links());
    EXPECT_TRUE(t.check_out_halfedges());
    EXPECT_TRUE(t.is_boundary_node(0));
    EXPECT_FALSE(t.is_boundary_node(4));
}

TEST(TMeshPatches, NodeDefectCountsCornersAroundAnInteriorNode)
{
    for (int k : {3, 4, 5}) {
        TMesh t;
        const int c = t.add_node(-1);
        for (int i = 0; i < 2 * k; ++i)
            t.add_node(-1);
        // Quad patches (c, r_2i, r_2i+1, r_2i+2) around the centre.
        std::vector<test::PatchLoop> patches;
        // The modulo closes the ring: for k = 3 the last patch is (c, 5, 6, 1), sharing node 1
        // with the first. The defect then comes out as 1, 0 and -1 for three, four and five
        // patches.
        for (int i = 0; i < k; ++i)
            patches.push_back({{c, 1 + 2 * i, 2 + 2 * i, 1 + (2 * i + 2) % (2 * k)}});
        test::build_layout(t, patches);
        EXPECT_EQ(t.node_defect(c), 4 - k) << k;
        EXPECT_EQ(t.node_valence(c), k);
    }
}

TEST(TMeshPatches, EdgeChains)
{
    TMesh t;
    auto edges = grid(t, 2, 1);
    // Nodes are numbered 0 1 2 over 3 4 5, so a and b follow one another along one row and c is
    // the edge between the two patches.
    const int a = edge(edges, 0, 1), b = edge(edges, 1, 2), c = edge(edges, 1, 4);
    t.set_integer_length(a, 2);
    t.set_integer_length(b, 5);
    std::vector<std::vector<int>> chains = {{a, b}, {c}};
    t.set_edge_chains(chains);
    EXPECT_EQ(t.chain_integer_length(0), 7);
    // Edge c was never given a length; the 1 is what a built layout starts with, and other tests
    // here rely on it too.
    EXPECT_EQ(t.chain_integer_length(1), 1);
    EXPECT_EQ(t.edge_chain(edge(edges, 3, 4)), -1);
    t.set_integer_length(b, 1);
    // Chain lengths must follow later edits of their members: 2 + 1 = 3.
    EXPECT_EQ(t.chain_integer_length(0), 3);
    EXPECT_TRUE(t.edge_chains_positive());
    t.set_integer_length(c, 0);
    EXPECT_FALSE(t.edge_chains_positive());
    // Only the chains of the listed edges count. Edge c brings in its zero chain; edge 3-4 belongs
    // to no chain and cannot fail, and neither can an empty list.
    EXPECT_FALSE(t.edge_chains_nonzero({a, c}));
    EXPECT_TRUE(t.edge_chains_nonzero({a, edge(edges, 3, 4)}));
    EXPECT_TRUE(t.edge_chains_nonzero({}));
    QuantizationGraph g;
    // In mode 3 the validity test looks at the chains of the changed edges, so the zero chain goes
    // unnoticed when c is not listed. Mode 4 accepts the same layout even with c listed.
    t.set_check_mode(3);
    EXPECT_FALSE(t.is_valid({c}, g));
    EXPECT_TRUE(t.is_valid({}, g));
    t.set_check_mode(4);
    EXPECT_TRUE(t.is_valid({c}, g));
}

TEST(TMeshValidity, SingularNodesAtZeroDistance)
{
    for (int len : {0, 1}) {
        TMesh t;
        auto edges = grid(t, 3, 2, {5, 6});
        t.set_integer_length(edge(edges, 5, 6), len);
        // This option is global to the process. It is set here so that the expectation after the
        // call shows that the query left it alone.
        Options::report_zero_distance = false;
        EXPECT_EQ(t.nodes_separated(), len == 1);
        EXPECT_FALSE(Options::report_zero_distance);
        std::vector<std::pair<int, int>> pairs;
        EXPECT_EQ(t.any_zero_reach(&pairs), len == 0);
        if (len == 0) {
            EXPECT_EQ(pairs.front(), std::make_pair(5, 6));
        }
        // Mode 0 finds the coinciding pair even with no changed edges listed, whereas mode 1 below
        // is given the edge whose line it should examine.
        t.set_check_mode(0);
        EXPECT_EQ(t.is_valid({}, QuantizationGraph()), len == 1);
        // The iso-line test of the changed edge sees both singular nodes on its line at offset 0.
        t.set_check_mode(1);
        EXPECT_EQ(t.is_valid({edge(edges, 5, 6)}, QuantizationGraph()), len == 1);
        bool wall = true;
        const auto swept = t.iso_line_sweep(t.find_halfedge(5, 6), 0, 0, wall);
        EXPECT_TRUE(swept.count({6, 0}));
    }
}

TEST(TMeshValidity, ZeroDistanceToAFeatureWall)
{
    TMesh t;
    auto edges = grid(t, 3, 2, {5});
    t.set_integer_length(edge(edges, 5, 6), 0);
    std::vector<std::pair<int, int>> pairs;
    // Node 6 is plain, so reaching it at distance 0 is harmless. Once edge 6-7 is a feature, the
    // same node lies on a feature curve and the singular node 5 touches it.
    EXPECT_FALSE(t.zero_reach(5, &pairs));
    t.set_feature(edge(edges, 6, 7), true);
    EXPECT_TRUE(t.zero_reach(5, &pairs));
    EXPECT_FALSE(t.nodes_separated());
}

TEST(TMeshValidity, ShortCycles)
{
    for (int second : {1, 2}) {
        TMesh t;
        const int a = t.add_node(-1), b = t.add_node(-1);
        const int e0 = t.add_edge(a, b, -1), e1 = t.add_edge(a, b, -1);
        // The two parallel edges enclose a patch of two halfedges; the opposite halfedges form the
        // outer loop and are marked as boundary below.
        t.link(2 * e0, 2 * e1 + 1);
        t.link(2 * e1 + 1, 2 * e0);
        t.link(2 * e1, 2 * e0 + 1);
        t.link(2 * e0 + 1, 2 * e1);
        t.set_boundary(2 * e1, true);
        t.set_boundary(2 * e0 + 1, true);
        // Both edges start at a, so b has no outgoing halfedge until it is given one on the
        // boundary.
        t.set_out_halfedge(b, 2 * e0 + 1);
        t.set_integer_length(e0, 1);
        t.set_integer_length(e1, second);
        std::vector<int> out;
        // Lengths 1 and 1 make a cycle that is reported as too short; 1 and 2 do not.
        EXPECT_EQ(t.find_short_cycle(out), second == 1);
        if (second == 1) {
            EXPECT_EQ(out, (std::vector<int> {e0, e1}));
        }
    }
}

TEST(TMeshValidity, UnitEdgesBetweenBoundaries)
{
    TMesh t;
    auto edges = grid(t, 2, 1); // the middle edge 1 - 4 joins two boundary nodes
    std::vector<std::array<int, 3>> out;
    t.unit_edges_between_boundaries(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][2], edge(edges, 1, 4));

    TMesh u;
    auto e2 = grid(u, 2, 2); // interior node 4: its edges touch the boundary at one end only
    // The vector still holds the entry from the first layout, so the empty result also requires
    // the call to clear its output.
    u.unit_edges_between_boundaries(out);
    EXPECT_TRUE(out.empty());
    (void)e2;
}

TEST(TMeshValidity, BoundaryRunThroughFreeNodes)
{
    for (int middle : {0, 1}) {
        TMesh t;
        const int a = t.add_mapped_node(), f1 = t.add_free_node(), f2 = t.add_free_node();
        auto edges = test::build_layout(t, {{{a, f2, f1}}});
        // The outer edges have length 2, so only the edge between the two free nodes decides the
        // result: 0 brings them together, 1 keeps them apart.
        t.set_integer_length(edge(edges, a, f1), 2);
        t.set_integer_length(edge(edges, f1, f2), middle);
        t.set_integer_length(edge(edges, f2, a), 2);
        EXPECT_EQ(t.boundary_zero_distance(), middle == 0);
    }
}

TEST(TMeshValidity, StructuralChecksFailOnBrokenLinks)
{
    TMesh t;
    grid(t, 2, 2);
    EXPECT_TRUE(t.check_links());
    EXPECT_TRUE(t.check_faces(false));
    EXPECT_TRUE(t.all_edges_have_length());
    // The damage piles up on one layout, so the order matters: the face checks run while the patch
    // loop is still closed, and only then is the link cut.
    const int h = t.find_halfedge(4, 5);
    // Removing one flag leaves the patch with three corners. The strict check refuses that, while
    // the form called with true still accepts it.
    t.set_corner(h, 0);
    EXPECT_FALSE(t.check_faces(false));
    EXPECT_TRUE(t.check_faces(true));
    t.set_next(h, -1);
    EXPECT_FALSE(t.check_links());
    t.set_integer_length(0, 0);
    EXPECT_FALSE(t.all_edges_have_length());
    // The halfedge 0-1 does not start at node 4, so it cannot be its outgoing halfedge.
    t.set_out_halfedge(4, t.find_halfedge(0, 1));
    EXPECT_FALSE(t.check_out_halfedges());
}

// Walks over a broken layout end in error 1: a patch loop without a corner, an unlinked halfedge where the
// walk must go on, and a turn around a node that runs into a cycle without its start.
TEST(TMeshPatches, WalksOverABrokenLayoutEndInError1)
{
    struct Case
    {
        const char* what;
        std::function<void(TMesh&)> damage;
        std::function<void(const TMesh&)> walk;
    };
    // Node 4 is the grid's interior node; the patch of (4, 5) is the one whose loop is damaged.
    const auto patch_halfedge = [](const TMesh& _t) { return _t.find_halfedge(4, 5); };
    // With every corner flag of the loop cleared, a walk that stops at the next corner would
    // circle forever unless it notices that it has come round.
    const auto no_corner = [&](TMesh& _t) {
        const int h = patch_halfedge(_t);
        for (int g : _t.face_loop(h))
            _t.set_corner(g, 0);
    };
    int after = -1; // the halfedge that followed the unlinked one
    // Clearing the corner at h makes the side continue past it, so the walk has to use the missing
    // link. The successor is saved first because it can no longer be reached from h, and its back
    // link is cut as well so that backward walks break too.
    const auto unlinked = [&](TMesh& _t) {
        const int h = patch_halfedge(_t);
        _t.set_corner(h, 0);
        after = _t.next(h);
        _t.set_prev(after, -1);
        _t.set_next(h, -1);
    };
    // The turn from the outgoing halfedge g0 of node 4 steps to g1 and then stays on g1.
    const auto endless_turn = [](TMesh& _t) {
        const int g1 = _t.next(TMesh::opposite(_t.out_halfedge(4)));
        _t.set_next(TMesh::opposite(g1), g1);
    };
    // Each walk must depend on the damaged place: node 99 does not exist, so the search cannot
    // stop early, and the target of corners_between lies beyond the cut. The damage has to run
    // before the walk, since some walks read the saved successor.
    const Case cases[] = {
        {"side without a corner", no_corner, [&](const TMesh& _t) { _t.side_halfedges(patch_halfedge(_t), true); }},
        {"side path without a corner", no_corner, [&](const TMesh& _t) { _t.side_path(patch_halfedge(_t)); }},
        {"next side without a corner", no_corner, [&](const TMesh& _t) { _t.next_side(patch_halfedge(_t)); }},
        {"side end without a corner", no_corner, [&](const TMesh& _t) { _t.side_end(patch_halfedge(_t)); }},
        {"side across an unlinked halfedge", unlinked,
         [&](const TMesh& _t) { _t.side_halfedges(patch_halfedge(_t), true); }},
        {"face path across an unlinked halfedge", unlinked,
         [&](const TMesh& _t) { _t.face_path(patch_halfedge(_t)); }},
        {"corners up to a halfedge behind an unlinked one", unlinked,
         [&](const TMesh& _t) { _t.corners_between(patch_halfedge(_t), _t.next(after)); }},
        {"side path back across an unlinked halfedge", unlinked, [&](const TMesh& _t) { _t.side_path(after); }},
        {"finding a halfedge in an endless turn", endless_turn, [](const TMesh& _t) { _t.find_halfedge(4, 99); }},
        {"valence in an endless turn", endless_turn, [](const TMesh& _t) { _t.node_valence(4); }},
        {"defect in an endless turn", endless_turn, [](const TMesh& _t) { _t.node_defect(4); }},
        {"boundary test in an endless turn", endless_turn, [](const TMesh& _t) { _t.is_boundary_node(4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case damages a new grid, so no damage carries over to the next one.
        TMesh t;
        grid(t, 2, 2);
        c.damage(t);
        try {
            c.walk(t);
            // Reached only if the walk returns normally. A walk that lost its guard against cycles
            // would hang here instead of failing.
            ADD_FAILURE() << "the walk ended without an error";
        } catch (const Error& e) {
            EXPECT_EQ(e.code, 1);
        }
    }
}

TEST(TMeshValidity, DirectedLineTestFindsCoincidingSingularNodes)
{
    TMesh t;
    auto edges = grid(t, 3, 3, {5, 10});
    // Mode 2 is also called without changed edges, so it has to find the singular pairs by itself.
    t.set_check_mode(2);
    EXPECT_TRUE(t.is_valid({}, QuantizationGraph()));
    {
        TMesh u;
        // Nodes 5 and 6 share a grid line: they are valid at distance 1 and invalid once the edge
        // between them has length 0.
        auto e = grid(u, 3, 3, {5, 6});
        u.set_check_mode(2);
        EXPECT_TRUE(u.is_valid({}, QuantizationGraph()));
        u.set_integer_length(edge(e, 5, 6), 0);
        EXPECT_FALSE(u.is_valid({}, QuantizationGraph()));
    }
    // The two singular nodes 5 and 10 are diagonal neighbours; with edges 5-6 and 6-10 of length 0 they
    // coincide in the parameter domain.
    t.set_integer_length(edge(edges, 5, 6), 0);
    t.set_integer_length(edge(edges, 6, 10), 0);
    // The pair is reached only by going 0 along one axis and then 0 along the other, so this
    // covers a connection that bends at node 6.
    EXPECT_FALSE(t.nodes_separated());
}

} // namespace
} // namespace IGM

namespace IGM {
namespace {

TEST(TMeshValidity, BoundaryZeroLink)
{
    // Two patches over nodes 0 1 2 / 3 4 5; the boundary loop runs 0 3 4 5 2 1 0.
    struct Case
    {
        int l03, l34, l10;
        bool expected;
    };
    const Case cases[] = {
        {0, 0, 1, true},  // forward along zero-length boundary edges to 4
        {0, 1, 1, false}, // the forward walk stops at a non-zero edge
        {1, 0, 1, false}, // the first boundary edge has length 1
    };
    for (const Case& c : cases) {
        TMesh t;
        auto edges = grid(t, 2, 1);
        t.set_integer_length(edge(edges, 0, 3), c.l03);
        t.set_integer_length(edge(edges, 3, 4), c.l34);
        // Length 1 in every case, which blocks the other way round the boundary, so that the
        // forward walk alone decides the result.
        t.set_integer_length(edge(edges, 0, 1), c.l10);
        EXPECT_EQ(t.boundary_zero_link(0, 4), c.expected);
    }
    TMesh u;
    grid(u, 2, 2);
    EXPECT_FALSE(u.boundary_zero_link(0, 4)); // node 4 is interior
}

} // namespace
} // namespace IGM
