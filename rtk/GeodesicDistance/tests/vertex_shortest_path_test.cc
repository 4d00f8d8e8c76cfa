#include "GeodesicDistance/vertex_shortest_path.hh"

#include "Foundation/Mesh/mesh_topology.hh"
#include "foundation_test_helpers.hh"

#include <gtest/gtest.h>

#include <climits>
#include <numeric>

namespace {

using RTK::MeshTopology;
using RTK::VertexShortestPath;

// The edge from vertex 0 to vertex k split into k collinear pieces, with an apex above and below.
MeshTopology split_edge_strip(int k)
{
    std::vector<RTK::GePoint3<float>> points;
    for (int i = 0; i <= k; ++i)
        points.emplace_back(float(i) / float(k), 0.0f, 0.0f);
    const int top = k + 1, bottom = k + 2;
    points.emplace_back(0.5f, 1.0f, 0.0f);
    points.emplace_back(0.5f, -1.0f, 0.0f);
    std::vector<std::vector<int>> faces;
    for (int i = 0; i < k; ++i) {
        faces.push_back({i, i + 1, top});
        faces.push_back({i + 1, i, bottom});
    }
    return rtk_test::make_mesh(points, faces);
}

TEST(VertexShortestPath, RecoversTheSplitPiecesOfAnEdge)
{
    const MeshTopology mesh = split_edge_strip(5);
    VertexShortestPath search;
    search.set_mesh(mesh);
    std::vector<int> expected(6);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(search.compute(0, 5), expected);
    EXPECT_EQ(search.compute(5, 0), std::vector<int>(expected.rbegin(), expected.rend()));
    EXPECT_EQ(search.compute(2, 4), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(search.compute(3, 3), std::vector<int>{3});
}

TEST(VertexShortestPath, RepeatedQueriesAnswerAsAFreshObject)
{
    MeshTopology mesh = rtk_test::make_grid(6, 6, true);
    VertexShortestPath reused;
    reused.set_mesh(mesh);
    // Pairs on one row, one column and one diagonal of the grid (7 vertices per row).
    const std::pair<int, int> pairs[] = {{0, 6}, {3, 45}, {0, 48}, {8, 12}, {0, 6}, {48, 0}};
    for (const auto& [a, b] : pairs) {
        VertexShortestPath fresh;
        fresh.set_mesh(mesh);
        const std::vector<int> path = reused.compute(a, b);
        EXPECT_EQ(path, fresh.compute(a, b));
        ASSERT_GE(path.size(), 2u);
        EXPECT_EQ(path.front(), a);
        EXPECT_EQ(path.back(), b);
    }
    // Generation counters about to wrap: the reset is complete and results stay the same.
    VertexShortestPath wrapping;
    wrapping.set_mesh(mesh);
    wrapping.set_generations(-1, -1);
    EXPECT_EQ(wrapping.compute(0, 48), reused.compute(0, 48));
    wrapping.set_generations(INT_MAX, INT_MAX);
    EXPECT_EQ(wrapping.compute(3, 45), reused.compute(3, 45));
    EXPECT_EQ(wrapping.compute(8, 12), reused.compute(8, 12));
}

TEST(VertexShortestPath, UnreachableInsideTheCorridorGivesAnEmptyPath)
{
    const MeshTopology mesh = rtk_test::make_grid(6, 6, true);
    VertexShortestPath search;
    search.set_mesh(mesh);
    rtk_test::MessageRecorder recorder;
    // The line from (0, 0) to (2, 1) passes through no other vertex: the corridor holds no chain.
    EXPECT_TRUE(search.compute(0, 9).empty());
    EXPECT_NE(recorder.text(RTK::Message::Assert).find("current >= 0"), std::string::npos);
    EXPECT_TRUE(VertexShortestPath().compute(0, 1).empty());
}

} // namespace
