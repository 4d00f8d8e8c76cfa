// Mesh measures of the quad mesh: the minimum scaled Jacobian of a quad (over its four corners, the
// sine of the corner angle, 0 to 1).
#pragma once

#include <array>

namespace IGM {

using Point3 = std::array<double, 3>;

// For each corner i of the quad p0 p1 p2 p3 (in the order 1, 2, 3, 0), the length of the cross product of
// the unit vectors from p_i to p_(i-1) and to p_(i+1); the smallest of the four, starting from the
// largest finite double. A degenerate (zero-length) edge gives a value that is not finite.
double corner_min_scaled_jacobian(const Point3& _p0, const Point3& _p1, const Point3& _p2, const Point3& _p3);

// The minimum scaled Jacobian of face `_face` of an OpenMesh polygon mesh: the four vertices met along
// the face's halfedge loop, starting with the end vertex of the face's halfedge. Meant for quads; a face
// with fewer than four vertices repeats its last vertex. Reads the mesh only.
template <typename MeshT> double quad_min_scaled_jacobian(const MeshT& _mesh, int _face)
{
    const auto face = _mesh.face_handle(static_cast<unsigned int>(_face));
    auto halfedge = _mesh.halfedge_handle(face);
    Point3 corners[4];
    int n = 0;
    for (int k = 0; k < 4; ++k) {
        const auto& p = _mesh.point(_mesh.to_vertex_handle(halfedge));
        corners[k] = Point3 {double(p[0]), double(p[1]), double(p[2])};
        n = k + 1;
        halfedge = _mesh.next_halfedge_handle(halfedge);
        if (halfedge == _mesh.halfedge_handle(face) && k < 3) {
            for (int rest = n; rest < 4; ++rest)
                corners[rest] = corners[n - 1];
            break;
        }
    }
    return corner_min_scaled_jacobian(corners[0], corners[1], corners[2], corners[3]);
}

// The per-quad measure that the mean-scaled-Jacobian statistics collect.
template <typename MeshT> double face_scaled_jacobian(const MeshT& _mesh, int _face)
{
    return quad_min_scaled_jacobian(_mesh, _face);
}

} // namespace IGM
