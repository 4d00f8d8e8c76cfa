// A test mesh clipped by the plane x = 0, keeping x <= 0, as an open triangle surface: the input of the
// mirror tests, whose symmetry plane then runs along the open border.
#pragma once

#include <CGAL/Polygon_mesh_processing/clip.h>
#include <CGAL/Polygon_mesh_processing/triangulate_faces.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>

#include <vector>

namespace mirror_test {

inline void halve_at_x0(const std::vector<double>& _coords, const std::vector<unsigned>& _triangles,
                        std::vector<double>& _half_coords, std::vector<unsigned>& _half_triangles)
{
    using K = CGAL::Simple_cartesian<double>;
    CGAL::Surface_mesh<K::Point_3> sm;
    std::vector<CGAL::Surface_mesh<K::Point_3>::Vertex_index> v;
    for (std::size_t i = 0; i < _coords.size(); i += 3)
        v.push_back(sm.add_vertex(K::Point_3(_coords[i], _coords[i + 1], _coords[i + 2])));
    for (std::size_t t = 0; t < _triangles.size(); t += 3)
        sm.add_face(v[_triangles[t]], v[_triangles[t + 1]], v[_triangles[t + 2]]);
    CGAL::Polygon_mesh_processing::clip(sm, K::Plane_3(1, 0, 0, 0), CGAL::parameters::clip_volume(false));
    sm.collect_garbage();
    CGAL::Polygon_mesh_processing::triangulate_faces(sm);
    _half_coords.clear();
    _half_triangles.clear();
    for (auto x : sm.vertices())
        _half_coords.insert(_half_coords.end(), {sm.point(x).x(), sm.point(x).y(), sm.point(x).z()});
    for (auto f : sm.faces())
        for (auto x : sm.vertices_around_face(sm.halfedge(f)))
            _half_triangles.push_back(unsigned(x.idx()));
}

} // namespace mirror_test
