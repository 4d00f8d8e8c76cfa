#include "hard_edges.hh"

#include <algorithm>
#include <cmath>
#include <map>

namespace remesh {

std::vector<std::pair<int, int>> hard_edges_above(const RTK::MeshTopology& mesh, double degrees)
{
    std::vector<RTK::GePoint3<double>> normals(std::size_t(mesh.num_faces()));
    std::map<std::pair<int, int>, std::vector<int>> edge_faces;
    for (int f = 0; f < mesh.num_faces(); ++f) {
        const std::vector<int>& corners = mesh.face(f);
        auto point = [&](int k) {
            const RTK::GePoint3<float>& p = mesh.vertex(corners[std::size_t(k)]);
            return RTK::GePoint3<double>{p.x, p.y, p.z};
        };
        const RTK::GePoint3<double> n = (point(1) - point(0)).cross(point(2) - point(0));
        const double length = n.length();
        normals[std::size_t(f)] = length > 0.0 ? n / length : RTK::GePoint3<double>{0.0, 0.0, 0.0};
        for (std::size_t k = 0; k < corners.size(); ++k) {
            const int a = corners[k], b = corners[(k + 1) % corners.size()];
            edge_faces[{std::min(a, b), std::max(a, b)}].push_back(f);
        }
    }
    const double limit = std::cos(degrees * M_PI / 180.0);
    std::vector<std::pair<int, int>> hard;
    for (const auto& [edge, faces] : edge_faces)
        if (faces.size() == 2 && normals[std::size_t(faces[0])].dot(normals[std::size_t(faces[1])]) < limit)
            hard.push_back(edge);
    return hard;
}

} // namespace remesh
