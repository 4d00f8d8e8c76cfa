/*
 * Checks the edits that change a MeshTopology in place: splitting edges and triangles, removing a
 * vertex, and compacting. An edit empties the faces it replaces and appends new ones at the end,
 * so other face numbers hold until compact() renumbers faces and vertices. The vertex fans are
 * meant to follow along with each edit, which check_vertex_fans() confirms by returning an empty
 * string. A parameterized test mixes the three edits at random on two meshes, then compares the
 * maintained fans with rebuilt ones.
 */
#include "foundation_test_helpers.hh"

#include "test_data.hh"

#include <gtest/gtest.h>

#include <random>

namespace {

using rtk_test::make_grid;
using rtk_test::make_mesh;
using rtk_test::MessageRecorder;
using RTK::MeshTopology;
using P = RTK::GePoint3<float>;
using Tri = std::array<int, 3>;

// Corners 0 to 3 form a unit square; 4 and 5 extend it to the right by a second square (1, 4, 5,
// 2).
std::vector<P> square_points() { return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}}; }

TEST(MeshEdit, SplitInteriorAndBoundaryEdges)
{
    MeshTopology mesh = make_mesh(square_points(), {{0, 1, 2}, {0, 2, 3}});
    // The new vertex has to exist before the split, which takes its index and does not create it.
    const int w = mesh.add_vertex(P(0.5f, 0.5f, 0));
    mesh.split_edge(w, 0, 2);
    EXPECT_EQ(mesh.face_size(0), 0);
    EXPECT_EQ(mesh.face_size(1), 0);
    // Both triangles at the diagonal are emptied but keep their numbers, and each is replaced by
    // two: 2 + 4 = 6 faces, 4 of them live.
    EXPECT_EQ(mesh.num_faces(), 6);
    EXPECT_EQ(mesh.num_live_faces(), 4);
    EXPECT_EQ(mesh.vertex_neighbours(w).size(), 4u);
    EXPECT_EQ(mesh.num_closed_fans(w), 1);
    EXPECT_TRUE(mesh.vertex_neighbours_up_to_date());
    EXPECT_EQ(mesh.check_vertex_fans(), "");

    MeshTopology quad = make_mesh(square_points(), {{0, 1, 2, 3}});
    const int m = quad.add_vertex(P(0, 0.5f, 0));
    quad.split_edge(m, 3, 0); // boundary edge p = 3, q = 0 of the quad
    ASSERT_EQ(quad.num_faces(), 4);
    // The pieces fan out from m over the three quad edges that were not split, in the order of the
    // quad.
    EXPECT_EQ(quad.face(1), (std::vector<int>{m, 0, 1}));
    EXPECT_EQ(quad.face(2), (std::vector<int>{m, 1, 2}));
    EXPECT_EQ(quad.face(3), (std::vector<int>{m, 2, 3}));
    EXPECT_EQ(quad.check_vertex_fans(), "");
}

TEST(MeshEdit, SplitKeepsHardEdgesAndPerFaceLists)
{
    MeshTopology mesh = make_mesh(square_points(), {{0, 1, 2}, {0, 2, 3}});
    mesh.add_normal(P(0, 0, 1));
    const int tri[3] = {1, 4, 5};
    const int normals[3] = {0, 0, 0};
    mesh.add_face(3, tri, normals, nullptr, 2, -1, -1); // creates normal lists and smoothing groups
    mesh.add_hard_edge({0, 2});
    mesh.update_vertex_neighbours();
    const int w = mesh.add_vertex(P(0.5f, 0.5f, 0));
    mesh.split_edge(w, 2, 0);
    // The hard edge 0-2 is replaced by its two halves. The split named the edge as 2, 0, but the
    // set holds pairs with the smaller index first.
    EXPECT_EQ(mesh.hard_edges(), (MeshTopology::EdgeSet{{0, w}, {2, w}}));
    // Face 3 is the first one appended by the split. The pieces must not pick up smoothing group 2
    // from the unrelated third face.
    for (int f = 3; f < mesh.num_faces(); ++f) {
        EXPECT_EQ(mesh.face_normal_index(f, 1), 0);
        EXPECT_EQ(mesh.face_smoothing_group(f), -1);
    }
    const int x = mesh.add_vertex(P(1.5f, 0.5f, 0));
    // Edge 1-4 is not hard, so splitting it must add nothing to the set.
    mesh.split_edge(x, 1, 4);
    EXPECT_EQ(mesh.hard_edges().size(), 2u);
    EXPECT_EQ(mesh.check_vertex_fans(), "");
}

TEST(MeshEdit, SplitTriangleAndItsCheck)
{
    MeshTopology mesh = make_mesh(square_points(), {{0, 1, 2}, {0, 2, 3, 1}});
    const int w = mesh.add_vertex(P(0.6f, 0.3f, 0));
    mesh.split_triangle(w, 0);
    // Three triangles replace the one that was split, and the untouched quad makes four.
    EXPECT_EQ(mesh.num_live_faces(), 4);
    EXPECT_EQ(mesh.vertex_neighbours(w).size(), 3u);
    EXPECT_EQ(mesh.check_vertex_fans(), "");
    // Passing true makes a failed assertion throw an int. Face 1 is a quad, so split_triangle()
    // has to refuse it.
    MessageRecorder rec(true);
    EXPECT_THROW(mesh.split_triangle(mesh.add_vertex(P()), 1), int);
    EXPECT_NE(rec.text(RTK::Message::Assert).find("face_size(face) == 3"), std::string::npos);
}

TEST(MeshEdit, RemoveVertexThenCompact)
{
    // Valence-5 interior vertex 0 surrounded by 1..5.
    std::vector<P> pts = {{0, 0, 0}};
    for (int i = 0; i < 5; ++i)
        pts.emplace_back(std::cos(i * 1.2566f), std::sin(i * 1.2566f), 0);
    MeshTopology mesh = make_mesh(pts, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}, {0, 5, 1}});
    mesh.add_hard_edge({0, 2});
    mesh.add_hard_edge({0, 4});
    mesh.update_hard_edges();
    // The new triangles contain the edge 2-4, so the hard line 2-0-4 continues along it.
    mesh.remove_vertex(0, {{2, 3, 4}, {4, 5, 1}, {1, 2, 4}}, {}, {}, nullptr, nullptr, nullptr);
    EXPECT_FALSE(mesh.vertex_record(0).active);
    EXPECT_EQ(mesh.num_live_faces(), 3);
    EXPECT_EQ(mesh.hard_edges(), (MeshTopology::EdgeSet{{2, 4}}));
    EXPECT_EQ(mesh.check_vertex_fans(), "");
    // The result counts what was removed: five emptied faces and vertex 0.
    EXPECT_EQ(mesh.compact(), 5 + 1);
    EXPECT_EQ(mesh.num_vertices(), 5);
    EXPECT_EQ(mesh.num_faces(), 3);
    // With vertex 0 gone each remaining index drops by one, so (2, 3, 4) becomes (1, 2, 3) and the
    // hard edge 2-4 becomes 1-3.
    EXPECT_EQ(mesh.face(0), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(mesh.hard_edges(), (MeshTopology::EdgeSet{{1, 3}}));
    EXPECT_EQ(mesh.check_vertex_fans(), "");
    mesh.add_normal(P(0, 0, 1)); // unreferenced normals stay when nothing is removed
    EXPECT_EQ(mesh.compact(), 0);
    EXPECT_EQ(mesh.num_normals(), 1);

    MeshTopology isolated = make_mesh(square_points(), {{0, 2, 3}, {2, 4, 5}});
    isolated.add_normal(P(0, 0, 1)); // unreferenced: compacted away with the vertex
    isolated.add_hard_edge({4, 5});
    // Only the vertex is counted; the unused normal that goes with it does not add to the result.
    // Indices above 1 drop by one, in faces and hard edges alike.
    EXPECT_EQ(isolated.compact(), 1); // vertex 1 has no face
    EXPECT_EQ(isolated.face(1), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(isolated.hard_edges(), (MeshTopology::EdgeSet{{3, 4}}));
    EXPECT_EQ(isolated.check_vertex_fans(), "");
    EXPECT_EQ(isolated.num_normals(), 0);
}

TEST(MeshEdit, MaintenanceOffLeavesFansStaleUntilSwitchedOn)
{
    MeshTopology mesh = make_grid(2, 2, true);
    mesh.set_maintain_vertex_neighbours(false);
    mesh.split_edge(mesh.add_vertex(P(1.5f, 1.5f, 0)), 4, 8);
    EXPECT_FALSE(mesh.vertex_neighbours_up_to_date());
    // Switching maintenance back on rebuilds the stale fans, with no separate update call.
    mesh.set_maintain_vertex_neighbours(true);
    EXPECT_EQ(mesh.check_vertex_fans(), "");
}

// Random edge splits, triangle splits and vertex removals on meshes with borders; after every edit the
// fans must match the faces exactly, and the compacted result too.
class RandomEdits : public ::testing::TestWithParam<int>
{
};

TEST_P(RandomEdits, KeepFansConsistent)
{
    MeshTopology mesh = GetParam() == 0 ? make_grid(6, 5, true) : rtk_test::load_off(testdata::mesh_path("elephant").string());
    ASSERT_EQ(mesh.check_vertex_fans(), "");
    // The seed is fixed for each mesh, so a failure can be repeated with the same sequence of
    // edits.
    std::mt19937 rng(17 + GetParam());
    int edits = 0;
    for (int step = 0; step < 400; ++step) {
        const int kind = int(rng() % 3);
        if (kind == 0) {
            const int f = int(rng() % mesh.num_faces());
            // Emptied faces keep their numbers until compact(), so a random pick can land on one.
            if (mesh.face_size(f) == 0)
                continue;
            const int c = int(rng() % 3);
            const int p = mesh.face_vertex_index(f, c), q = mesh.face_vertex_index(f, (c + 1) % 3);
            const P mid = (mesh.vertex(p) + mesh.vertex(q)) * 0.5f;
            mesh.split_edge(mesh.add_vertex(mid), p, q);
        } else if (kind == 1) {
            const int f = int(rng() % mesh.num_faces());
            if (mesh.face_size(f) != 3)
                continue;
            const P c = (mesh.vertex(mesh.face_vertex_index(f, 0)) + mesh.vertex(mesh.face_vertex_index(f, 1)) +
                         mesh.vertex(mesh.face_vertex_index(f, 2))) *
                        (1.0f / 3);
            mesh.split_triangle(mesh.add_vertex(c), f);
        } else {
            const int v = int(rng() % mesh.num_vertices());
            const auto& fan = mesh.vertex_neighbours(v);
            // The vertex needs exactly one fan, open or closed, and three or more neighbours,
            // since fewer leave no triangle to put in its place.
            if (!mesh.vertex_record(v).active || fan.size() < 3 || mesh.num_open_fans(v) + mesh.num_closed_fans(v) != 1)
                continue;
            std::vector<int> ring;
            for (const auto& e : fan)
                ring.push_back(e.vertex);
            std::vector<int> sorted = ring;
            std::sort(sorted.begin(), sorted.end());
            // A neighbour that occurs twice would produce triangles with a repeated corner, so
            // such a vertex is skipped.
            if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
                continue;
            std::vector<Tri> tris;
            // Fills the ring with triangles that all start at its first neighbour: 5 neighbours
            // give (0, 1, 2), (0, 2, 3) and (0, 3, 4), as positions in the ring.
            for (size_t i = 1; i + 1 < ring.size(); ++i)
                tris.push_back({ring[0], ring[i], ring[i + 1]});
            mesh.remove_vertex(v, tris, {}, {}, nullptr, nullptr, nullptr);
        }
        ++edits;
        ASSERT_EQ(mesh.check_vertex_fans(), "") << "after edit " << edits << " of kind " << kind;
    }
    // Guards against a run in which nearly every step was skipped and little was tested.
    EXPECT_GT(edits, 100);
    const int live = mesh.num_live_faces();
    mesh.compact();
    EXPECT_EQ(mesh.num_faces(), live);
    EXPECT_EQ(mesh.check_vertex_fans(), "");
    MeshTopology rebuilt = mesh;
    // Forces a rebuild from the faces alone, to compare with fans that went through hundreds of
    // local updates.
    rebuilt.invalidate();
    rebuilt.update_vertex_neighbours();
    for (int v = 0; v < mesh.num_vertices(); ++v)
        ASSERT_EQ(mesh.vertex_neighbours(v).size(), rebuilt.vertex_neighbours(v).size()) << v;
}

INSTANTIATE_TEST_SUITE_P(Meshes, RandomEdits, ::testing::Values(0, 1));

} // namespace
