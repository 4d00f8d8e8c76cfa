// An element's data through the mesh-repair library and back on real meshes: fandisk with its patches as
// smoothing groups and materials, selection x > 0, flags 0x10001 on the sharp edges, vertex data = x, map
// channel 1 = (x, y) on faces facing up and (x + 10, y) on the rest, specified normals = the patch's mean
// normal. Hand-over then rebuild gives everything back; through the library's remeshing, rebuild and
// relaxation every value is that of the input under the result (found with CGAL's AABB tree).
#include "RemeshCgalReference.h"
#include "RemeshInterface.h"
#include "RemeshRouteAccess.h"

#include "sdk/pf_base/attributes.h"
#include "sdk/pf_base/context.h"
#include "sdk/pf_base/mesh.h"
#include "sdk/pf_base/modify.h"
#include "sdk/pf_base/pfo_remesh.h"
#include "sdk/pf_base/selection.h"


#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

using namespace remesh_reference;
using remesh_fixtures::Decorate;
using remesh_fixtures::FaceCentre;

namespace {

const bool kAll[7] = {true, true, true, true, true, true, true};
constexpr DWORD kFlags = remesh_fixtures::kFixtureEdgeFlags;

// The input face of every output face of a rebuild without remeshing: output face t shows library triangle t
// (all kept), which is input triangle t.
void ExpectRoundTrip(const MNMesh& in, const MNMesh& out, RemeshInterface& ri)
{
    const Tab<int>& triangleFaces = ri.GetTriangleFaces();
    ASSERT_EQ(out.FNum(), triangleFaces.Count());
    ASSERT_EQ(out.VNum(), in.VNum());
    const MNMap* inMap = in.M(1);
    const MNMap* outMap = out.M(1);
    const MNNormalSpec* inNormals = in.GetSpecifiedNormals();
    const MNNormalSpec* outNormals = out.GetSpecifiedNormals();
    ASSERT_TRUE(outMap && outNormals);
    for (int t = 0; t < out.FNum(); ++t) {
        const int j = triangleFaces[t];
        const MNFace& f = in.f[j];
        const MNFace& g = out.f[t];
        EXPECT_EQ(g.smGroup, f.smGroup);
        EXPECT_EQ(g.material, f.material);
        EXPECT_EQ(g.GetFlag(MN_SEL), f.GetFlag(MN_SEL));
        for (int k = 0; k < 3; ++k) {
            const int v = g.vtx[k];
            const int c = f.VertIndex(v);
            ASSERT_GE(c, 0);
            EXPECT_EQ(outMap->v[outMap->f[t].tv[k]], inMap->v[inMap->f[j].tv[c]]);
            const Point3 n = outNormals->Normal(outNormals->Face(t).GetNormalID(k));
            const Point3 m = inNormals->Normal(inNormals->Face(j).GetNormalID(c));
            EXPECT_NEAR((n - m).Length(), 0.0f, 1e-6f);
            // The flags of the face's edges that are edges of the input.
            const int w = g.vtx[(k + 1) % 3];
            const int e = g.edg[k];
            int inputEdge = -1;
            for (int l = 0; l < in.vedg[v].Count(); ++l)
                if (in.e[in.vedg[v][l]].OtherVert(v) == w)
                    inputEdge = in.vedg[v][l];
            EXPECT_EQ(out.e[e].flags & kFlags, inputEdge >= 0 ? in.e[inputEdge].flags & kFlags : 0u);
        }
    }
    for (int v = 0; v < out.VNum(); ++v)
        EXPECT_EQ(out.GetVD(0)->data[v], in.P(v).x);
}

// Map vertices and normals: each used by one vertex only, and at each vertex as many as distinct values.
template <class ValueAt>
void ExpectOnePerWedge(const MNMesh& out, int count, const ValueAt& valueAt)
{
    std::vector<int> owner(static_cast<std::size_t>(count), -1);
    std::map<int, std::set<int>> ids;
    std::map<int, std::set<std::tuple<float, float, float>>> values;
    for (int t = 0; t < out.FNum(); ++t)
        for (int k = 0; k < 3; ++k) {
            const auto [id, p] = valueAt(t, k);
            const int v = out.f[t].vtx[k];
            ASSERT_TRUE(owner[static_cast<std::size_t>(id)] == -1 || owner[static_cast<std::size_t>(id)] == v);
            owner[static_cast<std::size_t>(id)] = v;
            ids[v].insert(id);
            values[v].insert({p.x, p.y, p.z});
        }
    for (const auto& [v, set] : ids)
        EXPECT_EQ(set.size(), values[v].size()) << "vertex " << v;
}

} // namespace

TEST(RemeshRoundTrip, FandiskHandOverThenRebuildGivesEverythingBack)
{
    Reference r = Fandisk();
    Decorate(r.mesh, r.patch, r.sharpEdges);
    RemeshInterface ri;
    ri.SetInputMesh(&r.mesh, nullptr, kFlags, 0, false, true);
    PFG::CONTEXT context;
    PFG::MESH* mesh = RemeshInterfaceAccess::HandOver(ri, context, kAll, 1);
    ASSERT_NE(mesh, nullptr);
    MNMesh out;
    ASSERT_TRUE(RemeshInterfaceAccess::Rebuild(ri, out, *mesh, 1, r.mesh.VDNum()));
    ExpectRoundTrip(r.mesh, out, ri);
    ExpectOnePerWedge(out, out.M(1)->numv, [&](int t, int k) {
        const int id = out.M(1)->f[t].tv[k];
        return std::pair<int, Point3>(id, out.M(1)->v[id]);
    });
    const MNNormalSpec* normals = out.GetSpecifiedNormals();
    ExpectOnePerWedge(out, normals->GetNumNormals(), [&](int t, int k) {
        const int id = normals->Face(t).GetNormalID(k);
        return std::pair<int, Point3>(id, normals->Normal(id));
    });
}

TEST(RemeshRoundTrip, DoubleTorusPolygonsHandOverThenRebuildGivesEverythingBack)
{
    MNMesh mesh = remesh_fixtures::load(testdata::mesh_path("double-torus-example").string());
    ASSERT_TRUE(mesh.GetFlag(MN_MESH_NONTRI));
    ASSERT_GT(mesh.FNum(), 100);
    std::vector<int> patch;
    for (int j = 0; j < mesh.FNum(); ++j)
        patch.push_back(j % 5);
    std::set<int> flagged;
    for (int x = 0; x < mesh.ENum(); x += 7)
        flagged.insert(x);
    Decorate(mesh, patch, flagged);
    RemeshInterface ri;
    ri.SetInputMesh(&mesh, nullptr, kFlags, 0, false, true);
    PFG::CONTEXT context;
    PFG::MESH* library = RemeshInterfaceAccess::HandOver(ri, context, kAll, 1);
    ASSERT_NE(library, nullptr);
    MNMesh out;
    ASSERT_TRUE(RemeshInterfaceAccess::Rebuild(ri, out, *library, 1, mesh.VDNum()));
    ExpectRoundTrip(mesh, out, ri);
}

TEST(RemeshRoundTrip, FandiskThroughRemeshingRebuildAndRelaxation)
{
    Reference r = Fandisk();
    Decorate(r.mesh, r.patch, r.sharpEdges);
    const MNMesh& in = r.mesh;
    RemeshInterface ri;
    ri.SetInputMesh(&r.mesh, nullptr, kFlags, 0, false, true);
    PFG::CONTEXT context;
    PFG::MESH* mesh = RemeshInterfaceAccess::HandOver(ri, context, kAll, 1);
    ASSERT_NE(mesh, nullptr);

    // What the library holds before remeshing, to compare after moving back.
    const PFG::HISTORY_NODE_ID before = context.get_current_history_node();
    const auto idsBefore = mesh->get_triangle_ids();
    std::vector<float> valuesBefore;
    auto collect = [&](std::vector<float>& values) {
        values.clear();
        const auto* uv = mesh->get_vertex_attribute_3f("MapVertices");
        const auto* groups = mesh->get_triangle_attribute("SmoothingGroups");
        for (PFG::TRIANGLE_ID t : mesh->get_triangle_ids()) {
            PFG::VERTEX_ID c[3];
            mesh->get_triangle(t, c);
            values.push_back(float(groups->get(t)));
            for (PFG::VERTEX_ID v : c) {
                double p[3];
                float value[3] = {-1, -1, -1};
                mesh->get_vertex(v, p);
                uv->get(t, v, value);
                values.insert(values.end(), {float(c[0]), float(p[0]), float(p[1]), float(p[2]), value[0], value[1]});
            }
        }
    };
    collect(valuesBefore);

    PFG::SELECTION* selection = nullptr;
    ASSERT_TRUE(PFG::MODIFY::create_empty_selection(&context, mesh, selection).ok());
    ASSERT_TRUE(PFG::MODIFY::select_all_triangles(selection).ok());
    PFG::PFO_REMESH remesh(&context);
    remesh.set_boundary_mode(2);
    remesh.set_face_group_mode(2);
    remesh.set_target_edge_length(ri.GetInputLengthScale());
    ASSERT_TRUE(remesh.set_selection(selection).ok());
    ASSERT_TRUE(remesh.compute().ok());

    MNMesh out;
    ASSERT_TRUE(RemeshInterfaceAccess::Rebuild(ri, out, *mesh, 1, in.VDNum()));
    EXPECT_GT(out.FNum(), 3 * ri.GetInputTriangleCount() / 4);
    EXPECT_LT(out.FNum(), 2 * ri.GetInputTriangleCount());
    EXPECT_GT(out.M(1)->numv, out.VNum()); // the seams between up and down faces split map vertices
    const MNMesh rebuilt = out;
    RemeshInterfaceAccess::RelaxOutput(ri, out, kAll, 0.5f, 3, 1);

    // Fixed vertices (ends of the result's constrained edges) are bit-identical through relaxation.
    {
        Tab<int> corners, offsets, lists[7], mapOffsets;
        RemeshHelpers::BuildVertexFaceCornersLists(corners, offsets, rebuilt);
        RemeshHelpers::BuildConstrainedEdgeLists(lists, mapOffsets, corners, offsets, rebuilt, nullptr, kFlags, false,
                                                 false);
        const int* arrays[7];
        int counts[7];
        RemeshHelpers::GetConstrainedEdgeArrays(arrays, counts, lists, mapOffsets, kAll, rebuilt, 1);
        int fixed = 0, moved = 0;
        std::vector<char> isFixed(static_cast<std::size_t>(rebuilt.VNum()), 0);
        for (int i = 0; i < 7; ++i)
            for (int j = 0; j < counts[i]; ++j)
                for (int v : {rebuilt.e[arrays[i][j]].v1, rebuilt.e[arrays[i][j]].v2})
                    isFixed[static_cast<std::size_t>(v)] = 1;
        for (int v = 0; v < rebuilt.VNum(); ++v) {
            if (isFixed[static_cast<std::size_t>(v)]) {
                ++fixed;
                EXPECT_TRUE(std::memcmp(&out.P(v), &rebuilt.P(v), sizeof(Point3)) == 0) << v;
            }
            else {
                moved += out.P(v) == rebuilt.P(v) ? 0 : 1;
            }
        }
        EXPECT_GT(fixed, 100);
        EXPECT_GT(moved, 100);
    }

    // The input under the result.
    // The surface's triangles with their corners as CGAL's face-graph primitives take them.
    std::vector<std::array<cgal_ref::Point, 3>> triangles;
    {
        const std::vector<cgal_ref::Point> points = r.sm.points();
        for (const cgal_ref::Polygon& f : r.sm.faces())
            triangles.push_back({points[f[0]], points[f[1]], points[f[2]]});
    }
    const cgal_ref::TriangleTree tree(triangles);
    double hausdorff = 0.0;
    for (int v = 0; v < out.VNum(); ++v) {
        const Point3& p = out.P(v);
        hausdorff = std::max(hausdorff, std::sqrt(tree.squared_distance({p.x, p.y, p.z})));
    }
    const double tolerance = hausdorff + 1e-4;
    const float meanLength = ri.GetInputLengthScale();

    // Flagged input polylines.
    std::vector<std::pair<Point3, Point3>> sharp;
    for (int x : r.sharpEdges)
        sharp.emplace_back(in.P(in.e[x].v1), in.P(in.e[x].v2));
    auto onSharp = [&](const Point3& p) {
        for (const auto& [a, b] : sharp) {
            const Point3 d = b - a;
            const float t = std::clamp(((p - a) % d) / (d % d), 0.0f, 1.0f);
            if ((p - (a + d * t)).Length() < 1e-4f * meanLength)
                return true;
        }
        return false;
    };

    const MNMap* map = out.M(1);
    const MNNormalSpec* normals = out.GetSpecifiedNormals();
    ASSERT_TRUE(map && normals);
    std::vector<Point3> patchNormal;
    for (int i = 0; i < in.GetSpecifiedNormals()->GetNumNormals(); ++i)
        patchNormal.push_back(in.GetSpecifiedNormals()->Normal(i));
    int selectionMismatches = 0;
    for (int t = 0; t < out.FNum(); ++t) {
        const Point3 c = FaceCentre(out, t);
        const int j = int(tree.nearest({c.x, c.y, c.z}).primitive); // triangle i is face i
        const MNFace& f = in.f[j];
        const MNFace& g = out.f[t];
        EXPECT_EQ(g.smGroup, f.smGroup) << t;
        EXPECT_EQ(g.material, f.material) << t;
        // The selection border is no constraint: triangles across x = 0 may take either side.
        if (g.GetFlag(MN_SEL) != f.GetFlag(MN_SEL) && std::abs(c.x) > meanLength)
            ++selectionMismatches;
        const bool up = in.GetFaceNormal(j).z >= 0.0f;
        for (int k = 0; k < 3; ++k) {
            const Point3& p = out.P(g.vtx[k]);
            const Point3 uv = map->v[map->f[t].tv[k]];
            EXPECT_NEAR(uv.x, p.x + (up ? 0.0f : 10.0f), tolerance) << "face " << t << " corner " << k;
            EXPECT_NEAR(uv.y, p.y, tolerance);
            const Point3 n = normals->Normal(normals->Face(t).GetNormalID(k));
            EXPECT_NEAR((n - patchNormal[static_cast<std::size_t>(r.patch[j])]).Length(), 0.0f, 1e-5f)
                << "face " << t << " corner " << k;
        }
    }
    EXPECT_EQ(selectionMismatches, 0);
    ExpectOnePerWedge(out, map->numv, [&](int t, int k) {
        const int id = map->f[t].tv[k];
        return std::pair<int, Point3>(id, map->v[id]);
    });

    // Flag bits exactly on the result edges along the flagged input polylines.
    int along = 0;
    for (int x = 0; x < out.ENum(); ++x) {
        const MNEdge& e = out.e[x];
        const Point3 a = rebuilt.P(e.v1), b = rebuilt.P(e.v2);
        const bool expected = onSharp(a) && onSharp(b) && onSharp((a + b) * 0.5f);
        along += expected ? 1 : 0;
        EXPECT_EQ(e.flags & kFlags, expected ? kFlags : 0u) << "edge " << x;
    }
    EXPECT_GT(along, int(r.sharpEdges.size()) / 2);

    // Moving back in the library's history gives back ids, positions and values bit for bit.
    ASSERT_TRUE(context.move_to_history_node(before).ok());
    EXPECT_EQ(mesh->get_triangle_ids(), idsBefore);
    std::vector<float> valuesAfter;
    collect(valuesAfter);
    EXPECT_TRUE(std::memcmp(valuesAfter.data(), valuesBefore.data(), valuesBefore.size() * sizeof(float)) == 0 &&
                valuesAfter.size() == valuesBefore.size());
}
