#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/TransitionFunction.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include "Shapes.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace IGM {
namespace {

TEST(IGMError, MessagesOfTheToolkitTable)
{
    EXPECT_STREQ(Error(0).what(), "Success");
    EXPECT_STREQ(Error(30).what(), Error(31).what());
    EXPECT_STREQ(Error(42).what(), "Map computation collapsed singularities");
}

TEST(TransitionFunction, InverseTable)
{
    struct Case
    {
        int r;
        double tu, tv;
        int r_inv;
        double tu_inv, tv_inv;
    };
    for (const Case c : {Case {0, 2, 3, 0, -2, -3}, Case {1, 2, 3, 3, -3, 2}, Case {2, 2, 3, 2, 2, 3}, Case {3, 2, 3, 1, 3, -2}}) {
        SCOPED_TRACE(c.r);
        const TransitionFunction t {c.r, c.tu, c.tv};
        const TransitionFunction inv = t.inverse();
        EXPECT_EQ(inv.rotation, c.r_inv);
        EXPECT_EQ(inv.tu, c.tu_inv);
        EXPECT_EQ(inv.tv, c.tv_inv);
        for (const Vec2 p : {Vec2(0.5, -1.25), Vec2(7, 3)}) {
            double u = p[0], v = p[1];
            t.apply(u, v);
            inv.apply(u, v);
            EXPECT_DOUBLE_EQ(u, p[0]);
            EXPECT_DOUBLE_EQ(v, p[1]);
        }
    }
}

TEST(TransitionFunction, RotateLeavesTranslationOutAndRotationZeroOnlyTranslates)
{
    double u = 1, v = 0;
    TransitionFunction {2, 5, 7}.rotate(u, v);
    EXPECT_EQ(u, -1.0);
    EXPECT_EQ(v, 0.0);
    u = 1, v = 2;
    TransitionFunction {0, 5, 7}.apply(u, v);
    EXPECT_EQ(u, 6.0);
    EXPECT_EQ(v, 9.0);
    int a = 1, b = 0;
    IntegerTransition {1, 3, -1}.apply(a, b);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 0);
}

// Two triangles A B C and A C D of the unit square; the second face's chart is the first one turned by a
// quarter turn and moved by `_t`.
struct TwoCharts
{
    TriMesh mesh;
    HH shared; // halfedge C -> A of the first face

    explicit TwoCharts(int _rotation, Vec2 _t)
    {
        make_status(mesh);
        const VH a = mesh.add_vertex(Vec3(0, 0, 0)), b = mesh.add_vertex(Vec3(1, 0, 0)), c = mesh.add_vertex(Vec3(1, 1, 0)),
                 d = mesh.add_vertex(Vec3(0, 1, 0));
        const FH f0 = mesh.add_face(a, b, c), f1 = mesh.add_face(a, c, d);
        UVAccessor uv(mesh, "IGM:uv");
        const TransitionFunction t {_rotation, _t[0], _t[1]};
        for (FH f : {f0, f1})
            for (HH h : mesh.fh_range(f)) {
                const Vec3 p = mesh.point(mesh.to_vertex_handle(h));
                double u = p[0], v = p[1];
                if (f == f1)
                    t.apply(u, v);
                uv.uv_ref(h) = Vec2(u, v);
                if (f == f0 && mesh.to_vertex_handle(h) == a)
                    shared = h;
            }
    }
};

TEST(UVAccessor, TransitionFromTheUVsOfBothSides)
{
    {
        TwoCharts same(0, Vec2(0, 0));
        const ConstUVAccessor uv(same.mesh, "IGM:uv");
        ASSERT_TRUE(uv.valid());
        EXPECT_FALSE(uv.has_transition(same.shared));
    }
    TwoCharts turned(1, Vec2(3, -1));
    const ConstUVAccessor uv(turned.mesh, "IGM:uv");
    TransitionFunction t;
    uv.transition(t, turned.shared);
    EXPECT_EQ(t.rotation, 1);
    EXPECT_NEAR(t.tu, 3.0, 1e-12);
    EXPECT_NEAR(t.tv, -1.0, 1e-12);
    uv.transition(t, turned.mesh.opposite_halfedge_handle(turned.shared));
    EXPECT_EQ(t.rotation, 3);
    EXPECT_NEAR(t.tu, 1.0, 1e-12);
    EXPECT_NEAR(t.tv, 3.0, 1e-12);
    // Boundary edges carry the identity.
    for (HH h : turned.mesh.halfedges())
        if (turned.mesh.is_boundary(turned.mesh.edge_handle(h))) {
            EXPECT_FALSE(uv.has_transition(h));
        }
    EXPECT_FALSE(ConstUVAccessor(turned.mesh, "no such property").valid());
}

TEST(UVAccessor, RoundedTranslations)
{
    struct Case
    {
        double t;
        bool throws;
    };
    for (const Case c : {Case {2.00005, false}, Case {2.0002, true}}) {
        SCOPED_TRACE(c.t);
        TwoCharts charts(0, Vec2(c.t, 0));
        ConstUVAccessor uv(charts.mesh, "IGM:uv");
        uv.round_translations = true;
        TransitionFunction t;
        if (c.throws) {
            EXPECT_THROW(uv.transition(t, charts.shared), Error);
            continue;
        }
        uv.transition(t, charts.shared);
        EXPECT_EQ(t.tu, 2.0);
        EXPECT_EQ(t.tv, 0.0);
    }
}

TEST(UVAccessor, AnglesAreasAndDistances)
{
    TriMesh grid = test::make_grid(2, 2);
    UVAccessor uv(grid, "IGM:uv");
    test::set_planar_uv(grid, uv);
    const VH centre(4);
    EXPECT_NEAR(uv.uv_angle_sum(centre), 2.0 * M_PI, 1e-12);
    EXPECT_NEAR(uv.uv_abs_angle_sum(centre), 2.0 * M_PI, 1e-12);
    EXPECT_NEAR(uv.uv_face_area(FH(0)), 0.5, 1e-12);
    // Mirroring one face's UVs makes it clockwise: its corner angles turn negative.
    const HH h0 = grid.halfedge_handle(FH(0));
    for (HH h : grid.fh_range(FH(0)))
        uv.uv_ref(h)[1] = -uv.uv_ref(h)[1];
    EXPECT_LT(uv.uv_corner_angle(h0), 0.0);
    EXPECT_NEAR(uv.uv_face_area(FH(0)), -0.5, 1e-12);
    EXPECT_THROW(uv.vertex_distance(VH(0), VH(8)), Error);
    EXPECT_NEAR(uv.vertex_distance(VH(4), VH(5)), 1.0, 1e-12);
}

// Moves far enough to turn an edge at the vertex by more than an eighth of a turn show transitions that
// were read after one side of an edge had been rewritten.
TEST(UVAccessor, SetVertexUVFollowsTheTransitions)
{
    // Interior vertex without cuts: the same UV in every corner.
    for (const Vec2 w : {Vec2(1.1, 0.95), Vec2(1.9, 1.9), Vec2(0.2, 1.8)}) {
        SCOPED_TRACE(w[0]);
        TriMesh grid = test::make_grid(2, 2);
        UVAccessor uv(grid, "IGM:uv");
        test::set_planar_uv(grid, uv);
        const VH centre(4);
        const HH into = grid.opposite_halfedge_handle(grid.halfedge_handle(centre));
        uv.set_vertex_uv(into, w);
        for (HH h : grid.vih_range(centre))
            if (grid.face_handle(h).is_valid()) {
                EXPECT_NEAR(uv.uv_value(h)[0], w[0], 1e-12);
                EXPECT_NEAR(uv.uv_value(h)[1], w[1], 1e-12);
            }
    }

    // Across a seam (boundary vertex A, starting in the first face): the named corner gets exactly w, the
    // other one w carried by the transition, and the seam's transition is the one before the move.
    for (const Vec2 w : {Vec2(0.5, 0.5), Vec2(2, 0), Vec2(0.3, -1.5)}) {
        SCOPED_TRACE(w[0]);
        TwoCharts charts(1, Vec2(3, -1));
        UVAccessor cuv(charts.mesh, "IGM:uv");
        const HH h = charts.shared; // arrives at A in the first face
        cuv.set_vertex_uv(h, w);
        EXPECT_NEAR(cuv.uv_value(h)[0], w[0], 1e-12);
        EXPECT_NEAR(cuv.uv_value(h)[1], w[1], 1e-12);
        const HH other = charts.mesh.prev_halfedge_handle(charts.mesh.opposite_halfedge_handle(h)); // A in the second face
        TransitionFunction t;
        cuv.transition(t, h);
        EXPECT_EQ(t.rotation, 1);
        EXPECT_NEAR(t.tu, 3.0, 1e-12);
        EXPECT_NEAR(t.tv, -1.0, 1e-12);
        double u = w[0], v = w[1];
        t.apply(u, v);
        EXPECT_NEAR(cuv.uv_value(other)[0], u, 1e-12);
        EXPECT_NEAR(cuv.uv_value(other)[1], v, 1e-12);
    }
}

} // namespace
} // namespace IGM
