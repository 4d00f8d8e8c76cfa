// Shortest mesh paths restricted to a region bounded by a loop of mesh halfedges.
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/RegionPath.hh"

#include "Shapes.hh"

#include <gtest/gtest.h>

#include <cmath>

namespace IGM {
namespace {

// Grid vertex (i, j) of an n-wide grid.
int gv(int _n, int _i, int _j) { return _j * (_n + 1) + _i; }

// The counter-clockwise loop of mesh halfedges around the grid rectangle [i0, i1] x [j0, j1].
std::vector<int> rectangle_loop(const TriMesh& _m, int _n, int _i0, int _j0, int _i1, int _j1)
{
    std::vector<std::pair<int, int>> corners;
    for (int i = _i0; i < _i1; ++i)
        corners.push_back({i, _j0});
    for (int j = _j0; j < _j1; ++j)
        corners.push_back({_i1, j});
    for (int i = _i1; i > _i0; --i)
        corners.push_back({i, _j1});
    for (int j = _j1; j > _j0; --j)
        corners.push_back({_i0, j});
    std::vector<int> loop;
    for (size_t k = 0; k < corners.size(); ++k) {
        const auto [a, b] = corners[k];
        const auto [c, d] = corners[(k + 1) % corners.size()];
        loop.push_back(_m.find_halfedge(VH(gv(_n, a, b)), VH(gv(_n, c, d))).idx());
    }
    return loop;
}

// The loop halfedge that points to vertex `_v`.
int end_halfedge(const TriMesh& _m, const std::vector<int>& _loop, int _v)
{
    for (int h : _loop)
        if (_m.to_vertex_handle(HH(h)).idx() == _v)
            return h;
    return -1;
}

std::vector<int> vertices_of(const TriMesh& _m, const std::vector<int>& _path)
{
    std::vector<int> v;
    if (_path.empty())
        return v;
    v.push_back(_m.from_vertex_handle(HH(_path.front())).idx());
    for (int h : _path)
        v.push_back(_m.to_vertex_handle(HH(h)).idx());
    return v;
}

TEST(RegionPath, PathsStayInsideTheLoop)
{
    TriMesh mesh = test::make_grid(5, 5);
    const std::vector<int> loop = rectangle_loop(mesh, 5, 1, 1, 4, 4);
    const double r2 = std::sqrt(2.0);
    struct Case
    {
        const char* what;
        int s, t;
        std::vector<int> vertices; // expected path, empty for none
        double length;
    };
    const Case cases[] = {
        // Adjacent along the loop: the loop edge between them is forbidden at both ends, the path goes in.
        {"adjacent loop vertices", gv(5, 2, 1), gv(5, 3, 1), {gv(5, 2, 1), gv(5, 3, 2), gv(5, 3, 1)}, r2 + 1.0},
        // Across the region: straight through the interior along the diagonal.
        {"opposite corners", gv(5, 1, 1), gv(5, 4, 4), {gv(5, 1, 1), gv(5, 2, 2), gv(5, 3, 3), gv(5, 4, 4)}, 3.0 * r2},
        {"same vertex", gv(5, 2, 1), gv(5, 2, 1), {}, RegionPathFinder::UNREACHED},
    };
    RegionPathFinder finder(mesh);
    for (const Case& c : cases) {
        std::vector<int> path {7, 7};
        const double d = finder.find_region_path(c.s, c.t, path, loop, end_halfedge(mesh, loop, c.s), end_halfedge(mesh, loop, c.t));
        EXPECT_EQ(vertices_of(mesh, path), c.vertices) << c.what;
        EXPECT_NEAR(d, c.length, 1e-12) << c.what;
        // Only the end vertices of a path may be loop vertices.
        for (size_t k = 1; k + 1 < c.vertices.size(); ++k)
            EXPECT_EQ(end_halfedge(mesh, loop, c.vertices[k]), -1) << c.what;
    }
    std::vector<int> path;
    EXPECT_EQ(finder.find_region_path(gv(5, 2, 1), -1, path, loop, -1, -1), -1.0);
    EXPECT_TRUE(path.empty());
}

TEST(RegionPath, RegionWithoutInteriorVertexOnlyHasItsChord)
{
    // One grid cell: its diagonal joins (0, 0) and (1, 1); the other two corners are not joined inside.
    TriMesh mesh = test::make_grid(3, 3);
    const std::vector<int> loop = rectangle_loop(mesh, 3, 1, 1, 2, 2);
    RegionPathFinder finder(mesh);
    std::vector<int> path;
    const int a = gv(3, 1, 1), b = gv(3, 2, 2), c = gv(3, 2, 1), d = gv(3, 1, 2);
    EXPECT_NEAR(finder.find_region_path(a, b, path, loop, end_halfedge(mesh, loop, a), end_halfedge(mesh, loop, b)), std::sqrt(2.0), 1e-12);
    EXPECT_EQ(vertices_of(mesh, path), (std::vector<int> {a, b}));
    EXPECT_EQ(finder.find_region_path(c, d, path, loop, end_halfedge(mesh, loop, c), end_halfedge(mesh, loop, d)), RegionPathFinder::UNREACHED);
    EXPECT_TRUE(path.empty());
    // Without the end halfedges the search may leave through the outside at both ends, around a blocked
    // corner: a diagonal, two unit edges and a diagonal.
    EXPECT_NEAR(finder.find_region_path(c, d, path, loop, -1, -1), 2.0 + 2.0 * std::sqrt(2.0), 1e-12);
    EXPECT_EQ(path.size(), 4u);
}

TEST(RegionPath, FreeBoundaryHalfedgesCostNothing)
{
    TriMesh mesh = test::make_grid(3, 1);
    RegionPathFinder finder(mesh);
    std::vector<int> path;
    const int s = gv(3, 0, 0), t = gv(3, 3, 0);
    EXPECT_NEAR(finder.find_region_path(s, t, path, {}, -1, -1), 3.0, 1e-12);
    EXPECT_EQ(vertices_of(mesh, path), (std::vector<int> {s, gv(3, 1, 0), gv(3, 2, 0), t}));
    finder.free_boundary = true;
    EXPECT_EQ(finder.find_region_path(s, t, path, {}, -1, -1), 0.0);
    EXPECT_EQ(vertices_of(mesh, path), (std::vector<int> {s, gv(3, 1, 0), gv(3, 2, 0), t}));
    // The reported halfedges run forwards, from s to t, along the bottom row's triangles.
    for (int h : path)
        EXPECT_TRUE(mesh.face_handle(HH(h)).is_valid());
}

TEST(RegionPath, OutsideSectorRunsFromTheIncomingEdgeToTheOutgoingOne)
{
    TriMesh mesh = test::make_grid(2, 2);
    const std::vector<int> loop = rectangle_loop(mesh, 2, 0, 0, 2, 2);
    RegionPathFinder finder(mesh);
    // At the corner (2, 0) of the whole grid the loop turns left with nothing outside: only its two edges.
    const int a = end_halfedge(mesh, loop, gv(2, 2, 0));
    const int b = mesh.find_halfedge(VH(gv(2, 2, 0)), VH(gv(2, 2, 1))).idx();
    EXPECT_EQ(finder.outside_sector_edges(a, b),
              (std::vector<int> {mesh.edge_handle(HH(a)).idx(), mesh.edge_handle(HH(b)).idx()}));
    // At the centre vertex the loop (0, 1) -> (1, 1) -> (1, 0) turns right: counter-clockwise from the edge to
    // (0, 1), the outer side holds the edges to (0, 1), (0, 0) and (1, 0).
    const int c = mesh.find_halfedge(VH(gv(2, 0, 1)), VH(gv(2, 1, 1))).idx();
    const int d = mesh.find_halfedge(VH(gv(2, 1, 1)), VH(gv(2, 1, 0))).idx();
    std::vector<int> want;
    for (int w : {gv(2, 0, 1), gv(2, 0, 0), gv(2, 1, 0)})
        want.push_back(mesh.edge_handle(mesh.find_halfedge(VH(gv(2, 1, 1)), VH(w))).idx());
    EXPECT_EQ(finder.outside_sector_edges(c, d), want);
    // Halfedges that do not meet close no sector.
    EXPECT_THROW(finder.outside_sector_edges(c, mesh.find_halfedge(VH(gv(2, 0, 0)), VH(gv(2, 1, 0))).idx()), Error);
}

} // namespace
} // namespace IGM
