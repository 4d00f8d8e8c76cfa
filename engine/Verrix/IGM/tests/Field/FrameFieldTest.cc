/*
 * Checks the frame field kept on the faces, edges and vertices of a triangle mesh, on small grids
 * and a cube. Most tests compute the reference angles first, then set theta on each face, record
 * the edge rotations, apply one operation and compare. An operation may rewrite theta, period
 * jumps and reference angles, but the rotation across an edge must stay the same. The values live
 * in properties of the mesh, so each test builds its own mesh to start from fresh ones.
 */
#include "Verrix/IGM/Field/FrameField.hh"

#include "Shapes.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace IGM {
namespace {

TEST(FrameField, FreshPropertiesAndSharing)
{
    TriMesh grid = test::make_grid(2, 2);
    {
        FrameField ff(grid);
        for (FH f : grid.faces()) {
            EXPECT_EQ(ff.theta(f), 0.0);
            EXPECT_EQ(ff.skew(f), 0.0);
            EXPECT_EQ(ff.length_u(f), 1.0);
            EXPECT_EQ(ff.length_v(f), 1.0);
            EXPECT_EQ(ff.dir_u(f), Vec3(0, 0, 0));
        }
        for (EH e : grid.edges()) {
            EXPECT_EQ(ff.edge_pjump(e), 0.0);
            EXPECT_EQ(ff.edge_refangle(e), 0.0);
        }
        for (VH v : grid.vertices()) {
            EXPECT_EQ(ff.stored_index(v), 0.0);
            EXPECT_EQ(ff.curvature(v), 0.0);
        }
        // Writing through the returned reference changes the mesh's own property, so a second
        // field over the same mesh reads 0.75 instead of resetting it to 0.
        ff.theta(FH(3)) = 0.75;
        FrameField second(grid);
        EXPECT_EQ(second.theta(FH(3)), 0.75);
    }
    // Both fields are gone here; the value is still found by property name, which code without a
    // FrameField can rely on.
    OpenMesh::FPropHandleT<double> angle;
    ASSERT_TRUE(grid.get_property_handle(angle, "DF_FP_angle"));
    EXPECT_EQ(grid.property(angle, FH(3)), 0.75);
}

TEST(FrameField, ShiftPeriodJumpKeepsEdgeRotations)
{
    TriMesh grid = test::make_grid(2, 2);
    FrameField ff(grid);
    ff.update_reference_angles();
    for (FH f : grid.faces())
        ff.theta(f) = 0.1 * f.idx();
    const HH h = grid.find_halfedge(VH(0), VH(4)); // an interior diagonal
    const FH f = grid.face_handle(h);
    // Unequal lengths and a nonzero skew make the swap of u and v visible: lengths (2, 1) must
    // become (1, 2), and skew 0.2 must become -0.2.
    ff.length_u(f) = 2.0;
    ff.skew(f) = 0.2;
    std::vector<double> rotation;
    // Nothing is deleted or hidden in a new grid, so the position in this vector equals the
    // halfedge index used for the lookup below.
    for (HH g : grid.halfedges())
        rotation.push_back(ff.edge_rotation(g));
    const double theta = ff.theta(f);
    const double pn = ff.pjump(grid.next_halfedge_handle(h)), pp = ff.pjump(grid.prev_halfedge_handle(h));

    // Theta loses a quarter turn while the jumps of all three edges, seen from this face, gain
    // one. The two cancel, so no rotation on the mesh may change.
    ff.shift_period_jump(h, 1);
    EXPECT_EQ(ff.pjump(h), 1.0);
    EXPECT_EQ(ff.pjump(grid.next_halfedge_handle(h)), pn + 1);
    EXPECT_EQ(ff.pjump(grid.prev_halfedge_handle(h)), pp + 1);
    EXPECT_NEAR(ff.theta(f), theta - M_PI_2, 1e-15);
    EXPECT_EQ(ff.length_u(f), 1.0);
    EXPECT_EQ(ff.length_v(f), 2.0);
    EXPECT_EQ(ff.skew(f), -0.2);
    for (HH g : grid.halfedges())
        EXPECT_NEAR(ff.edge_rotation(g), rotation[g.idx()], 1e-12);

    // On a boundary edge only the edge's own jump changes.
    const HH b = grid.find_halfedge(VH(0), VH(1));
    const double before = ff.theta(grid.face_handle(b));
    ff.shift_period_jump(b, 1);
    EXPECT_EQ(ff.pjump(b), 1.0);
    EXPECT_EQ(ff.theta(grid.face_handle(b)), before);

    // set_period_jump rounds the stored value half away from zero: -0.5 counts as -1.
    const HH c = grid.find_halfedge(VH(1), VH(5));
    ff.set_pjump_value(c, -0.5);
    // Going from the rounded -1 to 2 is a shift of 3, which is added to the unrounded value: -0.5
    // + 3 = 2.5. The fraction survives.
    ff.set_period_jump(c, 2);
    EXPECT_EQ(ff.pjump(c), 2.5);
}

TEST(FrameField, IndicesOfAFlatTransportedField)
{
    TriMesh grid = test::make_grid(2, 2);
    FrameField ff(grid);
    ff.update_reference_angles();
    ff.update_gauss_curvature();
    // Transport the field exactly: theta of every face from face 0 through the reference angles.
    const Vec3 x(1, 0, 0);
    // Every face gets the same direction in space, although the theta values differ with each
    // face's local frame.
    for (FH f : grid.faces())
        ff.theta(f) = ff.angle(f, x);
    for (EH e : grid.edges()) {
        const HH h = grid.halfedge_handle(e, 0);
        // The jumps are still 0, so the rotation is a whole number of quarter turns coming from
        // the local frames alone. The opposite number cancels it: a rotation of -pi/2 gives jump
        // 1. Boundary edges have no second face to compare with and keep 0.
        if (has_two_faces(grid, e))
            ff.edge_pjump(e) = std::round(-ff.edge_rotation(h) / M_PI_2);
    }
    ff.update_indices();
    EXPECT_NEAR(ff.vertex_index(VH(4)), 0.0, 1e-12);
    // Indices here count full turns, so a right-angled corner has a quarter. The four corners add
    // up to 1, the Euler characteristic of a disc, with nothing left for the sides or the centre.
    for (int corner : {0, 2, 6, 8})
        EXPECT_NEAR(ff.boundary_vertex_index(VH(corner)), 0.25, 1e-12) << corner;
    for (int side : {1, 3, 5, 7})
        EXPECT_NEAR(ff.boundary_vertex_index(VH(side)), 0.0, 1e-12) << side;
    EXPECT_TRUE(ff.is_consistent());
    // Half a quarter turn is no valid jump, and a single such edge must make the whole field
    // inconsistent.
    ff.edge_pjump(grid.edge_handle(grid.find_halfedge(VH(0), VH(4)))) = 0.5;
    EXPECT_FALSE(ff.is_consistent());
}

TEST(FrameField, SetFrameFromTwoVectors)
{
    TriMesh grid = test::make_grid(1, 1);
    FrameField ff(grid);
    const FH f(0);
    const FrameField::LocalFrame fr = ff.local_frame(f);
    ff.set_frame(f, 2.0 * fr.e_x, 3.0 * fr.e_y);
    EXPECT_NEAR(ff.theta(f), 0.0, 1e-12);
    EXPECT_EQ(ff.skew(f), 0.0);
    EXPECT_DOUBLE_EQ(ff.length_u(f), 2.0);
    EXPECT_DOUBLE_EQ(ff.length_v(f), 3.0);

    const double a = 80.0 * M_PI / 180.0;
    // The vectors are 80 degrees apart, 10 short of a right angle. The frame stays orthogonal and
    // shares the error: u goes to -5 degrees and v to 85, each 5 away from its input.
    ff.set_frame(f, fr.e_x, std::cos(a) * fr.e_x + std::sin(a) * fr.e_y);
    EXPECT_NEAR(ff.theta(f), -5.0 * M_PI / 180.0, 1e-12);
    EXPECT_EQ(ff.skew(f), 0.0);

    // With a feature edge the u or v direction snaps exactly onto it.
    const HH ref = grid.halfedge_handle(f);
    grid.status(grid.edge_handle(ref)).set_feature(true);
    ff.set_frame(f, fr.e_x, std::cos(a) * fr.e_x + std::sin(a) * fr.e_y);
    // The remainder by a quarter turn accepts u or v, pointing either way along the edge.
    EXPECT_NEAR(std::remainder(ff.theta(f) - ff.halfedge_angle(ref), M_PI_2), 0.0, 1e-12);
    EXPECT_TRUE(ff.is_halfedge_aligned(ref));
}

TEST(FrameField, ReferenceHalfedgeChangeKeepsTheField)
{
    TriMesh grid = test::make_grid(2, 2);
    FrameField ff(grid);
    ff.update_reference_angles();
    for (FH f : grid.faces())
        ff.theta(f) = 0.3 + 0.05 * f.idx();
    const FH f(5);
    // Theta is measured from the reference halfedge, so its number may change with it. The
    // direction in space is what has to stay, hence the comparison of vectors.
    const Vec3 before = ff.direction(f, ff.theta(f));
    std::vector<double> rotation;
    for (HH g : grid.halfedges())
        rotation.push_back(ff.edge_rotation(g));
    ff.set_face_reference_halfedge(f, grid.next_halfedge_handle(grid.halfedge_handle(f)));
    EXPECT_NEAR((ff.direction(f, ff.theta(f)) - before).norm(), 0.0, 1e-12);
    // Compared modulo a full turn: a theta that wraps by 2 pi passes, a frame that slips by a
    // quarter turn does not.
    for (HH g : grid.halfedges())
        EXPECT_NEAR(std::remainder(ff.edge_rotation(g) - rotation[g.idx()], 2.0 * M_PI), 0.0, 1e-12);
    // The stored reference angles still agree with the geometry.
    for (EH e : grid.edges())
        EXPECT_TRUE(ff.is_edge_consistent(e)) << e.idx();
}

TEST(FrameField, SaveAndRestore)
{
    TriMesh grid = test::make_grid(1, 1);
    FrameField ff(grid);
    ff.theta(FH(1)) = 0.5;
    ff.edge_pjump(EH(2)) = 3.0;
    ff.save();
    // Both values are overwritten after the save, so a restore that did nothing would fail.
    ff.theta(FH(1)) = -1.0;
    ff.edge_pjump(EH(2)) = 0.0;
    ff.restore();
    EXPECT_EQ(ff.theta(FH(1)), 0.5);
    EXPECT_EQ(ff.edge_pjump(EH(2)), 3.0);
}

TEST(FrameField, FeatureSectorsAtAGridCorner)
{
    TriMesh grid = test::make_grid(2, 2);
    FrameField ff(grid);
    ff.update_reference_angles();
    // Two feature edges at the centre at a right angle: sectors of 1 and 3 quarter turns.
    const VH c(4);
    grid.status(grid.edge_handle(grid.find_halfedge(c, VH(5)))).set_feature(true);
    grid.status(grid.edge_handle(grid.find_halfedge(c, VH(7)))).set_feature(true);
    std::vector<int> steps;
    for (const auto& s : ff.feature_sectors(c))
        steps.push_back(s.steps);
    // Which sector comes first is not part of the check. The steps add up to the 4 quarter turns
    // around an inner vertex.
    std::sort(steps.begin(), steps.end());
    EXPECT_EQ(steps, (std::vector<int> {1, 3}));
}

// The values that follow from the rest are freed only when they are current, and come back bit for bit.
TEST(FrameField, DerivedValuesAreFreedOnlyWhenCurrentAndRebuiltBitForBit)
{
    // One way to disturb an up-to-date field, with the groups of derived values that may still be
    // freed afterwards.
    struct Case
    {
        const char* name;
        std::function<void(TriMesh&, FrameField&)> change;
        bool directions, curvatures, refangles, indices; // freed
    };
    // A row that edits a value keeps just the group it edited. Hiding a face writes no field
    // value, yet it keeps directions, reference angles and indices; only the curvatures are freed.
    const std::vector<Case> cases = {
        {"current", [](TriMesh&, FrameField&) {}, true, true, true, true},
        {"a direction scaled", [](TriMesh&, FrameField& _ff) { _ff.dir_u(FH(3)) *= 2.0; }, false, true, true, true},
        {"a stale curvature", [](TriMesh&, FrameField& _ff) { _ff.curvature(VH(0)) += 1e-3; }, true, false, true,
         true},
        {"a reference angle moved on", [](TriMesh&, FrameField& _ff) { _ff.edge_refangle(EH(5)) += 1e-3; }, true,
         true, false, true},
        {"an index set by hand", [](TriMesh&, FrameField& _ff) { _ff.stored_index(VH(2)) += 4.0; }, true, true,
         true, false},
        {"a hidden face", [](TriMesh& _m, FrameField&) { _m.status(FH(1)).set_hidden(true); }, false, true, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TriMesh cube = test::make_cube(2);
        FrameField ff(cube);
        for (FH f : cube.faces()) {
            ff.theta(f) = 0.37 * f.idx();
            ff.skew(f) = 0.01 * (f.idx() % 5);
        }
        ff.update_directions();
        ff.update_gauss_curvature();
        ff.update_reference_angles();
        ff.update_indices();
        // The change must follow the four updates, which would otherwise overwrite it.
        c.change(cube, ff);
        std::vector<Vec3> u, v;
        std::vector<double> k, r, i;
        // The all_ ranges also visit hidden elements, which the plain ranges skip. Without them
        // the hidden face would shift the later entries, and the lookup by index below would read
        // the wrong ones.
        for (FH f : cube.all_faces()) {
            u.push_back(ff.dir_u(f));
            v.push_back(ff.dir_v(f));
        }
        for (VH x : cube.all_vertices()) {
            k.push_back(ff.curvature(x));
            i.push_back(ff.stored_index(x));
        }
        for (EH e : cube.all_edges())
            r.push_back(ff.edge_refangle(e));

        EXPECT_EQ(ff.release_derived_values(), c.directions || c.curvatures || c.refangles || c.indices);
        OpenMesh::FPropHandleT<Vec3> dir_u;
        OpenMesh::VPropHandleT<double> gcurv, idx;
        OpenMesh::EPropHandleT<double> refangle;
        // A freed property stays registered under its name but has no elements, so the raw storage
        // is inspected rather than the accessors, which would read past its end.
        ASSERT_TRUE(cube.get_property_handle(dir_u, "IGM:dir_u"));
        ASSERT_TRUE(cube.get_property_handle(gcurv, "DF_VP_gcurv"));
        ASSERT_TRUE(cube.get_property_handle(idx, "DF_VP_idx"));
        ASSERT_TRUE(cube.get_property_handle(refangle, "DF_EP_refangle"));
        EXPECT_EQ(cube.property(dir_u).data_vector().empty(), c.directions);
        EXPECT_EQ(cube.property(gcurv).data_vector().empty(), c.curvatures);
        EXPECT_EQ(cube.property(refangle).data_vector().empty(), c.refangles);
        EXPECT_EQ(cube.property(idx).data_vector().empty(), c.indices);
        // Freed groups are computed again, while kept groups must come through with their edits,
        // such as the curvature that is 1e-3 off. Both are compared with the values taken before
        // the release.
        ff.rebuild_derived_values();
        for (FH f : cube.all_faces()) {
            EXPECT_TRUE(same_bits(ff.dir_u(f), u[f.idx()])) << "face " << f.idx();
            EXPECT_TRUE(same_bits(ff.dir_v(f), v[f.idx()])) << "face " << f.idx();
        }
        for (VH x : cube.all_vertices()) {
            EXPECT_TRUE(same_bits(ff.curvature(x), k[x.idx()])) << "vertex " << x.idx();
            EXPECT_TRUE(same_bits(ff.stored_index(x), i[x.idx()])) << "vertex " << x.idx();
        }
        for (EH e : cube.all_edges())
            EXPECT_TRUE(same_bits(ff.edge_refangle(e), r[e.idx()])) << "edge " << e.idx();
    }
}

} // namespace
} // namespace IGM
