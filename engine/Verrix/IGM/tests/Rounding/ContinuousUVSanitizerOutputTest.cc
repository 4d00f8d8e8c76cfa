// The sanitizer's branch-point warning on standard output (an executable of its own, as it captures the
// stream): a seam loop that leaves a boundary vertex and returns to it is one chain, whose unknown the branch
// point sees on two of its edges, so the line is written once.
#include "Verrix/IGM/Rounding/ContinuousUVSanitizer.hh"

#include "SanitizerFixtures.hh"
#include "Shapes.hh"

#include <gtest/gtest.h>

#include <string>

namespace IGM {
namespace {

TEST(ContinuousUVSanitizerOutput, RepeatedChainAtABranchPointIsReportedOncePerRepetition)
{
    // On the 4 x 4 grid: the loop (2,0) (3,1) (3,2) (2,1) around two triangles charted with (+0.5, +0.25).
    auto vertex = [](int _i, int _j) { return _j * 5 + _i; };
    auto uv = [](const TriMesh& _m, FH _f, VH _v) {
        const Vec3 c = _m.calc_face_centroid(_f), x = _m.point(_v);
        const bool inside = (c - Vec3(7.0 / 3.0, 2.0 / 3.0, 0.0)).norm() < 1e-9 || (c - Vec3(8.0 / 3.0, 4.0 / 3.0, 0.0)).norm() < 1e-9;
        return Vec2(x[0] + (inside ? 0.5 : 0.0), x[1] + (inside ? 0.25 : 0.0));
    };
    auto f = test::sanitizer_fixture(test::make_grid(4, 4), uv,
                                     {{vertex(2, 0), vertex(3, 1)}, {vertex(3, 1), vertex(3, 2)},
                                      {vertex(3, 2), vertex(2, 1)}, {vertex(2, 1), vertex(2, 0)}});
    testing::internal::CaptureStdout();
    f->sanitizer->sanitize({});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Warning: each branch point should only be incident to at most one edge per trans_id\n");
}

} // namespace
} // namespace IGM
