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
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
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

// The faces of `s` in another order: a Fisher-Yates shuffle driven by MT19937 with the given seed.
Soup shuffled(const Soup& s, std::uint32_t seed)
{
    Soup out = s;
    std::mt19937 random(seed);
    for (std::size_t i = out.faces.size(); i > 1; --i)
        std::swap(out.faces[i - 1], out.faces[random() % i]);
    return out;
}

// The most faces on one undirected edge (vertex pair of consecutive corners).
int mostFacesOnAnEdge(const Soup& s)
{
    std::map<std::pair<int, int>, int> count;
    int most = 0;
    for (const auto& f : s.faces)
        for (std::size_t k = 0; k < f.size(); ++k)
            most = std::max(most, ++count[std::minmax(f[k], f[(k + 1) % f.size()])]);
    return most;
}

// Triangles joined into quads: each triangle (x, y, z), in order, takes the first free triangle (y, x, w)
// across one of its edges and becomes the quad (x, w, y, z); triangles left over stay.
Soup quadsOf(const Soup& s)
{
    std::map<std::pair<int, int>, int> sideOf; // directed side -> its face
    for (std::size_t f = 0; f < s.faces.size(); ++f)
        for (std::size_t k = 0; k < 3; ++k)
            sideOf[{s.faces[f][k], s.faces[f][(k + 1) % 3]}] = static_cast<int>(f);
    std::vector<bool> used(s.faces.size(), false);
    Soup out;
    out.points = s.points;
    for (std::size_t f = 0; f < s.faces.size(); ++f) {
        if (used[f])
            continue;
        used[f] = true;
        const auto& t = s.faces[f];
        bool joined = false;
        for (std::size_t k = 0; k < 3 && !joined; ++k) {
            const int x = t[k], y = t[(k + 1) % 3], z = t[(k + 2) % 3];
            const auto g = sideOf.find({y, x});
            if (g == sideOf.end() || used[static_cast<std::size_t>(g->second)])
                continue;
            const auto& u = s.faces[static_cast<std::size_t>(g->second)];
            const int w = u[0] + u[1] + u[2] - x - y;
            used[static_cast<std::size_t>(g->second)] = joined = true;
            out.faces.push_back({x, w, y, z});
        }
        if (!joined)
            out.faces.push_back(t);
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

TEST(NonManifold, FindingsAndRepairDoNotDependOnFaceOrder)
{
    // Extra faces on existing edges of real meshes (three and four faces on one edge), as triangles and
    // as polygons, each in its file's order and shuffled: the same counts and vertices, and after the
    // split no edge holds more than two faces.
    struct Case {
        std::string what;
        Soup soup;
        std::size_t vertices, edges, copies;
    };
    std::vector<Case> cases;
    {
        // homer with one extra triangle on an existing edge, its third corner a new vertex.
        Soup s = load("homer.off");
        const int a = s.faces[500][0], b = s.faces[500][1];
        s.points.push_back((s.points[a] + s.points[b]) * 0.5f + Point3(0.0f, 0.0f, 0.01f));
        s.faces.push_back({a, b, static_cast<int>(s.points.size()) - 1});
        cases.push_back({"homer with a fin", s, 2, 1, 2});
        // A second fin on the same edge running the other way: four faces on it.
        s.points.push_back((s.points[a] + s.points[b]) * 0.5f - Point3(0.0f, 0.01f, 0.0f));
        s.faces.push_back({b, a, static_cast<int>(s.points.size()) - 1});
        cases.push_back({"homer with two fins", s, 2, 1, 4});
    }
    {
        // bunny00 made of quads where its triangles pair, with a triangle on an edge a quad shares.
        Soup s = quadsOf(load("bunny00.off"));
        EXPECT_TRUE(isPolygonMesh(s));
        std::size_t quad = 0;
        while (s.faces[quad].size() != 4)
            ++quad;
        const int a = s.faces[quad][1], b = s.faces[quad][2];
        s.points.push_back((s.points[a] + s.points[b]) * 0.5f + Point3(0.0f, 0.01f, 0.0f));
        s.faces.push_back({b, a, static_cast<int>(s.points.size()) - 1});
        cases.push_back({"bunny00 quads with a fin", s, 2, 1, 2});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GT(mostFacesOnAnEdge(c.soup), 2);
        // The file's order, shuffles with fixed seeds, and the faces sorted by a key of their first two
        // corners.
        std::vector<std::pair<std::string, Soup>> orders{{"file order", c.soup}};
        for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u})
            orders.emplace_back("seed " + std::to_string(seed), shuffled(c.soup, seed));
        Soup keyed = c.soup;
        std::stable_sort(keyed.faces.begin(), keyed.faces.end(), [](const auto& x, const auto& y) {
            return (x[0] * 7919 + x[1]) % 1009 < (y[0] * 7919 + y[1]) % 1009;
        });
        orders.emplace_back("sorted by key", keyed);
        std::set<int> firstVertices;
        for (const auto& [order, soup] : orders) {
            SCOPED_TRACE(order);
            std::vector<int> cornerVerts, starts;
            for (const auto& f : soup.faces) {
                starts.push_back(static_cast<int>(cornerVerts.size()));
                cornerVerts.insert(cornerVerts.end(), f.begin(), f.end());
            }
            starts.push_back(static_cast<int>(cornerVerts.size()));
            ZendaSDK::RemediateNonManifoldGeometry r(cornerVerts, starts, static_cast<int>(soup.points.size()));
            std::size_t nv = 0, ne = 0;
            r.FindNonManifoldEdgesAndVertices(nv, ne);
            const auto detected = r.GetDetectedNonManifoldVertexIndices();
            const std::set<int> vertices(detected.begin(), detected.end());
            if (order == "file order")
                firstVertices = vertices;
            EXPECT_EQ(vertices, firstVertices);
            EXPECT_EQ(nv, c.vertices);
            EXPECT_EQ(ne, c.edges);
            const Remedied fixed = remediate(soup);
            EXPECT_EQ(fixed.repaired.points.size(), soup.points.size() + c.copies);
            EXPECT_LE(mostFacesOnAnEdge(fixed.repaired), 2);
            EXPECT_TRUE(isPolygonMesh(fixed.repaired));
        }
    }
}

} // namespace
