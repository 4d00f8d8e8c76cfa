// Edges, ordered fans and dead-element collapse against OpenMesh on real meshes.
#include "test_data.hh"

#include "ZendaSDK/MNMesh.h"
#include "ZendaSDK/MeshFiles.h"

#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>

namespace {

using OMesh = OpenMesh::PolyMesh_ArrayKernelT<>;

// Both meshes from the same file, vertex and face numbers equal.
void load(const char* name, MNMesh& ours, OMesh& theirs)
{
    std::string path = testdata::mesh_path(name).string();
    ASSERT_TRUE(ZendaSDK::ReadMeshFile(path, ours));
    ASSERT_TRUE(OpenMesh::IO::read_mesh(theirs, path));
    ASSERT_EQ(int(theirs.n_vertices()), ours.VNum());
    ASSERT_EQ(int(theirs.n_faces()), ours.FNum());
}

// Rotates a cyclic list so that its smallest entry comes first.
std::vector<int> canonical(std::vector<int> v)
{
    if (!v.empty())
        std::rotate(v.begin(), std::min_element(v.begin(), v.end()), v.end());
    return v;
}

class OpenMeshCompare : public ::testing::TestWithParam<const char*> {};

TEST_P(OpenMeshCompare, EdgesBordersAndFanOrderMatchTheCirculators)
{
    MNMesh m;
    OMesh om;
    load(GetParam(), m, om);
    m.FillInMesh();
    m.OrderVerts();
    EXPECT_EQ(m.ENum(), int(om.n_edges()));
    int border = 0, omBorder = 0;
    for (const MNEdge& e : m.e)
        border += e.f2 < 0;
    for (auto e : om.edges())
        omBorder += om.is_boundary(e);
    EXPECT_EQ(border, omBorder);
    int mismatches = 0;
    for (auto vh : om.vertices()) {
        std::vector<int> theirs;
        for (auto fh : om.vf_ccw_range(vh))
            theirs.push_back(fh.idx());
        const MNVertList& lf = m.vfac[vh.idx()];
        std::vector<int> ours(lf.begin(), lf.end());
        if (om.is_boundary(vh)) {
            // Open fan: the order is fixed from the border on, no rotation.
            mismatches += ours != theirs;
        } else {
            mismatches += canonical(ours) != canonical(theirs);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_P(OpenMeshCompare, KilledFacesCollapseLikeGarbageCollection)
{
    MNMesh m;
    OMesh om;
    load(GetParam(), m, om);
    m.FillInMesh();
    m.OrderVerts();
    om.request_face_status();
    om.request_edge_status();
    om.request_vertex_status();
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, m.FNum() - 1);
    for (int i = 0; i < m.FNum() / 10; ++i) {
        int f = pick(rng);
        if (m.f[f].GetFlag(MN_DEAD))
            continue;
        m.f[f].SetFlag(MN_DEAD);
        om.delete_face(om.face_handle(f), false);
    }
    std::vector<std::optional<std::vector<int>>> survivors(static_cast<std::size_t>(m.FNum()));
    for (int i = 0; i < m.FNum(); ++i)
        if (!m.f[i].GetFlag(MN_DEAD))
            survivors[i] = std::vector<int>(m.f[i].vtx.begin(), m.f[i].vtx.end());
    m.CollapseDeadStructs();
    om.garbage_collection();
    ASSERT_EQ(m.FNum(), int(om.n_faces()));
    ASSERT_EQ(m.VNum(), int(om.n_vertices()));
    EXPECT_EQ(m.ENum(), int(om.n_edges()));
    // OpenMesh fills the holes from the end, we keep the order: the same faces, as sets of vertex cycles,
    // and ours in the original order of the survivors.
    std::multiset<std::vector<int>> theirs, ours;
    for (auto fh : om.faces()) {
        std::vector<int> cycle;
        for (auto vh : om.fv_range(fh))
            cycle.push_back(vh.idx());
        theirs.insert(canonical(cycle));
    }
    for (const MNFace& face : m.f)
        ours.insert(canonical(std::vector<int>(face.vtx.begin(), face.vtx.end())));
    EXPECT_TRUE(ours == theirs);
    int j = 0;
    for (const auto& kept : survivors)
        if (kept) {
            const MNFace& face = m.f[j++];
            EXPECT_EQ(std::vector<int>(face.vtx.begin(), face.vtx.end()), *kept);
        }
    // Fans after the collapse are still complete.
    for (int v = 0; v < m.VNum(); ++v) {
        int n = 0;
        for (auto fh : om.vf_range(om.vertex_handle(v)))
            n += fh.is_valid();
        EXPECT_EQ(m.vfac[v].Count(), n) << "vertex " << v;
    }
}

INSTANTIATE_TEST_SUITE_P(RealMeshes, OpenMeshCompare,
                         ::testing::Values("bunny00", "fandisk", "elephant", "holes", "mpi", "double-torus-example"));

} // namespace
