// Triangle and polygon intersection with tolerances.
#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/message.hh"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using GeomUtils::GePoint2;
using GeomUtils::GePoint3;
using P = GePoint3<float>;

namespace {
const double kPlanar = 1e-5, kRel = 1e-5;

// Reads the first three corners of each list, so both need at least three. The planarity tolerance
// stays fixed while the cases vary the relative tolerance and the skipping of coplanar pairs.
bool Hit(const std::vector<P>& a, const std::vector<P>& b, double rel = kRel, bool skip = true)
{
    return GeomUtils::triangles_intersect(a[0], a[1], a[2], b[0], b[1], b[2], kPlanar, rel, skip);
}
} // namespace

TEST(TrianglesIntersect, CasesAsATable)
{
    const std::vector<P> base = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
    struct Case {
        const char* what;
        std::vector<P> a, b;
        bool skipCoplanar;
        bool expected;
    };
    // Mere contact does not count as a hit: a shared edge, a shared corner and coplanar triangles
    // with a common border expect false. In the first row B's upright edge pierces z = 0 at (0.5,
    // 0.5), inside base because 0.5 + 0.5 < 2. The needle's upper corners do differ, since floats
    // near 0.5 are about 6e-8 apart, yet so thin a triangle must count as no hit.
    const std::vector<Case> cases = {
        {"crossing interiors", base, {{0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {1.5f, -0.5f, 0}}, true, true},
        {"sharing an edge, folded", base, {{0, 0, 0}, {2, 0, 0}, {1, 0, 1}}, true, false},
        {"sharing a corner only", base, {{0, 0, 0}, {-1, -1, 1}, {-1, 1, 1}}, true, false},
        {"above the plane", base, {{0, 0, 1}, {1, 0, 2}, {0, 1, 1}}, true, false},
        {"crossing the plane beside the triangle", base, {{3, 3, -1}, {3, 3, 1}, {4, 2, 0}}, true, false},
        {"coplanar overlapping, skipped", base, {{0.5f, 0.5f, 0}, {3, 0.5f, 0}, {0.5f, 3, 0}}, true, false},
        {"coplanar overlapping, tested", base, {{0.5f, 0.5f, 0}, {3, 0.5f, 0}, {0.5f, 3, 0}}, false, true},
        {"coplanar touching along an edge", base, {{2, 0, 0}, {0, 2, 0}, {2, 2, 0}}, false, false},
        {"coplanar apart", base, {{5, 5, 0}, {6, 5, 0}, {5, 6, 0}}, false, false},
        {"two coinciding corners", base, {{0.5f, 0.5f, -1}, {0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}}, true, false},
        {"a needle", base, {{0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {0.5f, 0.5f + 1e-7f, 1}}, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hit(c.a, c.b, kRel, c.skipCoplanar), c.expected) << c.what;
        // The outcome must not depend on which triangle comes first.
        EXPECT_EQ(Hit(c.b, c.a, kRel, c.skipCoplanar), c.expected) << c.what << " (swapped)";
    }
}

TEST(TrianglesIntersect, RelativeToleranceWidensOrShrinksTheSecondSegment)
{
    // B crosses A's plane along x = 2.001 .. 3, just beyond A's segment (ending at x = 2) on the line y = 0.
    const std::vector<P> a = {{0, 0, -1}, {2, 0, -1}, {1, 0, 1}}; // in the plane y = 0, crossing z = 0 on [0.5, 1.5]
    const std::vector<P> b = {{1.52f, -1, 0}, {1.52f, 1, 0}, {3, 0, 0}}; // in z = 0, crossing y = 0 on [1.52, 3]
    // On the common line the segments are [0.5, 1.5] and [1.52, 3], so a gap of 0.02 remains
    // without tolerance.
    EXPECT_FALSE(Hit(a, b, 0.0));
    EXPECT_TRUE(Hit(a, b, 0.02)); // r = 0.02 * |B's longest edge| (2) = 0.04 > 0.02
    const std::vector<P> c = {{1.48f, -1, 0}, {1.48f, 1, 0}, {3, 0, 0}}; // overlap 0.02 on x
    EXPECT_TRUE(Hit(a, c, 0.0));
    EXPECT_FALSE(Hit(a, c, -0.02)); // shrunk by 0.04: no overlap left
}

TEST(TrianglesIntersect, PolygonsAreFannedFromTheirFirstCorner)
{
    // A quad whose second fan triangle (A0, A2, A3) alone is crossed by a segment-like triangle.
    const P quad[4] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    // Meets z = 0 from (0.5, 1.5) to (0.2, 1.8), where y > x, which is the side of the quad's
    // diagonal belonging to the second fan triangle.
    const P stick[3] = {{0.5f, 1.5f, -1}, {0.5f, 1.5f, 1}, {0.2f, 1.8f, 0}};
    EXPECT_TRUE(GeomUtils::polygons_intersect(4, quad, 3, stick, kPlanar, kRel, true));
    // With a count of 3 just (A0, A1, A2) is left, where y <= x, so the stick misses. A count of 2
    // forms no triangle and yields false.
    EXPECT_FALSE(GeomUtils::polygons_intersect(3, quad, 3, stick, kPlanar, kRel, true));
    EXPECT_FALSE(GeomUtils::polygons_intersect(2, quad, 3, stick, kPlanar, kRel, true));
}

TEST(TrianglesIntersect, Helpers)
{
    // Touching intervals overlap by 0. Ends may come in either order: (2, 0.5) is read as [0.5,
    // 2]. The last argument widens the second interval: [1.5, 2] with 0.75 becomes [0.75, 2.75]
    // and shares 0.25 with [0, 1]. A negative one can shrink it to nothing, giving 0 and not a
    // negative length.
    EXPECT_EQ(GeomUtils::interval_overlap(0, 1, 1, 2, 0), 0.0);
    EXPECT_DOUBLE_EQ(GeomUtils::interval_overlap(0, 1, 2, 0.5, 0), 0.5);
    EXPECT_DOUBLE_EQ(GeomUtils::interval_overlap(1, 0, 1.5, 2, 0.75), 0.25);
    EXPECT_EQ(GeomUtils::interval_overlap(0, 1, 0.2, 0.8, -0.5), 0.0);

    P p, q;
    // The numbers -1, 1, 1 are the corners' signed distances from z = 0. Equal sizes put both cuts
    // halfway along the edges leaving the first corner.
    GeomUtils::triangle_plane_segment(P(0, 0, -1), P(2, 0, 1), P(0, 2, 1), -1, 1, 1, p, q);
    EXPECT_EQ(p, P(1, 0, 0));
    EXPECT_EQ(q, P(0, 1, 0));

    // A unit square clipped by the half-planes of a triangle covering its lower-left half.
    GeomUtils::TriangleClipPlanes planes;
    const GePoint2<float> t0(0, 0), t1(1, 0), t2(0, 1);
    GeomUtils::triangle_clip_planes(planes, t0, t2, t1, 0.0); // clockwise: normals still point inwards
    const GePoint2<float> square[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    GePoint2<float> out[GeomUtils::MAX_OUTPUT_SIZE];
    // Since the triangle was passed as t0, t2, t1, plane 1 keeps x + y <= 1. That drops (1, 1) and
    // keeps the two corners lying on the line.
    EXPECT_EQ(GeomUtils::clip_polygon_by_plane(planes, 1, 4, square, out), 3); // the diagonal edge t2 -> t1

    const GePoint2<float> a[3] = {t0, t1, t2};
    const GePoint2<float> b[3] = {{0.25f, 0.25f}, {2, 0.25f}, {0.25f, 2}};
    double area = -1;
    EXPECT_EQ(GeomUtils::coplanar_triangle_overlap(a, b, 0.0, area, out), 3);
    // The overlap is a right triangle with its corner at (0.25, 0.25), bounded by x + y = 1, so
    // both legs are 0.5.
    EXPECT_NEAR(area, 0.5 * 0.5 * 0.5, 1e-5);
    const GePoint2<float> far[3] = {{5, 5}, {6, 5}, {5, 6}};
    EXPECT_EQ(GeomUtils::coplanar_triangle_overlap(a, far, 0.0, area, out), 0);
    // A miss must reset the area, which still holds about 0.125 from the call before.
    EXPECT_EQ(area, 0.0);
}

TEST(TrianglesIntersect, NegativePlanarityToleranceIsReportedAndTheTestGoesOn)
{
    std::vector<std::string> reports;
    // The message settings are shared by the whole program, so the old value is saved to be put
    // back below.
    const bool throwing = RTK::Message::throw_on_assert(); // other tests of this program switch it on
    RTK::Message::set_throw_on_assert(false);
    RTK::Message::set_print_callback([&](int level, const char* text) {
        if (level == RTK::Message::Assert)
            reports.emplace_back(text);
    });
    const P a[3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
    const P b[3] = {{0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {1.5f, -0.5f, 0}};
    const bool hit = GeomUtils::triangles_intersect(a[0], a[1], a[2], b[0], b[1], b[2], -1e-5, kRel, true);
    // The callback refers to the local reports, so it is removed before the checks, where a failed
    // ASSERT would leave the function early.
    RTK::Message::set_print_callback({});
    RTK::Message::set_throw_on_assert(throwing);
    // These are the triangles of the crossing case above, so the reported assertion must not
    // change the answer.
    EXPECT_TRUE(hit);
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(reports[0].find("relative_tolerance_for_planarity >= 0.0"), std::string::npos);
    EXPECT_NE(reports[0].find("geom_utils"), std::string::npos);
    EXPECT_NE(reports[0].find("497"), std::string::npos);
}
