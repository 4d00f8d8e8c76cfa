/*
 * Checks measures of triangle and polygon meshes against values worked out by hand: angles, corner
 * sines, UV statistics, sectors around vertices and feature loops. Most fixtures are small flat
 * grids, where angles and lengths are known exactly, and a test then alters a few corners or flags
 * to see the result change. The last two tests cover releasing and rebuilding stored normals and
 * status bits. They record the values first, release, look at whether the storage is empty,
 * rebuild where needed and compare with the record.
 */
#include "Verrix/IGM/Core/MeshMeasures.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include "Shapes.hh"

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <vector>

namespace IGM {
namespace {

using QuadMesh = OpenMesh::PolyMesh_ArrayKernelT<OpenMesh::DefaultTraitsDouble>;

// The defect is the full angle minus the sum of the triangle angles at the vertex, where the full
// angle is 2 pi inside and pi on the boundary. A grid corner has a sum of pi / 2 and so a defect
// of pi - pi / 2.
TEST(MeshMeasures, AngleDefects)
{
    TriMesh grid = test::make_grid(2, 2);
    EXPECT_NEAR(vertex_angle_defect(grid, VH(4)), 0.0, 1e-12); // interior of a flat patch
    EXPECT_NEAR(vertex_angle_defect(grid, VH(1)), 0.0, 1e-12); // straight boundary
    EXPECT_NEAR(vertex_angle_defect(grid, VH(0)), M_PI / 2, 1e-12);

    // A vertex of a regular tetrahedron: a closed fan of three equilateral triangles.
    TriMesh tet;
    make_status(tet);
    const VH a = tet.add_vertex(Vec3(1, 1, 1)), b = tet.add_vertex(Vec3(1, -1, -1)), c = tet.add_vertex(Vec3(-1, 1, -1)),
             d = tet.add_vertex(Vec3(-1, -1, 1));
    // The four faces close the surface, so a counts as interior: three angles of pi / 3 sum to pi,
    // and 2 pi - pi leaves pi.
    tet.add_face(a, b, c);
    tet.add_face(a, c, d);
    tet.add_face(a, d, b);
    tet.add_face(b, d, c);
    EXPECT_NEAR(vertex_angle_sum(tet, a), M_PI, 1e-12);
    EXPECT_NEAR(vertex_angle_defect(tet, a), M_PI, 1e-12);
}

TEST(ScaledJacobian, CornerSines)
{
    const double pi = std::acos(-1.0);
    struct Case
    {
        const char* what;
        // The corners in order around the quad; swapping two of them gives the crossed case, where
        // each corner has an angle of 45 degrees.
        Point3 p[4];
        double value;
    };
    const Case cases[] = {
        {"unit square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1.0},
        {"30 degree rhombus", {{0, 0, 0}, {1, 0, 0}, {1 + std::cos(pi / 6), 0.5, 0}, {std::cos(pi / 6), 0.5, 0}}, 0.5},
        {"straight corner", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}}, 0.0},
        {"crossed quad (unsigned sines)", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, std::sqrt(0.5)},
        {"scaled rectangle in space", {{0, 0, 5}, {0, 4, 5}, {0, 4, 7}, {0, 0, 7}}, 1.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(corner_min_scaled_jacobian(c.p[0], c.p[1], c.p[2], c.p[3]), c.value, 1e-12) << c.what;
    // The first two points coincide, so one edge has length zero. The minimum over the corners
    // must not hide this: std::min(a, b) returns a when b is NaN.
    EXPECT_FALSE(std::isfinite(corner_min_scaled_jacobian({0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0})))
        << "a degenerate edge gives a value that is not finite";
}

TEST(ScaledJacobian, FaceOfAPolygonMesh)
{
    QuadMesh mesh;
    std::vector<QuadMesh::VertexHandle> v;
    for (auto p : {QuadMesh::Point(0, 0, 0), QuadMesh::Point(2, 0, 0), QuadMesh::Point(3, 1, 0), QuadMesh::Point(1, 1, 0)})
        v.push_back(mesh.add_vertex(p));
    mesh.add_face(v);
    // The parallelogram has corners of 45 and 135 degrees, which share the sine sqrt(0.5); the
    // unequal side lengths 2 and sqrt(2) do not enter.
    EXPECT_NEAR(face_scaled_jacobian(mesh, 0), std::sqrt(0.5), 1e-12);
}

TEST(MeshMeasures, UVStatisticsCountFlippedAndDegenerateFaces)
{
    TriMesh grid = test::make_grid(2, 2);
    UVAccessor uv(grid, "IGM:uv");
    test::set_planar_uv(grid, uv);
    UVStatistics st = uv_statistics(grid, uv);
    EXPECT_EQ(st.n_vertices, 9);
    EXPECT_EQ(st.n_faces, 8);
    EXPECT_EQ(st.n_flipped, 0);
    EXPECT_EQ(st.n_degenerate, 0);
    EXPECT_NEAR(st.min_angle, M_PI / 4, 1e-12);
    EXPECT_NEAR(st.max_angle, M_PI / 2, 1e-12);
    EXPECT_NEAR(st.min_edge_length, 1.0, 1e-12);
    EXPECT_NEAR(st.max_edge_length, std::sqrt(2.0), 1e-12);

    // Negating v mirrors the triangle and turns the sign of its UV area. UVs are stored per
    // corner, so the neighbouring faces keep theirs.
    for (HH h : grid.fh_range(FH(0)))
        uv.uv_ref(h)[1] = -uv.uv_ref(h)[1];
    // Whatever the halfedge indices are, the points are multiples of (0.5, 0.5) on the line u = v,
    // and the UV area is exactly zero.
    for (HH h : grid.fh_range(FH(1)))
        uv.uv_ref(h) = Vec2(0.5, 0.5) * double(h.idx() % 3 + 1); // three collinear points
    st = uv_statistics(grid, uv);
    EXPECT_EQ(st.n_flipped, 1);
    EXPECT_EQ(st.n_degenerate, 1);

    // Faces whose three vertices are FEATURE and that have an obtuse UV angle.
    TriMesh tri = test::make_grid(1, 1);
    UVAccessor tuv(tri, "IGM:uv");
    // The two base angles are atan(0.2), about 11.3 degrees each, which leaves about 157.4 at the
    // apex, above both the 110 and the 135 degree limit.
    const Vec2 corners[3] = {Vec2(0, 0), Vec2(2, 0), Vec2(1, 0.2)}; // largest angle about 157 degrees
    int k = 0;
    for (HH h : tri.fh_range(FH(0)))
        tuv.uv_ref(h) = corners[k++];
    for (HH h : tri.fh_range(FH(1)))
        tuv.uv_ref(h) = Vec2(tri.point(tri.to_vertex_handle(h))[0], tri.point(tri.to_vertex_handle(h))[1]);
    for (VH v : tri.vertices())
        tri.status(v).set_feature(true);
    st = uv_statistics(tri, tuv);
    EXPECT_EQ(st.feature_obtuse_135, 2);
    EXPECT_EQ(st.feature_obtuse_110, 2);
}

TEST(MeshMeasures, VertexSectorsSplitAtCutEdges)
{
    TriMesh grid = test::make_grid(2, 2);
    OpenMesh::EPropHandleT<int> cut;
    OpenMesh::HPropHandleT<int> sector;
    grid.add_property(cut);
    grid.add_property(sector);
    for (EH e : grid.edges())
        grid.property(cut, e) = 0;
    // Cut the middle row: vertices 3 - 4 - 5.
    const VH centre(4);
    for (VH w : {VH(3), VH(5)})
        grid.property(cut, grid.edge_handle(grid.find_halfedge(centre, w))) = 1;
    const int n = number_vertex_sectors(grid, cut, sector);
    std::set<int> at_centre, at_corner;
    for (HH h : grid.vih_range(centre))
        at_centre.insert(grid.property(sector, h));
    // The incoming halfedges of a corner vertex include one without a face, so a single number
    // here means that the boundary halfedge shares the sector of the faces.
    for (HH h : grid.vih_range(VH(8)))
        at_corner.insert(grid.property(sector, h));
    EXPECT_EQ(at_centre.size(), 2u);
    EXPECT_EQ(at_corner.size(), 1u);
    EXPECT_EQ(n, 12); // nine vertices; the centre and the two boundary ends of the cut have two sectors each
}

TEST(MeshMeasures, FeatureLoopsWithoutCorners)
{
    TriMesh grid = test::make_grid(4, 4);
    // The square loop through the vertices (1,1) (3,1) (3,3) (1,3).
    std::set<int> loop;
    auto vid = [](int i, int j) { return VH(j * 5 + i); };
    // Each pass adds one edge on each of the four sides, so two passes give the eight edges of the
    // loop.
    for (int i = 1; i < 3; ++i) {
        loop.insert(grid.edge_handle(grid.find_halfedge(vid(i, 1), vid(i + 1, 1))).idx());
        loop.insert(grid.edge_handle(grid.find_halfedge(vid(i, 3), vid(i + 1, 3))).idx());
        loop.insert(grid.edge_handle(grid.find_halfedge(vid(1, i), vid(1, i + 1))).idx());
        loop.insert(grid.edge_handle(grid.find_halfedge(vid(3, i), vid(3, i + 1))).idx());
    }
    for (int e : loop)
        grid.status(EH(e)).set_feature(true);
    auto loops = corner_free_feature_loops(grid);
    ASSERT_EQ(loops.size(), 1u);
    // A std::set is sorted, so its first element is the smallest edge index, and the loop is
    // expected to start there.
    EXPECT_EQ(loops[0].front(), *loop.begin());
    EXPECT_EQ(std::set<int>(loops[0].begin(), loops[0].end()), loop);

    // A feature vertex on the loop counts as a corner, and one is enough to drop the whole loop
    // from the result.
    grid.status(vid(3, 3)).set_feature(true);
    EXPECT_TRUE(corner_free_feature_loops(grid).empty());
}

// The normals are freed only when they are what the mesh computes now, and come back bit for bit.
TEST(MeshMeasures, CurrentNormalsAreFreedAndRebuiltBitForBit)
{
    struct Case
    {
        const char* name;
        std::function<void(TriMesh&)> change;
        bool freed;
    };
    const std::vector<Case> cases = {
        {"current", [](TriMesh&) {}, true},
        {"a face normal from another formula", [](TriMesh& _m) { _m.set_normal(FH(2), -_m.normal(FH(2))); }, false},
        {"a vertex normal left from before a move",
         [](TriMesh& _m) { _m.set_normal(VH(5), _m.normal(VH(5)) + Vec3(0.0, 0.0, 1e-12)); }, false},
        {"a hidden vertex", [](TriMesh& _m) { _m.status(VH(0)).set_hidden(true); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TriMesh cube = test::make_cube(2);
        cube.request_face_normals();
        cube.request_vertex_normals();
        cube.update_normals();
        // The change comes after the normals were computed, so in the two middle cases the stored
        // values no longer match the geometry. Even a shift of 1e-12 must prevent the release.
        c.change(cube);
        std::vector<Vec3> faces, vertices;
        // The all_ ranges also visit hidden elements. The plain ranges would skip the hidden
        // vertex 0, and the lookups by index further down would be off by one.
        for (FH f : cube.all_faces())
            faces.push_back(cube.normal(f));
        for (VH v : cube.all_vertices())
            vertices.push_back(cube.normal(v));

        EXPECT_EQ(release_current_normals(cube), c.freed);
        // Face and vertex normals go together or not at all: one wrong vertex normal keeps the
        // face normals stored too.
        EXPECT_EQ(cube.property(cube.face_normals_pph()).data_vector().empty(), c.freed);
        EXPECT_EQ(cube.property(cube.vertex_normals_pph()).data_vector().empty(), c.freed);
        if (c.freed)
            rebuild_normals(cube);
        // Compared in the refused cases as well, where nothing was rebuilt and the altered values
        // must still be there. Bits are stricter than ==, which takes 0.0 and -0.0 as equal.
        for (FH f : cube.all_faces())
            EXPECT_TRUE(same_bits(cube.normal(f), faces[f.idx()])) << "face " << f.idx();
        for (VH v : cube.all_vertices())
            EXPECT_TRUE(same_bits(cube.normal(v), vertices[v.idx()])) << "vertex " << v.idx();
    }
    TriMesh bare = test::make_cube(1);
    EXPECT_FALSE(release_current_normals(bare)); // no normals to free
}

// Status bits are freed per element kind only when they are the same on every element, and come back.
TEST(MeshMeasures, UniformStatusIsFreedAndRebuilt)
{
    struct Case
    {
        const char* name;
        std::function<void(TriMesh&)> change;
        bool vertex, edge, halfedge, face; // freed
    };
    const std::vector<Case> cases = {
        {"all clear", [](TriMesh&) {}, true, true, true, true},
        {"one feature edge", [](TriMesh& _m) { _m.status(EH(4)).set_feature(true); }, true, false, true, true},
        {"every face tagged",
         [](TriMesh& _m) {
             // Uniform does not mean clear: the shared value is not zero here, so the returned
             // record has to carry it for the rebuild.
             for (FH f : _m.faces())
                 _m.status(f).set_tagged(true);
         },
         true, true, true, true},
        {"one selected vertex", [](TriMesh& _m) { _m.status(VH(1)).set_selected(true); }, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TriMesh cube = test::make_cube(2);
        c.change(cube);
        // Reads the mesh at the time of the call, in a fixed order of element kinds, so the lists
        // from before and after match entry by entry.
        auto bits = [&] {
            std::vector<unsigned> b;
            for (VH v : cube.all_vertices())
                b.push_back(cube.status(v).bits());
            for (EH e : cube.all_edges())
                b.push_back(cube.status(e).bits());
            for (HH h : cube.all_halfedges())
                b.push_back(cube.status(h).bits());
            for (FH f : cube.all_faces())
                b.push_back(cube.status(f).bits());
            return b;
        };
        const std::vector<unsigned> before = bits();
        // Between the release and the rebuild the status of a freed kind must not be read, since
        // its storage is empty; the bits are therefore collected again only after the rebuild.
        const UniformStatus u = release_uniform_status(cube);
        EXPECT_EQ(cube.property(cube.vertex_status_pph()).data_vector().empty(), c.vertex);
        EXPECT_EQ(cube.property(cube.edge_status_pph()).data_vector().empty(), c.edge);
        EXPECT_EQ(cube.property(cube.halfedge_status_pph()).data_vector().empty(), c.halfedge);
        EXPECT_EQ(cube.property(cube.face_status_pph()).data_vector().empty(), c.face);
        rebuild_status(cube, u);
        EXPECT_EQ(bits(), before);
    }
}

} // namespace
} // namespace IGM
