// Cut-graph floods: seam marking, the dual spanning-tree flood and the pruning, on fixtures and real meshes.
#include "Shapes.hh"

#include "Verrix/IGM/Field/CrossField.hh"
#include "Verrix/IGM/Param/CutGraphFloods.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <set>

namespace IGM {
namespace {

// Owns the edge flags and halfedge priorities for one flood and takes them off the mesh again when
// it goes out of scope. It keeps a reference, so the mesh has to outlive it.
struct Flags
{
    TriMesh& mesh;
    CutFlags cut;
    OpenMesh::HPropHandleT<int> priority;
    explicit Flags(TriMesh& _m, int _priority = -1) : mesh(_m)
    {
        mesh.add_property(cut);
        mesh.add_property(priority);
        for (HH h : mesh.halfedges())
            mesh.property(priority, h) = _priority;
    }
    ~Flags()
    {
        mesh.remove_property(cut);
        mesh.remove_property(priority);
    }
    // Any nonzero flag counts as a cut, not just 1.
    int count() const
    {
        int n = 0;
        for (EH e : mesh.edges())
            n += mesh.property(cut, e) != 0;
        return n;
    }
};

// Faces reached from face 0 across edges without a cut, and the number of such crossings used.
size_t faces_joined_without_cuts(const TriMesh& _m, CutFlags _cut)
{
    std::vector<char> seen(_m.n_faces(), 0);
    std::deque<FH> queue {FH(0)};
    seen[0] = 1;
    // Starts at 1 for face 0, so a result equal to the face count means that uncut edges join the
    // whole mesh.
    size_t n = 1;
    while (!queue.empty()) {
        const FH f = queue.front();
        queue.pop_front();
        for (HH h : _m.fh_range(f)) {
            const FH g = _m.face_handle(_m.opposite_halfedge_handle(h));
            if (!g.is_valid() || seen[g.idx()] || _m.property(_cut, _m.edge_handle(h)) != 0)
                continue;
            // Marked when queued and not when popped, otherwise a face reachable from two
            // neighbours could be counted twice.
            seen[g.idx()] = 1;
            ++n;
            queue.push_back(g);
        }
    }
    return n;
}

TEST(MarkSeamEdges, OnlyNonIdentityTransitionsAreCuts)
{
    TriMesh mesh = test::make_grid(2, 1);
    UVAccessor uv(mesh, "IGM:uv");
    test::set_planar_uv(mesh, uv);
    Flags f(mesh);
    // A stale nonzero value on every edge shows that the marking also clears edges and does not
    // merely add cuts.
    for (EH e : mesh.edges())
        mesh.property(f.cut, e) = 5;
    mark_seam_edges(uv, f.cut);
    EXPECT_EQ(f.count(), 0);
    // Move the chart of face 0 by a small translation: its interior edge becomes a seam from 1e-6 on.
    const FH f0(0);
    for (double dv : {1e-7, 1e-6}) {
        // Restores the planar map first. Without this the shifts would add up and the second round
        // would test 1.1e-6 instead of 1e-6.
        test::set_planar_uv(mesh, uv);
        for (HH h : mesh.fh_range(f0))
            uv.uv_ref(h) += Vec2(0, dv);
        mark_seam_edges(uv, f.cut);
        EXPECT_EQ(f.count(), dv < 1e-6 ? 0 : 1) << dv;
        // An edge with a single face has no transition, so it stays uncut even where the moved
        // chart touches the border.
        for (EH e : mesh.edges())
            if (!has_two_faces(mesh, e)) {
                EXPECT_EQ(mesh.property(f.cut, e), 0);
            }
    }
}

TEST(SpanningTreeCutGraph, PopOrderFollowsPriorityThenIndex)
{
    TriMesh mesh = test::make_grid(3, 3);
    // Three priority layouts: all -1, all 0, and a mix where halfedges with an index divisible by
    // 3 have -1 and the others 5.
    for (int mixed = 0; mixed < 3; ++mixed) {
        Flags f(mesh, mixed == 1 ? 0 : -1);
        if (mixed == 2)
            for (HH h : mesh.halfedges())
                mesh.property(f.priority, h) = h.idx() % 3 == 0 ? -1 : 5;
        std::vector<int> crossed;
        spanning_tree_cut_graph(mesh, f.priority, f.cut, [&](HH h) { crossed.push_back(h.idx()); });
        ASSERT_FALSE(crossed.empty());
        // The first crossing comes through the popped halfedge of face 0 ranked first: with uniform
        // priorities the one of highest index.
        const HH h0 = mesh.halfedge_handle(FH(0)), h1 = mesh.next_halfedge_handle(h0), h2 = mesh.next_halfedge_handle(h1);
        std::vector<int> first_face = {h0.idx(), h1.idx(), h2.idx()};
        std::sort(first_face.begin(), first_face.end(), [&](int a, int b) {
            // Expected rank: priority -1 goes before anything else, and within a group the higher
            // index goes first. With indices 0, 2 and 4 in the mixed layout, 0 leads, followed by
            // 4 and then 2.
            const bool pa = mesh.property(f.priority, HH(a)) == -1, pb = mesh.property(f.priority, HH(b)) == -1;
            return pa != pb ? pa : a > b;
        });
        for (int h : first_face)
            if (mesh.face_handle(mesh.opposite_halfedge_handle(HH(h))).is_valid()) {
                // The callback receives the halfedge in the newly reached face, which is the
                // opposite of the popped one, hence h ^ 1. Halfedges that lead to no face are
                // passed over, since popping them crosses nothing.
                EXPECT_EQ(crossed.front(), h ^ 1) << mixed;
                break;
            }
        // Every face except the starting one is entered exactly once.
        EXPECT_EQ(crossed.size(), mesh.n_faces() - 1);
    }
}

// The flood starts at face 0 and cannot reach the second square, so only the first diagonal is
// crossed and opened. The diagonal a-c keeps its cut, and a total of 1 shows that border edges
// carry none. On an empty mesh there is no face to start from, and the call count stays at 1.
TEST(SpanningTreeCutGraph, TwoComponentsKeepTheUnreachedCuts)
{
    TriMesh mesh = test::make_grid(1, 1);
    const VH a = mesh.add_vertex(Vec3(5, 0, 0)), b = mesh.add_vertex(Vec3(6, 0, 0)), c = mesh.add_vertex(Vec3(6, 1, 0)),
             d = mesh.add_vertex(Vec3(5, 1, 0));
    mesh.add_face(a, b, c);
    mesh.add_face(a, c, d);
    Flags f(mesh);
    int calls = 0;
    spanning_tree_cut_graph(mesh, f.priority, f.cut, [&](HH) { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(mesh.property(f.cut, mesh.edge_handle(mesh.find_halfedge(a, c))), 1);
    EXPECT_EQ(f.count(), 1);

    TriMesh empty;
    Flags g(empty);
    spanning_tree_cut_graph(empty, g.priority, g.cut, [&](HH) { ++calls; });
    EXPECT_EQ(calls, 1);
}

TEST(PruneCutGraph, PathsBetweenKeptEndsStay)
{
    TriMesh mesh = test::make_grid(4, 4); // vertex (i, j) = 5 j + i
    Flags f(mesh);
    auto cut_path = [&](std::vector<int> _vertices) {
        // Consecutive vertices of a path have to be joined by a mesh edge, because the looked-up
        // halfedge is used without a check. On this grid that holds for steps of 1 along a row and
        // 5 along a column.
        for (size_t k = 0; k + 1 < _vertices.size(); ++k)
            mesh.property(f.cut, mesh.edge_handle(mesh.find_halfedge(VH(_vertices[k]), VH(_vertices[k + 1])))) = 1;
    };
    struct Case
    {
        std::vector<int> path;
        std::set<int> kept;
        int remaining;
    };
    // Pruning peels edges from each free end inward. In {2, 7, 12}, vertex 12 is free, so 7-12
    // goes first and then 2-7, although vertex 2 lies on the border. A border or protected vertex
    // only stops peeling from its own side, so a path survives when both its ends are held.
    const Case cases[] = {
        {{6, 7, 8}, {}, 0},          // interior ends
        {{2, 7, 12}, {}, 0},         // boundary end and interior end
        {{2, 7, 12, 17, 22}, {}, 4}, // two boundary ends
        {{6, 7, 8}, {6, 8}, 2},      // protected ends
        {{6, 7, 8, 13}, {6}, 0},     // one protected end only: the rest goes
    };
    for (const Case& c : cases) {
        for (EH e : mesh.edges())
            mesh.property(f.cut, e) = 0;
        cut_path(c.path);
        prune_cut_graph(mesh, f.cut, [&](VH v) { return c.kept.count(v.idx()) > 0; });
        EXPECT_EQ(f.count(), c.remaining);
    }
}

class RealMeshFloods : public ::testing::TestWithParam<const char*>
{
};

TEST_P(RealMeshFloods, TreeAndPrunedCutGraph)
{
    TriMesh mesh = test::load_mesh(GetParam());
    const int chi = test::euler_characteristic(mesh);
    const int V = int(mesh.n_vertices()), E = int(mesh.n_edges()), F = int(mesh.n_faces());
    Flags f(mesh);
    std::vector<int> reached(F, 0);
    spanning_tree_cut_graph(mesh, f.priority, f.cut, [&](HH h) { ++reached[mesh.face_handle(h).idx()]; });
    // Each of the F - 1 crossings opens one of the E edges, leaving E - F + 1 cuts. With V - E + F
    // = chi this equals V - chi + 1, so on a sphere it is V - 1, the size of a spanning tree of
    // the vertices.
    EXPECT_EQ(f.count(), E - F + 1);
    EXPECT_EQ(f.count(), V - chi + 1);
    EXPECT_EQ(reached[0], 0);
    for (int k = 1; k < F; ++k)
        ASSERT_EQ(reached[k], 1) << "face " << k;

    prune_cut_graph(mesh, f.cut, [](VH) { return false; });
    std::set<int> cut_vertices;
    for (EH e : mesh.edges())
        if (mesh.property(f.cut, e)) {
            cut_vertices.insert(mesh.to_vertex_handle(mesh.halfedge_handle(e, 0)).idx());
            cut_vertices.insert(mesh.to_vertex_handle(mesh.halfedge_handle(e, 1)).idx());
        }
    // With chi = 2 the cuts form a tree without protected ends, so peeling removes all of it. The
    // early return is also needed because the flood below dereferences the first cut vertex.
    if (chi == 2) {
        EXPECT_EQ(f.count(), 0);
        return;
    }
    // Before pruning, V vertices minus V - chi + 1 edges gives chi - 1. Removing a dangling edge
    // takes one vertex with it, so the difference stays the same; for chi = 0 it is -1.
    EXPECT_EQ(int(cut_vertices.size()) - f.count(), chi - 1);
    // Connected cut graph: flood its vertices along cut edges.
    std::set<int> seen {*cut_vertices.begin()};
    std::deque<int> queue {*cut_vertices.begin()};
    while (!queue.empty()) {
        const VH v(queue.front());
        queue.pop_front();
        for (HH h : mesh.voh_range(v))
            if (mesh.property(f.cut, mesh.edge_handle(h)) && seen.insert(mesh.to_vertex_handle(h).idx()).second)
                queue.push_back(mesh.to_vertex_handle(h).idx());
    }
    EXPECT_EQ(seen.size(), cut_vertices.size());
    // One disc: all faces joined across uncut edges (with V - E = chi - 1 for the cut graph, the opened
    // surface has Euler characteristic 1).
    EXPECT_EQ(faces_joined_without_cuts(mesh, f.cut), size_t(F));
}

// GoogleTest registers these runs under Meshes/RealMeshFloods, so the plain test below shares the
// name but neither the fixture nor its parameter.
INSTANTIATE_TEST_SUITE_P(Meshes, RealMeshFloods, ::testing::Values("bunny00", "fandisk", "knot1", "elephant"));

TEST(RealMeshFloods, ProtectedSingularitiesKeepTheirSubtree)
{
    TriMesh mesh = test::load_mesh("fandisk");
    test::mark_sharp_edges(mesh, 60.0);
    std::set<int> singular;
    {
        // The field lives only in this block. Just the vertex indices with a nonzero stored index
        // are carried on to the flood.
        CrossField cf(mesh, 4.0);
        cf.set_feature_constraints();
        cf.compute_mixed_integer(CrossField::AUTO); // its index-bound verdict does not matter here
        for (VH v : mesh.vertices())
            if (cf.frame_field().stored_index(v) != 0.0)
                singular.insert(v.idx());
    }
    ASSERT_GE(singular.size(), 2u);
    Flags f(mesh);
    spanning_tree_cut_graph(mesh, f.priority, f.cut, [](HH) {});
    // The smallest subtree of the tree that joins the singular vertices: the tree edges that separate them.
    const int nv = int(mesh.n_vertices());
    std::vector<int> parent_edge(nv, -1), order;
    std::vector<char> seen(nv, 0);
    // Rooting the tree at a singular vertex means that an edge with any singular vertex below it
    // always has another one above it.
    const int root = *singular.begin();
    std::deque<int> queue {root};
    seen[root] = 1;
    while (!queue.empty()) {
        const int v = queue.front();
        queue.pop_front();
        order.push_back(v);
        for (HH h : mesh.voh_range(VH(v))) {
            const int w = mesh.to_vertex_handle(h).idx();
            if (!mesh.property(f.cut, mesh.edge_handle(h)) || seen[w])
                continue;
            seen[w] = 1;
            parent_edge[w] = mesh.edge_handle(h).idx();
            queue.push_back(w);
        }
    }
    // Every vertex has to be visited, otherwise the counts below would miss singular vertices in
    // other parts of the graph.
    ASSERT_EQ(int(order.size()), nv); // a spanning tree on genus 0
    std::vector<int> below(nv, 0);
    std::set<int> expected;
    // In reverse breadth-first order children come before their parents, so below[v] is complete
    // by the time v is handled.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const int v = *it;
        below[v] += singular.count(v);
        if (parent_edge[v] < 0)
            continue;
        // The edge above v belongs to the subtree if singular vertices lie on both sides. With
        // three of them, counts of 1 and 2 keep the edge, while 0 means that nothing below needs
        // it.
        if (below[v] > 0 && below[v] < int(singular.size()))
            expected.insert(parent_edge[v]);
        const EH e(parent_edge[v]);
        // Picks the end of the edge that is not v, which is its parent, so that the count can be
        // passed up.
        const int w = mesh.to_vertex_handle(mesh.halfedge_handle(e, 0)).idx() == v
                          ? mesh.to_vertex_handle(mesh.halfedge_handle(e, 1)).idx()
                          : mesh.to_vertex_handle(mesh.halfedge_handle(e, 0)).idx();
        below[w] += below[v];
    }
    prune_cut_graph(mesh, f.cut, [&](VH v) { return singular.count(v.idx()) > 0; });
    std::set<int> remaining;
    for (EH e : mesh.edges())
        if (mesh.property(f.cut, e))
            remaining.insert(e.idx());
    // Compares the edge sets and not just their sizes, since a wrong branch of equal length would
    // otherwise pass.
    EXPECT_EQ(remaining, expected);
}

} // namespace
} // namespace IGM
