// The drivers' hard-edge finder (--hard-edges DEG): a sliver whose corners are collinear within the rounding
// of the float positions has no normal, so it makes none of its edges hard; a thin face with a measurable
// normal still does.
#include "hard_edges.hh"

#include <gtest/gtest.h>

#include <array>

namespace {

// A flat patch in the plane z = 0: two faces over the segment from a (0, 0) to b (2, 0) through m (1, dy),
// one face under it, and the sliver (b, m, a) between them. Every face but the sliver faces +z; the sliver
// faces +z for dy > 0, -z for dy < 0, and has no area for dy = 0.
RTK::MeshTopology patch_with_sliver(float dy)
{
    RTK::MeshTopology mesh;
    const int a = mesh.add_vertex({0.0f, 0.0f, 0.0f});
    const int m = mesh.add_vertex({1.0f, dy, 0.0f});
    const int b = mesh.add_vertex({2.0f, 0.0f, 0.0f});
    const int t = mesh.add_vertex({1.0f, 1.0f, 0.0f});
    const int u = mesh.add_vertex({1.0f, -1.0f, 0.0f});
    const std::array<std::array<int, 3>, 4> faces {{{a, m, t}, {m, b, t}, {a, u, b}, {b, m, a}}};
    for (const auto& f : faces)
        mesh.add_face(3, f.data());
    return mesh;
}

TEST(HardEdges, ASliverWithinTheRoundingOfItsCornersMakesNoEdgeHard)
{
    struct Case
    {
        const char* what;
        float dy;
        std::size_t hard;
    };
    // Before, a face without area met its neighbours at 90 degrees and a sliver turned by the rounding at
    // 180: both made all three of its edges hard at 40 degrees.
    const Case cases[] = {
        {"collinear corners (no area)", 0.0f, 0},
        {"collinear within the rounding, turned over", -1.0e-6f, 0},
        {"collinear within the rounding, facing up", 1.0e-6f, 0},
        {"a thin face turned over, well above the rounding", -0.01f, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto hard = remesh::hard_edges_above(patch_with_sliver(c.dy), 40.0);
        EXPECT_EQ(hard.size(), c.hard);
        for (const auto& [v, w] : hard)
            EXPECT_LT(v, w);
    }
}

} // namespace
