// The unit-square parametrization of a patch and the insertion of mesh vertices at points of that square.
#include "Verrix/IGM/Core/BarycentricCoordinate.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"

#include "SimplificationFixtures.hh"

#include <gtest/gtest.h>

namespace IGM {
namespace {

using test::GridLayout;
using test::GridPoint;
using test::Simplifier;


// One 4 x 2 patch covering the whole grid: the unit square is (x / 4, y / 2).
GridLayout rectangle() { return test::make_grid_layout(4, 2, {{0, 0}, {4, 0}, {4, 2}, {0, 2}}, {{{0, 1, 2, 3}}}); }

TEST(SimplificationSquare, PatchMapsOntoTheUnitSquare)
{
    GridLayout g = rectangle();
    Simplifier run(g);
    // Not a side start: the halfedge before must end at a corner.
    g.t->set_corner(g.halfedge(3, 0), 0);
    EXPECT_THROW(run.s.parametrize_patch_square(g.halfedge(0, 1)), Error);
    g.t->set_corner(g.halfedge(3, 0), 1);

    run.s.parametrize_patch_square(g.halfedge(0, 1));
    const UVAccessor& uv = static_cast<const UVAccessor&>(run.s.simplification_uvs());
    int checked = 0;
    for (HH h : g.mesh.halfedges()) {
        if (!g.mesh.face_handle(h).is_valid())
            continue;
        const Vec3 p = g.mesh.point(g.mesh.to_vertex_handle(h));
        const Vec2 want(p[0] / 4.0, p[1] / 2.0);
        const Vec2 got = uv.uv_value(h);
        // The corners exactly; everything else as the linear map that mean-value weights reproduce.
        const bool corner = (p[0] == 0.0 || p[0] == 4.0) && (p[1] == 0.0 || p[1] == 2.0);
        if (corner) {
            EXPECT_EQ(got, want) << "corner (" << p[0] << ", " << p[1] << ")";
        } else {
            EXPECT_NEAR((got - want).norm(), 0.0, 1e-4) << "vertex (" << p[0] << ", " << p[1] << ")";
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
    EXPECT_NO_THROW(run.s.check_uv_orientation());
}

TEST(SimplificationSquare, InsertVerticesAtSquarePoints)
{
    struct Case
    {
        const char* what;
        std::vector<Vec2> points;
        bool fails;
        std::vector<Vec3> positions; // of the returned vertices
        int new_vertices;
    };
    const Case cases[] = {
        {"a vertex is reused", {{0.5, 0.5}}, false, {{2, 1, 0}}, 0},
        {"within 0.01 of a vertex it is reused", {{0.501, 0.5}}, false, {{2, 1, 0}}, 0},
        {"on an inner edge the edge is split there", {{0.3125, 0.5}}, false, {{1.25, 1, 0}}, 1},
        {"inside a triangle the triangle is split", {{0.3, 0.3}}, false, {{1.2, 0.6, 0}}, 1},
        {"several points in order", {{0.3, 0.3}, {0.75, 0.5}}, false, {{1.2, 0.6, 0}, {3, 1, 0}}, 1},
        {"a vertex on the patch boundary", {{0.5, 0.0}}, true, {}, 0},
        {"a point on a boundary edge", {{0.375, 0.0}}, true, {}, 0},
        {"the same vertex twice", {{0.5, 0.5}, {0.5, 0.5}}, true, {}, 0},
    };
    for (const Case& c : cases) {
        GridLayout g = rectangle();
        Simplifier run(g);
        const int h = g.halfedge(0, 1);
        // The square's own refinement splits the chord in the corner cell first; count from after it.
        run.s.parametrize_patch_square(h);
        const size_t vertices = g.mesh.n_vertices();
        auto vertex_properties = [&] {
            int n = 0;
            for (auto it = g.mesh.vprops_begin(); it != g.mesh.vprops_end(); ++it)
                n += *it != nullptr;
            return n;
        };
        const int properties = vertex_properties();
        if (c.fails) {
            EXPECT_THROW(run.s.insert_vertices_at_uvs(h, c.points), Error) << c.what;
            // The temporary vertex tags are gone on the error path too.
            EXPECT_EQ(vertex_properties(), properties) << c.what;
            continue;
        }
        const std::vector<int> got = run.s.insert_vertices_at_uvs(h, c.points);
        ASSERT_EQ(got.size(), c.positions.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR((g.mesh.point(VH(got[i])) - c.positions[i]).norm(), 0.0, 1e-3) << c.what;
            EXPECT_TRUE(g.mesh.status(VH(got[i])).feature()) << c.what;
        }
        EXPECT_EQ(int(g.mesh.n_vertices() - vertices), c.new_vertices) << c.what;
        EXPECT_TRUE(run.s.insert_vertices_at_uvs(h, {}).empty());
        EXPECT_EQ(test::layout_errors(g.mesh, *g.t, 1), "") << c.what;
    }
}

TEST(SimplificationSquare, TraceBetweenSquarePoints)
{
    GridLayout g = rectangle();
    Simplifier run(g);
    const int h = g.halfedge(0, 1);
    run.s.parametrize_patch_square(h);
    const Vec2 a(0.1, 0.2), b(0.85, 0.7);
    const TMeshSimplification::TraceCrossing crossing = run.s.trace_between(h, a, b);
    EXPECT_FALSE(crossing.crossed.empty());
    // Both end faces hold their point: (4u, 2v) in the plane.
    auto holds = [&](int _f, const Vec2& _p) {
        Vec2 tri[3];
        run.s.simplification_uvs().face_uvs(tri, g.mesh.halfedge_handle(FH(_f)));
        double b0, b1, b2;
        return barycentric_2d(tri, _p, b0, b1, b2) && b0 >= -1e-9 && b1 >= -1e-9 && b2 >= -1e-9;
    };
    ASSERT_GE(crossing.start_face, 0);
    ASSERT_GE(crossing.end_face, 0);
    EXPECT_TRUE(holds(crossing.start_face, a));
    EXPECT_TRUE(holds(crossing.end_face, b));
    EXPECT_EQ(TMeshSimplification::trace_list(g.mesh, "to start traces").size(), 1u);

    const std::vector<Vec3> polyline = run.s.trace_path(a, crossing.start_face, b, crossing.end_face, crossing.crossed);
    ASSERT_EQ(polyline.size(), crossing.crossed.size() + 2);
    const Vec3 p(4 * a[0], 2 * a[1], 0), q(4 * b[0], 2 * b[1], 0);
    EXPECT_NEAR((polyline.front() - p).norm(), 0.0, 1e-4);
    EXPECT_NEAR((polyline.back() - q).norm(), 0.0, 1e-4);
    for (const Vec3& x : polyline)
        EXPECT_NEAR(((x - p) % (q - p)).norm(), 0.0, 1e-4) << "polyline point off the segment";
}

// A checked trace reports an inverted triangle it passes (SELECTED) whether or not it arrives; one it does
// not pass is left to the whole-mesh check. Unchecked, the same trace over the intact square arrives.
TEST(SimplificationSquare, CheckedTraceRefusesInvertedTrianglesOnItsWay)
{
    const Vec2 a(0.1, 0.2), b(0.85, 0.7);
    struct Case
    {
        const char* what;
        bool on_the_way; // invert the triangle holding b; else one the trace does not pass
        bool refused;
    };
    const Case cases[] = {{"on the way", true, true}, {"elsewhere", false, false}};
    for (const Case& c : cases) {
        GridLayout g = rectangle();
        Simplifier run(g);
        const int h = g.halfedge(0, 1);
        run.s.parametrize_patch_square(h);
        const TMeshSimplification::TraceCrossing clean = run.s.trace_between(h, a, b, true);
        std::vector<bool> passed(g.mesh.n_faces(), false);
        passed[clean.start_face] = passed[clean.end_face] = true;
        for (int x : clean.crossed)
            for (HH y : {HH(x), g.mesh.opposite_halfedge_handle(HH(x))})
                if (g.mesh.face_handle(y).is_valid())
                    passed[g.mesh.face_handle(y).idx()] = true;
        int off = -1;
        for (FH f : g.mesh.faces())
            if (!passed[f.idx()] && f.idx() != g.mesh.face_handle(HH(g.t->path(h).front())).idx())
                off = f.idx();
        ASSERT_GE(off, 0);
        const FH f = c.on_the_way ? FH(clean.end_face) : FH(off);
        UVAccessor& uv = run.s.simplification_uvs();
        const HH x = g.mesh.halfedge_handle(f);
        std::swap(uv.uv_ref(x), uv.uv_ref(g.mesh.next_halfedge_handle(x)));
        if (c.refused) {
            EXPECT_THROW(run.s.trace_between(h, a, b, true), Error) << c.what;
            EXPECT_TRUE(g.mesh.status(f).selected()) << c.what;
        } else {
            EXPECT_NO_THROW(run.s.trace_between(h, a, b, true)) << c.what;
            EXPECT_FALSE(g.mesh.status(f).selected()) << c.what;
            EXPECT_THROW(run.s.check_uv_orientation(), Error) << c.what;
        }
    }
}

TEST(SimplificationSquare, PathThroughAWaypoint)
{
    GridLayout g = rectangle();
    Simplifier run(g);
    const int h = g.halfedge(0, 1); // its path ends at (4, 0)
    const int e = g.mesh.find_halfedge(VH(g.vertex({1, 2})), VH(g.vertex({0, 2}))).idx();
    const std::vector<int> path = run.s.uv_path_through(h, e, {{0.5, 0.5}});
    ASSERT_FALSE(path.empty());
    const std::vector<GridPoint> points = g.points_of(path);
    EXPECT_EQ(points.front(), GridPoint(4, 0));
    EXPECT_EQ(points.back(), GridPoint(0, 2));
    // Straight in the square from (1, 0) to (0.5, 0.5) and on to (0, 1): in the plane, x + 2y = 4.
    for (int x : path) {
        const Vec3 p = g.mesh.point(g.mesh.to_vertex_handle(HH(x)));
        EXPECT_NEAR(p[0] + 2.0 * p[1], 4.0, 1e-3);
    }
    for (size_t k = 0; k + 1 < path.size(); ++k)
        EXPECT_EQ(g.mesh.to_vertex_handle(HH(path[k])), g.mesh.from_vertex_handle(HH(path[k + 1])));
    // Without a waypoint it is one straight path.
    EXPECT_EQ(g.points_of(run.s.uv_path_through(h, e, {})).back(), GridPoint(0, 2));
}

} // namespace
} // namespace IGM
