// CGAL views of the library's meshes for the tests and the benchmark that measure them against CGAL.
#pragma once

#include "pfsdk_test_support.hh"
#include "sdk/pf_base/index_mesh_output.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/distance.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Surface_mesh.h>

namespace pfsdk_test {

namespace PMP = CGAL::Polygon_mesh_processing;
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using SurfaceMesh = CGAL::Surface_mesh<Point>;
using FaceIndex = SurfaceMesh::Face_index;
using EdgeIndex = SurfaceMesh::Edge_index;

inline std::vector<Point> points_of(const Soup& s)
{
    std::vector<Point> p;
    p.reserve(s.points.size());
    for (const auto& q : s.points)
        p.emplace_back(q[0], q[1], q[2]);
    return p;
}

// A surface mesh of the triangles in their order (false when they are no oriented 2-manifold); the groups,
// when given, become the face property "f:group".
inline bool surface(const std::vector<Point>& points, const std::vector<std::array<int, 3>>& triangles,
                    const std::vector<int>& groups, SurfaceMesh& sm)
{
    std::vector<std::vector<std::size_t>> polygons;
    polygons.reserve(triangles.size());
    for (const auto& t : triangles)
        polygons.push_back({std::size_t(t[0]), std::size_t(t[1]), std::size_t(t[2])});
    if (!PMP::is_polygon_soup_a_polygon_mesh(polygons))
        return false;
    PMP::polygon_soup_to_polygon_mesh(points, polygons, sm);
    auto group = sm.add_property_map<FaceIndex, int>("f:group", 0).first;
    if (!groups.empty())
        for (FaceIndex f : sm.faces())
            group[f] = groups[std::size_t(f)];
    return true;
}

// The library mesh as a surface mesh with its groups; false when it is no oriented 2-manifold.
inline bool library_surface(const PFG::MESH& mesh, SurfaceMesh& sm)
{
    const PFG::INDEX_MESH_OUTPUT out(&mesh);
    std::vector<Point> points;
    for (unsigned i = 0; i < out.get_vertex_count(); ++i) {
        float p[3];
        out.get_vertex(i, p);
        points.emplace_back(p[0], p[1], p[2]);
    }
    std::vector<std::array<int, 3>> triangles;
    std::vector<int> groups;
    for (unsigned i = 0; i < out.get_triangle_count(); ++i) {
        unsigned v[3];
        out.get_triangle(i, v);
        triangles.push_back({int(v[0]), int(v[1]), int(v[2])});
        groups.emplace_back();
        mesh.get_triangle_group(out.get_original_triangle_id(i), groups.back());
    }
    return surface(points, triangles, groups, sm);
}

// CGAL's approximate symmetric Hausdorff distance, sampling `samples` points on the faces of each side.
inline double hausdorff(const SurfaceMesh& a, const SurfaceMesh& b, std::size_t samples)
{
    const auto np = CGAL::parameters::number_of_points_on_faces(samples).random_seed(7);
    return PMP::approximate_symmetric_Hausdorff_distance<CGAL::Sequential_tag>(a, b, np, np);
}

} // namespace pfsdk_test
