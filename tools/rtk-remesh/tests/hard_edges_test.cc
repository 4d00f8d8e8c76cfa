// The drivers' hard-edge finder (--hard-edges DEG): a sliver whose corners are collinear within the rounding
// of the float positions has no normal, so it makes no edge hard by its own normal (on request a line along
// its long side runs on through its short sides); a thin face with a measurable normal still does.
#include "hard_edges.hh"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <initializer_list>
#include <vector>

namespace {

// A patch over the segment from a (0, 0, 0) to b (2, 0, 0): two faces over it through m (1, dy, 0) and
// t (1, cos fold, sin fold), one flat face under it through u (1, -1, 0), and the sliver (b, m, a) between
// them. With `fold` 0 the patch is flat in the plane z = 0: every face but the sliver faces +z; the sliver
// faces +z for dy > 0, -z for dy < 0, and has no area for dy = 0. A `fold` of more than 0 turns the two
// faces over the segment up about it by that many degrees.
RTK::MeshTopology patch_with_sliver(float dy, double fold = 0.0)
{
    const float c = float(std::cos(fold * M_PI / 180.0)), s = float(std::sin(fold * M_PI / 180.0));
    RTK::MeshTopology mesh;
    const int a = mesh.add_vertex({0.0f, 0.0f, 0.0f});
    const int m = mesh.add_vertex({1.0f, dy, 0.0f});
    const int b = mesh.add_vertex({2.0f, 0.0f, 0.0f});
    const int t = mesh.add_vertex({1.0f, c, s});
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

TEST(HardEdges, ALineAlongASliverRunsThroughItsShortSides)
{
    struct Case
    {
        double fold;
        std::vector<std::pair<int, int>> hard;
    };
    // The sliver without area closes a T-junction on the fold. Vertices: a 0, m 1, b 2. The fold lies
    // along the sliver's long side a-b, whose faces are the sliver and the flat face under it; the two
    // faces over it meet the sliver at its short sides a-m and m-b.
    // Before, no edge of the fold was hard, and a remeshing along the hard edges cut the wall's top off.
    const Case cases[] = {
        {0.0, {}},
        {30.0, {}},
        {60.0, {{0, 1}, {1, 2}}},
        {90.0, {{0, 1}, {1, 2}}},
        {150.0, {{0, 1}, {1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fold);
        EXPECT_EQ(remesh::hard_edges_above(patch_with_sliver(0.0f, c.fold), 40.0, 0, true), c.hard);
        // Without `through_slivers` the sliver breaks the line, as the engines get it.
        EXPECT_TRUE(remesh::hard_edges_above(patch_with_sliver(0.0f, c.fold), 40.0).empty());
    }
}

} // namespace

namespace {

// Vertices only: the pruning reads their positions.
RTK::MeshTopology points(const std::vector<RTK::GePoint3<float>>& positions)
{
    RTK::MeshTopology mesh;
    for (const auto& p : positions)
        mesh.add_vertex(p);
    return mesh;
}

TEST(HardEdges, FeaturesShorterThanTheQuadEdgeAreLeftOut)
{
    // A line 0-1-2-3-4 of unit edges along x; a stub 2-5-6 of two edges of 0.5 along y from its middle; a
    // triangle 7-8-9 of edges about 0.1 far away; an open chain 10-11 of length 1 on its own.
    const RTK::MeshTopology mesh = points({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0},
                                           {2, 0.5f, 0}, {2, 1, 0},
                                           {10, 10, 0}, {10.1f, 10, 0}, {10, 10.1f, 0},
                                           {-10, 0, 0}, {-9, 0, 0}});
    const std::vector<std::pair<int, int>> line {{0, 1}, {1, 2}, {2, 3}, {3, 4}};
    const std::vector<std::pair<int, int>> stub {{2, 5}, {5, 6}};
    const std::vector<std::pair<int, int>> loop {{7, 8}, {7, 9}, {8, 9}};
    const std::vector<std::pair<int, int>> single {{10, 11}};
    std::vector<std::pair<int, int>> all;
    for (const auto* part : {&line, &stub, &loop, &single})
        all.insert(all.end(), part->begin(), part->end());
    auto joined = [](std::initializer_list<const std::vector<std::pair<int, int>>*> parts) {
        std::vector<std::pair<int, int>> out;
        for (const auto* part : parts)
            out.insert(out.end(), part->begin(), part->end());
        return out;
    };
    struct Case
    {
        double shortest;
        std::vector<std::pair<int, int>> kept;
    };
    const Case cases[] = {
        {0.0, all},
        // The loop (0.34 in all) goes first; the stub (1.0 to the node at 2) and the open chain (1.0) next;
        // the line's two arms run 2.0 from their free ends to the node.
        {0.3, all},
        {0.5, joined({&line, &stub, &single})},
        {1.5, line},
        {2.5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shortest);
        EXPECT_EQ(remesh::without_short_features(mesh, all, c.shortest), c.kept);
    }
}

// A unit cube and, far from it, a cube of side 0.01: at 40 degrees all 24 of their edges are hard. With a
// face target the small cube's twelve edges (0.12 in all) are shorter than one quad edge and are left out.
TEST(HardEdges, AFaceTargetLeavesOutFeaturesSmallerThanOneQuad)
{
    RTK::MeshTopology mesh;
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    for (const float side : {1.0f, 0.01f}) {
        const float x0 = side < 1.0f ? 5.0f : 0.0f;
        const int first = mesh.num_vertices();
        for (const auto& c : std::vector<std::array<float, 3>> {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                                                {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}})
            mesh.add_vertex({x0 + side * c[0], side * c[1], side * c[2]});
        for (const auto& f : faces) {
            const int corners[3] = {first + f[0], first + f[1], first + f[2]};
            mesh.add_face(3, corners);
        }
    }
    EXPECT_EQ(remesh::hard_edges_above(mesh, 40.0).size(), 24u);
    // Area 6.0006: quads of edge 0.24 at 100 faces.
    const auto kept = remesh::hard_edges_above(mesh, 40.0, 100);
    ASSERT_EQ(kept.size(), 12u);
    for (const auto& [v, w] : kept)
        EXPECT_TRUE(v < 8 && w < 8);
    // Quads of edge 2.45 at one face: the unit cube's edges (12 in all) stay, its corners are nodes.
    EXPECT_EQ(remesh::hard_edges_above(mesh, 40.0, 1).size(), 12u);
}

} // namespace
