// Polygons split into triangles.
#include "surface_impl.hh"

#include <CGAL/Polygon_mesh_processing/triangulate_faces.h>

#include <cmath>

namespace cgal_ref {

// Computes the area of one polygon by making it the only face of a mesh, splitting that face into
// triangles and adding up their areas. The corners must be in order around the polygon. A result
// of -1 means the mesh refused the face; a real area is never negative.
double triangulated_area(const std::vector<Point>& corners)
{
    SurfaceMesh sm;
    std::vector<VertexIndex> vertices;
    for (const Point& p : corners)
        vertices.push_back(sm.add_vertex(to_kernel(p)));
    if (sm.add_face(vertices) == SurfaceMesh::null_face())
        return -1;
    CGAL::Polygon_mesh_processing::triangulate_faces(sm);
    double area = 0;
    for (FaceIndex f : sm.faces()) {
        std::vector<KPoint> p;
        for (VertexIndex v : CGAL::vertices_around_face(sm.halfedge(f), sm))
            p.push_back(sm.point(v));
        // The kernel gives the squared area, hence the root: a right triangle with legs 3 and 4
        // gives 36, so 6 is added.
        area += std::sqrt(CGAL::to_double(CGAL::squared_area(p[0], p[1], p[2])));
    }
    return area;
}

} // namespace cgal_ref
