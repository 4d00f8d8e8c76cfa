// Non-manifold detection and splitting on every mesh of the test data, against CGAL's orientation of the
// same polygon soup (its visitor names the non-manifold edges and vertices and the points it duplicates).
#include "Sanitar/PolyMeshNonManifold.h"

#include "RealMeshes.h"
#include "TopologyCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

namespace {
using namespace realmesh;

} // namespace

TEST(PolyMeshNonManifoldReal, RecordsAndSplitMatchCgalsOrientation)
{
    int meshesWithFindings = 0, shuffled = 0;
    for (const SoupMesh& s : AllMeshes()) {
        SCOPED_TRACE(s.name);
        MNMesh m = ToMNMesh(s);
        // CGAL gets Sanitar's very arrays (positions as floats), polygons with a repeated or missing
        // corner left out as the drivers leave them out by their illegal-face and null-edge checks.
        bool legal = true;
        for (const auto& poly : s.polygons) {
            std::set<std::size_t> distinct(poly.begin(), poly.end());
            legal = legal && poly.size() >= 3 && distinct.size() == poly.size();
        }
        if (!legal)
            continue;
        std::vector<Point> points;
        Soup polygons;
        LiveSoup(m, points, polygons);
        // Isolated points take no part in either; LiveSoup numbers live vertices as the mesh does here.
        ASSERT_EQ(points.size(), static_cast<std::size_t>(m.VNum()));
        cgal_ref::OrientationEvents events;
        cgal_ref::orient_polygon_soup(points, polygons, events);
        std::set<std::pair<std::size_t, std::size_t>> edges;
        for (const auto& e : events.non_manifold_edges)
            edges.insert(std::minmax(e[0], e[1]));
        std::set<std::size_t> vertices;
        for (const auto& v : events.non_manifold_vertices)
            vertices.insert(v[0]);
        const std::size_t duplicated = events.duplicated_vertices.size();
        const std::size_t reversed = events.reversed_polygons.size();

        // Orientation is no defect: where CGAL had to reverse faces (the *-shuffled meshes) the records
        // still equal CGAL's for the soup it oriented.
        MeshValidationResultList r;
        FindAndSplitNonManifoldVerticesAndEdges(m, true, r);
        std::set<std::size_t> ours;
        std::size_t ourEdges = 0;
        for (const MeshValidationResult& x : r) {
            if (x.errorType == ErrorType::VertexNonManifold)
                ours.insert(static_cast<std::size_t>(x.vertexIndex));
            else
                ++ourEdges;
        }
        EXPECT_EQ(ourEdges, edges.size());
        EXPECT_EQ(ours, vertices);
        const int before = m.VNum();
        MeshValidationResultList fixed;
        FindAndSplitNonManifoldVerticesAndEdges(m, false, fixed);
        EXPECT_EQ(fixed, r);
        EXPECT_EQ(static_cast<std::size_t>(m.VNum() - before), duplicated);
        if (reversed == 0) {
            EXPECT_EQ(topocheck::Faults(m), "");
        }
        shuffled += reversed > 0;
        meshesWithFindings += !r.empty();
        if (!r.empty())
            std::printf("%s: %zu non-manifold edges, %zu vertices, %zu copies\n", s.name.c_str(), ourEdges,
                        ours.size(), duplicated);
    }
    EXPECT_GE(meshesWithFindings, 1);
    EXPECT_GE(shuffled, 5);
}
