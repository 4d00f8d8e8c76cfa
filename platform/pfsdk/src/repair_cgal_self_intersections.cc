// Self-intersecting triangles with CGAL's self_intersections.
#include "repair_cgal_surface.hh"

#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>

#include <algorithm>
#include <array>
#include <iterator>

namespace PFG::detail {

using namespace repair;
namespace PMP = CGAL::Polygon_mesh_processing;

// Both branches leave the same two things, index pairs and a table from face index to triangle id,
// so the end of the function need not know which one ran.
int self_intersecting_triangles(const MeshData& d, std::vector<TRIANGLE_ID>& triangles)
{
    triangles.clear();
    std::vector<TRIANGLE_ID> live;
    for (TRIANGLE_ID t = 0; t < d.triangles.size(); ++t)
        if (d.triangle_alive[t])
            live.push_back(t);
    std::vector<std::pair<FaceIndex, FaceIndex>> pairs;
    Surface s;
    std::vector<TRIANGLE_ID> face_triangle; // by face index
    // Preferred when it succeeds, because the triangles keep the connectivity and orientation they
    // have in the mesh.
    if (s.build(d, live)) {
        PMP::self_intersections(CGAL::faces(s.sm), s.sm, std::back_inserter(pairs));
        for (FaceIndex f : s.sm.faces())
            face_triangle.push_back(s.face_id[f]);
    }
    else {
        // Not a 2-manifold as it stands: CGAL's soup orientation splits it into one (faces keep their order).
        std::vector<Point> points;
        std::unordered_map<VERTEX_ID, std::size_t> number;
        std::vector<std::array<std::size_t, 3>> polygons;
        for (TRIANGLE_ID t : live) {
            std::array<std::size_t, 3> p;
            for (int k = 0; k < 3; ++k) {
                const VERTEX_ID v = d.triangles[t][std::size_t(k)];
                auto it = number.find(v);
                // Each mesh vertex becomes one soup point, so triangles that share a vertex id
                // share the index as well and count as neighbours.
                if (it == number.end()) {
                    it = number.emplace(v, points.size()).first;
                    points.emplace_back(d.positions[v][0], d.positions[v][1], d.positions[v][2]);
                }
                p[std::size_t(k)] = it->second;
            }
            polygons.push_back(p);
        }
        PMP::orient_polygon_soup(points, polygons);
        // The second condition protects the table below: face i is taken to be live[i], which
        // needs one polygon per live triangle.
        if (!PMP::is_polygon_soup_a_polygon_mesh(polygons) || polygons.size() != live.size())
            return 5;
        SurfaceMesh sm;
        PMP::polygon_soup_to_polygon_mesh(points, polygons, sm);
        if (sm.number_of_faces() != live.size())
            return 5;
        PMP::self_intersections(CGAL::faces(sm), sm, std::back_inserter(pairs));
        face_triangle = live;
    }
    // Both partners of a pair are recorded, and the sort below merges repeats: (0,3) and (3,4)
    // with live ids 10, 11, 12, 13, 14 give 10, 13, 14.
    for (const auto& [f, g] : pairs) {
        triangles.push_back(face_triangle[std::size_t(f)]);
        triangles.push_back(face_triangle[std::size_t(g)]);
    }
    std::sort(triangles.begin(), triangles.end());
    triangles.erase(std::unique(triangles.begin(), triangles.end()), triangles.end());
    return 0;
}

} // namespace PFG::detail
