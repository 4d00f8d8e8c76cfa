// A test mesh clipped by the plane x = 0, keeping x <= 0, as an open triangle surface: the input of the
// mirror tests, whose symmetry plane then runs along the open border. CGAL's clip runs in the reference
// library, compiled once.
#pragma once

#include "cgal_ref.hh"

#include <vector>

namespace mirror_test {

inline void halve_at_x0(const std::vector<double>& _coords, const std::vector<unsigned>& _triangles,
                        std::vector<double>& _half_coords, std::vector<unsigned>& _half_triangles)
{
    std::vector<cgal_ref::Point> points;
    std::vector<cgal_ref::Triangle> triangles;
    for (std::size_t i = 0; i + 2 < _coords.size(); i += 3)
        points.push_back({_coords[i], _coords[i + 1], _coords[i + 2]});
    for (std::size_t t = 0; t + 2 < _triangles.size(); t += 3)
        triangles.push_back({_triangles[t], _triangles[t + 1], _triangles[t + 2]});
    std::vector<cgal_ref::Point> kept_points;
    std::vector<cgal_ref::Triangle> kept_triangles;
    cgal_ref::clip_by_plane(points, triangles, {1.0, 0.0, 0.0, 0.0}, kept_points, kept_triangles);
    _half_coords.clear();
    _half_triangles.clear();
    for (const cgal_ref::Point& p : kept_points)
        _half_coords.insert(_half_coords.end(), p.begin(), p.end());
    for (const cgal_ref::Triangle& t : kept_triangles)
        _half_triangles.insert(_half_triangles.end(), {unsigned(t[0]), unsigned(t[1]), unsigned(t[2])});
}

} // namespace mirror_test
