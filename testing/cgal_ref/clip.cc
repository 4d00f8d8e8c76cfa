// Clipping by a plane.
#include "surface_impl.hh"

#include <CGAL/Polygon_mesh_processing/clip.h>
#include <CGAL/Polygon_mesh_processing/triangulate_faces.h>

namespace cgal_ref {

// Builds a mesh from the soup, cuts it in place and copies the remainder out; the outputs are
// cleared only after the inputs have been read.
void clip_by_plane(const std::vector<Point>& points, const std::vector<Triangle>& triangles,
                   const std::array<double, 4>& plane, std::vector<Point>& kept_points,
                   std::vector<Triangle>& kept_triangles)
{
    SurfaceMesh sm;
    std::vector<VertexIndex> v;
    v.reserve(points.size());
    for (const Point& p : points)
        v.push_back(sm.add_vertex(to_kernel(p)));
    for (const Triangle& t : triangles)
        sm.add_face(v[t[0]], v[t[1]], v[t[2]]);
    CGAL::Polygon_mesh_processing::clip(sm, Kernel::Plane_3(plane[0], plane[1], plane[2], plane[3]),
                                        CGAL::parameters::clip_volume(false));
    // Closes the gaps of removed elements so that idx() equals the position in kept_points: with
    // only vertex 0 removed and not collected, vertex 3 would sit at position 2.
    sm.collect_garbage();
    // The copy below has three slots per face, so no face with more corners may reach it.
    CGAL::Polygon_mesh_processing::triangulate_faces(sm);
    kept_points.clear();
    kept_triangles.clear();
    for (VertexIndex x : sm.vertices())
        kept_points.push_back(from_kernel(sm.point(x)));
    for (FaceIndex f : sm.faces()) {
        Triangle t {};
        std::size_t k = 0;
        for (VertexIndex x : sm.vertices_around_face(sm.halfedge(f)))
            t[k++] = x.idx();
        kept_triangles.push_back(t);
    }
}

} // namespace cgal_ref
