#include "Verrix/IGM/Core/BarycentricCoordinate.hh"
#include "Verrix/IGM/Core/Collapser.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/Splitter.hh"

#include "Shapes.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

namespace IGM {
namespace {

size_t live_faces(const TriMesh& _m)
{
    size_t n = 0;
    for (FH f : _m.faces())
        n += !_m.status(f).deleted();
    return n;
}

TEST(BasicSplitter, SplitsEdgesAtTheirParameter)
{
    struct Case
    {
        bool boundary;
        size_t faces_after;
    };
    for (const Case c : {Case {false, 4}, Case {true, 3}}) {
        SCOPED_TRACE(c.boundary);
        TriMesh grid = test::make_grid(1, 1); // two triangles, diagonal 0 - 3
        BasicSplitter splitter(grid);
        const HH h = c.boundary ? grid.find_halfedge(VH(0), VH(1)) : grid.find_halfedge(VH(0), VH(3));
        const Vec3 mid = (grid.point(VH(0)) + grid.point(grid.to_vertex_handle(h))) * 0.5;
        VH v;
        splitter.split_edge(v, h, 0.5);
        EXPECT_EQ(grid.n_faces(), c.faces_after);
        EXPECT_EQ(grid.point(v), mid);
        EXPECT_EQ(&splitter.mesh(), &grid);
    }
}

TEST(BasicSplitter, FeatureEdgeHalvesStayFeatureEdges)
{
    TriMesh grid = test::make_grid(1, 1);
    const HH h = grid.find_halfedge(VH(0), VH(3));
    grid.status(grid.edge_handle(h)).set_feature(true);
    BasicSplitter splitter(grid);
    VH v;
    splitter.split_edge(v, h, 0.25);
    int features = 0;
    for (HH g : grid.voh_range(v)) {
        const VH w = grid.to_vertex_handle(g);
        const bool expected = w == VH(0) || w == VH(3);
        EXPECT_EQ(grid.status(grid.edge_handle(g)).feature(), expected) << w.idx();
        features += expected;
    }
    EXPECT_EQ(features, 2);
}

TEST(BasicSplitter, ParameterOutsideTheEdgeLeavesTheMeshUnchanged)
{
    TriMesh grid = test::make_grid(1, 1);
    BasicSplitter splitter(grid);
    for (double t : {0.0, 1.0}) {
        VH v;
        EXPECT_THROW(splitter.split_edge(v, grid.halfedge_handle(EH(0), 0), t), Error);
        EXPECT_EQ(grid.n_vertices(), 4u);
        EXPECT_EQ(grid.n_faces(), 2u);
    }
}

TEST(BasicSplitter, FaceSplitAtTheCentroid)
{
    TriMesh grid = test::make_grid(1, 1);
    BasicSplitter splitter(grid);
    const HH h = grid.halfedge_handle(FH(0));
    const Vec3 centroid = grid.calc_face_centroid(FH(0));
    VH v;
    splitter.split_face(v, BarycentricFaceCoordinate(1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, h.idx(), &grid));
    EXPECT_EQ(grid.n_faces(), 4u);
    EXPECT_NEAR((grid.point(v) - centroid).norm(), 0.0, 1e-15);
    EXPECT_EQ(grid.valence(v), 3u);
}

// The full connectivity and status of a mesh, for exact comparisons. The TAGGED bits are left out: OpenMesh's
// own collapse test uses them as scratch marks.
constexpr unsigned kScratch = OpenMesh::Attributes::TAGGED | OpenMesh::Attributes::TAGGED2;

struct Snapshot
{
    std::vector<std::tuple<int, int, int, int, unsigned>> halfedges;
    std::vector<std::pair<int, unsigned>> vertices, faces;
    std::vector<unsigned> edges;

    explicit Snapshot(const TriMesh& _m)
    {
        for (HH h : _m.all_halfedges())
            halfedges.emplace_back(_m.face_handle(h).idx(), _m.to_vertex_handle(h).idx(), _m.next_halfedge_handle(h).idx(),
                                   _m.prev_halfedge_handle(h).idx(), _m.status(h).bits() & ~kScratch);
        for (VH v : _m.all_vertices())
            vertices.emplace_back(_m.halfedge_handle(v).idx(), _m.status(v).bits() & ~kScratch);
        for (FH f : _m.all_faces())
            faces.emplace_back(_m.halfedge_handle(f).idx(), _m.status(f).bits() & ~kScratch);
        for (EH e : _m.all_edges())
            edges.push_back(_m.status(e).bits() & ~kScratch);
    }
    bool operator==(const Snapshot&) const = default;
};

TEST(BasicCollapser, UndoRestoresTheExactConnectivity)
{
    TriMesh cube = test::make_cube(3);
    BasicCollapser collapser(cube);
    EXPECT_FALSE(collapser.undo());
    const Snapshot before(cube);
    const size_t faces = live_faces(cube);

    // A halfedge on a cube face, then one in the middle of another face.
    const HH first = cube.halfedge_handle(EH(5), 0);
    ASSERT_TRUE(collapser.is_collapse_ok(first));
    collapser.collapse(first);
    EXPECT_EQ(live_faces(cube), faces - 2);
    HH second;
    for (HH h : cube.halfedges())
        if (!cube.status(h).deleted() && cube.is_collapse_ok(h) && cube.edge_handle(h) != cube.edge_handle(first)) {
            second = h;
            break;
        }
    ASSERT_TRUE(second.is_valid());
    const Snapshot middle(cube);
    collapser.collapse(second);
    EXPECT_EQ(live_faces(cube), faces - 4);

    EXPECT_TRUE(collapser.undo());
    EXPECT_TRUE(Snapshot(cube) == middle);
    EXPECT_TRUE(collapser.undo());
    EXPECT_TRUE(Snapshot(cube) == before);
    EXPECT_FALSE(collapser.undo());
}

// On an open mesh a collapse can move a boundary: when the removed vertex lies on the boundary and the
// merged edge next to it is a boundary edge, OpenMesh relinks the boundary halfedge beyond the merged one.
// Collapsing and undoing every halfedge the test allows, one at a time, must give back the exact mesh.
TEST(BasicCollapser, UndoRestoresOpenMeshesAfterEveryAllowedCollapse)
{
    struct Case
    {
        const char* what;
        TriMesh mesh;
    };
    TriMesh strip = test::make_grid(3, 1);
    TriMesh holed = test::make_grid(4, 4);
    holed.delete_face(holed.face_handle(holed.find_halfedge(VH(6), VH(7))), false);
    holed.delete_face(holed.face_handle(holed.find_halfedge(VH(12), VH(13))), false);
    holed.garbage_collection();
    // A disk of 40 triangles around one vertex: collapsing into or out of the centre touches more elements
    // than the collapser's record keeps room for at first.
    TriMesh fan;
    {
        const int n = 40;
        make_status(fan);
        const VH centre = fan.add_vertex(Vec3(0, 0, 0));
        std::vector<VH> ring;
        for (int i = 0; i < n; ++i)
            ring.push_back(fan.add_vertex(Vec3(std::cos(2 * M_PI * i / n), std::sin(2 * M_PI * i / n), 0.0)));
        for (int i = 0; i < n; ++i)
            fan.add_face(centre, ring[i], ring[(i + 1) % n]);
    }
    Case cases[] = {
        {"3 x 3 grid", test::make_grid(3, 3)},
        {"strip of one row", std::move(strip)},
        {"grid with two holes", std::move(holed)},
        {"fan of 40 triangles", std::move(fan)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        TriMesh& m = c.mesh;
        const Snapshot before(m);
        int tried = 0, from_boundary = 0;
        for (HH h : m.halfedges()) {
            BasicCollapser collapser(m);
            if (!collapser.is_collapse_ok(h))
                continue;
            ++tried;
            from_boundary += m.is_boundary(m.from_vertex_handle(h));
            collapser.collapse(h);
            EXPECT_TRUE(collapser.undo());
            ASSERT_TRUE(Snapshot(m) == before) << "halfedge " << h.idx();
        }
        EXPECT_GT(tried, 0);
        EXPECT_GT(from_boundary, 0); // the collapses that can relink beyond the collapsed triangles
    }
}

// Without undo the collapser changes the mesh exactly as with it and keeps nothing to undo; an owner that
// ran the topological test itself can switch the repeated one off.
TEST(BasicCollapser, WithoutUndoCollapsesAlikeAndKeepsNothing)
{
    const TriMesh cube = test::make_cube(3);
    int tried = 0;
    for (HH h : cube.halfedges()) {
        TriMesh with = cube, without = cube;
        BasicCollapser recording(with), plain(without, false);
        ASSERT_EQ(recording.is_collapse_ok(h), plain.is_collapse_ok(h));
        if (!recording.is_collapse_ok(h))
            continue;
        ++tried;
        recording.collapse(h);
        plain.collapse(h);
        ASSERT_TRUE(Snapshot(with) == Snapshot(without)) << "halfedge " << h.idx();
        EXPECT_FALSE(plain.undo());
        EXPECT_TRUE(Snapshot(with) == Snapshot(without));
    }
    EXPECT_GT(tried, 0);

    // On a grid the test refuses a collapse along an inner edge between two boundary vertices (it would
    // pinch the disk); the switch passes it without testing.
    TriMesh m = test::make_grid(2, 2);
    BasicCollapser collapser(m);
    HH refused;
    for (HH h : m.halfedges())
        if (!collapser.is_collapse_ok(h)) {
            refused = h;
            break;
        }
    ASSERT_TRUE(refused.is_valid());
    collapser.topology_tested_outside = true;
    EXPECT_TRUE(collapser.is_collapse_ok(refused));
}

} // namespace
} // namespace IGM
