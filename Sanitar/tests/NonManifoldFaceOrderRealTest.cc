// Non-manifold validation and repair of real meshes with extra faces on an existing edge, as triangle and
// as polygon objects, with the faces in the file's order and shuffled: the records are the same, and after
// the repair no edge holds more than two faces.
#include "Sanitar/PolyMeshDrivers.h"
#include "Sanitar/TriMeshChecks.h"

#include "RealMeshes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {
using namespace realmesh;

// A triangle on the edge from corner 0 to corner 1 of polygon `face`, its third corner a new point just
// off the edge's middle; `flip` runs it the other way along the edge.
void AddFin(SoupMesh& s, std::size_t face, bool flip)
{
    const std::size_t a = s.polygons[face][0], b = s.polygons[face][1];
    Point p;
    for (int k = 0; k < 3; ++k)
        p[k] = 0.5 * (s.points[a][k] + s.points[b][k]);
    p[flip ? 1 : 2] += 0.01;
    s.points.push_back(p);
    s.polygons.push_back(flip ? cgal_ref::Polygon{b, a, s.points.size() - 1} : cgal_ref::Polygon{a, b, s.points.size() - 1});
}

// Triangles joined into quads: each triangle (x, y, z), in order, takes the first free triangle (y, x, w)
// across one of its edges and becomes the quad (x, w, y, z); triangles left over stay.
SoupMesh QuadsOf(const SoupMesh& s)
{
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> sideOf;
    for (std::size_t f = 0; f < s.polygons.size(); ++f)
        for (std::size_t k = 0; k < 3; ++k)
            sideOf[{s.polygons[f][k], s.polygons[f][(k + 1) % 3]}] = f;
    std::vector<bool> used(s.polygons.size(), false);
    SoupMesh out;
    out.name = s.name + " as quads";
    out.points = s.points;
    for (std::size_t f = 0; f < s.polygons.size(); ++f) {
        if (used[f])
            continue;
        used[f] = true;
        const auto& t = s.polygons[f];
        bool joined = false;
        for (std::size_t k = 0; k < 3 && !joined; ++k) {
            const std::size_t x = t[k], y = t[(k + 1) % 3], z = t[(k + 2) % 3];
            const auto g = sideOf.find({y, x});
            if (g == sideOf.end() || used[g->second])
                continue;
            const auto& u = s.polygons[g->second];
            used[g->second] = joined = true;
            out.polygons.push_back({x, u[0] + u[1] + u[2] - x - y, y, z});
        }
        if (!joined)
            out.polygons.push_back(t);
    }
    return out;
}

// The faces in another order: a Fisher-Yates shuffle driven by MT19937 with the given seed.
SoupMesh Shuffled(const SoupMesh& s, std::uint32_t seed)
{
    SoupMesh out = s;
    std::mt19937 random(seed);
    for (std::size_t i = out.polygons.size(); i > 1; --i)
        std::swap(out.polygons[i - 1], out.polygons[random() % i]);
    return out;
}

// The faces sorted by (first corner x 7919 + second corner) mod 1009, the order that once hid the fin.
SoupMesh SortedByKey(const SoupMesh& s)
{
    SoupMesh out = s;
    std::stable_sort(out.polygons.begin(), out.polygons.end(), [](const auto& x, const auto& y) {
        return (x[0] * 7919 + x[1]) % 1009 < (y[0] * 7919 + y[1]) % 1009;
    });
    return out;
}

int MostFacesOnAnEdge(const std::vector<std::vector<int>>& faces)
{
    std::map<std::pair<int, int>, int> count;
    int most = 0;
    for (const auto& f : faces)
        for (std::size_t k = 0; k < f.size(); ++k)
            most = std::max(most, ++count[std::minmax(f[k], f[(k + 1) % f.size()])]);
    return most;
}

std::vector<std::vector<int>> FacesOf(const Mesh& m)
{
    std::vector<std::vector<int>> out;
    for (int f = 0; f < m.getNumFaces(); ++f)
        out.push_back({static_cast<int>(m.faces[f].v[0]), static_cast<int>(m.faces[f].v[1]), static_cast<int>(m.faces[f].v[2])});
    return out;
}

std::vector<std::vector<int>> FacesOf(const MNMesh& m)
{
    std::vector<std::vector<int>> out;
    for (int f = 0; f < m.FNum(); ++f)
        if (!m.f[f].GetFlag(MN_DEAD)) {
            std::vector<int> face;
            for (int k = 0; k < m.f[f].deg; ++k)
                face.push_back(m.f[f].vtx[k]);
            out.push_back(face);
        }
    return out;
}

ValidationOptions ManifoldOnly(ValidationOptions::MeshKind kind)
{
    ValidationOptions o(kind);
    o.checkIfManifold = true;
    return o;
}

int Count(const MeshValidationResultList& r, ErrorType t)
{
    return static_cast<int>(std::count_if(r.begin(), r.end(), [&](const MeshValidationResult& x) { return x.errorType == t; }));
}

} // namespace

TEST(NonManifoldFaceOrderReal, RecordsAndRepairAreTheSameInEveryFaceOrder)
{
    struct Case {
        SoupMesh mesh;
        int vertexRecords, edgeRecords;
    };
    std::vector<Case> cases;
    SoupMesh homer = ReadSoup("homer.off");
    AddFin(homer, 500, false);
    cases.push_back({homer, 2, 1});
    SoupMesh twoFins = homer;
    twoFins.name += " with two fins";
    AddFin(twoFins, 500, true);
    cases.push_back({twoFins, 2, 1});
    SoupMesh quads = QuadsOf(ReadSoup("bunny00.off"));
    std::size_t quad = 0;
    while (quads.polygons[quad].size() != 4)
        ++quad;
    AddFin(quads, quad, true);
    cases.push_back({quads, 2, 1});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.mesh.name);
        const bool triangles = std::all_of(c.mesh.polygons.begin(), c.mesh.polygons.end(),
                                           [](const cgal_ref::Polygon& p) { return p.size() == 3; });
        std::vector<std::pair<std::string, SoupMesh>> orders{{"file order", c.mesh}, {"sorted by key", SortedByKey(c.mesh)}};
        for (std::uint32_t seed : {11u, 12u, 13u, 14u})
            orders.emplace_back("seed " + std::to_string(seed), Shuffled(c.mesh, seed));
        MeshValidationResultList first;
        for (const auto& [order, soup] : orders) {
            SCOPED_TRACE(order);
            MNMesh poly = ToMNMesh(soup);
            ASSERT_GT(MostFacesOnAnEdge(FacesOf(poly)), 2);
            MeshValidationResultList found, repaired;
            ValidatePolyMesh(ManifoldOnly(ValidationOptions::MeshKind::Poly), poly, found);
            if (order == "file order")
                first = found;
            EXPECT_EQ(found, first);
            EXPECT_EQ(Count(found, ErrorType::VertexNonManifold), c.vertexRecords);
            EXPECT_EQ(Count(found, ErrorType::MeshEdgeNonManifold), c.edgeRecords);
            RepairPolyMesh(ManifoldOnly(ValidationOptions::MeshKind::Poly), poly, repaired);
            EXPECT_EQ(repaired, found);
            EXPECT_LE(MostFacesOnAnEdge(FacesOf(poly)), 2);
            if (!triangles)
                continue;
            // The triangle object: the same faces in the same order.
            Mesh tri;
            ToMNMesh(soup).OutToTri(tri);
            MeshValidationResultList triFound, triRepaired;
            ValidateTriMesh(ManifoldOnly(ValidationOptions::MeshKind::Tri), tri, triFound);
            EXPECT_EQ(triFound, first);
            RepairTriMesh(ManifoldOnly(ValidationOptions::MeshKind::Tri), tri, triRepaired);
            EXPECT_EQ(triRepaired, found);
            EXPECT_EQ(tri.getNumFaces(), static_cast<int>(soup.polygons.size()));
            EXPECT_LE(MostFacesOnAnEdge(FacesOf(tri)), 2);
        }
    }
}
