// A host triangle mesh as the shared CGAL reference library's surface, vertex for vertex and face for face:
// what the route checks and benchmarks measure distances on.
#pragma once

#include "ZendaSDK/MNMesh.h"
#include "cgal_ref.hh"

#include <cstddef>
#include <vector>

namespace route_cgal {

// The triangles added one by one in the mesh's order (faces CGAL refuses are left out).
inline cgal_ref::Surface ToSurface(const MNMesh& mesh)
{
    std::vector<cgal_ref::Point> points;
    for (int v = 0; v < mesh.VNum(); ++v)
        points.push_back({mesh.P(v).x, mesh.P(v).y, mesh.P(v).z});
    std::vector<cgal_ref::Triangle> triangles;
    for (int j = 0; j < mesh.FNum(); ++j)
        triangles.push_back({std::size_t(mesh.f[j].vtx[0]), std::size_t(mesh.f[j].vtx[1]), std::size_t(mesh.f[j].vtx[2])});
    cgal_ref::Surface surface;
    surface.assign_face_by_face(points, triangles);
    return surface;
}

} // namespace route_cgal
