// Guide-curve paths on the surface and the face regions that closed retopology curves enclose.
#include "RetopologyEditor/curve_paths.hh"

#include "Foundation/Mesh/mesh_topology.hh"
#include "Foundation/message.hh"

namespace RTK {

std::vector<GePoint3<float>> path_positions(const MeshTopology& mesh, const MeshPath& path)
{
    std::vector<GePoint3<float>> points;
    points.reserve(path.size());
    for (const TriangleInterpolant& position : path) {
        switch (position.type()) {
        case TriangleInterpolant::VERTEX:
            points.push_back(mesh.vertex(position.vertex()));
            break;
        case TriangleInterpolant::EDGE: {
            const float t = float(position.edge_alpha());
            const GePoint3<float>& a = mesh.vertex(position.edge_vertex_0());
            const GePoint3<float>& b = mesh.vertex(position.edge_vertex_1());
            points.push_back(b * t + a * (1.0f - t));
            break;
        }
        case TriangleInterpolant::TRIANGLE: {
            const std::vector<int>& face = mesh.face(position.face());
            points.push_back(interpolate_triangle_point(mesh.vertex(face[0]), mesh.vertex(face[1]),
                                                        mesh.vertex(face[2]), position.face_u(), position.face_v()));
            break;
        }
        default:
            RTK_CHECK(false, "false");
            points.emplace_back(0.0f, 0.0f, 0.0f);
            break;
        }
    }
    return points;
}

} // namespace RTK
