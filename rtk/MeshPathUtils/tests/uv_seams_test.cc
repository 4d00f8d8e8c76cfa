/*
 * Checks seam detection on a cube with a cross-shaped uv layout, on meshes without seams and on a
 * mesh where one face has no uv indices. The list and map forms must name the same edges, and the
 * constraint helper must append those edges in list order behind whatever the caller already
 * holds.
 */
#include "MeshPathUtils/mesh_path_tools.hh"

#include "Foundation/Mesh/mesh_topology.hh"
#include "foundation_test_helpers.hh"

#include <gtest/gtest.h>

namespace {

using RTK::MeshTopology;
using Edges = std::vector<std::pair<int, int>>;

MeshTopology cube_with_cross_layout()
{
    MeshTopology mesh;
    EXPECT_TRUE(mesh.read_obj(MESH_PATH_FIXTURES "/cube_cross_uv.obj"));
    return mesh;
}

TEST(UvSeams, CrossLayoutOfACubeGivesItsSevenCutEdges)
{
    const MeshTopology mesh = cube_with_cross_layout();
    // Six faces joined in one piece keep 5 of the cube's 12 edges uncut, which leaves 7 seams.
    // Each pair has its smaller vertex first and the pairs ascend, so the comparison also pins the
    // order.
    const Edges expected = {{0, 3}, {1, 2}, {2, 3}, {2, 6}, {3, 7}, {4, 7}, {5, 6}};
    EXPECT_EQ(RTK::find_uv_seam_edges(mesh), expected);
    const auto map = RTK::find_uv_seam_edge_map(mesh);
    ASSERT_EQ(map.size(), expected.size());
    for (const auto& e : expected) {
        ASSERT_TRUE(map.count(e));
        EXPECT_TRUE(map.at(e));
    }
}

TEST(UvSeams, WeldedLayoutAndMissingUvsGiveNoSeams)
{
    // One uv index per vertex: every face agrees on every shared vertex.
    MeshTopology welded = cube_with_cross_layout();
    MeshTopology mesh;
    for (int v = 0; v < welded.num_vertices(); ++v) {
        mesh.add_vertex(welded.vertex(v));
        mesh.add_uv({0, 0});
    }
    // The vertex list doubles as the uv index list, so both faces at an edge name the same uv
    // indices.
    for (int f = 0; f < welded.num_faces(); ++f)
        mesh.add_face(welded.face_size(f), welded.face(f).data(), nullptr, welded.face(f).data());
    EXPECT_TRUE(RTK::find_uv_seam_edges(mesh).empty());

    const MeshTopology plain = rtk_test::make_grid(3, 3, true);
    EXPECT_TRUE(RTK::find_uv_seam_edges(plain).empty());
    EXPECT_TRUE(RTK::find_uv_seam_edge_map(MeshTopology()).empty());
}

TEST(UvSeams, FaceWithoutUvIndicesMakesItsSharedEdgesSeams)
{
    // Two triangles sharing edge (1, 2); only the first carries uv indices.
    MeshTopology mesh = rtk_test::make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {});
    // All four uvs have equal coordinates, so the seam expected below can come from the indices
    // alone.
    for (int i = 0; i < 4; ++i)
        mesh.add_uv({0, 0});
    const int f0[3] = {0, 1, 2}, uv0[3] = {0, 1, 2}, f1[3] = {1, 3, 2};
    mesh.add_face(3, f0, nullptr, uv0);
    mesh.add_face(3, f1);
    EXPECT_EQ(RTK::find_uv_seam_edges(mesh), (Edges{{1, 2}}));
}

TEST(UvSeams, ConstraintsAreAppendedAfterTheExistingOnes)
{
    const MeshTopology mesh = cube_with_cross_layout();
    std::vector<std::vector<int>> constraints = {{5, 1, 4}, {}};
    RTK::add_uv_seams_as_constraints(mesh, constraints);
    // Two existing entries, one of them empty, plus seven seams make nine.
    ASSERT_EQ(constraints.size(), 9u);
    EXPECT_EQ(constraints[0], (std::vector<int>{5, 1, 4}));
    EXPECT_TRUE(constraints[1].empty());
    const auto seams = RTK::find_uv_seam_edges(mesh);
    for (size_t i = 0; i < seams.size(); ++i)
        EXPECT_EQ(constraints[2 + i], (std::vector<int>{seams[i].first, seams[i].second}));

    std::vector<std::vector<int>> untouched = {{1, 2}};
    RTK::add_uv_seams_as_constraints(rtk_test::make_grid(2, 2, true), untouched);
    EXPECT_EQ(untouched, (std::vector<std::vector<int>>{{1, 2}}));
}

} // namespace
