// The UV tracer on small charts: arrival inside the start face, seams, vertices and edges on the line,
// boundary exits, bad starts, and the closest-point helper.
#include "Verrix/IGM/Core/UVTracer.hh"

#include "Verrix/IGM/Core/BarycentricCoordinate.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include "Shapes.hh"

#include <gtest/gtest.h>

#include <cmath>

namespace IGM {
namespace {

// A grid whose charts are the plane coordinates.
struct GridChart
{
    TriMesh mesh;
    UVAccessor* uv = nullptr;
    std::unique_ptr<UVAccessor> owner;

    explicit GridChart(int _n, int _m) : mesh(test::make_grid(_n, _m))
    {
        owner = std::make_unique<UVAccessor>(mesh, "IGM:uv");
        uv = owner.get();
        for (HH h : mesh.halfedges())
            if (mesh.face_handle(h).is_valid()) {
                const Vec3 p = mesh.point(mesh.to_vertex_handle(h));
                uv->uv_ref(h) = Vec2(p[0], p[1]);
            }
    }
    // The face whose chart triangle holds `_p` strictly inside.
    int face_at(const Vec2& _p) const
    {
        for (FH f : mesh.faces()) {
            Vec2 t[3];
            uv->face_uvs(t, mesh.halfedge_handle(f));
            double a, b, c;
            barycentric_2d(t[0], t[1], t[2], _p, a, b, c);
            if (a > 0 && b > 0 && c > 0)
                return f.idx();
        }
        return -1;
    }
};

// Sum of the lengths of the record pairs, each measured in its own face's chart.
double traced_length(const TriMesh& _mesh, const ConstUVMeshAccessor& _uv, const std::vector<Progenitor>& _records)
{
    double sum = 0.0;
    auto point = [&](const Progenitor& _r) {
        const HH h0 = _mesh.halfedge_handle(FH(_r.idx));
        const HH h1 = _mesh.next_halfedge_handle(h0), h2 = _mesh.next_halfedge_handle(h1);
        return (1.0 - _r.c0 - _r.c1) * _uv.uv_value(h0) + _r.c0 * _uv.uv_value(h1) + _r.c1 * _uv.uv_value(h2);
    };
    for (size_t i = 0; i + 1 < _records.size(); i += 2) {
        EXPECT_EQ(_records[i].kind, 3);
        EXPECT_EQ(_records[i].idx, _records[i + 1].idx);
        sum += (point(_records[i + 1]) - point(_records[i])).norm();
    }
    return sum;
}

TEST(ClosestSegmentPoint, OffersTheNearestPointOfEachSegment)
{
    struct Case
    {
        Vec2 a, b, q;
        double d;
    };
    const Vec2 p(1.0, 1.0);
    const Case cases[] = {
        {Vec2(0, 0), Vec2(2, 0), Vec2(1, 0), 1.0},   // projection inside
        {Vec2(2, 0), Vec2(3, 0), Vec2(2, 0), 2.0},   // clamped to a
        {Vec2(-3, 0), Vec2(-2, 0), Vec2(-2, 0), 10.0}, // clamped to b
        {Vec2(4, 5), Vec2(4, 5), Vec2(4, 5), 25.0},  // a = b offers a itself
    };
    for (const Case& c : cases) {
        ClosestSegmentPoint cp(p, 1e300);
        EXPECT_TRUE(cp.offer(c.a, c.b));
        EXPECT_EQ(cp.q, c.q);
        EXPECT_DOUBLE_EQ(cp.d, c.d);
    }
    ClosestSegmentPoint cp(p, 1.0);
    EXPECT_FALSE(cp.offer(Vec2(0, 0), Vec2(2, 0))); // equally close is no improvement
    EXPECT_TRUE(cp.offer(Vec2(0, 1.5), Vec2(2, 1.5)));
    EXPECT_DOUBLE_EQ(cp.d, 0.25);
}

TEST(UVTracer, TargetInsideTheStartTriangle)
{
    GridChart g(2, 2);
    const Vec2 s(0.6, 0.2), t(0.8, 0.3);
    const int f = g.face_at(s);
    ASSERT_EQ(f, g.face_at(t));
    UVTracer tracer(g.uv);
    std::vector<Progenitor> records;
    int out_face = -2;
    TransitionFunction out;
    out.rotation = 3;
    EXPECT_EQ(tracer.trace(f, s, t, out_face, out, false, &records), 0);
    EXPECT_EQ(out_face, f);
    EXPECT_TRUE(out.is_identity());
    EXPECT_TRUE(tracer.crossed_halfedges().empty());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NEAR(traced_length(g.mesh, *g.uv, records), (t - s).norm(), 1e-12);
    EXPECT_EQ(tracer.remaining_offset(), Vec2(0, 0));
}

// Straight segments over the 4 x 4 grid: generic, through an interior vertex, along interior edges,
// starting on an edge and at a vertex. All arrive, the pieces add up to the segment and the crossed
// halfedges chain from face to face.
TEST(UVTracer, ArrivesThroughVerticesAndAlongEdges)
{
    struct Case
    {
        const char* what;
        Vec2 start, target;
        int start_face_probe_x10, start_face_probe_y10; // a point of the start face (tenths)
    };
    const Case cases[] = {
        {"generic", Vec2(0.3, 0.1), Vec2(3.7, 2.9), 3, 1},
        {"through vertex (2, 2)", Vec2(1.4, 0.8), Vec2(2.9, 3.8), 14, 9},
        {"along the edge line x = 2", Vec2(2.0, 0.2), Vec2(2.0, 3.6), 19, 2},
        {"along a diagonal", Vec2(0.0, 0.0), Vec2(3.0, 3.0), 2, 1},
        {"from a vertex", Vec2(1.0, 1.0), Vec2(3.5, 1.7), 13, 11},
    };
    GridChart g(4, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int f = g.face_at(Vec2(c.start_face_probe_x10 / 10.0, c.start_face_probe_y10 / 10.0));
        ASSERT_GE(f, 0);
        UVTracer tracer(g.uv);
        std::vector<Progenitor> records;
        int out_face = -1;
        TransitionFunction out;
        ASSERT_EQ(tracer.trace(f, c.start, c.target, out_face, out, false, &records), 0);
        EXPECT_NEAR(traced_length(g.mesh, *g.uv, records), (c.target - c.start).norm(), 1e-12);
        int face = f;
        for (int x : tracer.crossed_halfedges()) {
            EXPECT_EQ(g.mesh.face_handle(HH(x ^ 1)).idx(), face);
            face = g.mesh.face_handle(HH(x)).idx();
        }
        EXPECT_EQ(face, out_face);
        Vec2 t[3];
        g.uv->face_uvs(t, g.mesh.halfedge_handle(FH(out_face)));
        double a, b, cc;
        barycentric_2d(t[0], t[1], t[2], c.target, a, b, cc);
        EXPECT_TRUE(a >= 0 && b >= 0 && cc >= 0);
    }
}

TEST(UVTracer, RunAlongAnEdgeRecordsEachEdgeOnce)
{
    GridChart g(2, 2);
    // x = 1 from y = 0.25 to y = 1.75 runs along two interior edges, each shared by two triangles.
    const Vec2 s(1.0, 0.25), t(1.0, 1.75);
    UVTracer tracer(g.uv);
    std::vector<Progenitor> records;
    int out_face = -1;
    TransitionFunction out;
    ASSERT_EQ(tracer.trace(g.face_at(Vec2(0.9, 0.5)), s, t, out_face, out, false, &records), 0);
    EXPECT_EQ(records.size(), 4u);
    EXPECT_NEAR(traced_length(g.mesh, *g.uv, records), 1.5, 1e-12);
}

// Two triangles glued along the edge (0,0)-(1,0); the lower chart is the upper one turned a quarter and
// moved by (3, -1).
TEST(UVTracer, SeamKeepsTheLineStraight)
{
    TriMesh mesh;
    make_status(mesh);
    const VH a = mesh.add_vertex(Vec3(0, 0, 0)), b = mesh.add_vertex(Vec3(1, 0, 0)), c = mesh.add_vertex(Vec3(0.5, 1, 0)),
             d = mesh.add_vertex(Vec3(0.5, -1, 0));
    const FH up = mesh.add_face(a, b, c), down = mesh.add_face(b, a, d);
    UVAccessor uv(mesh, "IGM:uv");
    auto turned = [](const Vec3& _p) { return Vec2(-_p[1] + 3.0, _p[0] - 1.0); };
    for (HH h : mesh.fh_range(up))
        uv.uv_ref(h) = Vec2(mesh.point(mesh.to_vertex_handle(h))[0], mesh.point(mesh.to_vertex_handle(h))[1]);
    for (HH h : mesh.fh_range(down))
        uv.uv_ref(h) = turned(mesh.point(mesh.to_vertex_handle(h)));
    const Vec2 s(0.5, 0.5), t(0.5, -0.5); // in the upper chart
    UVTracer tracer(&uv);
    std::vector<Progenitor> records;
    int out_face = -1;
    TransitionFunction out;
    ASSERT_EQ(tracer.trace(up.idx(), s, t, out_face, out, false, &records), 0);
    EXPECT_EQ(out_face, down.idx());
    EXPECT_EQ(out.rotation, 1); // the lower chart is the upper one turned a quarter
    double u = t[0], v = t[1];
    out.apply(u, v);
    EXPECT_NEAR(u, turned(Vec3(0.5, -0.5, 0))[0], 1e-14);
    EXPECT_NEAR(v, turned(Vec3(0.5, -0.5, 0))[1], 1e-14);
    EXPECT_NEAR(traced_length(mesh, uv, records), 1.0, 1e-12);
    // The far corner of the lower face is carried into the upper chart.
    EXPECT_NEAR((tracer.triangle()[1] - Vec2(0.5, -1.0)).norm(), 0.0, 1e-14);
}

TEST(UVTracer, LeavingTheMesh)
{
    GridChart g(2, 2);
    struct Case
    {
        const char* what;
        Vec2 start, target, stop;
    };
    const Case cases[] = {
        {"through the boundary edge x = 2", Vec2(1.5, 0.4), Vec2(2.5, 0.4), Vec2(2.0, 0.4)},
        {"through the boundary vertex (2, 1) from the start face", Vec2(1.5, 0.75), Vec2(2.5, 1.25), Vec2(2.0, 1.0)},
        {"through the boundary vertex (2, 1) from an entered face", Vec2(0.8, 0.4), Vec2(2.48, 1.24), Vec2(2.0, 1.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UVTracer tracer(g.uv);
        int out_face = -1;
        TransitionFunction out;
        ASSERT_EQ(tracer.trace(g.face_at(c.start), c.start, c.target, out_face, out), 1);
        const int inner = tracer.current_halfedge();
        EXPECT_EQ(g.mesh.face_handle(HH(inner)).idx(), out_face);
        EXPECT_NEAR((tracer.remaining_offset() - (c.target - c.stop)).norm(), 0.0, 1e-12);
        if (!tracer.crossed_halfedges().empty() && !g.mesh.face_handle(HH(tracer.crossed_halfedges().back())).is_valid()) {
            EXPECT_EQ(tracer.crossed_halfedges().back(), inner ^ 1); // the boundary halfedge of the exit edge
            EXPECT_FALSE(g.mesh.face_handle(HH(inner ^ 1)).is_valid());
        }
    }
}

// An L-shaped chart: a line through the reflex boundary corner (1, 1) stays inside and is traced on.
TEST(UVTracer, PassesAReflexBoundaryCorner)
{
    GridChart g(2, 2);
    // Remove the square [1, 2] x [1, 2].
    for (FH f : g.mesh.faces()) {
        const Vec3 c = g.mesh.calc_face_centroid(f);
        if (c[0] > 1.0 && c[1] > 1.0)
            g.mesh.delete_face(f, false);
    }
    g.mesh.garbage_collection();
    const Vec2 s2(1.7, 0.3), t2(0.3, 1.7); // on the line x + y = 2
    UVTracer tracer(g.uv);
    std::vector<Progenitor> records;
    int out_face = -1;
    TransitionFunction out;
    ASSERT_EQ(tracer.trace(g.face_at(s2), s2, t2, out_face, out, false, &records), 0);
    EXPECT_EQ(out_face, g.face_at(t2));
    EXPECT_NEAR(traced_length(g.mesh, *g.uv, records), (t2 - s2).norm(), 1e-12);
}

TEST(UVTracer, BadStarts)
{
    GridChart g(1, 1);
    const int f = g.face_at(Vec2(0.7, 0.2)); // the triangle (0,0), (1,0), (1,1)
    UVTracer tracer(g.uv);
    int out_face = -5;
    TransitionFunction out;
    EXPECT_EQ(tracer.trace(-1, Vec2(0.5, 0.1), Vec2(0.5, 0.2), out_face, out), 2);
    EXPECT_EQ(out_face, -1);
    // 1e-5 below the edge y = 0 is accepted and moved inside; 1e-3 is not.
    EXPECT_EQ(tracer.trace(f, Vec2(0.5, -1e-5), Vec2(0.8, 0.3), out_face, out), 0);
    EXPECT_EQ(out_face, f);
    EXPECT_EQ(tracer.trace(f, Vec2(0.5, -1e-3), Vec2(0.8, 0.3), out_face, out), 2);
    EXPECT_EQ(out_face, f);
    // A clockwise start triangle.
    for (HH h : g.mesh.fh_range(FH(f)))
        g.uv->uv_ref(h)[0] *= -1.0;
    EXPECT_EQ(tracer.trace(f, Vec2(-0.7, 0.2), Vec2(-0.8, 0.3), out_face, out), 3);
    EXPECT_EQ(tracer.remaining_offset(), Vec2(-0.8, 0.3) - Vec2(-0.7, 0.2));
}

TEST(UVTracer, InitOnlyThenSteps)
{
    GridChart g(3, 1);
    const Vec2 s(0.5, 0.4), t(2.5, 0.4);
    UVTracer tracer(g.uv);
    int out_face = -1;
    TransitionFunction out;
    ASSERT_EQ(tracer.trace(g.face_at(s), s, t, out_face, out, true), 0);
    EXPECT_EQ(out_face, g.face_at(s));
    EXPECT_TRUE(tracer.crossed_halfedges().empty());
    int steps = 0, h = -1;
    int status = 0;
    while ((status = tracer.step(h, out)) == 0 && g.mesh.face_handle(HH(h)).idx() != g.face_at(t))
        ++steps;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(g.mesh.face_handle(HH(h)).idx(), g.face_at(t));
    EXPECT_EQ(int(tracer.crossed_halfedges().size()), steps + 1);
    // Stepping on reaches the boundary x = 3.
    while ((status = tracer.step(h, out)) == 0) {
    }
    EXPECT_EQ(status, 1);
}

} // namespace
} // namespace IGM
