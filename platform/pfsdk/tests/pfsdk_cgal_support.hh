// CGAL views of the library's meshes (the shared CGAL reference library's surfaces) for the tests and the
// benchmarks that measure them against CGAL.
#pragma once

#include "pfsdk_test_support.hh"
#include "sdk/pf_base/index_mesh_output.h"

#include "cgal_ref.hh"

namespace pfsdk_test {

using Point = cgal_ref::Point;
using SurfaceMesh = cgal_ref::Surface;

inline std::vector<Point> points_of(const Soup& s)
{
    std::vector<Point> p;
    p.reserve(s.points.size());
    for (const auto& q : s.points)
        p.push_back({q[0], q[1], q[2]});
    return p;
}

// A surface mesh of the triangles in their order (false when they are no oriented 2-manifold); the groups,
// when given, become the surface's face groups.
inline bool surface(const std::vector<Point>& points, const std::vector<std::array<int, 3>>& triangles,
                    const std::vector<int>& groups, SurfaceMesh& sm)
{
    std::vector<cgal_ref::Polygon> polygons;
    polygons.reserve(triangles.size());
    for (const auto& t : triangles)
        polygons.push_back({std::size_t(t[0]), std::size_t(t[1]), std::size_t(t[2])});
    return sm.assign(points, polygons, groups);
}

// The library mesh as a surface mesh with its groups; false when it is no oriented 2-manifold.
inline bool library_surface(const PFG::MESH& mesh, SurfaceMesh& sm)
{
    const PFG::INDEX_MESH_OUTPUT out(&mesh);
    std::vector<Point> points;
    for (unsigned i = 0; i < out.get_vertex_count(); ++i) {
        float p[3];
        out.get_vertex(i, p);
        points.push_back({p[0], p[1], p[2]});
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
    return cgal_ref::symmetric_hausdorff(a, b, samples, 7);
}

} // namespace pfsdk_test
