// Quarter turns, Jacobians, path helpers, UV quality checks, surface points and transition composition.
#include "Shapes.hh"

#include "Verrix/IGM/Core/HalfedgePaths.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/SurfacePoints.hh"
#include "Verrix/IGM/Core/TransitionComposition.hh"
#include "Verrix/IGM/Core/UVJacobians.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/IGM/Param/UVQualityChecks.hh"
#include "Verrix/IGM/Core/UVRotations.hh"
#include "Verrix/Test/Checksum.hh"

#include <gtest/gtest.h>

#include <cmath>


namespace IGM {
namespace {

// A 2 x 2 grid whose UVs equal the vertex positions. Vertices are numbered row by row, three to a
// row, so vertex 1 is at (1, 0), 3 at (0, 1) and 4 at (1, 1). The mesh is declared before the
// accessor because members are initialised in that order and the accessor needs the mesh.
struct PlanarGrid
{
    TriMesh mesh = test::make_grid(2, 2);
    UVAccessor uv {mesh, "IGM:uv"};
    UVProperty prop;
    PlanarGrid()
    {
        test::set_planar_uv(mesh, uv);
        // This handle names the same property the accessor works on, so a write through either one
        // is seen by the other.
        mesh.get_property_handle(prop, "IGM:uv");
    }
    // Reads the property at the time of the call, so callbacks using it see the UVs as currently
    // turned or scaled.
    Vec2 at(int _h) const { return mesh.property(prop, HH(_h)); }
};

TEST(RotateUVs, QuarterTurnsReduceModuloFour)
{
    struct Case
    {
        int k;
        Vec2 expected; // the image of (1, 0)
    };
    // Negative counts wrap as well: -1 is the same as 3 and sends (1, 0) to (0, -1).
    const Case cases[] = {{0, Vec2(1, 0)}, {4, Vec2(1, 0)}, {-4, Vec2(1, 0)}, {1, Vec2(0, 1)},
                          {2, Vec2(-1, 0)}, {3, Vec2(0, -1)}, {-1, Vec2(0, -1)}};
    for (const Case& c : cases) {
        PlanarGrid g;
        const HH h = g.mesh.find_halfedge(VH(0), VH(1)); // points to (1, 0)
        const HH boundary = g.mesh.opposite_halfedge_handle(h);
        // The edge from 0 to 1 is on the bottom border, so this side has no face. The odd value
        // (7, 7) would visibly change if the rotation touched it.
        g.mesh.property(g.prop, boundary) = Vec2(7, 7);
        rotate_uvs(g.mesh, g.prop, c.k);
        EXPECT_EQ(g.at(h.idx()), c.expected) << c.k;
        EXPECT_EQ(g.at(boundary.idx()), Vec2(7, 7)); // no face: left alone
    }
    PlanarGrid g;
    rotate_uvs(g.mesh, g.prop, 2);
    for (HH h : g.mesh.halfedges())
        if (g.mesh.face_handle(h).is_valid() && g.mesh.to_vertex_handle(h) == VH(0)) {
            // Negating the origin would give -0.0, which compares equal to 0.0. Only the sign bit
            // reveals it, so the test looks there.
            EXPECT_FALSE(std::signbit(g.at(h.idx())[0]));
            EXPECT_FALSE(std::signbit(g.at(h.idx())[1]));
        }
}

TEST(UVAxisRotation, LabelMinusDominantDirection)
{
    PlanarGrid g;
    UVAxisProperty labels;
    g.mesh.add_property(labels);
    // -1 marks a halfedge without a label; such halfedges must not influence the result.
    for (HH h : g.mesh.halfedges())
        g.mesh.property(labels, h) = -1;
    EXPECT_EQ(uv_axis_rotation(g.mesh, g.prop, labels), 0); // nothing labelled
    const HH along_u = g.mesh.find_halfedge(VH(0), VH(1));
    g.mesh.property(labels, along_u) = 1;
    // The halfedge runs along +u, which is direction 0, so label 1 gives 1 - 0 = 1.
    EXPECT_EQ(uv_axis_rotation(g.mesh, g.prop, labels), 1);
    // Along -v: the halfedge from (0, 1) to (0, 0) lies in a face.
    const HH along_minus_v = g.mesh.find_halfedge(VH(3), VH(0));
    ASSERT_TRUE(g.mesh.face_handle(along_minus_v).is_valid());
    // The first label is removed so that the second halfedge alone decides the answer.
    g.mesh.property(labels, along_u) = -1;
    g.mesh.property(labels, along_minus_v) = 1;
    // The direction -v counts as 3, so label 1 gives 1 - 3 = -2. The difference is returned as it
    // is, not reduced to 0..3.
    EXPECT_EQ(uv_axis_rotation(g.mesh, g.prop, labels), -2);
}

TEST(BestQuarterTurn, KeepsOrRestores)
{
    PlanarGrid g;
    const HH h = g.mesh.find_halfedge(VH(0), VH(1));
    // Copies the raw values of all halfedges. The later comparisons are exact, so restoring may
    // not leave rounding residue behind.
    const std::vector<Vec2> saved = g.mesh.property(g.prop).data_vector();
    double best = 0.0;
    // A constant objective makes all turns equal, and the tie goes to zero turns.
    EXPECT_EQ(best_quarter_turn(g.mesh, g.prop, [] { return 1.0; }, false, best), 0);
    EXPECT_EQ(best, 1.0);
    EXPECT_EQ(g.mesh.property(g.prop).data_vector(), saved);

    // Smallest when (1, 0) has become (0, -1): three turns.
    auto objective = [&] { return g.at(h.idx())[1]; };
    // The v component of this corner is 0, 1, 0, -1 after 0, 1, 2 and 3 turns, so the minimum is
    // -1 at three turns. With false as the fourth argument the UVs are put back afterwards.
    EXPECT_EQ(best_quarter_turn(g.mesh, g.prop, objective, false, best), 3);
    EXPECT_EQ(best, -1.0);
    EXPECT_EQ(g.mesh.property(g.prop).data_vector(), saved);
    // The UVs were restored, so the best turn is still 3 and the requirement of zero fails.
    EXPECT_THROW(require_best_quarter_turn_zero(g.mesh, g.prop, objective), Error);
    // With true the winning turn stays applied, so this call has to come after the checks that
    // need the original UVs.
    EXPECT_EQ(best_quarter_turn(g.mesh, g.prop, objective, true, best), 3);
    EXPECT_EQ(g.at(h.idx()), Vec2(0, -1));
    EXPECT_NO_THROW(require_best_quarter_turn_zero(g.mesh, g.prop, [] { return 0.0; }));
}

TEST(SweepUVScales, SixteenScalesThenRestore)
{
    PlanarGrid g;
    const HH h = g.mesh.find_halfedge(VH(0), VH(4));
    const std::vector<Vec2> saved = g.mesh.property(g.prop).data_vector();
    std::vector<Vec2> seen;
    sweep_uv_scales(g.mesh, g.prop, [&] { seen.push_back(g.at(h.idx())); });
    ASSERT_EQ(seen.size(), 16u);
    // The last scale is relative to the starting UVs, not to the previous step: the corner at (1,
    // 1) is seen as (16, 16). Scales that piled up would give far more.
    EXPECT_EQ(seen.back(), 16.0 * saved[h.idx()]);
    EXPECT_EQ(g.mesh.property(g.prop).data_vector(), saved);
}

TEST(Jacobians, TriangleMapAndFaceDirections)
{
    const Vec2 p[3] = {Vec2(0.5, 0.2), Vec2(2, 0.4), Vec2(0.1, 1.7)};
    double m[2][2];
    // Mapping a triangle onto itself must give the identity matrix.
    triangle_map_jacobian(p, p, m);
    EXPECT_NEAR(m[0][0], 1, 1e-14);
    EXPECT_NEAR(m[0][1], 0, 1e-14);
    EXPECT_NEAR(m[1][0], 0, 1e-14);
    EXPECT_NEAR(m[1][1], 1, 1e-14);
    Vec2 q[3];
    // A quarter turn, (x, y) to (-y, x). Its matrix has -1 in row 0, column 1, which pins down
    // that rows stand for output components and columns for input ones; a transposed result would
    // fail.
    for (int i = 0; i < 3; ++i)
        q[i] = Vec2(-p[i][1], p[i][0]);
    triangle_map_jacobian(p, q, m);
    EXPECT_NEAR(m[0][0], 0, 1e-14);
    EXPECT_NEAR(m[0][1], -1, 1e-14);
    EXPECT_NEAR(m[1][0], 1, 1e-14);
    EXPECT_NEAR(m[1][1], 0, 1e-14);

    // A tilted triangle whose UVs are its own local 2D coordinates: dX/du = e1, dX/dv = e2.
    TriMesh mesh;
    make_status(mesh);
    const Vec3 a(1, 2, 3), b(3, 2.5, 3.5), c(1.2, 4, 2);
    mesh.add_face(mesh.add_vertex(a), mesh.add_vertex(b), mesh.add_vertex(c));
    const FH f(0);
    const HH h0 = mesh.halfedge_handle(f), h1 = mesh.next_halfedge_handle(h0), h2 = mesh.next_halfedge_handle(h1);
    // Corners are taken from the halfedge targets, because that is where the UVs below are stored;
    // the order in which the vertices were added need not match.
    const Vec3 p0 = mesh.point(mesh.to_vertex_handle(h0)), p1 = mesh.point(mesh.to_vertex_handle(h1)),
               p2 = mesh.point(mesh.to_vertex_handle(h2));
    const Vec3 e1 = (p1 - p0).normalized();
    // The cross product of the unit normal and e1 gives a second unit vector in the triangle's
    // plane, so e1 and e2 form a right-handed frame and the UV triangle keeps its orientation.
    const Vec3 e2 = mesh.calc_face_normal(f) % e1;
    UVAccessor uv(mesh, "IGM:uv");
    uv.uv_ref(h0) = Vec2(0, 0);
    uv.uv_ref(h1) = Vec2((p1 - p0).norm(), 0);
    uv.uv_ref(h2) = Vec2((p2 - p0) | e1, (p2 - p0) | e2);
    const std::array<double, 6> j = face_uv_jacobian(uv, f);
    // The six entries are two 3D vectors in a row: the derivative by u first, then the one by v.
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(j[k], e1[k], 1e-12);
        EXPECT_NEAR(j[3 + k], e2[k], 1e-12);
    }
}

TEST(HalfedgePaths, VerticesAndSideHalfedges)
{
    TriMesh mesh = test::make_grid(3, 3);
    // Along the row j = 1: vertices 4, 5, 6, 7.
    const std::vector<int> path = {mesh.find_halfedge(VH(4), VH(5)).idx(), mesh.find_halfedge(VH(5), VH(6)).idx(),
                                   mesh.find_halfedge(VH(6), VH(7)).idx()};
    // Three halfedges give four vertices, the start plus one target per halfedge. An empty path
    // has no start and gives an empty list.
    EXPECT_EQ(halfedge_path_to_vertices(mesh, path), (std::vector<int> {4, 5, 6, 7}));
    EXPECT_TRUE(halfedge_path_to_vertices(mesh, {}).empty());
    // On the left (above the row), the halfedges pointing into 5 and into 6 from the row j = 2, between the
    // path halfedges, in circulation order.
    const std::vector<int> side = path_side_halfedges(mesh, path);
    // Diagonals run from lower left to upper right, so 5 is joined to 9 and 10 but not to 8.
    // Vertex 10 appears twice because it is a neighbour of both 5 and 6.
    std::vector<int> expected = {mesh.find_halfedge(VH(9), VH(5)).idx(), mesh.find_halfedge(VH(10), VH(5)).idx(),
                                 mesh.find_halfedge(VH(10), VH(6)).idx(), mesh.find_halfedge(VH(11), VH(6)).idx()};
    EXPECT_EQ(side, expected);
    for (int h : side)
        EXPECT_TRUE(mesh.face_handle(HH(h)).is_valid());
    // The first halfedge ends at 5 and the other starts at 6, so they do not form a connected
    // path.
    EXPECT_THROW(path_side_halfedges(mesh, {path[0], path[2]}), Error);
    // Halfedges are collected only at vertices between two path halfedges, and a single halfedge
    // has none.
    EXPECT_TRUE(path_side_halfedges(mesh, {path[0]}).empty());
}

TEST(HalfedgePaths, SideWalkCrossesToTheRightAtTheBoundary)
{
    TriMesh mesh = test::make_grid(3, 1);
    // Along the top boundary 5 -> 6 -> 7: the left side is outside the mesh, so the walk lists the halfedges
    // leaving 6 below the path, from the first path halfedge's opposite on.
    const std::vector<int> path = {mesh.find_halfedge(VH(5), VH(6)).idx(), mesh.find_halfedge(VH(6), VH(7)).idx()};
    // Confirms that the left side really is outside the mesh; otherwise the walk below would not
    // test the border case.
    ASSERT_FALSE(mesh.face_handle(HH(path[0])).is_valid());
    EXPECT_EQ(path_side_halfedges(mesh, path),
              (std::vector<int> {mesh.find_halfedge(VH(6), VH(5)).idx(), mesh.find_halfedge(VH(6), VH(1)).idx(),
                                 mesh.find_halfedge(VH(6), VH(2)).idx()}));
}

// A fan of six triangles around vertex 0 whose UV corner angles at the centre add up to `_sum`.
struct Fan
{
    // The accessor is created in the constructor once the faces exist, and the Fan owns it until
    // its destructor runs.
    TriMesh mesh;
    UVAccessor* uv = nullptr;
    explicit Fan(double _sum)
    {
        make_status(mesh);
        const VH c = mesh.add_vertex(Vec3(0, 0, 0));
        std::vector<VH> ring;
        for (int i = 0; i < 6; ++i)
            ring.push_back(mesh.add_vertex(Vec3(std::cos(i * M_PI / 3), std::sin(i * M_PI / 3), 0)));
        for (int i = 0; i < 6; ++i)
            mesh.add_face(c, ring[i], ring[(i + 1) % 6]);
        uv = new UVAccessor(mesh, "IGM:uv");
        const double step = _sum / 6.0;
        for (int i = 0; i < 6; ++i) {
            // Faces are numbered in the order they were added, so face i lies between ring
            // vertices i and i + 1.
            const FH f(i);
            for (HH h : mesh.fh_range(f)) {
                const int v = mesh.to_vertex_handle(h).idx();
                double angle = 0.0;
                if (v == 0) {
                    uv->uv_ref(h) = Vec2(0, 0);
                    continue;
                }
                // The angle depends on the face as well as on the vertex. In face 5, ring vertex 5
                // gets 5 steps and ring vertex 0 gets 6 steps, not 0. The UVs may therefore differ
                // across that last edge, which lets the corner angles add up to something other
                // than a full turn.
                angle = (v - 1 == i ? i : i + 1) * step;
                uv->uv_ref(h) = Vec2(std::cos(angle), std::sin(angle));
            }
        }
    }
    ~Fan() { delete uv; }
};

TEST(UVQualityChecks, ConeIndexAndConeAngles)
{
    // 0.2 radians short of a full turn is about 3.87 quarter turns, which rounds to 4, so the
    // index is 4 - 4 = 0.
    Fan fan(2 * M_PI - 0.2);
    EXPECT_EQ(vertex_cone_index(*fan.uv, VH(0)), 0);
    OpenMesh::VPropHandleT<double> index;
    fan.mesh.add_property(index);
    for (VH v : fan.mesh.vertices())
        fan.mesh.property(index, v) = 0.0;
    // The ring vertices have about 122 degrees each, or 1.35 quarter turns, yet add nothing to the
    // count although their index is set to 0.
    EXPECT_EQ(count_wrong_cone_angles(*fan.uv, index), 0);
    EXPECT_TRUE(is_valid_uv(*fan.uv, index));

    // Three quarter turns at the centre leave one missing, so the index there is 4 - 3 = 1.
    Fan cone(2 * M_PI - M_PI / 2);
    // This overwrites the handle, which from here on belongs to the second mesh and must not be
    // used with the first.
    cone.mesh.add_property(index);
    for (VH v : cone.mesh.vertices())
        cone.mesh.property(index, v) = 0.0;
    EXPECT_EQ(count_wrong_cone_angles(*cone.uv, index), 1);
    EXPECT_FALSE(is_valid_uv(*cone.uv, index));
    cone.mesh.property(index, VH(0)) = 1.0;
    EXPECT_EQ(count_wrong_cone_angles(*cone.uv, index), 0);
    EXPECT_EQ(vertex_cone_index(*cone.uv, VH(0)), 1);
    // A ring vertex is a boundary vertex: 2 - round(3 pi / 4 / (pi / 2)) = 0.
    EXPECT_EQ(vertex_cone_index(*cone.uv, VH(1)), 0);
}

TEST(UVQualityChecks, CollinearCountsDegenerateNotFlipped)
{
    PlanarGrid g;
    // Starting from -1 shows that both counters are written even when nothing is found.
    int degenerate = -1, flipped = -1;
    count_uv_triangle_defects(g.uv, degenerate, flipped);
    EXPECT_EQ(degenerate, 0);
    EXPECT_EQ(flipped, 0);
    const HH h0 = g.mesh.halfedge_handle(FH(0)), h1 = g.mesh.next_halfedge_handle(h0),
             h2 = g.mesh.next_halfedge_handle(h1);
    // Three points on the line u = v enclose no area, so the triangle has no orientation and must
    // not count as flipped too.
    g.uv.uv_ref(h0) = Vec2(0, 0);
    g.uv.uv_ref(h1) = Vec2(1, 1);
    g.uv.uv_ref(h2) = Vec2(3, 3);
    const HH k0 = g.mesh.halfedge_handle(FH(1)), k1 = g.mesh.next_halfedge_handle(k0);
    // Swapping two corners reverses the triangle without changing its size. UVs are stored per
    // halfedge, so the neighbouring faces are not affected.
    std::swap(g.uv.uv_ref(k0), g.uv.uv_ref(k1));
    count_uv_triangle_defects(g.uv, degenerate, flipped);
    EXPECT_EQ(degenerate, 1);
    EXPECT_EQ(flipped, 1);
}

TEST(UVQualityChecks, EdgeFlagChecksum)
{
    TriMesh mesh = test::make_grid(3, 3); // 33 edges; one deleted leaves 32 live ones
    ASSERT_EQ(mesh.n_edges(), 33u);
    // The edge is only marked as deleted and no garbage collection follows, so handle 32 and its
    // property value stay usable.
    mesh.status(EH(32)).set_deleted(true);
    OpenMesh::EPropHandleT<int> flags;
    mesh.add_property(flags);
    // all_edges() also visits the deleted edge, which edges() would skip, so its flag is
    // initialised as well.
    for (EH e : mesh.all_edges())
        mesh.property(flags, e) = 0;
    mesh.property(flags, EH(32)) = 1; // deleted: not counted
    // The exact text is pinned, so a change to the hashing, the order of the edges or the format
    // shows up here.
    EXPECT_EQ(edge_flags_checksum_text(mesh, flags), "Hash: 4d25767f9dce13f5");
    mesh.property(flags, EH(0)) = 7;
    EXPECT_EQ(edge_flags_checksum_text(mesh, flags), "Hash: ad2aca7747985764");
    // Stops the test on a null pointer, because the next line dereferences it.
    ASSERT_NE(spanning_tree_checksum(), nullptr);
    EXPECT_EQ(spanning_tree_checksum()->level(), 2);
}

TEST(UVQualityChecks, AngleDeviationReport)
{
    PlanarGrid g;
    UVAccessor uv2(g.mesh, "IGM:uv2");
    for (HH h : g.mesh.halfedges())
        if (g.mesh.face_handle(h).is_valid())
            uv2.uv_ref(h) = -g.uv.uv_value(h);
    // The report finds both maps by their property names. The second is the first turned by half a
    // turn, so the u and v directions are 180 degrees apart in all faces.
    uv_angle_deviation_report(g.mesh);
    OpenMesh::FPropHandleT<double> du, dv, avg;
    // The report creates its result properties itself. A failed lookup ends the test here, since
    // the handles are used below.
    ASSERT_TRUE(g.mesh.get_property_handle(du, "angle deviation u"));
    ASSERT_TRUE(g.mesh.get_property_handle(dv, "angle deviation v"));
    ASSERT_TRUE(g.mesh.get_property_handle(avg, "angle deviation avg"));
    EXPECT_TRUE(g.mesh.property(du).persistent());
    for (FH f : g.mesh.faces()) {
        EXPECT_NEAR(g.mesh.property(du, f), 180.0, 1e-6);
        EXPECT_NEAR(g.mesh.property(dv, f), 180.0, 1e-6);
    }
    // Without "IGM:uv2" the report adds it and still writes every property.
    TriMesh plain = test::make_grid(1, 1);
    UVAccessor uv(plain, "IGM:uv");
    test::set_planar_uv(plain, uv);
    uv_angle_deviation_report(plain);
    OpenMesh::HPropHandleT<Vec2> added;
    EXPECT_TRUE(plain.get_property_handle(added, "IGM:uv2"));
    OpenMesh::FPropHandleT<Vec3> dir;
    EXPECT_TRUE(plain.get_property_handle(dir, "grad dir v input"));
    // Identical maps: no deviation.
    PlanarGrid same;
    UVAccessor copy(same.mesh, "IGM:uv2");
    test::set_planar_uv(same.mesh, copy);
    uv_angle_deviation_report(same.mesh);
    // The handle is looked up again because the earlier one belongs to another mesh.
    same.mesh.get_property_handle(du, "angle deviation u");
    for (FH f : same.mesh.faces())
        EXPECT_NEAR(same.mesh.property(du, f), 0.0, 1e-5);
}

TEST(SurfacePoints, ClampingKeepsThePointOnTheTriangle)
{
    struct Case
    {
        double in[3], out[3];
    };
    // A negative weight becomes 0 and its deficit is split evenly over the others: 0.4 and 0.8
    // each lose 0.1 for the -0.2. Rescaling would give 1/3 and 2/3 instead. With two negative
    // weights the whole remainder goes to the third: 1.4 - 0.4 = 1.
    const Case cases[] = {
        {{-0.2, 0.6, 0.6}, {0, 0.5, 0.5}},
        {{0.4, 0.8, -0.2}, {0.3, 0.7, 0}},
        {{-0.2, -0.2, 1.4}, {0, 0, 1}},
        {{0.2, 0.3, 0.5}, {0.2, 0.3, 0.5}},
    };
    for (const Case& c : cases) {
        double w[3] = {c.in[0], c.in[1], c.in[2]};
        clamp_barycentric_weights(w);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(w[i], c.out[i], 1e-15);
    }
}

TEST(SurfacePoints, UVToSurfacePoint)
{
    TriMesh mesh;
    make_status(mesh);
    mesh.add_face(mesh.add_vertex(Vec3(0, 0, 1)), mesh.add_vertex(Vec3(2, 0, 1)), mesh.add_vertex(Vec3(0, 2, 3)));
    UVAccessor uv(mesh, "IGM:uv");
    const HH h0 = mesh.halfedge_handle(FH(0)), h1 = mesh.next_halfedge_handle(h0), h2 = mesh.next_halfedge_handle(h1);
    uv.uv_ref(h0) = Vec2(0, 0);
    uv.uv_ref(h1) = Vec2(1, 0);
    uv.uv_ref(h2) = Vec2(0, 1);
    // With these UVs, u is the weight of h1's target and v that of h2's, so (1, 0) hits a corner
    // and the position can be compared exactly.
    EXPECT_EQ(uv_to_surface_point(mesh, uv, 1, 0, 0, true), mesh.point(mesh.to_vertex_handle(h1)));
    // Weights (-0.2, 0.6, 0.6) at UV (0.6, 0.6): clamped to (0, 0.5, 0.5), on the triangle's edge.
    const Vec3 expected = 0.5 * mesh.point(mesh.to_vertex_handle(h1)) + 0.5 * mesh.point(mesh.to_vertex_handle(h2));
    EXPECT_LT((uv_to_surface_point(mesh, uv, 0.6, 0.6, 0, true) - expected).norm(), 1e-14);
    const Vec3 outside = -0.2 * mesh.point(mesh.to_vertex_handle(h0)) + 0.6 * mesh.point(mesh.to_vertex_handle(h1)) +
                         0.6 * mesh.point(mesh.to_vertex_handle(h2));
    // Without clamping the negative weight stays, and the result lies in the triangle's plane but
    // beyond its edge.
    EXPECT_LT((uv_to_surface_point(mesh, uv, 0.6, 0.6, 0, false) - outside).norm(), 1e-14);
    // A collapsed UV triangle gives the centroid.
    uv.uv_ref(h2) = Vec2(2, 0);
    // The UVs (0, 0), (1, 0), (2, 0) lie on one line, so no weights exist for (5, 5) and the query
    // point has no influence.
    const Vec3 centroid = (mesh.point(VH(0)) + mesh.point(VH(1)) + mesh.point(VH(2))) / 3.0;
    EXPECT_LT((uv_to_surface_point(mesh, uv, 5, 5, 0, true) - centroid).norm(), 1e-14);
}

TEST(SurfacePoints, ProgenitorToFaceCoordinate)
{
    TriMesh mesh = test::make_grid(1, 1);
    const FH f(0);
    const HH h0 = mesh.halfedge_handle(f), h1 = mesh.next_halfedge_handle(h0);
    // Kind 1 with a vertex index. In face form c0 is the weight of the second halfedge's target,
    // c1 that of the third's, and the first gets the rest, so this vertex must become (1, 0).
    Progenitor v {1, mesh.to_vertex_handle(h1).idx(), 0, 0};
    const Progenitor fv = v.to_face_coordinate(mesh, 0);
    EXPECT_EQ(fv.kind, 3);
    EXPECT_EQ(fv.index(), 0);
    EXPECT_EQ(fv.c0, 1.0);
    EXPECT_EQ(fv.c1, 0.0);
    // A vertex of the other triangle only.
    int other = -1;
    // Face 0 uses three of the grid's four vertices, so exactly one is left over.
    for (VH w : mesh.vertices()) {
        bool in = false;
        for (VH u : mesh.fv_range(f))
            in |= u == w;
        if (!in)
            other = w.idx();
    }
    // A conversion that is not possible reports kind 0 instead of throwing.
    EXPECT_EQ((Progenitor {5, other, 0, 0}.to_face_coordinate(mesh, 0).kind), 0);
    // An edge point converted in both triangles of the edge gives the same 3D point.
    const int e = mesh.edge_handle(h1).idx();
    const Progenitor ep {2, e, 0.25, 0.75};
    auto point = [&](const Progenitor& _p) {
        // Turns a face coordinate back into a 3D point in the halfedge order of its own face,
        // which makes results from different faces comparable.
        const HH g0 = mesh.halfedge_handle(FH(_p.idx)), g1 = mesh.next_halfedge_handle(g0),
                 g2 = mesh.next_halfedge_handle(g1);
        return (1 - _p.c0 - _p.c1) * mesh.point(mesh.to_vertex_handle(g0)) + _p.c0 * mesh.point(mesh.to_vertex_handle(g1)) +
               _p.c1 * mesh.point(mesh.to_vertex_handle(g2));
    };
    // For an edge, the first weight belongs to the target of the edge's halfedge 0 and the second
    // to its source; swapping them would mirror the point along the edge.
    const Vec3 expected = 0.25 * mesh.point(mesh.to_vertex_handle(mesh.halfedge_handle(EH(e), 0))) +
                          0.75 * mesh.point(mesh.from_vertex_handle(mesh.halfedge_handle(EH(e), 0)));
    for (int side = 0; side < 2; ++side) {
        // If the edge is on the border, one side has no face and is skipped.
        const FH g = mesh.face_handle(mesh.halfedge_handle(EH(e), side));
        if (!g.is_valid())
            continue;
        const Progenitor r = ep.to_face_coordinate(mesh, g.idx());
        ASSERT_EQ(r.kind, 3);
        EXPECT_LT((point(r) - expected).norm(), 1e-14);
    }
    // A point given in face 1 is not carried over to face 0, while one already in the requested
    // face keeps its weights.
    EXPECT_EQ((Progenitor {3, 1, 0.2, 0.2}.to_face_coordinate(mesh, 0).kind), 0);
    EXPECT_EQ((Progenitor {3, 0, 0.2, 0.2}.to_face_coordinate(mesh, 0).c0), 0.2);
    EXPECT_EQ((Progenitor {4, 0, 0, 0}.to_face_coordinate(mesh, 0).idx), -1);
}

} // namespace
} // namespace IGM
