// The rounding's stages on small planar fixtures: the anchors that start the motorcycle graph and the
// clearing of their marks, the integer check of the singular points, the loop marks of the decimated
// copy, the feature snapping, the refinement of faces too large in UV, and the modes finalize refuses.
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Core/IGMError.hh"

#include "Shapes.hh"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace IGM {
namespace {

// A planar n x n grid of unit cells whose "IGM:uv" are its coordinates times `_uv_scale`, with the
// rounding's decimated copy built.
struct PlanarRounding
{
    TriMesh mesh;
    std::unique_ptr<DifferentialRounding> r;
    TriMesh& d() { return r->decimated_mesh(); }
};

std::unique_ptr<PlanarRounding> planar(int _n, double _uv_scale = 1.0)
{
    auto p = std::make_unique<PlanarRounding>();
    p->mesh = test::make_grid(_n, _n);
    OpenMesh::HPropHandleT<Vec2> uv;
    p->mesh.add_property(uv, "IGM:uv");
    for (HH h : p->mesh.halfedges())
        if (p->mesh.face_handle(h).is_valid()) {
            const Vec3 q = p->mesh.point(p->mesh.to_vertex_handle(h));
            p->mesh.property(uv, h) = Vec2(q[0], q[1]) * _uv_scale;
        }
    p->r = std::make_unique<DifferentialRounding>(p->mesh);
    p->r->build_decimated_mesh();
    return p;
}

// The decimated vertex at grid point (i, j) of an n x n grid.
VH at(int _n, int _i, int _j) { return VH(_j * (_n + 1) + _i); }

HH halfedge_between(const TriMesh& _m, VH _a, VH _b)
{
    const HH h = _m.find_halfedge(_a, _b);
    EXPECT_TRUE(h.is_valid());
    return h;
}

TEST(RoundingStages, SingularPointsMustLieOnIntegerPoints)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        std::vector<Vec2> points;
        bool passes;
    } cases[] = {
        {{}, true},
        {{Vec2(1, 2), Vec2(-3, 0)}, true},
        {{Vec2(4.00007, -1.99993)}, true},   // within 1e-4 of (4, -2)
        {{Vec2(2, 2), Vec2(0.5, 0)}, false}, // one point far off fails the list
        {{Vec2(3, -2.0002)}, false},
        {{Vec2(0.00008, 0.00008)}, false}, // each coordinate close, the distance not
        {{Vec2(1, 1), Vec2(nan, 0)}, false},
    };
    for (const auto& c : cases) {
        if (c.passes)
            EXPECT_NO_THROW(DifferentialRounding::check_singularities_integral(c.points));
        else
            EXPECT_THROW(DifferentialRounding::check_singularities_integral(c.points), Error);
    }
}

TEST(RoundingStages, AnchorsStartTheGraph)
{
    // Neither singularities nor features: exactly one anchor, the first vertex with a faced outgoing
    // halfedge (an interior one), marked FEATURE.
    {
        auto p = planar(3);
        p->r->anchor_feature_curves(0);
        ASSERT_EQ(p->r->anchor_vertices.size(), 1u);
        const VH a(p->r->anchor_vertices[0]);
        EXPECT_EQ(a, at(3, 1, 1));
        EXPECT_FALSE(p->d().is_boundary(a));
        EXPECT_TRUE(p->d().status(a).feature());
    }
    // With singularities the graph has its starts: no anchor.
    {
        auto p = planar(3);
        p->r->anchor_feature_curves(2);
        EXPECT_TRUE(p->r->anchor_vertices.empty());
    }
    // Two feature curves: one anchor each, an endpoint of the curve's first edge that the input has.
    {
        auto p = planar(4);
        TriMesh& d = p->d();
        const VH a = at(4, 1, 1), b = at(4, 2, 1), c = at(4, 3, 1), x = at(4, 1, 3), y = at(4, 2, 3);
        for (auto [u, v] : {std::pair {a, b}, std::pair {b, c}, std::pair {x, y}})
            d.status(d.edge_handle(halfedge_between(d, u, v))).set_feature(true);
        p->r->anchor_feature_curves(0);
        ASSERT_EQ(p->r->anchor_vertices.size(), 2u);
        for (int v : p->r->anchor_vertices) {
            EXPECT_TRUE(d.status(VH(v)).feature());
            EXPECT_TRUE(VH(v) == a || VH(v) == b || VH(v) == c || VH(v) == x || VH(v) == y) << v;
        }
        EXPECT_NE(p->r->anchor_vertices[0] == x.idx() || p->r->anchor_vertices[0] == y.idx(),
                  p->r->anchor_vertices[1] == x.idx() || p->r->anchor_vertices[1] == y.idx());
    }
    // A curve through FEATURE vertices (singularities standing on it) is anchored by them as they are:
    // clearing the quantization's marks leaves their flags, and clears only the other curve's new anchor.
    // Were they listed, the final decimation could collapse such a cone along its curve.
    {
        auto p = planar(4);
        TriMesh& d = p->d();
        const VH a = at(4, 1, 1), b = at(4, 2, 1), c = at(4, 3, 1), x = at(4, 1, 3), y = at(4, 2, 3);
        for (auto [u, v] : {std::pair {a, b}, std::pair {b, c}, std::pair {x, y}})
            d.status(d.edge_handle(halfedge_between(d, u, v))).set_feature(true);
        d.status(x).set_feature(true);
        d.status(y).set_feature(true);
        p->r->anchor_feature_curves(2);
        ASSERT_EQ(p->r->anchor_vertices.size(), 1u);
        const VH fresh(p->r->anchor_vertices[0]);
        EXPECT_TRUE(fresh == a || fresh == b || fresh == c) << fresh.idx();
        EXPECT_TRUE(d.status(fresh).feature());
        p->r->clear_quantization_marks();
        EXPECT_TRUE(p->r->anchor_vertices.empty());
        EXPECT_FALSE(d.status(fresh).feature());
        EXPECT_TRUE(d.status(x).feature());
        EXPECT_TRUE(d.status(y).feature());
    }
    // A feature curve made only of vertices the input does not have cannot be anchored.
    {
        auto p = planar(3);
        TriMesh& d = p->d();
        const VH m1 = p->r->split_edge(halfedge_between(d, at(3, 1, 1), at(3, 2, 1)), 0.5, false);
        const VH m2 = p->r->split_edge(halfedge_between(d, m1, at(3, 1, 1)), 0.5, false);
        const EH e = d.edge_handle(halfedge_between(d, m1, m2));
        d.status(e).set_feature(true);
        EXPECT_THROW(p->r->anchor_feature_curves(0), Error);
    }
}

TEST(RoundingStages, LoopMarksOfTheDecimatedCopy)
{
    auto p = planar(3);
    TriMesh& d = p->d();
    const VH start = at(3, 1, 1), other = at(3, 2, 2);
    d.status(start).set_feature(true);
    d.status(other).set_feature(true);
    p->r->loop_start_vertices = {start.idx()};
    p->r->clear_decimated_loop_marks();
    EXPECT_FALSE(d.status(start).feature());
    EXPECT_TRUE(d.status(other).feature());

    // A marked vertex that stands for no input vertex is an error.
    const VH added = p->r->split_edge(halfedge_between(d, at(3, 1, 2), at(3, 2, 2)), 0.5, false);
    ASSERT_EQ(d.property(p->r->orig_vertex, added), -1);
    d.status(added).set_feature(true);
    EXPECT_THROW(p->r->clear_decimated_loop_marks(), Error);
}

TEST(RoundingStages, FeatureEdgesSnapTheirConstantCoordinate)
{
    // A feature row along v = 2 of a 4 x 4 grid whose UVs are moved off the integers in both coordinates.
    auto p = planar(4);
    TriMesh& d = p->d();
    for (HH h : d.halfedges())
        if (d.face_handle(h).is_valid())
            d.property(p->r->uv, h) += Vec2(0.01 * d.to_vertex_handle(h).idx() / 25.0, 0.03);
    const auto before = [&] {
        std::vector<Vec2> v;
        for (HH h : d.all_halfedges())
            v.push_back(d.property(p->r->uv, h));
        return v;
    }();
    for (int i = 1; i < 3; ++i)
        d.status(d.edge_handle(halfedge_between(d, at(4, i, 2), at(4, i + 1, 2)))).set_feature(true);
    p->r->snap_feature_edges();
    for (HH h : d.halfedges()) {
        if (!d.face_handle(h).is_valid())
            continue;
        const VH v = d.to_vertex_handle(h);
        const Vec2& now = d.property(p->r->uv, h);
        const Vec2& old = before[std::size_t(h.idx())];
        const bool on_row = v == at(4, 1, 2) || v == at(4, 2, 2) || v == at(4, 3, 2);
        if (on_row) {
            EXPECT_EQ(now[1], 2.0) << h.idx(); // every corner of a row vertex: v on the integer line
            EXPECT_EQ(now[0], old[0]) << h.idx();
        } else {
            EXPECT_EQ(now, old) << h.idx();
        }
    }
}

TEST(RoundingStages, LargeFacesAreSplitUntilSmallEnough)
{
    const struct
    {
        double max_area2;
        bool splits;
    } cases[] = {{DBL_MAX, false}, {9.0, false}, {8.9, true}, {2.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max_area2);
        auto p = planar(2, 3.0); // every face has twice its UV area 9
        TriMesh& d = p->d();
        const std::size_t faces = d.n_faces();
        const double area = p->r->uv_area();
        p->r->refine_large_faces(c.max_area2);
        EXPECT_EQ(d.n_faces() > faces, c.splits);
        EXPECT_NEAR(p->r->uv_area(), area, 1e-9);
        for (FH f : d.faces()) {
            EXPECT_LE(p->r->face_uv_area2(f), c.max_area2);
            EXPECT_GT(p->r->face_uv_area2(f), 0.0);
        }
    }
}

TEST(RoundingStages, FinalizeRefusesModesWithoutFinalOptimisation)
{
    for (int mode : {0, 4, -1}) {
        auto p = planar(2);
        p->r->mode = mode;
        EXPECT_THROW(p->r->finalize({}), Error) << mode;
    }
}

} // namespace
} // namespace IGM
