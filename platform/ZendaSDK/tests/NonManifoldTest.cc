// Non-manifold remediation against CGAL's polygon-soup checks: bow-tie vertices, fins, a real mesh with
// non-manifold vertices; the split face list must be a polygon mesh and its copies sit at their sources.
#include "cgal_ref.hh"
#include "test_data.hh"

#include "ZendaSDK/MNMesh.h"
#include "ZendaSDK/MeshFiles.h"
#include "ZendaSDK/RemediateNonManifoldGeometry.h"

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <array>
#include <atomic>
#include <vector>

namespace {

struct Soup {
    std::vector<Point3> points;
    std::vector<std::vector<int>> faces;
};

Soup fromMesh(const MNMesh& m)
{
    Soup s;
    for (const MNVert& v : m.v)
        s.points.push_back(v.p);
    for (const MNFace& f : m.f)
        s.faces.emplace_back(f.vtx.begin(), f.vtx.end());
    return s;
}

Soup load(const char* name)
{
    MNMesh m;
    EXPECT_TRUE(ZendaSDK::ReadMeshFile(testdata::mesh_path(name).string(), m));
    return fromMesh(m);
}

// The spans and the result of remediation applied to the soup.
struct Remedied {
    std::size_t vertices = 0, edges = 0;
    Soup repaired;
};

Remedied remediate(const Soup& s)
{
    std::vector<int> cornerVerts, starts;
    for (const auto& f : s.faces) {
        starts.push_back(static_cast<int>(cornerVerts.size()));
        cornerVerts.insert(cornerVerts.end(), f.begin(), f.end());
    }
    starts.push_back(static_cast<int>(cornerVerts.size()));
    ZendaSDK::RemediateNonManifoldGeometry r(cornerVerts, starts, static_cast<int>(s.points.size()), false);
    Remedied out;
    std::size_t fv = 0, fe = 0;
    r.FindNonManifoldEdgesAndVertices(fv, fe);
    r.RemediateNonManifoldEdgesAndVertices(out.vertices, out.edges);
    EXPECT_EQ(fv, out.vertices);
    EXPECT_EQ(fe, out.edges);
    EXPECT_EQ(r.GetDetectedNonManifoldVertexIndices().size(), out.vertices);
    const int nv = r.GetNumberOfManifoldVertices();
    out.repaired.points.resize(static_cast<std::size_t>(nv));
    for (int i = 0; i < nv; ++i) {
        int src = r.GetSourceVertex(static_cast<std::size_t>(i));
        EXPECT_TRUE(src >= 0 && src < static_cast<int>(s.points.size()) && (i < static_cast<int>(s.points.size()) ? src == i : true));
        out.repaired.points[static_cast<std::size_t>(i)] = s.points[static_cast<std::size_t>(src)];
    }
    for (std::size_t f = 0; f < s.faces.size(); ++f) {
        const int* vv = r.GetManifoldVerticesForFace(f);
        out.repaired.faces.emplace_back(vv, vv + s.faces[f].size());
    }
    // Every corner lies in exactly one vertex fan and on one edge as its leaving corner; edges hold at most
    // two faces, read from several threads at once.
    std::vector<std::vector<int>> seenFan(s.faces.size()), seenEdge(s.faces.size());
    for (std::size_t f = 0; f < s.faces.size(); ++f)
        seenFan[f].assign(s.faces[f].size(), 0), seenEdge[f].assign(s.faces[f].size(), 0);
    for (int v = 0; v < nv; ++v) {
        auto faces = r.GetFacesAtVertex(v);
        auto corners = r.GetFaceCornersAtVertex(v);
        EXPECT_EQ(faces.size(), corners.size());
        for (std::size_t i = 0; i < faces.size(); ++i) {
            EXPECT_EQ(out.repaired.faces[faces[i]][corners[i]], v);
            ++seenFan[faces[i]][corners[i]];
        }
    }
    std::atomic<int> badEdges{0};
    const int ne = static_cast<int>(r.GetNumberOfManifoldEdges());
    tbb::parallel_for(0, ne, [&](int e) {
        const int* d = r.GetEdgeDataforManifoldEdge(e);
        if (!d || d[0] < 0 || (d[1] >= 0) != (d[3] >= 0))
            ++badEdges;
    });
    EXPECT_EQ(badEdges.load(), 0);
    for (int e = 0; e < ne; ++e) {
        const int* d = r.GetEdgeDataforManifoldEdge(e);
        ++seenEdge[d[0]][d[2]];
        if (d[1] >= 0)
            ++seenEdge[d[1]][d[3]];
    }
    for (std::size_t f = 0; f < s.faces.size(); ++f)
        for (std::size_t k = 0; k < s.faces[f].size(); ++k) {
            EXPECT_EQ(seenFan[f][k], 1) << f << " " << k;
            EXPECT_EQ(seenEdge[f][k], 1) << f << " " << k;
        }
    return out;
}

bool isPolygonMesh(const Soup& s)
{
    std::vector<cgal_ref::Polygon> faces;
    for (const auto& f : s.faces)
        faces.emplace_back(f.begin(), f.end());
    return cgal_ref::is_polygon_mesh(faces);
}

TEST(NonManifold, BowTieOfTwoSpheresSplitsItsSharedVertex)
{
    Soup a = load("sphere.off");
    const int n = static_cast<int>(a.points.size());
    Soup s = a;
    // The second sphere touches the first at vertex 0 (its own vertex 0 moved there and merged).
    Point3 shift = a.points[0] - a.points[0] * -1.0f;
    for (int i = 1; i < n; ++i)
        s.points.push_back(a.points[static_cast<std::size_t>(i)] * -1.0f + shift);
    for (const auto& f : a.faces) {
        std::vector<int> g;
        for (int x : f)
            g.push_back(x == 0 ? 0 : x + n - 1);
        s.faces.push_back(g);
    }
    ASSERT_FALSE(isPolygonMesh(s));
    Remedied r = remediate(s);
    EXPECT_EQ(r.vertices, 1u);
    EXPECT_EQ(r.edges, 0u);
    ASSERT_EQ(r.repaired.points.size(), s.points.size() + 1);
    EXPECT_EQ(r.repaired.points.back(), s.points[0]);
    EXPECT_TRUE(isPolygonMesh(r.repaired));
}

TEST(NonManifold, FinOnAnInteriorEdgeCountsTwoVerticesAndOneEdge)
{
    Soup s = load("bunny00.off");
    const auto& f0 = s.faces[100];
    int a = f0[0], b = f0[1];
    s.points.push_back((s.points[a] + s.points[b]) * 0.5f + Point3(0.0f, 0.0f, 0.01f));
    s.faces.push_back({a, b, static_cast<int>(s.points.size()) - 1});
    Remedied r = remediate(s);
    EXPECT_EQ(r.vertices, 2u);
    EXPECT_EQ(r.edges, 1u);
    EXPECT_EQ(r.repaired.points.size(), s.points.size() + 2);
    EXPECT_TRUE(isPolygonMesh(r.repaired));
}

TEST(NonManifold, RealMeshVerticesAddedEqualCgalOrientPolygonSoup)
{
    Soup s = load("polygon_mesh.off");
    Remedied r = remediate(s);
    EXPECT_GT(r.vertices, 0u);
    EXPECT_EQ(r.edges, 0u);
    EXPECT_TRUE(isPolygonMesh(r.repaired));
    std::vector<cgal_ref::Point> points;
    for (const Point3& p : s.points)
        points.push_back({p.x, p.y, p.z});
    std::vector<cgal_ref::Polygon> faces;
    for (const auto& f : s.faces)
        faces.emplace_back(f.begin(), f.end());
    const std::size_t before = points.size();
    cgal_ref::orient_polygon_soup(points, faces);
    EXPECT_EQ(r.repaired.points.size() - s.points.size(), points.size() - before);
}

TEST(NonManifold, ManifoldInputIsLeftAloneAndBadFaceStartsGiveNothing)
{
    Soup s = load("fandisk.off");
    Remedied r = remediate(s);
    EXPECT_EQ(r.vertices, 0u);
    EXPECT_EQ(r.edges, 0u);
    EXPECT_EQ(r.repaired.points.size(), s.points.size());
    EXPECT_EQ(r.repaired.faces, s.faces);

    std::vector<int> corners{0, 1, 2}, starts{0, 5};
    ZendaSDK::RemediateNonManifoldGeometry bad(corners, starts, 3, false);
    std::size_t nv = 7, ne = 7;
    bad.RemediateNonManifoldEdgesAndVertices(nv, ne);
    EXPECT_EQ(nv, 0u);
    EXPECT_EQ(ne, 0u);
    EXPECT_EQ(bad.GetManifoldVerticesForFace(0), nullptr);
    EXPECT_EQ(bad.GetNumberOfManifoldEdges(), 0u);
}

} // namespace
