#include "MeshMapping/mesh_projection_mapping.hh"

#include "Foundation/message.hh"

namespace RTK {

MeshProjectionMapping::MeshProjectionMapping(const MeshTopology* mesh) : _mesh(mesh)
{
    RTK_CHECK(initialized(), "initialized()");
    _triangulations.clear();
    if (_mesh && !_mesh->is_triangle_mesh())
        _triangulations = _mesh->compute_face_triangulations();
}

MeshProjectionMapping::Projection MeshProjectionMapping::project(const GePoint3<float>& point) const
{
    Projection not_found{PolygonInterpolant(-1, -1, -1, -1, 0.0f, 0.0f), point};
    if (!_mesh)
        return not_found;
    int face = -1, sub_triangle = -1;
    GePoint3<float> foot, normal;
    float weights[2] = {0, 0};
    _mesh->find_closest_point(point, 0.0, face, sub_triangle, foot, normal, weights, _triangulations);
    if (face < 0)
        return not_found;
    int c0 = 0, c1 = sub_triangle + 1, c2 = sub_triangle + 2;
    // A face whose list does not cover it (a triangle of a mixed mesh) is read as the fan from corner 0,
    // as the closest-point query reads it.
    if (face < int(_triangulations.size()) && int(_triangulations[face].size()) >= _mesh->face_size(face) - 2) {
        const FaceTriangle& t = _triangulations[face][sub_triangle];
        c0 = t[0];
        c1 = t[1];
        c2 = t[2];
    }
    return {PolygonInterpolant(face, c0, c1, c2, weights[0], weights[1]), foot};
}

} // namespace RTK
