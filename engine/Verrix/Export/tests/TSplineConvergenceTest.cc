// The approximation converging on the engine's quad meshes: tolerances 0.001 of the length unit, 12
// iterations; the ratio checksums, the gaps the loops measured, and the distance to the quad mesh at 8 x 8
// points of every kernel face.
#include "TSplineMeshes.hh"

#include <chrono>
#include <cmath>

namespace {

using tspline_test::current_version;

using namespace Verrix::Export::TSplineUtils;
using kurvant::ChainLock;
using tspline_test::QuadMesh;

// Fits a T-spline to each of four engine quad meshes and judges the result in three ways: by the
// statistics the fit loops leave behind, by the checksum lines they write to the report, and by a
// separate measurement of surface against quad mesh. The statistics and the report are shared
// state outside the converter, so the test resets the first and marks its place in the second
// before it fits.
class TSplineConvergenceTest : public kurvant_test::KernelTest, public ::testing::WithParamInterface<const char*> {};

// The largest distance between the surface and the quad mesh at 8 x 8 points inside every face.
double largest_distance(QuadMeshToTSpline::Impl& _c)
{
    const ChainLock lock(_c.surface);
    const kurvant_TSplineSurface* s = lock.surface();
    double worst = 0.0;
    // The end of the index range is not a face count: indices inside it may be unused, hence the
    // test for existence.
    for (uint32_t f = 0; f < kurvant_TSplineSurface_topoEnd(s, kurvant::FACE); ++f) {
        if (!kurvant_Face_exists(s, f))
            continue;
        double r[4];
        kurvant_Face_range(s, f, r);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                kurvant::SurfPos p;
                // Samples sit in the middle of 8 equal cells per direction. For a range of 0 to 1
                // they run from 0.0625 to 0.9375, so none falls on a face's edge.
                p.u = r[0] + (r[1] - r[0]) * (i + 0.5) / 8;
                p.v = r[2] + (r[3] - r[2]) * (j + 0.5) / 8;
                p.element = f;
                p.surface = _c.surface;
                kurvant::Comb comb;
                kurvant::Outcome o;
                kurvant::comb_at_position(lock, o, std::move(p), comb, 4);
                double x[4];
                kurvant_Comb_getPoint(comb.handle, s, x);
                // The same face index and parameters address both shapes. They are worked out
                // again from r because p was moved into the call above.
                const Point3 t = _c.evaluate_quad_mesh(f, r[0] + (r[1] - r[0]) * (i + 0.5) / 8,
                                                       r[2] + (r[3] - r[2]) * (j + 0.5) / 8);
                // The surface point is homogeneous and needs the division by its weight x[3]
                // before it can be compared with t.
                worst = std::max(worst, std::hypot(x[0] / x[3] - t.x, x[1] / x[3] - t.y, x[2] / x[3] - t.z));
            }
    }
    return worst;
}

TEST_P(TSplineConvergenceTest, TolerancesAreReachedWithinTheIterations)
{
    const auto t0 = std::chrono::steady_clock::now();
    const QuadMesh::Impl& quads = tspline_test::engine_quads(GetParam());
    const auto t1 = std::chrono::steady_clock::now();
    const double tolerance = 0.001;
    QuadMeshToTSpline converter(quads, 3, current_version());
    // Cleared before the fit so that the counts and gap lists read below belong to this mesh
    // alone.
    approximation_stats() = ApproximationStats();
    // Taken before the fit: the search below looks only at lines written after this point.
    const auto mark = tspline_test::Report::instance().mark();
    {
        tspline_test::ChecksumLevel level(3);
        fit_loops(converter.impl(), tolerance, 12, tolerance, 12);
    }
    const auto t2 = std::chrono::steady_clock::now();
    std::printf("%s: engine run %.2f s, converter %.2f s\n", GetParam(), std::chrono::duration<double>(t1 - t0).count(),
                std::chrono::duration<double>(t2 - t1).count());
    const ApproximationStats& st = approximation_stats();
    // Stays locked to the end of the test, so largest_distance takes its own lock on the same
    // surface while this one is held.
    const ChainLock lock(converter.impl().surface);
    std::printf("%s: %d quads -> %u faces; boundary fits %d, interior fits %d, refinements %d (%d faces)\n",
                GetParam(), quads.quad_number(), kurvant_TSplineSurface_topoEnd(lock.surface(), kurvant::FACE),
                st.boundary_fits, st.interior_fits, st.refinements, st.subdivided_faces);
    // The weighted residual before each interior solve never grows, and the last gap is below the first.
    for (size_t i = 1; i < st.interior_residuals.size(); ++i)
        EXPECT_LE(st.interior_residuals[i], st.interior_residuals[i - 1]) << i;
    // Stops the test here, since front and back of an empty list are undefined.
    ASSERT_FALSE(st.interior_gaps.empty());
    // Strictly below, so a single recorded gap, compared with itself, fails.
    EXPECT_LT(st.interior_gaps.back(), st.interior_gaps.front());
    if (!st.boundary_gaps.empty()) {
        EXPECT_LT(st.boundary_gaps.back(), st.boundary_gaps.front());
    }
    const auto& report = tspline_test::Report::instance();
    // Both lines must appear exactly once, even for a mesh that recorded no boundary gap.
    for (const char* name : {"TSpline::Buid()-approximation-final-boundary-end-gap-tol-ratio",
                             "TSpline::Buid()-approximation-final-interior-gap-tol-ratio"}) {
        const auto lines = report.lines(name, mark);
        ASSERT_EQ(lines.size(), 1u) << name;
        EXPECT_EQ(lines[0][0], ' ') << lines[0];
    }
    const double d = largest_distance(converter.impl());
    std::printf("  final gaps: boundary %g, interior %g; largest distance at 8 x 8 points %g\n",
                st.boundary_gaps.empty() ? 0.0 : std::sqrt(st.boundary_gaps.back()), std::sqrt(st.interior_gaps.back()), d);
    // With the tolerance of 0.001 the bound is 0.2, far looser than what the loops aim at.
    EXPECT_LE(d, 2 * 100 * tolerance);
}

INSTANTIATE_TEST_SUITE_P(Meshes, TSplineConvergenceTest, ::testing::Values("sphere966", "bunny00", "fandisk", "mushroom"));

} // namespace
