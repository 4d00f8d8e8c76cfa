/*
 * Small meshes with known geometry are used to pin down how CrossField stores, derives and applies
 * its constraints. A typical test builds a grid, cube, fan or cone, attaches a CrossField to it,
 * writes a constraint or calls one of the setters, and compares the per-face, per-vertex or
 * per-edge values with numbers that follow from the shape. Much of this data lives in named
 * properties on the mesh, so some tests end one field and read its values through a second. The
 * later tests run compute_mixed_integer and check that the solved vertex indices agree with the
 * constraints, which have to be set before the solve.
 */
#include "Verrix/IGM/Field/CrossField.hh"
#include "Verrix/IGM/Core/MeshMeasures.hh"

#include "Shapes.hh"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>

namespace IGM {
namespace {

// A planar fan around vertex 0 with ring vertices at the given angles (degrees, increasing); closed when
// the last angle wraps to the first.
TriMesh make_fan(const std::vector<double>& _degrees, bool _closed, double _apex_height = 0.0)
{
    // The centre is added first, so it is vertex 0 and ring point i is vertex i + 1. The tests
    // address vertices by these numbers, so the order of insertion must stay.
    TriMesh mesh;
    make_status(mesh);
    const VH c = mesh.add_vertex(Vec3(0, 0, _apex_height));
    std::vector<VH> ring;
    for (double d : _degrees)
        ring.push_back(mesh.add_vertex(Vec3(std::cos(d * M_PI / 180), std::sin(d * M_PI / 180), 0)));
    const size_t n = ring.size();
    // An open fan stops one short and gives n - 1 faces. A closed one runs to n, where the modulo
    // joins the last ring vertex to the first: five angles give four faces open and five closed.
    for (size_t i = 0; i + (_closed ? 0 : 1) < n; ++i)
        mesh.add_face(c, ring[i], ring[(i + 1) % n]);
    return mesh;
}

// The two vertices must already share an edge, because the halfedge found between them is turned
// into an edge handle without a check.
void set_feature(TriMesh& _m, VH _a, VH _b) { _m.status(_m.edge_handle(_m.find_halfedge(_a, _b))).set_feature(true); }

TEST(CrossFieldData, FreshAndSharedProperties)
{
    TriMesh grid = test::make_grid(2, 2);
    {
        // The inner scope ends this field before the next one is built, so values found afterwards
        // must have stayed on the mesh. DBL_MAX and INT_MAX stand for "no value set", while an
        // unset weight is 0.
        CrossField cf(grid, 4.0);
        for (FH f : grid.faces()) {
            EXPECT_EQ(cf.input_angle(f), DBL_MAX);
            EXPECT_EQ(cf.input_weight(f), 0.0);
            EXPECT_EQ(cf.skew_constraint(f), DBL_MAX);
            EXPECT_EQ(cf.rel_ul_constraint_weight(f), 0.0);
        }
        for (VH v : grid.vertices())
            EXPECT_EQ(cf.index_constraint(v), INT_MAX);
        for (EH e : grid.edges())
            EXPECT_EQ(cf.cut_path(e), 0);
        EXPECT_EQ(cf.max_interior_index, 2);
        EXPECT_EQ(cf.max_boundary_index, 1);
        EXPECT_EQ(cf.max_corrective_solves, 5);
        EXPECT_TRUE(cf.boundary_edges_are_constraints);
        cf.set_index_constraint(VH(4), 1);
        cf.input_weight(FH(2)) = 3.0;
    }
    CrossField again(grid, 4.0);
    EXPECT_EQ(again.index_constraint(VH(4)), 1);
    EXPECT_EQ(again.input_weight(FH(2)), 3.0);
    // Destroying a field leaves the values in place, as the second field has just shown; this
    // explicit release takes the named property off the mesh, so the lookup below must fail.
    again.release_properties();
    OpenMesh::VPropHandleT<int> ic;
    EXPECT_FALSE(grid.get_property_handle(ic, "CF_VP_index_constraint"));
}

// The skew and relative-length wishes are on the mesh only once something reads or writes one: the field,
// its constraint clearing and a frame rotation leave the mesh without them, and a second field on the mesh
// finds the wishes the first one wrote.
TEST(CrossFieldData, WishPropertiesAppearAtFirstAccess)
{
    const char* names[] = {"DF_FP_skew_angle_constraints", "DF_FP_skew_angle_constraints_weight",
                           "DF_FP_rel_ul_constraints",     "DF_FP_rel_ul_constraints_weight",
                           "DF_FP_rel_vl_constraints",     "DF_FP_rel_vl_constraints_weight"};
    // Counts how many of the six names exist on the mesh as double face properties. The lookup by
    // name creates nothing, so asking does not disturb what is being tested.
    const auto present = [&names](const TriMesh& _m) {
        int count = 0;
        OpenMesh::FPropHandleT<double> h;
        for (const char* name : names)
            count += _m.get_property_handle(h, name) ? 1 : 0;
        return count;
    };
    TriMesh grid = test::make_grid(1, 1);
    {
        CrossField cf(grid, 4.0);
        cf.clear_skew_angle_constraints();
        cf.clear_rel_ul_constraints();
        cf.clear_rel_vl_constraints();
        const HH h = grid.find_halfedge(VH(3), VH(0));
        // The jump of 1 gives rotate_face_frame a real quarter turn to carry out, the case in
        // which it would have to move wishes if there were some.
        cf.frame_field().set_pjump_value(h, 1.0);
        cf.rotate_face_frame(h);
        EXPECT_FALSE(cf.has_wishes());
        EXPECT_EQ(present(grid), 0);

        // One write to one weight is enough to bring in the whole set of six. The other values
        // must then read as unset: DBL_MAX for a wish and 0 for a weight, also on the face that
        // was not written.
        cf.rel_vl_constraint_weight(FH(1)) = 4.0;
        EXPECT_TRUE(cf.has_wishes());
        EXPECT_EQ(present(grid), 6);
        for (FH f : grid.faces()) {
            EXPECT_EQ(cf.skew_constraint(f), DBL_MAX);
            EXPECT_EQ(cf.rel_ul_constraint(f), DBL_MAX);
            EXPECT_EQ(cf.rel_ul_constraint_weight(f), 0.0);
            EXPECT_EQ(cf.rel_vl_constraint(f), DBL_MAX);
        }
        EXPECT_EQ(cf.rel_vl_constraint_weight(FH(0)), 0.0);
    }
    CrossField again(grid, 4.0);
    EXPECT_TRUE(again.has_wishes());
    EXPECT_EQ(again.rel_vl_constraint_weight(FH(1)), 4.0);
    // Once the properties exist, clearing has to reset the stored weight to 0, in contrast to the
    // clear calls above, which had nothing to reset and created nothing.
    again.clear_rel_vl_constraints();
    EXPECT_EQ(again.rel_vl_constraint_weight(FH(1)), 0.0);
}

TEST(CrossFieldData, FeatureConstraints)
{
    {
        TriMesh cube = test::make_cube(2);
        CrossField cf(cube, 4.0);
        cf.set_feature_constraints();
        for (FH f : cube.faces())
            EXPECT_EQ(cf.input_weight(f), 0.0); // closed, no feature or selected edges
    }
    TriMesh grid = test::make_grid(3, 3);
    CrossField cf(grid, 4.0);
    cf.set_feature_constraints();
    for (FH f : grid.faces()) {
        // The grid has no feature edges, so its boundary edges are what constrains it, through the
        // default of boundary_edges_are_constraints. A face with at least one such edge gets the
        // weight DBL_MAX, here a hard constraint marker and not an unset value.
        bool boundary = false;
        for (HH h : grid.fh_range(f))
            boundary = boundary || grid.is_boundary(grid.edge_handle(h));
        EXPECT_EQ(cf.input_weight(f), boundary ? DBL_MAX : 0.0) << f.idx();
    }
    // The corner face 0 touches two boundary edges: it keeps the direction of the higher-indexed one.
    EH high;
    // A default edge handle has index -1, so the first boundary edge found is accepted and a later
    // one replaces it if its index is higher.
    for (HH h : grid.fh_range(FH(0)))
        if (grid.is_boundary(grid.edge_handle(h)) && grid.edge_handle(h).idx() > high.idx())
            high = grid.edge_handle(h);
    // The target of halfedge 1 is the source of halfedge 0, so this difference points along
    // halfedge 0. The sign matters, since the opposite vector would give an angle that differs by
    // pi.
    const Vec3 d = grid.point(grid.to_vertex_handle(grid.halfedge_handle(high, 0))) -
                   grid.point(grid.to_vertex_handle(grid.halfedge_handle(high, 1)));
    EXPECT_NEAR(cf.input_angle(FH(0)), cf.frame_field().angle(FH(0), d), 1e-15);
}

TEST(CrossFieldData, NearCurveNeighbourhood)
{
    TriMesh grid = test::make_grid(8, 8, 1.0);
    for (int i = 0; i < 8; ++i) // a feature line across the middle, y = 4
        set_feature(grid, VH(4 * 9 + i), VH(4 * 9 + i + 1));
    CrossField cf(grid, 4.0);
    // Without this the outer sides of the grid would take part as constraint curves, as they do in
    // FeatureConstraints, and the distance to y = 4 would no longer decide the outcome.
    cf.boundary_edges_are_constraints = false;
    cf.set_feature_constraints();
    // Zero distances must leave the vertices unconstrained, even those next to the line.
    cf.constrain_near_curves(0.0, 0.0);
    for (VH v : grid.vertices())
        EXPECT_EQ(cf.index_constraint(v), INT_MAX);

    // A uniform weight of 1 replaces the weights left by set_feature_constraints, so a 0 found
    // later can be put down to constrain_near_curves.
    for (FH f : grid.faces()) {
        cf.input_angle(f) = 0.0;
        cf.input_weight(f) = 1.0;
    }
    cf.constrain_near_curves(1.5, 1.5);
    for (VH v : grid.vertices()) {
        // Rows are one unit apart, so with a limit of 1.5 the rows at distance 1 get index 0 and
        // those at distance 2 stay free. Vertices on the line itself are left out.
        const double dy = std::fabs(grid.point(v)[1] - 4.0);
        if (dy == 0.0)
            EXPECT_EQ(cf.index_constraint(v), INT_MAX) << "on the curve";
        else
            EXPECT_EQ(cf.index_constraint(v), dy < 1.5 ? 0 : INT_MAX) << v.idx();
    }
    for (FH f : grid.faces()) {
        // A face is judged by the mean distance of its vertices. In the second row of faces from
        // the line, distances 1, 1, 2 average 4/3 and the weight is cleared, while 1, 2, 2 average
        // 5/3 and the weight stays 1.
        double mean = 0.0;
        for (VH v : grid.fv_range(f))
            mean += std::fabs(grid.point(v)[1] - 4.0) / 3.0;
        EXPECT_EQ(cf.input_weight(f), mean < 1.5 ? 0.0 : 1.0) << f.idx();
    }
    // The geodesic distances were scratch: they do not stay on the mesh.
    OpenMesh::VPropHandleT<double> distance;
    OpenMesh::EPropHandleT<double> length;
    EXPECT_FALSE(grid.get_property_handle(distance, "DB_GDIST"));
    EXPECT_FALSE(grid.get_property_handle(length, "GEODESICSFM:EdgeLength"));
}

TEST(CrossFieldData, NarrowSectors)
{
    for (const double angle : {90.0, 91.0}) {
        SCOPED_TRACE(angle);
        // The feature edges go to ring vertices 1 and 3, at 0 and at the full angle, so the sector
        // between them consists of two faces and its angle has to be summed. The rest of the
        // circle, 270 or 269 degrees, is the other sector and must give no constraint.
        TriMesh fan = make_fan({0, angle / 2, angle, 180, 270}, true);
        set_feature(fan, VH(0), VH(1));
        set_feature(fan, VH(0), VH(3));
        CrossField cf(fan, 4.0);
        cf.boundary_edges_are_constraints = false;
        cf.set_narrow_sector_constraints();
        // The limit is tight: 90 degrees still counts as narrow and is held to one quarter-turn
        // step, while 91 degrees gives no entry.
        ASSERT_EQ(cf.sector_constraints.size(), angle == 90.0 ? 1u : 0u);
        if (angle == 90.0) {
            EXPECT_EQ(cf.sector_constraints.begin()->second.steps, 1);
        }
    }
}

TEST(CrossFieldData, SmallAngleIndexConstraints)
{
    // A cone apex whose six faces sum to 3 radians.
    const double slant = 0.5 / std::sin(0.25);
    const double height = std::sqrt(slant * slant - 1.0);
    TriMesh cone = make_fan({0, 60, 120, 180, 240, 300}, true, height);
    ASSERT_NEAR(vertex_angle_sum(cone, VH(0)), 3.0, 1e-12);
    CrossField cf(cone, 4.0);
    cf.set_small_angle_index_constraints();
    // The angle missing from a full turn is 2 pi - 3, about 3.28, or 2.09 quarter turns, which is
    // closest to index 2.
    EXPECT_EQ(cf.index_constraint(VH(0)), 2);
    // A constraint that is already there wins: the second call must not put 2 back over the 1.
    cf.set_index_constraint(VH(0), 1);
    cf.set_small_angle_index_constraints();
    EXPECT_EQ(cf.index_constraint(VH(0)), 1);
}

TEST(CrossFieldData, SectorConstraintMap)
{
    TriMesh grid = test::make_grid(1, 1);
    CrossField cf(grid, 4.0);
    // The first number is the key, so the second call replaces the entry for 3, changing its end
    // from 5 to 7, and adds none.
    cf.set_sector_constraint({3, 5, 1});
    cf.set_sector_constraint({3, 7, 2});
    ASSERT_EQ(cf.sector_constraints.size(), 1u);
    EXPECT_EQ(cf.sector_constraints.at(3).end, 7);
    // Erasing a key that is not in the map is allowed and changes nothing.
    cf.erase_sector_constraint(11);
    EXPECT_EQ(cf.sector_constraints.size(), 1u);
    cf.erase_sector_constraint(3);
    EXPECT_TRUE(cf.sector_constraints.empty());
}

TEST(CrossFieldData, SplitsKeepTheAlignmentDirection)
{
    TriMesh grid = test::make_grid(1, 1);
    CrossField cf(grid, 4.0);
    // Input angles are measured in the frame of their face, so the same direction can have a
    // different angle on each face. The test therefore compares directions in space and not the
    // angles.
    const Vec3 dir = Vec3(1, 2, 0).normalized();
    for (FH f : grid.faces()) {
        cf.input_angle(f) = cf.frame_field().angle(f, dir);
        cf.input_weight(f) = 2.0;
    }
    // Splitting the interior diagonal turns two faces into four, and splitting a face then turns
    // one into three, giving six. The faces around v and w together cover the six.
    const VH v = cf.split_edge(grid.edge_handle(grid.find_halfedge(VH(0), VH(3))));
    EXPECT_EQ(grid.n_faces(), 4u);
    const VH w = cf.split_face(FH(0));
    EXPECT_EQ(grid.n_faces(), 6u);
    for (VH centre : {v, w})
        for (FH f : grid.vf_range(centre)) {
            EXPECT_EQ(cf.input_weight(f), 2.0);
            EXPECT_NEAR((cf.direction(f, cf.input_angle(f)) - dir).norm(), 0.0, 1e-12);
        }
}

TEST(CrossFieldCut, RotatingAFaceFrameCarriesItsConstraints)
{
    struct Case
    {
        double jump;
        bool swapped;
    };
    // An odd number of quarter turns exchanges the two frame axes, so the skew changes sign and
    // the u wish with its weight moves to v. An even number keeps them in place. The jumps 1, -2
    // and 3 cover both parities and a negative value.
    for (const Case c : {Case {1.0, true}, Case {-2.0, false}, Case {3.0, true}}) {
        SCOPED_TRACE(c.jump);
        TriMesh grid = test::make_grid(1, 1);
        CrossField cf(grid, 4.0);
        const HH h = grid.find_halfedge(VH(3), VH(0)); // the diagonal
        const FH f = grid.face_handle(h), g = grid.face_handle(grid.opposite_halfedge_handle(h));
        cf.frame_field().set_pjump_value(h, c.jump);
        cf.input_angle(f) = 0.1;
        cf.input_weight(f) = 1.0;
        cf.input_angle(g) = 0.2; // no weight: stays
        cf.skew_constraint(f) = 0.3;
        cf.rel_ul_constraint(f) = 2.0;
        cf.rel_ul_constraint_weight(f) = 5.0;
        // The return value is the jump that was removed. The face's angle grows by that many
        // quarter turns, for example 0.1 - pi for a jump of -2, and the jump across h becomes 0.
        EXPECT_EQ(cf.rotate_face_frame(h), c.jump);
        EXPECT_EQ(cf.frame_field().pjump(h), 0.0);
        EXPECT_NEAR(cf.input_angle(f), 0.1 + c.jump * M_PI_2, 1e-15);
        EXPECT_EQ(cf.input_angle(g), 0.2);
        EXPECT_EQ(cf.skew_constraint(f), c.swapped ? -0.3 : 0.3);
        EXPECT_EQ(cf.rel_vl_constraint(f), c.swapped ? 2.0 : DBL_MAX);
        EXPECT_EQ(cf.rel_vl_constraint_weight(f), c.swapped ? 5.0 : 0.0);
        EXPECT_EQ(cf.rel_ul_constraint(f), c.swapped ? DBL_MAX : 2.0);
    }
    // Without a skew wish the marker stays a marker.
    TriMesh grid = test::make_grid(1, 1);
    CrossField cf(grid, 4.0);
    const HH h = grid.find_halfedge(VH(3), VH(0));
    // An odd jump would negate a real skew. Doing so to the unset value would give -DBL_MAX, which
    // no longer compares equal to DBL_MAX and would pass for a wish.
    cf.frame_field().set_pjump_value(h, 1.0);
    cf.rotate_face_frame(h);
    EXPECT_EQ(cf.skew_constraint(grid.face_handle(h)), DBL_MAX);
}

TEST(CrossFieldCut, SingleFaceTreeChangesNothing)
{
    TriMesh tri;
    make_status(tri);
    tri.add_face(tri.add_vertex(Vec3(0, 0, 0)), tri.add_vertex(Vec3(1, 0, 0)), tri.add_vertex(Vec3(0, 1, 0)));
    CrossField cf(tri, 4.0);
    // With one face there is no neighbour to reach, so the tree has no edge whose jump must be
    // brought to 0. The non-zero jump and angle make an unwanted change visible.
    cf.frame_field().edge_pjump(EH(0)) = 2.0;
    cf.frame_field().theta(FH(0)) = 0.4;
    cf.fix_tree_period_jumps();
    EXPECT_EQ(cf.frame_field().edge_pjump(EH(0)), 2.0);
    EXPECT_EQ(cf.frame_field().theta(FH(0)), 0.4);
}

TEST(CrossFieldSolve, IndexConstraintsAreMet)
{
    // On a closed cube without features, asking for index 1 at the eight corners gives exactly those.
    TriMesh cube = test::make_cube(4);
    CrossField cf(cube, 4.0);
    for (VH v : cube.vertices()) {
        const Vec3 p = cube.point(v);
        const bool corner = (p[0] == 0 || p[0] == 4) && (p[1] == 0 || p[1] == 4) && (p[2] == 0 || p[2] == 4);
        // The remaining vertices are fixed at 0, so the indices sum to 8, which is four times the
        // Euler characteristic 2 of the closed cube. A set with another sum could not be met.
        cf.set_index_constraint(v, corner ? 1 : 0);
    }
    EXPECT_TRUE(cf.compute_mixed_integer(CrossField::DIRECT));
    for (VH v : cube.vertices())
        EXPECT_EQ(cf.frame_field().stored_index(v), double(cf.index_constraint(v))) << v.idx();
}

TEST(CrossFieldSolve, BoundaryFeaturesGiveQuarterTurnCorners)
{
    TriMesh grid = test::make_grid(4, 4);
    for (EH e : grid.edges())
        if (grid.is_boundary(e))
            grid.status(e).set_feature(true);
    CrossField cf(grid, 4.0);
    cf.set_feature_constraints();
    // Interior vertices get no constraint and must still come out as 0. The four corners already
    // supply the sum of 4 that a disk needs.
    auto corner = [&](VH _v) {
        const Vec3 p = grid.point(_v);
        return (p[0] == 0 || p[0] == 4) && (p[1] == 0 || p[1] == 4);
    };
    // Straight boundary vertices span two steps, the corners one.
    for (VH v : grid.vertices())
        if (!is_interior(grid, v))
            cf.set_index_constraint(v, corner(v) ? 1 : 0);
    ASSERT_TRUE(cf.compute_mixed_integer(CrossField::ALIGNMENT_JUMPS));
    for (VH v : grid.vertices())
        EXPECT_EQ(cf.frame_field().stored_index(v), corner(v) ? 1.0 : 0.0) << v.idx();
    EXPECT_TRUE(cf.frame_field().is_consistent());
}

TEST(CrossFieldSolve, CorrectiveRoundsClampLargeIndices)
{
    TriMesh cube = test::make_cube(4);
    CrossField cf(cube, 4.0);
    const VH v(40);
    ASSERT_TRUE(is_interior(cube, v));
    cf.set_index_constraint(v, 3);
    // With no corrective rounds the solve keeps the requested 3, above the default
    // max_interior_index of 2, and reports false.
    cf.max_corrective_solves = 0;
    EXPECT_FALSE(cf.compute_mixed_integer(CrossField::DIRECT));
    EXPECT_EQ(cf.frame_field().stored_index(v), 3.0);
    // With rounds allowed, the constraint itself is lowered from 3 to 2 and the solve repeated, so
    // the caller's stored request is changed as well as the result.
    cf.max_corrective_solves = 5;
    EXPECT_TRUE(cf.compute_mixed_integer(CrossField::DIRECT));
    EXPECT_EQ(cf.index_constraint(v), 2);
    EXPECT_EQ(cf.frame_field().stored_index(v), 2.0);
}

} // namespace
} // namespace IGM
