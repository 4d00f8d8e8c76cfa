#include "hard_edges.hh"

#include <algorithm>
#include <cmath>
#include <map>

namespace remesh {

namespace {

// Eight float roundings (2^-23 each) of the largest corner coordinate.
constexpr double FLAT_WITHIN_ROUNDING = 8.0 * 1.1920928955078125e-07;

} // namespace

std::vector<std::pair<int, int>> hard_edges_above(const RTK::MeshTopology& mesh, double degrees)
{
    std::vector<RTK::GePoint3<double>> normals(std::size_t(mesh.num_faces()));
    std::vector<char> has_normal(std::size_t(mesh.num_faces()), 0);
    std::map<std::pair<int, int>, std::vector<int>> edge_faces;
    for (int f = 0; f < mesh.num_faces(); ++f) {
        const std::vector<int>& corners = mesh.face(f);
        auto point = [&](int k) {
            const RTK::GePoint3<float>& p = mesh.vertex(corners[std::size_t(k)]);
            return RTK::GePoint3<double>{p.x, p.y, p.z};
        };
        const RTK::GePoint3<double> n = (point(1) - point(0)).cross(point(2) - point(0));
        const double length = n.length();
        // The face's height over its longest side against the rounding of its float corners: a face that
        // lies flat within that rounding (a sliver of collinear corners) has no normal to measure an angle
        // by, and the direction the arithmetic gives it is noise.
        double longest = 0.0, extent = 0.0;
        for (std::size_t k = 0; k < corners.size(); ++k) {
            longest = std::max(longest, (point(int((k + 1) % corners.size())) - point(int(k))).length());
            const RTK::GePoint3<double> p = point(int(k));
            extent = std::max({extent, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
        }
        const bool measured = longest > 0.0 && length / longest > FLAT_WITHIN_ROUNDING * extent;
        normals[std::size_t(f)] = measured ? n / length : RTK::GePoint3<double>{0.0, 0.0, 0.0};
        has_normal[std::size_t(f)] = measured ? 1 : 0;
        for (std::size_t k = 0; k < corners.size(); ++k) {
            const int a = corners[k], b = corners[(k + 1) % corners.size()];
            edge_faces[{std::min(a, b), std::max(a, b)}].push_back(f);
        }
    }
    const double limit = std::cos(degrees * M_PI / 180.0);
    std::vector<std::pair<int, int>> hard;
    for (const auto& [edge, faces] : edge_faces)
        if (faces.size() == 2 && has_normal[std::size_t(faces[0])] && has_normal[std::size_t(faces[1])] &&
            normals[std::size_t(faces[0])].dot(normals[std::size_t(faces[1])]) < limit)
            hard.push_back(edge);
    return hard;
}

} // namespace remesh
