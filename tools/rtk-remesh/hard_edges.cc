#include "hard_edges.hh"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace remesh {

namespace {

// Eight float roundings (2^-23 each) of the largest corner coordinate.
constexpr double FLAT_WITHIN_ROUNDING = 8.0 * 1.1920928955078125e-07;

double edge_length(const RTK::MeshTopology& mesh, const std::pair<int, int>& edge)
{
    const RTK::GePoint3<float>& p = mesh.vertex(edge.first);
    const RTK::GePoint3<float>& q = mesh.vertex(edge.second);
    return (RTK::GePoint3<double>{p.x, p.y, p.z} - RTK::GePoint3<double>{q.x, q.y, q.z}).length();
}

} // namespace

std::vector<std::pair<int, int>> without_short_features(const RTK::MeshTopology& mesh,
                                                        const std::vector<std::pair<int, int>>& hard, double shortest)
{
    std::map<int, std::vector<int>> neighbours;
    for (const auto& [a, b] : hard) {
        neighbours[a].push_back(b);
        neighbours[b].push_back(a);
    }
    std::set<std::pair<int, int>> left_out;
    auto key = [](int a, int b) { return std::pair<int, int>{std::min(a, b), std::max(a, b)}; };
    // Chains from a free end (a vertex with one hard edge) to the first vertex without exactly two.
    for (const auto& [end, around] : neighbours) {
        if (around.size() != 1)
            continue;
        std::vector<std::pair<int, int>> chain;
        double length = 0.0;
        int previous = end, current = around.front();
        chain.push_back(key(previous, current));
        length += edge_length(mesh, chain.back());
        while (neighbours[current].size() == 2 && length < shortest) {
            const std::vector<int>& next = neighbours[current];
            const int following = next[0] == previous ? next[1] : next[0];
            previous = current;
            current = following;
            chain.push_back(key(previous, current));
            length += edge_length(mesh, chain.back());
        }
        if (length < shortest)
            left_out.insert(chain.begin(), chain.end());
    }
    // Connected sets of hard edges (closed loops among them) shorter than `shortest` in all.
    std::map<int, int> root;
    for (const auto& [v, around] : neighbours)
        root[v] = v;
    auto find = [&](int v) {
        while (root[v] != v)
            v = root[v] = root[root[v]];
        return v;
    };
    for (const auto& [a, b] : hard)
        root[find(a)] = find(b);
    std::map<int, double> total;
    for (const auto& edge : hard)
        total[find(edge.first)] += edge_length(mesh, edge);
    std::vector<std::pair<int, int>> kept;
    for (const auto& edge : hard)
        if (!left_out.count(edge) && !(total[find(edge.first)] < shortest))
            kept.push_back(edge);
    return kept;
}

std::vector<std::pair<int, int>> hard_edges_above(const RTK::MeshTopology& mesh, double degrees, int target_faces,
                                                  bool through_slivers)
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
    auto other_face = [&](const std::pair<int, int>& edge, int f) {
        const std::vector<int>& faces = edge_faces.at(edge);
        return faces.size() == 2 ? faces[0] == f ? faces[1] : faces[0] : -1;
    };
    // A sliver of collinear corners closes a T-junction: its two short sides lie along its long side, and a
    // line that runs along the long side runs on through the short ones. Each short side stands for the
    // long side there: it is hard when the face beyond it and the face beyond the long side meet at more
    // than `degrees` (on cad-candlestand two such slivers broke the top edges of two walls of its base).
    std::set<std::pair<int, int>> along_slivers;
    for (int f = 0; through_slivers && f < mesh.num_faces(); ++f) {
        const std::vector<int>& corners = mesh.face(f);
        if (has_normal[std::size_t(f)] || corners.size() != 3)
            continue;
        std::pair<int, int> sides[3];
        std::size_t longest = 0;
        double length = -1.0;
        for (std::size_t k = 0; k < 3; ++k) {
            const int a = corners[k], b = corners[(k + 1) % 3];
            sides[k] = {std::min(a, b), std::max(a, b)};
            if (const double l = edge_length(mesh, sides[k]); l > length) {
                length = l;
                longest = k;
            }
        }
        const int beyond_long = other_face(sides[longest], f);
        if (beyond_long < 0 || !has_normal[std::size_t(beyond_long)])
            continue;
        for (std::size_t k = 0; k < 3; ++k) {
            const int beyond = k == longest ? -1 : other_face(sides[k], f);
            if (beyond >= 0 && has_normal[std::size_t(beyond)] &&
                normals[std::size_t(beyond)].dot(normals[std::size_t(beyond_long)]) < limit)
                along_slivers.insert(sides[k]);
        }
    }
    std::vector<std::pair<int, int>> hard;
    for (const auto& [edge, faces] : edge_faces)
        if ((faces.size() == 2 && has_normal[std::size_t(faces[0])] && has_normal[std::size_t(faces[1])] &&
             normals[std::size_t(faces[0])].dot(normals[std::size_t(faces[1])]) < limit) ||
            along_slivers.count(edge))
            hard.push_back(edge);
    if (target_faces <= 0 || hard.empty())
        return hard;
    return without_short_features(mesh, hard, target_quad_edge(mesh, target_faces));
}

double target_quad_edge(const RTK::MeshTopology& mesh, int target_faces)
{
    double area = 0.0;
    for (int f = 0; f < mesh.num_faces(); ++f) {
        const std::vector<int>& corners = mesh.face(f);
        auto point = [&](std::size_t k) {
            const RTK::GePoint3<float>& p = mesh.vertex(corners[k]);
            return RTK::GePoint3<double>{p.x, p.y, p.z};
        };
        for (std::size_t k = 1; k + 1 < corners.size(); ++k)
            area += 0.5 * (point(k) - point(0)).cross(point(k + 1) - point(0)).length();
    }
    return std::sqrt(area / double(target_faces));
}

} // namespace remesh
