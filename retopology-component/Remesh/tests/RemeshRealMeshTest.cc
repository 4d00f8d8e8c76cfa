// The remesh layer on real meshes, against CGAL's own answers: fandisk's patches (connected components
// bounded by the sharp edges at 30 degrees) as smoothing groups and materials, border edges, corner fans of a
// polygon mesh, the mean edge length, and the mesh-repair library's mesh made from the input view.
#include "PFKInputMeshInterface.h"
#include "RemeshCgalReference.h"
#include "RemeshFixtures.h"
#include "RemeshInterface.h"

#include "sdk/pf_base/context.h"
#include "sdk/pf_base/mesh.h"
#include "sdk/pf_base/modify.h"
#include "sdk/pf_base/outcome.h"
#include "test_data.hh"


#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <set>

using remesh_fixtures::ExpectFansAreComplete;
using remesh_fixtures::findEdge;
using namespace remesh_reference;

namespace {

// Going through a set drops order and repeats, so an equal set alone does not rule out an edge
// listed twice; that takes a separate check of the count.
std::set<int> ToSet(const Tab<int>& t) { return {t.begin(), t.end()}; }

// Two labellings of the faces describe the same partition.
void ExpectSamePartition(const std::vector<int>& a, const Tab<int>& b)
{
    ASSERT_EQ(int(a.size()), b.Count());
    // Both directions are needed. With a = {0, 0, 1} and b = {5, 5, 5}, ab maps 0 and 1 to 5 and
    // finds nothing wrong, but ba keeps 5 -> 0 and fails at j = 2. emplace leaves an existing
    // entry alone, so each lookup returns the first partner seen.
    std::map<int, int> ab, ba;
    for (std::size_t j = 0; j < a.size(); ++j) {
        auto [i1, new1] = ab.emplace(a[j], b[int(j)]);
        auto [i2, new2] = ba.emplace(b[int(j)], a[j]);
        ASSERT_EQ(i1->second, b[int(j)]) << j;
        ASSERT_EQ(i2->second, a[j]) << j;
    }
}

} // namespace

TEST(RemeshRealMesh, FandiskListsFollowCgalPatches)
{
    Reference r = Fandisk();
    ASSERT_EQ(r.numPatches, 12);
    Tab<int> lists[7], mapOffsets, corners, offsets;
    RemeshHelpers::BuildVertexFaceCornersLists(corners, offsets, r.mesh);
    RemeshHelpers::BuildConstrainedEdgeLists(lists, mapOffsets, corners, offsets, r.mesh, nullptr, 0, false, false);
    std::set<int> between, differentMaterial;
    for (int x = 0; x < r.mesh.ENum(); ++x) {
        const MNEdge& e = r.mesh.e[x];
        // The surface has to be closed: f2 indexes the patch labels below, and a negative one
        // would read outside them.
        ASSERT_GE(e.f2, 0);
        if (r.patch[e.f1] != r.patch[e.f2])
            between.insert(x);
        // Patches 1 and 4 both give 1 here, so an edge between them is in the first set but not in
        // this one.
        if (r.patch[e.f1] % 3 != r.patch[e.f2] % 3)
            differentMaterial.insert(x);
    }
    EXPECT_EQ(ToSet(lists[0]), between);
    EXPECT_EQ(lists[0].Count(), int(between.size())); // no duplicates
    EXPECT_EQ(ToSet(lists[1]), differentMaterial);
    // List 5 holds the open edges; each edge was just found to have a second face, so it must be
    // empty.
    EXPECT_EQ(lists[5].Count(), 0);

    BitArray marked(r.mesh.ENum());
    for (int x : r.sharpEdges)
        marked.Set(x);
    Tab<int> groups, border, borderOffsets;
    // Only the marked edges bound the regions here. The region numbers need not match the patch
    // numbers, so the partitions are compared and not the labels.
    RemeshHelpers::BuildMeshSubdomains(groups, border, borderOffsets, marked, r.mesh);
    ExpectSamePartition(r.patch, groups);
}

TEST(RemeshRealMesh, FandiskRebuiltGroupsGiveEachPatchOneBit)
{
    Reference r = Fandisk();
    RemeshInterface ri;
    // The groups are read back from r.mesh itself, so this call is expected to write them into the
    // mesh it is given.
    ri.SetInputMesh(&r.mesh, nullptr, 0x10000, 0, true, true);
    std::vector<DWORD> bitOfPatch(12, 0);
    for (int j = 0; j < r.mesh.FNum(); ++j) {
        const DWORD g = r.mesh.f[j].smGroup;
        // g & (g - 1) clears the lowest set bit: 8 & 7 is 0, while 12 & 11 leaves 8. Zero would
        // pass that test too, hence the separate check.
        ASSERT_TRUE(g != 0 && (g & (g - 1)) == 0) << j;
        // Zero can mean "no face of this patch seen yet" because g was just asserted to be
        // nonzero.
        if (bitOfPatch[r.patch[j]] == 0)
            bitOfPatch[r.patch[j]] = g;
        ASSERT_EQ(bitOfPatch[r.patch[j]], g) << j;
    }
    // Patches that meet at an edge or a vertex have different bits.
    for (int v = 0; v < r.mesh.VNum(); ++v) {
        // A vertex inside a patch collects one label and compares nothing; patches that touch only
        // at a corner are still caught, which a walk over edges would miss.
        std::set<int> patches;
        for (int l = 0; l < r.mesh.vfac[v].Count(); ++l)
            patches.insert(r.patch[r.mesh.vfac[v][l]]);
        for (int a : patches)
            for (int b : patches)
                if (a != b) {
                    EXPECT_NE(bitOfPatch[a], bitOfPatch[b]) << v;
                }
    }
    ExpectFansAreComplete(ri, r.mesh);
}

TEST(RemeshRealMesh, FandiskSharpEdgesSplitFromOneGroup)
{
    Reference r = Fandisk();
    // With every face in group 1 each edge starts smooth, so any split must come from the 0x20
    // flags set next.
    for (int j = 0; j < r.mesh.FNum(); ++j)
        r.mesh.f[j].smGroup = 1;
    for (int x : r.sharpEdges)
        r.mesh.e[x].flags |= 0x20;
    RemeshInterface ri;
    ri.SetInputMesh(&r.mesh, nullptr, 0x10000, 0x20, false, true);
    int split = 0, smooth = 0;
    for (int x = 0; x < r.mesh.ENum(); ++x) {
        const MNEdge& e = r.mesh.e[x];
        // Two faces are smooth across their edge when they share a group bit: 3 & 2 is nonzero, 1
        // & 2 is 0.
        const DWORD shared = r.mesh.f[e.f1].smGroup & r.mesh.f[e.f2].smGroup;
        if (r.sharpEdges.count(x)) {
            EXPECT_EQ(shared, 0u) << x;
            ++split;
        } else {
            EXPECT_NE(shared, 0u) << x;
            ++smooth;
        }
    }
    // Both counts must be positive, or one branch of the loop could have passed without checking
    // anything.
    EXPECT_GT(split, 0);
    EXPECT_GT(smooth, 0);
}

TEST(RemeshRealMesh, OpenEdgesAreCgalBorderEdges)
{
    for (const char* name : {"elephant-with-holes", "mushroom"}) {
        MNMesh mesh;
        SurfaceMesh sm;
        LoadBoth(name, mesh, sm);
        std::set<int> border;
        for (const cgal_ref::Edge& e : sm.edges())
            if (e.faces[0] < 0 || e.faces[1] < 0)
                border.insert(MeshEdge(mesh, e));
        ASSERT_FALSE(border.empty()) << name;
        // -1 is no valid edge index, so each border edge must have found its edge in the host
        // mesh.
        ASSERT_EQ(border.count(-1), 0u);
        RemeshInterface ri;
        ri.SetInputMesh(&mesh, nullptr, 0x10000, 0, true, true);
        const int* arrays[7];
        int counts[7];
        ri.GetConstrainedEdgeLists(arrays, counts, 0);
        EXPECT_EQ(std::set<int>(arrays[5], arrays[5] + counts[5]), border) << name;
        // The set comparison hides repeats; the count shows each open edge is listed once.
        EXPECT_EQ(counts[5], int(border.size()));
    }
}

TEST(RemeshRealMesh, PolygonFansOnDoubleTorus)
{
    MNMesh mesh = remesh_fixtures::load(testdata::mesh_path("double-torus-example").string());
    int maxDegree = 0;
    for (int j = 0; j < mesh.FNum(); ++j)
        maxDegree = std::max(maxDegree, mesh.f[j].deg);
    // On a mesh of triangles alone each fan would be a single triangle and the test would show
    // little.
    EXPECT_GT(maxDegree, 3);
    RemeshInterface ri;
    ri.SetInputMesh(&mesh, nullptr, 0x10000, 0, true, true);
    int triangles = 0;
    // A fan over a polygon of n corners has n - 2 triangles: 2 for a quad, 3 for a pentagon.
    for (int j = 0; j < mesh.FNum(); ++j)
        triangles += mesh.f[j].deg - 2;
    EXPECT_EQ(ri.GetInputTriangleCount(), triangles);
    ExpectFansAreComplete(ri, mesh);
}

TEST(RemeshRealMesh, MeanEdgeLengthOfBunny)
{
    MNMesh mesh = remesh_fixtures::load(testdata::mesh_path("bunny00").string());
    double sum = 0.0;
    // Walking the edge list counts each edge once; summing over faces would count shared edges
    // twice.
    for (int x = 0; x < mesh.ENum(); ++x) {
        const Point3 d = mesh.P(mesh.e[x].v1) - mesh.P(mesh.e[x].v2);
        sum += std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
    }
    const double mean = sum / mesh.ENum();
    RemeshInterface ri;
    ri.SetInputMesh(&mesh, nullptr, 0x10000, 0, true, true);
    EXPECT_NEAR(ri.GetInputLengthScale(), mean, 1e-4 * mean);
}

TEST(RemeshRealMesh, LibraryMeshKeepsFandiskPatchesAsGroups)
{
    Reference r = Fandisk();
    RemeshInterface ri;
    ri.SetInputMesh(&r.mesh, nullptr, 0x10000, 0, false, false);
    const int* arrays[7];
    int counts[7];
    ri.GetConstrainedEdgeLists(arrays, counts, 0);
    PFKInputMeshInterface view(&ri.GetTriangleFaces(), &ri.GetTriangleCorners(), &r.mesh);
    view.SetConstrainedEdges(arrays, counts, 7);
    PFG::CONTEXT context;
    PFG::MESH* mesh = nullptr;
    ASSERT_TRUE(PFG::MODIFY::make_mesh(&context, view, mesh).ok());
    // Equal counts let t serve below as both a library triangle id and an index into the
    // triangle-to-face table.
    ASSERT_EQ(int(mesh->get_triangle_count()), r.mesh.FNum());
    Tab<int> groups;
    groups.SetCount(r.mesh.FNum());
    for (int t = 0; t < r.mesh.FNum(); ++t) {
        int g = -1;
        ASSERT_TRUE(mesh->get_triangle_group(PFG::TRIANGLE_ID(t), g));
        // The group is stored under the face the triangle came from, so the labels line up with
        // r.patch.
        groups[ri.GetTriangleFaces()[t]] = g;
    }
    ExpectSamePartition(r.patch, groups);
}

TEST(RemeshRealMesh, LibraryDropsExactlyTheBadTrianglesOfTheView)
{
    // Triangles 0..3 good; face 4 repeats a corner, face 5 names a vertex out of range, face 6 uses a NaN vertex.
    MNMesh mesh;
    mesh.setNumVerts(7);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Point3 pts[7] = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 1, 0),
                           Point3(2, 0, 0), Point3(2, 1, 0), Point3(nan, 0.0f, 0.0f)};
    for (int i = 0; i < 7; ++i)
        mesh.P(i) = pts[i];
    // The first four triangles tile a 2 by 1 rectangle. Valid vertex indices are 0 to 6, so 40 is
    // out of range.
    const std::vector<std::vector<int>> faces = {{0, 1, 2}, {0, 2, 3}, {1, 4, 5}, {1, 5, 2}, {0, 1, 1}, {2, 5, 40}, {3, 2, 6}};
    mesh.setNumFaces(int(faces.size()));
    for (int j = 0; j < mesh.FNum(); ++j)
        mesh.F(j)->MakePoly(3, faces[j].data());
    RemeshInterface ri;
    ri.SetInputMesh(&mesh, nullptr, 0, 0, false, false);
    // All seven triangles must survive the hand-over, so any that are absent later were dropped by
    // the library.
    ASSERT_EQ(ri.GetInputTriangleCount(), 7);
    PFKInputMeshInterface view(&ri.GetTriangleFaces(), &ri.GetTriangleCorners(), &mesh);
    PFG::CONTEXT context;
    PFG::MESH* lib = nullptr;
    ASSERT_TRUE(PFG::MODIFY::make_mesh(&context, view, lib).ok());
    for (int t = 0; t < 7; ++t)
        EXPECT_EQ(lib->is_triangle(PFG::TRIANGLE_ID(t)), t < 4) << t;
}
