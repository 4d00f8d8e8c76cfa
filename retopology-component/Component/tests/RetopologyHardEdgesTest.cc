// The seven hard-edge lists against oracles built from the meshes themselves: fandisk's patches (CGAL's
// components bounded by its sharp edges at 30 degrees) as smoothing groups, materials and specified normals,
// a cylindrical UV map with one seam, selected edges and a seam curve; CGAL's sharp edges for the angle
// source; statuses, channel narrowing and auto-smoothing on small fixtures.
#include "ElementFixtures.h"
#include "RemeshCgalReference.h"
#include "RetopologyComponentData.h"

#include <ZendaSDK/MNMesh.h>
#include <ZendaSDK/Shape.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

using EdgeSet = std::set<std::pair<int, int>>;
constexpr float kPi = 3.14159265f;

std::pair<int, int> Ordered(int a, int b) { return {std::min(a, b), std::max(a, b)}; }

// Edges of a mesh with two faces, by vertex pair, with their faces.
std::map<std::pair<int, int>, std::pair<int, int>> InteriorEdges(const MNMesh& mesh)
{
    std::map<std::pair<int, int>, std::pair<int, int>> edges;
    for (int ei = 0; ei < mesh.ENum(); ++ei) {
        const MNEdge& e = mesh.e[ei];
        if (e.f2 >= 0)
            edges[Ordered(e.v1, e.v2)] = {e.f1, e.f2};
    }
    return edges;
}

// The corner of `face` at vertex v.
int CornerOf(const MNFace& face, int v)
{
    for (int k = 0; k < face.deg; ++k)
        if (face.vtx[k] == v)
            return k;
    return -1;
}

struct FandiskCase {
    MNMesh input;
    std::vector<int> patch;
    int patches = 0;
    EdgeSet smoothing, material, uvSeams, curve, normals, selection;
    std::map<int, EdgeSet> sharp; // by degrees, from CGAL
    LinearShape* seamShape = nullptr;
};

FandiskCase MakeFandisk()
{
    FandiskCase c;
    remesh_reference::SurfaceMesh sm;
    remesh_reference::LoadBoth("fandisk", c.input, sm);
    MNMesh& m = c.input;
    const auto components = sm.sharp_components(30.0);
    c.patches = int(components.count);
    for (std::size_t p : components.component)
        c.patch.push_back(int(p));
    const std::vector<cgal_ref::Edge> cgalEdges = sm.edges();
    for (int degrees : {10, 30, 60}) {
        const auto sharp = sm.sharp_components(double(degrees)).sharp;
        for (std::size_t e = 0; e < cgalEdges.size(); ++e)
            if (sharp[e])
                c.sharp[degrees].insert(Ordered(int(cgalEdges[e].vertices[0]), int(cgalEdges[e].vertices[1])));
    }
    for (int fi = 0; fi < m.FNum(); ++fi) {
        const int p = c.patch[static_cast<std::size_t>(fi)];
        m.f[fi].smGroup = 1u << (p % 32);
        m.f[fi].material = MtlID(p % 3);
    }

    // Specified normals: one normal per vertex and patch, the mean of the patch's face normals there.
    std::map<std::pair<int, int>, int> normalId;
    std::map<std::pair<int, int>, Point3> normalSum;
    for (int fi = 0; fi < m.FNum(); ++fi)
        for (int k = 0; k < m.f[fi].deg; ++k)
            normalSum[{m.f[fi].vtx[k], c.patch[static_cast<std::size_t>(fi)]}] += m.GetFaceNormal(fi, true);
    m.SpecifyNormals();
    MNNormalSpec& spec = *m.GetSpecifiedNormals();
    for (const auto& [key, sum] : normalSum)
        normalId[key] = spec.NewNormal(sum.Normalize(), true);
    spec.SetNumFaces(m.FNum());
    for (int fi = 0; fi < m.FNum(); ++fi) {
        spec.Face(fi).SetDegree(m.f[fi].deg);
        for (int k = 0; k < m.f[fi].deg; ++k)
            spec.Face(fi).SpecifyNormalID(k, normalId[{m.f[fi].vtx[k], c.patch[static_cast<std::size_t>(fi)]}]);
    }

    // A cylindrical map about the vertical axis through the box centre, cut where the angle wraps: faces
    // across the cut use second map vertices (u + 1) at their corners below one half.
    Box3 box;
    for (int i = 0; i < m.VNum(); ++i)
        box += m.P(i);
    const Point3 centre = (box.pmin + box.pmax) / 2.0f;
    m.SetMapNum(2);
    m.InitMap(1);
    MNMap& map = *m.M(1);
    const int nv = m.VNum();
    map.setNumVerts(2 * nv);
    for (int i = 0; i < nv; ++i) {
        const Point3 d = m.P(i) - centre;
        const float u = (std::atan2(d.y, d.x) + kPi) / (2.0f * kPi);
        map.v[i] = UVVert(u, d.z, 0.f);
        map.v[nv + i] = UVVert(u + 1.0f, d.z, 0.f);
    }
    for (int fi = 0; fi < m.FNum(); ++fi) {
        float lo = 2.f, hi = -1.f;
        for (int k = 0; k < m.f[fi].deg; ++k) {
            lo = std::min(lo, map.v[m.f[fi].vtx[k]].x);
            hi = std::max(hi, map.v[m.f[fi].vtx[k]].x);
        }
        for (int k = 0; k < m.f[fi].deg; ++k) {
            const int v = m.f[fi].vtx[k];
            map.f[fi].tv[k] = (hi - lo > 0.5f && map.v[v].x < 0.5f) ? nv + v : v;
        }
    }

    // Selected edges: every eleventh.
    for (int ei = 0; ei < m.ENum(); ei += 11) {
        m.e[ei].SetFlag(MN_SEL);
        c.selection.insert(Ordered(m.e[ei].v1, m.e[ei].v2));
    }

    // A seam curve through the vertices of a path of edges that climbs in x.
    std::vector<int> path = {0};
    for (int step = 0; step < 25; ++step) {
        const int v = path.back();
        int best = -1;
        float bestX = m.P(v).x;
        for (int l = 0; l < m.vedg[v].Count(); ++l) {
            const int w = m.e[m.vedg[v][l]].OtherVert(v);
            if (m.P(w).x > bestX)
                bestX = m.P(w).x, best = w;
        }
        if (best < 0)
            break;
        path.push_back(best);
    }
    c.seamShape = new LinearShape();
    c.seamShape->shape.SetNumLines(1);
    c.seamShape->shape[0].SetNumPts(int(path.size()));
    for (std::size_t i = 0; i < path.size(); ++i)
        c.seamShape->shape[0][int(i)].p = m.P(path[i]);
    const std::set<int> onCurve(path.begin(), path.end());

    for (const auto& [pair, faces] : InteriorEdges(m)) {
        const int p1 = c.patch[static_cast<std::size_t>(faces.first)], p2 = c.patch[static_cast<std::size_t>(faces.second)];
        if (p1 % 32 != p2 % 32)
            c.smoothing.insert(pair);
        if (p1 % 3 != p2 % 3)
            c.material.insert(pair);
        if (p1 != p2)
            c.normals.insert(pair);
        const MNFace& a = m.f[faces.first];
        const MNFace& b = m.f[faces.second];
        for (int v : {pair.first, pair.second})
            if (map.f[faces.first].tv[CornerOf(a, v)] != map.f[faces.second].tv[CornerOf(b, v)])
                c.uvSeams.insert(pair);
    }
    for (int ei = 0; ei < m.ENum(); ++ei)
        if (onCurve.count(m.e[ei].v1) && onCurve.count(m.e[ei].v2))
            c.curve.insert(Ordered(m.e[ei].v1, m.e[ei].v2));
    return c;
}

EdgeSet AsPairs(const MNMesh& mesh, const int* list, unsigned count)
{
    EdgeSet out;
    for (unsigned i = 0; i < count; ++i)
        out.insert(Ordered(mesh.e[list[i]].v1, mesh.e[list[i]].v2));
    EXPECT_EQ(out.size(), count) << "an edge listed twice";
    return out;
}

TEST(RetopologyHardEdges, FandiskListsEqualTheirOracles)
{
    FandiskCase c = MakeFandisk();
    ASSERT_GT(c.patches, 3);
    ASSERT_FALSE(c.uvSeams.empty());
    ASSERT_GT(c.curve.size(), 10u);
    RetopologyComponentData data;
    data.SetInputMergedMesh(c.input, c.seamShape, Matrix3(), true, true, false);
    ASSERT_EQ(data.GetElementCount(), 1);
    const MNMesh& element = *data.GetElementMesh(0, 0, false);
    ASSERT_EQ(element.VNum(), c.input.VNum());
    EXPECT_EQ(data.GetHardEdgeStatus(0), RetopologyComponentData::AllListsOutdated);

    const int* lists[7];
    unsigned counts[7];
    EXPECT_TRUE(data.GetHardEdgeLists(lists, counts, -1, 0));
    EXPECT_EQ(data.GetHardEdgeStatus(0), RetopologyComponentData::UpToDate);
    EXPECT_EQ(AsPairs(element, lists[0], counts[0]), c.smoothing);
    EXPECT_EQ(AsPairs(element, lists[1], counts[1]), c.material);
    EXPECT_EQ(AsPairs(element, lists[2], counts[2]), c.uvSeams);
    EXPECT_EQ(AsPairs(element, lists[3], counts[3]), c.curve);
    EXPECT_EQ(AsPairs(element, lists[4], counts[4]), c.normals);
    EXPECT_EQ(AsPairs(element, lists[5], counts[5]), c.selection);
    EXPECT_EQ(counts[6], 0u); // the angle starts at 180 degrees
    EXPECT_FALSE(data.GetHardEdgeLists(lists, counts, -1, 0)); // nothing to rebuild

    // The angle source at 10, 30 and 60 degrees: CGAL's sharp edges, never a border edge.
    for (int degrees : {10, 30, 60}) {
        SCOPED_TRACE(degrees);
        data.SetHardEdgeAngle(float(degrees));
        EXPECT_EQ(data.GetHardEdgeStatus(0), RetopologyComponentData::AngleListOutdated);
        const std::pair<int, int>* pairs[7];
        unsigned pairCounts[7];
        EXPECT_TRUE(data.GetHardEdgeVertexPairLists(pairs, pairCounts, -1, 0));
        EXPECT_EQ(data.GetHardEdgeStatus(0), RetopologyComponentData::UpToDate);
        data.GetHardEdgeLists(lists, counts, -1, 0);
        EXPECT_EQ(AsPairs(element, lists[6], counts[6]), c.sharp[degrees]);
        // Pair lists: the same edges in the same order, smaller vertex first.
        for (int s = 0; s < 7; ++s) {
            ASSERT_EQ(pairCounts[s], counts[s]) << s;
            for (unsigned i = 0; i < counts[s]; ++i)
                ASSERT_EQ(pairs[s][i], Ordered(element.e[lists[s][i]].v1, element.e[lists[s][i]].v2)) << s;
        }
    }
    // A change below the float step is no change.
    data.SetHardEdgeAngle(60.0f + 1e-6f);
    EXPECT_EQ(data.GetHardEdgeStatus(0), RetopologyComponentData::UpToDate);

    // Narrowing the UV seams to a channel: channel 1 holds them all, the dead channel 0 none, a channel
    // outside the offsets leaves every channel's seams.
    struct Narrow {
        int channel;
        std::size_t expected;
    };
    for (const Narrow& n : {Narrow{1, c.uvSeams.size()}, Narrow{0, 0}, Narrow{2, c.uvSeams.size()},
                            Narrow{-1, c.uvSeams.size()}, Narrow{500, c.uvSeams.size()}}) {
        data.GetHardEdgeLists(lists, counts, n.channel, 0);
        EXPECT_EQ(counts[2], n.expected) << n.channel;
        EXPECT_EQ(lists[2] == nullptr, n.expected == 0) << n.channel;
    }
}

// Two triangles folded at a right angle along edge 1-2; every other edge is a border edge.
MNMesh Fold()
{
    return element_fixtures::make({{0.f, 0.f, 0.f}, {1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {1.f, 1.f, 1.f}},
                                  {{0, 1, 2}, {2, 1, 3}});
}

TEST(RetopologyHardEdges, AngleSourceSkipsBordersAndFollowsAReplacedHardEdgeMesh)
{
    RetopologyComponentData data;
    data.SetInputMergedMesh(Fold(), nullptr, Matrix3(), true, true, false);
    const int* lists[7];
    unsigned counts[7];
    data.SetHardEdgeAngle(0.0f);
    data.GetHardEdgeLists(lists, counts, -1, 0);
    const MNMesh& input = *data.GetElementMesh(0, 0, false);
    EXPECT_EQ(AsPairs(input, lists[6], counts[6]), (EdgeSet{{1, 2}}));
    for (float angle : data.GetEdgeAngles(0))
        EXPECT_TRUE(angle == -FLT_MAX || (angle > 0.f && angle < kPi)) << angle;
    data.SetHardEdgeAngle(180.0f);
    data.GetHardEdgeLists(lists, counts, -1, 0);
    EXPECT_EQ(counts[6], 0u);
    // Degrees are clamped to 0 .. 180.
    data.SetHardEdgeAngle(-25.0f);
    EXPECT_EQ(data.GetHardEdgeAngle(), 0.0f);
    data.SetHardEdgeAngle(400.0f);
    EXPECT_EQ(data.GetHardEdgeAngle(), 3.1415927f);

    // A remeshed mesh becomes the hard-edge mesh: everything is rebuilt from it, with its own cosines.
    data.SetHardEdgeAngle(60.0f);
    data.SetElementMesh(1, 0, new MNMesh(remesh_fixtures::cube()));
    EXPECT_EQ(data.GetHardEdgeStatus(0), RetopologyComponentData::AllListsOutdated);
    EXPECT_TRUE(data.GetHardEdgeLists(lists, counts, -1, 0));
    EXPECT_EQ(data.GetEdgeAngles(0).size(), 12u);
    EXPECT_EQ(counts[6], 12u);
    EXPECT_EQ(data.GetInputEdgeCosines(0).size(), size_t(input.ENum()));
}

TEST(RetopologyHardEdges, AnElementWithoutEdgesGetsEmptyListsAndIsUpToDate)
{
    RetopologyComponentData data;
    data.SetInputMergedMesh(MNMesh(), nullptr, Matrix3(), true, true, false);
    const int* lists[7];
    unsigned counts[7];
    EXPECT_TRUE(data.GetHardEdgeLists(lists, counts, 1, 0));
    for (int s = 0; s < 7; ++s) {
        EXPECT_EQ(counts[s], 0u);
        EXPECT_EQ(lists[s], nullptr);
    }
    EXPECT_EQ(data.GetHardEdgeStatus(0), RetopologyComponentData::UpToDate);
}

// A regular octagonal prism without caps: neighbouring sides meet at 45 degrees.
MNMesh OctagonalPrism()
{
    std::vector<Point3> points;
    std::vector<std::vector<int>> faces;
    for (int i = 0; i < 8; ++i) {
        const float a = float(i) * kPi / 4.f;
        points.push_back(Point3(std::cos(a), std::sin(a), 0.f));
        points.push_back(Point3(std::cos(a), std::sin(a), 1.f));
    }
    for (int i = 0; i < 8; ++i) {
        const int j = (i + 1) % 8;
        faces.push_back({2 * i, 2 * j, 2 * j + 1, 2 * i + 1});
    }
    return element_fixtures::make(points, faces);
}

TEST(RetopologyHardEdges, AutoSmoothingThresholdFollowsTheMeanHardEdgeAngle)
{
    struct Case {
        const char* name;
        bool angleSource;
        bool sidesShareGroups; // 45-degree neighbours smoothed together
    };
    // No listed edge: 30 degrees, so the sides stay apart. The cube's 90-degree edges: 80 degrees.
    for (const Case& c : {Case{"no sources", false, false}, Case{"cube edges", true, true}}) {
        SCOPED_TRACE(c.name);
        RetopologyComponentData data;
        data.SetInputMergedMesh(remesh_fixtures::cube(), nullptr, Matrix3(), true, true, false);
        data.SetHardEdgeAngle(10.0f);
        data.SetElementMesh(2, 0, new MNMesh(OctagonalPrism()));
        bool sources[7] = {false, false, false, false, false, false, c.angleSource};
        data.AutoSmoothRetopologizedMesh(sources, -1, 0);
        const MNMesh& prism = *data.GetElementMesh(2, 0, false);
        for (int i = 0; i < 8; ++i) {
            const bool shared = (prism.f[i].smGroup & prism.f[(i + 1) % 8].smGroup) != 0;
            EXPECT_EQ(shared, c.sidesShareGroups) << i;
        }
    }
}

} // namespace
