/*
 * Builds points on the edges and in the faces of a small grid from barycentric weights, then
 * checks which inputs are refused, how the weights read from another halfedge, and which position
 * they give. Edge and face coordinates are tied to a reference halfedge and a mesh pointer, so the
 * weights mean nothing without knowing that halfedge. A UV stored on a halfedge belongs to the
 * corner at its target, which decides where the tests look up edge ends and corners. The 2D and 3D
 * solvers run on bare points, without a mesh.
 */
#include "Verrix/IGM/Core/BarycentricCoordinate.hh"
#include "Verrix/IGM/Core/ExactNumber.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include "Shapes.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace IGM {
namespace {

TEST(BarycentricEdgeCoordinate, ParameterRangeAndOrientation)
{
    TriMesh grid = test::make_grid(1, 1);
    const HH h = grid.halfedge_handle(FH(0));
    // The range is open: the end points 0 and 1 are refused like 1.5 and -0.25.
    for (double t : {0.0, 1.0, 1.5, -0.25})
        EXPECT_THROW(BarycentricEdgeCoordinate(t, h.idx(), &grid), Error) << t;
    const BarycentricEdgeCoordinate c(0.25, h.idx(), &grid);
    // Seen from the opposite halfedge the edge runs backwards, so 0.25 becomes 1 - 0.25 = 0.75.
    // Both numbers are exact in binary, which is why a plain equality works.
    EXPECT_EQ(c.parameter_value(grid.opposite_halfedge_handle(h).idx()), 0.75);
    // Passing -1 selects the halfedge the coordinate was built with.
    EXPECT_TRUE(c.parameter(-1).value == c.parameter(h.idx()).value);
    EXPECT_THROW(c.parameter(grid.next_halfedge_handle(h).idx()), Error);
    // The parameter is the weight of the target vertex: 0.25 lies a quarter of the way from source
    // to target.
    const Vec3 expected = 0.75 * grid.point(grid.from_vertex_handle(h)) + 0.25 * grid.point(grid.to_vertex_handle(h));
    EXPECT_EQ(c.position(), expected);

    // Copies are deep.
    BarycentricEdgeCoordinate copy;
    copy = c;
    EXPECT_EQ(copy.parameter_value(), 0.25);
    EXPECT_EQ(copy.halfedge(), h.idx());

    // Without arguments the coordinate holds 0.5, halfedge -1 and no mesh. The parameter can still
    // be read, but a position needs vertices and throws.
    const BarycentricEdgeCoordinate none;
    EXPECT_EQ(none.parameter_value(), 0.5);
    EXPECT_EQ(none.halfedge(), -1);
    EXPECT_EQ(none.mesh(), nullptr);
    EXPECT_THROW(none.position(), Error);
}

TEST(BarycentricEdgeCoordinate, FromPointIsExact)
{
    TriMesh grid = test::make_grid(1, 1);
    UVAccessor uv(grid, "IGM:uv");
    test::set_planar_uv(grid, uv);
    const HH h = grid.halfedge_handle(FH(0));
    // The start of h is the target of the previous halfedge, so its UV is read there; taking it
    // from the opposite halfedge would leave the face.
    const Vec2 a = uv.uv_value(grid.prev_halfedge_handle(h)), b = uv.uv_value(h);
    // from_point can return the end value 0, which the constructor taking a parameter refuses.
    EXPECT_EQ(BarycentricEdgeCoordinate::from_point(a, h.idx(), &grid, uv).parameter_value(), 0.0);
    const BarycentricEdgeCoordinate mid = BarycentricEdgeCoordinate::from_point((a + b) * 0.5, h.idx(), &grid, uv);
    // Compared as a rational number, so a result that is merely close to one half fails.
    EXPECT_TRUE(mid.parameter().value == CGAL::Gmpq(1, 2));
    EXPECT_THROW(BarycentricEdgeCoordinate::from_point(a, h.idx(), nullptr, uv), Error);

    // A point that is not a number is refused; an edge collapsed onto the point gives the start.
    EXPECT_THROW(BarycentricEdgeCoordinate::from_point(Vec2(std::nan(""), 0.0), h.idx(), &grid, uv), Error);
    EXPECT_THROW(BarycentricEdgeCoordinate::from_point(Vec2(INFINITY, 0.0), h.idx(), &grid, uv), Error);
    // Both ends of h now have the UV a, so the edge has length zero in UV space and no ratio along
    // it exists.
    uv.uv_ref(h) = a;
    EXPECT_EQ(BarycentricEdgeCoordinate::from_point(a, h.idx(), &grid, uv).parameter_value(), 0.0);
}

TEST(BarycentricFaceCoordinate, CheckedConstruction)
{
    TriMesh grid = test::make_grid(1, 1);
    const int h = grid.halfedge_handle(FH(0)).idx();
    struct Case
    {
        double b0, b1, b2;
        bool ok;
    };
    // A zero weight is refused. The sum may miss 1 slightly: 0.2 + 0.3 + 0.49995 = 0.99995 passes,
    // while 0.99 and 0.9 do not.
    for (const Case c : {Case {0.2, 0.3, 0.5, true}, Case {0.2, 0.3, 0.49995, true}, Case {-1, -2, -3, true},
                         Case {0.0, 0.5, 0.5, false}, Case {0.2, 0.3, 0.49, false}, Case {0.3, 0.3, 0.3, false}}) {
        SCOPED_TRACE(c.b2);
        if (c.ok)
            EXPECT_NO_THROW(BarycentricFaceCoordinate(c.b0, c.b1, c.b2, h, &grid));
        else
            EXPECT_THROW(BarycentricFaceCoordinate(c.b0, c.b1, c.b2, h, &grid), Error);
        // With the last argument set, even the triples refused above can be constructed.
        EXPECT_NO_THROW(BarycentricFaceCoordinate(c.b0, c.b1, c.b2, h, &grid, true));
    }
}

TEST(BarycentricFaceCoordinate, ReorderingPositionAndCorners)
{
    TriMesh grid = test::make_grid(1, 1);
    const HH h = grid.halfedge_handle(FH(0)), n = grid.next_halfedge_handle(h), nn = grid.next_halfedge_handle(n);
    const BarycentricFaceCoordinate c(0.2, 0.3, 0.5, h.idx(), &grid);
    // Weights follow their corners, so starting at the next halfedge shifts them cyclically: (0.2,
    // 0.3, 0.5) becomes (0.3, 0.5, 0.2).
    EXPECT_EQ(c.coordinates(n.idx()), (std::array<double, 3> {0.3, 0.5, 0.2}));
    EXPECT_EQ(c.coordinates(nn.idx()), (std::array<double, 3> {0.5, 0.2, 0.3}));
    EXPECT_THROW(c.coordinates(grid.opposite_halfedge_handle(h).idx()), Error);
    const Vec3 p = 0.2 * grid.point(grid.to_vertex_handle(h)) + 0.3 * grid.point(grid.to_vertex_handle(n)) +
                   0.5 * grid.point(grid.to_vertex_handle(nn));
    EXPECT_NEAR((c.position() - p).norm(), 0.0, 1e-15);
    EXPECT_EQ(c.corner_vertex(0), grid.to_vertex_handle(h).idx());
    EXPECT_EQ(c.corner_vertex(2), grid.to_vertex_handle(nn).idx());
    EXPECT_THROW(BarycentricFaceCoordinate(0.2, 0.3, 0.5, h.idx(), nullptr).position(), Error);
}

TEST(BarycentricSolvers, CentroidCollinearAndSpace)
{
    const Vec2 a(0.3, -1.0), b(4.0, 0.5), c(-2.0, 3.0);
    double x, y, z;
    EXPECT_TRUE(barycentric_2d(a, b, c, (a + b + c) / 3.0, x, y, z));
    EXPECT_NEAR(x, 1.0 / 3.0, 1e-12);
    EXPECT_NEAR(y, 1.0 / 3.0, 1e-12);
    EXPECT_NEAR(z, 1.0 / 3.0, 1e-12);
    // Degenerate input has no coordinates: false and zeros, never non-finite values reported as success.
    struct Flat
    {
        const char* what;
        Vec2 a, b, c, p;
    };
    const Flat flats[] = {
        {"collinear", Vec2(0, 0), Vec2(1, 1), Vec2(2, 2), Vec2(0.5, 0)},
        {"one point", Vec2(1, 2), Vec2(1, 2), Vec2(1, 2), Vec2(1, 2)},
        {"not a number", Vec2(std::nan(""), 0), Vec2(1, 0), Vec2(0, 1), Vec2(0.2, 0.2)},
    };
    for (const Flat& f : flats) {
        // The value 7 shows that the solver really writes the zeros on failure instead of leaving
        // its outputs alone.
        x = y = z = 7.0;
        EXPECT_FALSE(barycentric_2d(f.a, f.b, f.c, f.p, x, y, z)) << f.what;
        EXPECT_EQ(x, 0.0) << f.what;
        EXPECT_EQ(y, 0.0) << f.what;
        EXPECT_EQ(z, 0.0) << f.what;
    }
    x = y = z = 7.0;
    EXPECT_FALSE(barycentric_3d(Vec3(1, 1, 1), Vec3(1, 1, 1), Vec3(1, 1, 1), Vec3(1, 1, 1), x, y, z));
    EXPECT_EQ(x + y + z, 0.0);

    // The weights come back in corner order: 0.25 for the second corner, 0.5 for the third, and
    // the remaining 0.25 for the first.
    EXPECT_TRUE(barycentric_3d(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0.25, 0.5, 0), x, y, z));
    EXPECT_NEAR(x, 0.25, 1e-12);
    EXPECT_NEAR(y, 0.25, 1e-12);
    EXPECT_NEAR(z, 0.5, 1e-12);
    // Off the plane and outside the triangle: still non-negative weights summing to 1.
    EXPECT_TRUE(barycentric_3d(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(2, 2, 1), x, y, z));
    EXPECT_GE(std::min({x, y, z}), 0.0);
    EXPECT_NEAR(x + y + z, 1.0, 1e-12);
}

} // namespace
} // namespace IGM
