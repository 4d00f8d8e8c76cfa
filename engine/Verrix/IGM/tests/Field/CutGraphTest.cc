/*
 * Cut graphs from CutGraph::greedy_cut_graph and the face cells of DiscreteVoronoiDiagram are
 * checked by their topology, not by exact edge lists. The cut comes back as one flag per edge;
 * cut_degrees turns the flags into vertex degrees, and is_tree uses those to test the shape of the
 * cut. The diagram takes seeds first, then compute, and after that its cells and tree edges can be
 * read. Its mesh properties must go when the object does, also when a progress abort ends the
 * call.
 */
#include "Verrix/IGM/Field/CutGraph.hh"

#include "Verrix/Base/Error.hh"
#include "Verrix/Progress/Context.hh"

#include "Shapes.hh"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

namespace IGM {
namespace {

// A vertex without cut edges gets no entry, so the size of the map is the number of vertices on
// the cut. is_tree relies on this.
std::map<int, int> cut_degrees(const TriMesh& _m, const std::vector<bool>& _cut)
{
    std::map<int, int> degree;
    for (EH e : _m.edges())
        if (_cut[e.idx()]) {
            ++degree[_m.to_vertex_handle(_m.halfedge_handle(e, 0)).idx()];
            ++degree[_m.to_vertex_handle(_m.halfedge_handle(e, 1)).idx()];
        }
    return degree;
}

// Whether the cut edges form one tree (connected, edges = vertices - 1).
bool is_tree(const TriMesh& _m, const std::vector<bool>& _cut)
{
    const auto degree = cut_degrees(_m, _cut);
    size_t edges = 0;
    for (bool b : _cut)
        edges += b;
    // An empty cut does not count as a tree. The edge count alone is not enough either: a triangle
    // and a separate edge have 4 edges and 5 vertices and pass here, so the walk below must also
    // show that the cut is connected.
    if (degree.empty() || edges + 1 != degree.size())
        return false;
    std::set<int> seen {degree.begin()->first};
    std::deque<VH> queue {VH(degree.begin()->first)};
    while (!queue.empty()) {
        const VH v = queue.front();
        queue.pop_front();
        // The insertion succeeds once per vertex, which keeps the walk from running round a loop
        // for ever.
        for (HH h : _m.voh_range(v))
            if (_cut[_m.edge_handle(h).idx()] && seen.insert(_m.to_vertex_handle(h).idx()).second)
                queue.push_back(_m.to_vertex_handle(h));
    }
    return seen.size() == degree.size();
}

TEST(CutGraph, ClosedSphereLikeSurface)
{
    TriMesh cube = test::make_cube(4);
    std::vector<bool> cut;
    // A closed surface of this kind with no singular vertices needs no cut, but the flag vector
    // must still be sized to the edges.
    CutGraph::greedy_cut_graph(cube, {}, cut, 0);
    ASSERT_EQ(cut.size(), cube.n_edges());
    EXPECT_EQ(std::count(cut.begin(), cut.end(), true), 0);

    // Singular vertices: a tree through all of them.
    const std::vector<int> singular {0, 30, 60, 90};
    CutGraph::greedy_cut_graph(cube, singular, cut, 0);
    EXPECT_TRUE(is_tree(cube, cut));
    const auto degree = cut_degrees(cube, cut);
    for (int v : singular)
        EXPECT_TRUE(degree.count(v)) << v;
}

TEST(CutGraph, DiskKeepsItsBoundaryAndJoinsSingularities)
{
    TriMesh grid = test::make_grid(5, 5);
    std::vector<bool> cut;
    CutGraph::greedy_cut_graph(grid, {}, cut, 0);
    for (EH e : grid.edges())
        EXPECT_EQ(cut[e.idx()], grid.is_boundary(e)) << e.idx();

    // Vertex (3, 3) of a 6 x 6 vertex grid lies two edges from the nearest side, which is the
    // interior edge count expected below.
    const int centre = 3 * 6 + 3;
    CutGraph::greedy_cut_graph(grid, {centre}, cut, 7);
    const auto degree = cut_degrees(grid, cut);
    // Degree 1 means that the path ends at the centre and no second branch leaves it.
    EXPECT_EQ(degree.at(centre), 1);
    // One path of edges joins the centre to the boundary (3 edges away at least).
    size_t interior = 0;
    for (EH e : grid.edges())
        interior += cut[e.idx()] && !grid.is_boundary(e);
    EXPECT_EQ(interior, 2u);
}

TEST(CutGraph, HandleKeepsANonEmptyCutWithoutDanglingEdges)
{
    TriMesh torus = test::load_mesh("3torus");
    std::vector<bool> cut;
    CutGraph::greedy_cut_graph(torus, {}, cut, 0);
    const auto degree = cut_degrees(torus, cut);
    EXPECT_FALSE(degree.empty());
    // A dangling branch would end in a vertex of degree 1, so a minimum degree of 2 rules it out.
    for (const auto& [v, d] : degree)
        EXPECT_GE(d, 2) << v;
}

TEST(DiscreteVoronoiDiagram, TreeEdgesAndCells)
{
    TriMesh grid = test::make_grid(4, 4);
    DiscreteVoronoiDiagram dvd(grid);
    dvd.add_seed(0);
    dvd.compute();
    std::vector<bool> tree;
    dvd.tree_edges(tree);
    // One seed gives one tree over the 32 faces, with 31 edges. The two seeds further down give
    // one tree per cell and so one edge fewer, 30.
    EXPECT_EQ(size_t(std::count(tree.begin(), tree.end(), true)), grid.n_faces() - 1);

    // Old seeds have to be cleared, since cell ids follow the order in which seeds are added: face
    // 0 becomes cell 0 and face 31 cell 1.
    dvd.clear_seeds();
    dvd.add_seed(0);
    dvd.add_seed(31);
    dvd.compute();
    EXPECT_EQ(dvd.cell_id(FH(0)), 0);
    EXPECT_EQ(dvd.cell_id(FH(31)), 1);
    EXPECT_EQ(dvd.cell_id(FH(1)), 0);
    EXPECT_EQ(dvd.cell_id(FH(30)), 1);
    dvd.tree_edges(tree);
    EXPECT_EQ(size_t(std::count(tree.begin(), tree.end(), true)), grid.n_faces() - 2);
}

TEST(DiscreteVoronoiDiagram, PropertiesLiveWithTheObject)
{
    TriMesh grid = test::make_grid(1, 1);
    {
        DiscreteVoronoiDiagram dvd(grid);
        OpenMesh::FPropHandleT<int> cell;
        EXPECT_TRUE(grid.get_property_handle(cell, "DVD_FP_cell_id"));
    }
    OpenMesh::FPropHandleT<int> cell;
    EXPECT_FALSE(grid.get_property_handle(cell, "DVD_FP_cell_id"));
}

TEST(CutGraph, ProgressAbortEndsTheCallAndRemovesTheDiagram)
{
    TriMesh cube = test::make_cube(3);
    Progress::Context& c = Progress::context();
    // The context is shared with the code under test, so both fields are put back after the call;
    // otherwise later tests would run into the abort request.
    c.state = Progress::ABORT_REQUESTED;
    c.in_call = true;
    std::vector<bool> cut;
    // Starting at -1 makes a call that does not throw differ from the expected code 2.
    int code = -1;
    try {
        CutGraph::greedy_cut_graph(cube, {0}, cut, 0);
    }
    catch (const Base::Error& e) {
        code = e.code;
    }
    c.in_call = false;
    c.state = Progress::RUNNING;
    EXPECT_EQ(code, 2);
    OpenMesh::FPropHandleT<int> cell;
    EXPECT_FALSE(cube.get_property_handle(cell, "DVD_FP_cell_id"));
}

} // namespace
} // namespace IGM
