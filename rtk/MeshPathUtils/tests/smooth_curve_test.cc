/*
 * Checks curve smoothing by its results: control points stay where they are, samples lie on the
 * mesh, and the energy does not rise within a level. smooth_curve_points takes points that are
 * already on the surface, so the bunny test sends its circles through project_curve_points first,
 * while the grid tests use points in the plane of the mesh. Tolerances on the bunny scale with the
 * diagonal of its bounding box.
 */
#include "MeshPathUtils/smooth_curve.hh"

#include "Foundation/Mesh/mesh_topology.hh"
#include "foundation_test_helpers.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using RTK::CurvePoints;
using RTK::GePoint3;
using RTK::MeshTopology;

double distance(const GePoint3<float>& a, const GePoint3<float>& b) { return std::sqrt(double((a - b).length2())); }

double surface_distance(const MeshTopology& mesh, const GePoint3<float>& p)
{
    int face = -1, sub = -1;
    GePoint3<float> closest, normal;
    float uv[2];
    return mesh.find_closest_point(p, 1.0e30, face, sub, closest, normal, uv);
}

// Measures to the points of the curve, not to the segments between them, so a control point passes
// only if it is itself a sample. An empty curve gives 1e300 and fails any upper bound.
double nearest(const CurvePoints& points, const GePoint3<float>& p)
{
    double best = 1e300;
    for (const auto& q : points)
        best = std::min(best, distance(p, q));
    return best;
}

double diagonal(const MeshTopology& mesh)
{
    GePoint3<float> lo, hi;
    mesh.bounding_box(lo, hi);
    return distance(lo, hi);
}

// Closed curves on bunny00 with the editor's settings (100000 sweeps, 8 directions, 16 s down to s).
TEST(SmoothCurve, ClosedCurvesOnBunnyKeepTheirPointsAndGetFairer)
{
    MeshTopology mesh = rtk_test::load_off(testdata::mesh_path("bunny00").string());
    mesh.ensure_bvh(5);
    const double diag = diagonal(mesh);
    GePoint3<float> lo, hi;
    mesh.bounding_box(lo, hi);
    const GePoint3<float> centre = (lo + hi) * 0.5f;
    const double s = diag / 150;
    for (int curve = 0; curve < 2; ++curve) {
        CurvePoints points;
        for (int i = 0; i < 7; ++i) {
            const double a = 2 * 3.141592653589793 * i / 7;
            const float r = float(diag * 0.3);
            // Seven points on a circle around the centre of the box, with a radius of 0.3
            // diagonals, in the xz plane for the first curve and the yz plane for the second.
            const GePoint3<float> offset = curve == 0 ? GePoint3<float>(r * float(std::cos(a)), 0, r * float(std::sin(a)))
                                                      : GePoint3<float>(0, r * float(std::cos(a)), r * float(std::sin(a)));
            points.push_back(centre + offset);
        }
        const CurvePoints projected = RTK::project_curve_points(mesh, points);
        std::vector<std::pair<double, double>> levels;
        const CurvePoints smooth = RTK::smooth_curve_points(mesh, projected, true, 16 * s, s, 8, 100000, &levels);
        // The spacing halves from 16 s through 8 s, 4 s and 2 s to s, which makes five levels.
        ASSERT_EQ(levels.size(), 5u);
        // The relative slack covers rounding, and the absolute 1e-18 covers energies so close to
        // zero that a relative bound means little.
        for (const auto& [before, after] : levels)
            EXPECT_LE(after, before * (1 + 1e-9) + 1e-18);
        // Energies of different levels are not on one scale: on a smooth curve, halving the
        // spacing cuts each squared term to about a sixteenth and doubles their number. The loop
        // above is what judges each relaxation.
        EXPECT_LT(levels.back().second, levels.front().first);
        ASSERT_GT(smooth.size(), projected.size());
        for (const auto& p : projected)
            EXPECT_LT(nearest(smooth, p), 1e-6 * diag);
        for (const auto& p : smooth)
            EXPECT_LT(surface_distance(mesh, p), 1e-5 * diag);
        // The final spacing is about s.
        double total = 0;
        // The modulo adds the closing segment, so there are as many segments as points and the
        // quotient is the mean spacing.
        for (size_t i = 0; i < smooth.size(); ++i)
            total += distance(smooth[i], smooth[(i + 1) % smooth.size()]);
        EXPECT_NEAR(total / smooth.size(), s, 0.5 * s);
    }
}

TEST(SmoothCurve, OpenCurveKeepsItsEndsAndOneLevelWhenSpacingsMeet)
{
    MeshTopology mesh = rtk_test::make_grid(20, 20, true);
    mesh.ensure_bvh(5);
    // A bent open curve in the plane.
    const CurvePoints points = {{2, 2, 0}, {6, 9, 0}, {17, 11, 0}};
    std::vector<std::pair<double, double>> levels;
    // Initial and minimum spacing are both 2.0, so the first level is also the last.
    const CurvePoints smooth = RTK::smooth_curve_points(mesh, points, false, 2.0, 2.0, 8, 1000, &levels);
    EXPECT_EQ(levels.size(), 1u);
    ASSERT_GE(smooth.size(), 3u);
    EXPECT_LT(distance(smooth.front(), points.front()), 1e-5);
    EXPECT_LT(distance(smooth.back(), points.back()), 1e-5);
    EXPECT_LT(nearest(smooth, points[1]), 1e-5);
}

TEST(SmoothCurve, CloseControlPointsGetNoSampleBetweenThem)
{
    MeshTopology mesh = rtk_test::make_grid(10, 10, true);
    mesh.ensure_bvh(5);
    // The points are 0.7 apart, less than even the finest spacing of 1.0, so no level has room for
    // a sample between them.
    const CurvePoints points = {{2.2f, 2.3f, 0}, {2.9f, 2.3f, 0}};
    const CurvePoints smooth = RTK::smooth_curve_points(mesh, points, false, 4.0, 1.0, 8, 100);
    EXPECT_EQ(smooth.size(), 2u);
}

TEST(SmoothCurve, EmptyMeshGivesEmptyCurvesAndTooManyDirectionsAreReported)
{
    const std::vector<CurvePoints> none = RTK::smooth_curve(MeshTopology(), {{{0, 0, 0}, {1, 0, 0}}}, {false}, 10, 8, 1, 1);
    // The curve keeps its slot in the result even though it comes back empty.
    ASSERT_EQ(none.size(), 1u);
    EXPECT_TRUE(none[0].empty());

    MeshTopology mesh = rtk_test::make_grid(10, 10, true);
    mesh.ensure_bvh(5);
    // The recorder must exist before the call, because it collects the assertion raised for 17
    // directions. The search below matches the text of the condition, so renaming either name in
    // it breaks this test.
    rtk_test::MessageRecorder recorder;
    RTK::smooth_curve_points(mesh, {{1, 1, 0}, {8, 5, 0}}, false, 1.0, 1.0, 17, 2);
    EXPECT_NE(recorder.text(RTK::Message::Assert).find("num_search_directions <= MAX_SEARCH_DIRECTIONS"), std::string::npos);
}

} // namespace
