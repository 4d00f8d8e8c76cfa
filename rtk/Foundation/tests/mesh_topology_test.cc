/*
 * Pins down how MeshTopology keeps faces with their optional attribute lists, what its copies
 * carry over, and how the neighbours of a vertex are sorted into fans. A fan entry names a
 * neighbour, the face between it and the next neighbour, and whether a run goes on or ends there.
 * Changing a face directly can leave the fans stale; they are then rebuilt by an update, provided
 * that maintenance is switched on. The fan tests spell out the expected entries for small meshes,
 * including ones where several fans meet at a vertex.
 */
#include "foundation_test_helpers.hh"

#include <gtest/gtest.h>

namespace {

using rtk_test::make_grid;
using rtk_test::make_mesh;
using rtk_test::MessageRecorder;
using RTK::MeshTopology;
using P = RTK::GePoint3<float>;
using NI = MeshTopology::NeighbourInfo;

// INNER means that the run continues with the next entry. BEND ends an open run and has face -1,
// as nothing follows. CEND ends a loop, and its face leads back to the first neighbour of that
// loop.
const auto INNER = MeshTopology::FAN_INNER;
const auto BEND = MeshTopology::FAN_BOUNDARY_END;
const auto CEND = MeshTopology::FAN_CLOSED_END;

// Lays out n points in rows of three, with z alternating between 0 and 1: point 4 is (1, 1, 0).
// The tests that use it look mainly at indices, so the exact shape matters little.
std::vector<P> points(int n)
{
    std::vector<P> result;
    for (int i = 0; i < n; ++i)
        result.emplace_back(float(i % 3), float(i / 3), float(i % 2));
    return result;
}

TEST(MeshTopologyData, NewMeshAndAttributeLists)
{
    MeshTopology mesh;
    // With no vertices and no faces the fans count as current, and the mesh passes as a triangle
    // mesh.
    EXPECT_TRUE(mesh.vertex_neighbours_up_to_date());
    EXPECT_FALSE(mesh.has_bvh());
    EXPECT_FALSE(mesh.has_smoothing_groups() || mesh.has_groups() || mesh.has_objects());
    EXPECT_TRUE(mesh.is_triangle_mesh());
    for (const P& p : points(6))
        mesh.add_vertex(p);
    const int t0[3] = {0, 1, 2}, t1[3] = {1, 3, 2}, t2[3] = {2, 3, 4};
    // Passing -1 for each attribute must not create any of the lists.
    mesh.add_face(3, t0, nullptr, nullptr, -1, -1, -1);
    EXPECT_FALSE(mesh.has_smoothing_groups() || mesh.has_groups() || mesh.has_objects());
    // The first real group value creates the list, and face 0, added before it, reads as -1.
    mesh.add_face(3, t1, nullptr, nullptr, -1, 2, -1);
    EXPECT_TRUE(mesh.has_groups());
    EXPECT_EQ(mesh.face_group(0), -1);
    EXPECT_EQ(mesh.face_group(1), 2);
    const int normals[3] = {0, 1, 2};
    // Only indices are stored here: the mesh has no normals at all, and add_face() accepts that.
    mesh.add_face(3, t2, normals, nullptr, -1, -1, -1);
    mesh.add_face(3, t0);
    EXPECT_EQ(mesh.face_normal_index(0, 0), -1); // earlier faces: empty lists
    EXPECT_EQ(mesh.face_normal_index(2, 1), 1);
    EXPECT_EQ(mesh.face_normal_index(3, 2), -1); // later face without indices: -1 entries
    EXPECT_EQ(mesh.face_group(3), -1);
    mesh.update_vertex_neighbours();
    const int before = mesh.num_vertices();
    // A new vertex has no faces, so current fans stay current and simply gain an empty one.
    EXPECT_EQ(mesh.add_vertex(P(9, 9, 9)), before);
    EXPECT_TRUE(mesh.vertex_neighbours_up_to_date());
    EXPECT_TRUE(mesh.vertex_neighbours(before).empty());
}

TEST(MeshTopologyData, DeleteClearAndCopy)
{
    MeshTopology mesh = make_grid(2, 1, true);
    mesh.update_vertex_neighbours();
    const int faces = mesh.num_faces();
    mesh.delete_face(0);
    EXPECT_EQ(mesh.face_size(0), 0);
    EXPECT_EQ(mesh.num_faces(), faces);
    EXPECT_EQ(mesh.num_live_faces(), faces - 1);
    // Vertices 0, 1 and 4 are the corners of the deleted face, and their fans must have dropped it
    // without a separate update.
    for (int v : {0, 1, 4})
        for (const NI& e : mesh.vertex_neighbours(v))
            EXPECT_NE(e.face, 0);
    // An emptied face has size 0, which is enough for the mesh to stop counting as all triangles.
    EXPECT_FALSE(mesh.is_triangle_mesh());

    MeshTopology with_tree = make_grid(2, 2, false);
    with_tree.ensure_bvh(5);
    MeshTopology target = make_grid(1, 1, false);
    target = with_tree;
    EXPECT_TRUE(target.has_bvh());
    // Assignment gives the target a tree of its own with the same number of nodes. Assigning a
    // mesh without a tree removes the old one.
    EXPECT_NE(target.bvh(), with_tree.bvh());
    EXPECT_EQ(target.bvh()->num_nodes(), with_tree.bvh()->num_nodes());
    target = make_grid(1, 1, false);
    EXPECT_FALSE(target.has_bvh());

    MeshTopology named = make_grid(1, 1, false);
    named.add_group_name("g");
    const int q[4] = {0, 1, 3, 2};
    named.add_face(4, q, nullptr, nullptr, 3, -1, -1);
    named.add_hard_edge({0, 1});
    named.delete_face(0);
    named.clear();
    // clear() empties the vertices, faces and hard edges, but the smoothing groups stay switched
    // on, and the group names and the count of deleted faces survive.
    EXPECT_EQ(named.num_vertices(), 0);
    EXPECT_EQ(named.num_faces(), 0);
    EXPECT_TRUE(named.hard_edges().empty());
    EXPECT_TRUE(named.has_smoothing_groups());
    EXPECT_EQ(named.group_names().size(), 1u);
    EXPECT_EQ(named.num_deleted_faces(), 1);
}

TEST(MeshTopologyData, ShapeCopyLeavesOutNormalsUvsAndFaceNeighbours)
{
    MeshTopology source = make_grid(3, 2, true);
    source.add_uv(RTK::GePoint2<float>(0.5f, 0.5f));
    const int uv_corners[3] = {0, 0, 0};
    const int triangle[3] = {0, 1, 4};
    source.add_face(3, triangle, nullptr, uv_corners, 7, 2, -1);
    source.add_group_name("g");
    source.add_hard_edge({0, 1});
    source.update_vertex_neighbours();
    source.compute_vertex_normals();
    // The entries are mere filler; the later checks look only at the size of this table.
    source.face_neighbours().assign(std::size_t(source.num_faces()), {-1, -1, -1});
    // The tree comes last because a change to the mesh may discard it, and the copy is to find
    // one.
    source.ensure_bvh(5);

    // Into a mesh that holds normals, uvs and a table of its own: they go too.
    MeshTopology copy = make_grid(1, 1, true);
    copy.compute_vertex_normals();
    copy.face_neighbours().assign(std::size_t(copy.num_faces()), {0});
    copy.copy_shape_from(source);
    ASSERT_EQ(copy.num_vertices(), source.num_vertices());
    ASSERT_EQ(copy.num_faces(), source.num_faces());
    for (int v = 0; v < source.num_vertices(); ++v) {
        EXPECT_EQ(copy.vertex(v), source.vertex(v));
        EXPECT_EQ(copy.vertex_neighbours(v), source.vertex_neighbours(v));
    }
    for (int f = 0; f < source.num_faces(); ++f) {
        EXPECT_EQ(copy.face(f), source.face(f));
        EXPECT_EQ(copy.face_smoothing_group(f), source.face_smoothing_group(f));
        EXPECT_EQ(copy.face_group(f), source.face_group(f));
    }
    EXPECT_EQ(copy.hard_edges(), source.hard_edges());
    EXPECT_EQ(copy.group_names(), source.group_names());
    EXPECT_TRUE(copy.vertex_neighbours_up_to_date());
    ASSERT_TRUE(copy.has_bvh());
    // The tree is duplicated, not shared, so the two meshes can change independently.
    EXPECT_NE(copy.bvh(), source.bvh());
    EXPECT_EQ(copy.bvh()->num_nodes(), source.bvh()->num_nodes());
    EXPECT_EQ(copy.find_closest_vertex(P(1.2f, 0.9f, 0.1f)), source.find_closest_vertex(P(1.2f, 0.9f, 0.1f)));
    EXPECT_EQ(copy.num_normals(), 0);
    EXPECT_EQ(copy.num_uvs(), 0);
    EXPECT_FALSE(copy.has_normal_indices());
    EXPECT_FALSE(copy.has_uv_indices());
    EXPECT_TRUE(copy.face_neighbours().empty());

    // The source keeps everything, and a full copy still carries it all.
    EXPECT_GT(source.num_normals(), 0);
    EXPECT_EQ(source.num_uvs(), 1);
    MeshTopology full = source;
    EXPECT_EQ(full.num_normals(), source.num_normals());
    // The last face is the one added above with uv corners, all of them pointing at uv 0.
    EXPECT_EQ(full.face_uv_index(source.num_faces() - 1, 2), 0);
    EXPECT_EQ(full.face_normal_index(0, 1), source.face_normal_index(0, 1));
    EXPECT_EQ(full.face_neighbours().size(), std::size_t(source.num_faces()));

    // A shape copy of itself drops the same parts and keeps the rest.
    full.copy_shape_from(full);
    // Source and target are the same object here, so the copy must not empty the faces before it
    // has read them.
    EXPECT_EQ(full.num_faces(), source.num_faces());
    EXPECT_TRUE(full.has_bvh());
    EXPECT_EQ(full.num_normals(), 0);
    EXPECT_FALSE(full.has_uv_indices());
    EXPECT_TRUE(full.face_neighbours().empty());
}

TEST(MeshTopologyData, EdgesAndNames)
{
    MeshTopology mesh = make_mesh(points(4), {{0, 1, 2, 3}, {1, 1, 2}});
    // Pairs hold the smaller index first, so the closing edge 3-0 appears as {0, 3}. The repeated
    // corner in the second face yields the edge {1, 1}.
    EXPECT_EQ(mesh.edges(), (MeshTopology::EdgeSet{{0, 1}, {1, 2}, {2, 3}, {0, 3}, {1, 1}}));
    EXPECT_EQ(mesh.group_index("a"), 0);
    EXPECT_EQ(mesh.group_index("b"), 1);
    EXPECT_EQ(mesh.group_index("a"), 0);
    // group_index() looks a name up and adds it only when it is new, whereas add_group_name()
    // appends even a name that exists.
    EXPECT_EQ(mesh.add_group_name("a"), 2);
    std::vector<int> out(10, 7);
    // Returns the number of corners and leaves a larger buffer at its size, with the entries after
    // them untouched.
    EXPECT_EQ(mesh.face_vertices(0, out), 4);
    EXPECT_EQ(out.size(), 10u);
    EXPECT_EQ(out[3], 3);
    EXPECT_EQ(out[4], 7);
}

TEST(MeshTopologyFans, SingleTriangleAndInteriorVertex)
{
    MeshTopology tri = make_mesh(points(3), {{0, 1, 2}});
    // Vertex 0 sees neighbour 1, then face 0, then neighbour 2, where the run stops at the border.
    EXPECT_EQ(tri.vertex_neighbours(0), (std::vector<NI>{{1, 0, INNER}, {2, -1, BEND}}));
    EXPECT_EQ(tri.num_open_fans(0), 1);
    EXPECT_EQ(tri.num_closed_fans(0), 0);
    int r, l;
    // A border edge has a face on one side only, so there is no pair of neighbours to report.
    EXPECT_FALSE(tri.get_edge_neighbours(0, 1, r, l));
    int faces[2];
    EXPECT_EQ(tri.edge_faces(0, 1, faces, 2), 1);
    EXPECT_EQ(faces[0], 0);
    EXPECT_EQ(tri.opposite_face(0, 0), -1);

    // v = 0 inside (v, a, b), (v, b, c), (v, c, a) with a, b, c = 1, 2, 3.
    MeshTopology fan = make_mesh(points(4), {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}});
    EXPECT_EQ(fan.vertex_neighbours(0), (std::vector<NI>{{1, 0, INNER}, {2, 1, INNER}, {3, 2, CEND}}));
    EXPECT_EQ(fan.num_closed_fans(0), 1);
    EXPECT_EQ(fan.num_open_fans(0), 0);
    EXPECT_EQ(fan.find_face(0, 3, 1), 2);
    ASSERT_TRUE(fan.get_edge_neighbours(0, 2, r, l));
    // Around vertex 0 the neighbours run 1, 2, 3, so r is the one before 2 and l the one after it.
    EXPECT_EQ(r, 1);
    EXPECT_EQ(l, 3);
    EXPECT_EQ(fan.edge_faces(0, 2, faces, 2), 2);
    EXPECT_EQ(faces[0], 0);
    EXPECT_EQ(faces[1], 1);
    EXPECT_EQ(fan.opposite_face(1, 0), 0); // across edge 0-2
    int corner;
    EXPECT_EQ(fan.vertex_face(0, corner), 0);
    EXPECT_EQ(corner, 0);
    EXPECT_EQ(fan.check_vertex_fans(), "");
}

TEST(MeshTopologyFans, NonManifoldVertexListsOpenRunsBeforeClosedLoops)
{
    // Vertex 0: a closed umbrella (faces 0-2) and, sharing no edge with it, an open fan (face 3);
    // vertex 7: a bow tie of two triangles; vertex 8: isolated.
    MeshTopology mesh = make_mesh(points(10), {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {0, 4, 5}, {7, 5, 6}, {7, 4, 9}});
    // The open run 4, 5 comes first although its face has a higher number than those of the loop
    // 1, 2, 3.
    EXPECT_EQ(mesh.vertex_neighbours(0),
              (std::vector<NI>{{4, 3, INNER}, {5, -1, BEND}, {1, 0, INNER}, {2, 1, INNER}, {3, 2, CEND}}));
    EXPECT_EQ(mesh.num_open_fans(0), 1);
    EXPECT_EQ(mesh.num_closed_fans(0), 1);
    // Each triangle of the bow tie adds a separate open run of two entries, so the runs end at
    // positions 1 and 3.
    EXPECT_EQ(mesh.vertex_neighbours(7).size(), 4u);
    EXPECT_EQ(mesh.num_open_fans(7), 2);
    EXPECT_EQ(mesh.vertex_neighbours(7)[1].kind, BEND);
    EXPECT_EQ(mesh.vertex_neighbours(7)[3].kind, BEND);
    EXPECT_TRUE(mesh.vertex_neighbours(8).empty());
    EXPECT_EQ(mesh.num_open_fans(8) + mesh.num_closed_fans(8), 0);
    int faces[4];
    EXPECT_EQ(mesh.edge_faces(0, 1, faces, 4), 2); // loop's first neighbour counted twice through the closed end
    EXPECT_EQ(mesh.check_vertex_fans(), "");

    // Three faces on one edge.
    MeshTopology book = make_mesh(points(5), {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
    // The return value is the full number of faces on the edge, even though the call gives room
    // for just one.
    EXPECT_EQ(book.edge_faces(0, 1, faces, 1), 3);
    EXPECT_EQ(book.check_vertex_fans(), "");
}

TEST(MeshTopologyFans, RebuildsOnlyWhenStaleAndMaintained)
{
    MeshTopology mesh = make_grid(2, 2, true);
    EXPECT_TRUE(mesh.vertex_neighbours_up_to_date());
    const auto fan = mesh.vertex_neighbours(4);
    const int tri[3] = {0, 1, 4};
    mesh.set_face(0, 3, tri);
    // Writing a face marks the fans stale, and they stay so until the next update.
    EXPECT_FALSE(mesh.vertex_neighbours_up_to_date());
    mesh.update_vertex_neighbours();
    EXPECT_TRUE(mesh.vertex_neighbours_up_to_date());
    EXPECT_EQ(mesh.check_vertex_fans(), "");
    mesh.set_maintain_vertex_neighbours(false);
    mesh.set_face(0, 3, tri);
    // While maintenance is off an update does nothing; switching it on again rebuilds at once.
    mesh.update_vertex_neighbours();
    EXPECT_FALSE(mesh.vertex_neighbours_up_to_date());
    mesh.set_maintain_vertex_neighbours(true);
    EXPECT_TRUE(mesh.vertex_neighbours_up_to_date());
}

TEST(MeshTopologyFans, ProgressBarAboveHalfAMillionVertices)
{
    // One vertex decides it: 500000 are sorted silently, 500001 show progress.
    for (int extra : {0, 1}) {
        MessageRecorder rec;
        MeshTopology mesh;
        // Maintenance stays off during setup so that the sorting happens in one go, in the call
        // that switches it on.
        mesh.set_maintain_vertex_neighbours(false);
        mesh.resize_vertices(500000 + extra);
        const int tri[3] = {0, 1, 2};
        mesh.add_face(3, tri);
        mesh.set_maintain_vertex_neighbours(true);
        const std::string text = rec.text(RTK::Message::Info);
        if (extra)
            EXPECT_EQ(text.rfind("Sorting 500001 Vertex Neighbours [max=1]", 0), 0u) << text;
        else
            EXPECT_EQ(text, "");
    }
}

TEST(MeshTopologyFans, HardEdges)
{
    MeshTopology mesh = make_grid(2, 2, true); // vertex 4 is interior
    mesh.add_hard_edge({4, 5});
    mesh.add_hard_edge({3, 8}); // not an edge
    // Hard edges are expected with the smaller index first, and update_hard_edges() keeps neither
    // this one nor the pair that is no edge.
    mesh.add_hard_edge({5, 2}); // larger first: dropped from the set
    mesh.update_hard_edges();
    EXPECT_EQ(mesh.hard_edges(), (MeshTopology::EdgeSet{{4, 5}}));
    const auto& list4 = mesh.vertex_hard_edge_neighbours(4);
    ASSERT_EQ(list4.size(), 1u);
    // The lists hold positions in the fan of the vertex, not vertex numbers, so an entry has to be
    // looked up there.
    EXPECT_EQ(mesh.vertex_neighbours(4)[list4[0]].vertex, 5);
    const auto& list5 = mesh.vertex_hard_edge_neighbours(5);
    ASSERT_EQ(list5.size(), 2u); // (5, 2) still listed by the run that removed it
    mesh.clear_hard_edges();
    EXPECT_TRUE(mesh.vertex_hard_edge_neighbours(5).empty());
}

} // namespace
