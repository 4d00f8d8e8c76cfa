#include "Ostara/fill_hole.hh"

#include <Eigen/Geometry>

#include <cmath>
#include <limits>
#include <stdexcept>

// GCC 12 takes Eigen's packet copies between fixed 3-vectors and dynamic matrix columns for reads past
// the vector (-Warray-bounds); the packet path runs only for 4 or more rows, which these never have.
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace Ostara {

namespace {

// Corner angle in degrees at v(j) between the directions to its two loop neighbours.
float corner_angle(const Eigen::MatrixXf& P, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& loop,
                   std::size_t j)
{
    const std::size_t c = loop.size();
    const Eigen::Vector3f p = P.col(loop[j % c].first);
    const Eigen::Vector3f a = (Eigen::Vector3f(P.col(loop[(j + c - 1) % c].first)) - p).normalized();
    const Eigen::Vector3f b = (Eigen::Vector3f(P.col(loop[(j + 1) % c].first)) - p).normalized();
    return float(double(std::acos(a.dot(b)) * 180.0f) / 3.141592653589793);
}

} // namespace

std::vector<std::uint32_t> fill_hole(FaceBuilder& builder, std::vector<std::pair<std::uint32_t, std::uint32_t>>& loop)
{
    const int p = builder.posy;
    const float ideal = p == 4 ? 90.0f : 60.0f;
    while (loop.size() >= 3) {
        const std::size_t c = loop.size();
        if (c == std::size_t(p)) {
            const std::uint32_t f = builder.new_face();
            for (int k = 0; k < p; ++k)
                builder.faces(k, f) = loop[k].first;
            loop.clear();
            return {};
        }
        if (c == 3 && p == 4 && !builder.fans) {
            const std::uint32_t f = builder.new_face();
            for (int k = 0; k < 4; ++k)
                builder.faces(k, f) = loop[std::min(k, 2)].first;
            loop.clear();
            return {};
        }
        if (c <= std::size_t(p) + 1 && p != 3 && builder.fans)
            break;

        // Cut where the p corners inside the new face are closest to the ideal angle. When every cost is
        // NaN (coincident corners) the first start is taken. A cut along an edge the mesh already has (a
        // loop that folds back along faces taken before) would give that edge a third and fourth face, and
        // a cut between two visits of one vertex a degenerate face: such starts are passed over while
        // another start remains.
        auto cut_is_new_edge = [&](std::size_t s) {
            const std::uint32_t a = loop[s].first, b = loop[(s + std::size_t(p) - 1) % c].first;
            return a != b && (!builder.edges || builder.edges->count(FaceBuilder::edge_key(a, b)) == 0);
        };
        bool any_new = false;
        for (std::size_t s = 0; s < c && !any_new; ++s)
            any_new = cut_is_new_edge(s);
        std::size_t best_start = c; // the first start taken is kept when every cost is NaN
        float best_cost = std::numeric_limits<float>::infinity();
        for (std::size_t s = 0; s < c; ++s) {
            if (any_new && !cut_is_new_edge(s))
                continue;
            if (best_start == c)
                best_start = s;
            float cost = 0.0f;
            for (int k = 1; k <= p; ++k)
                cost += std::abs(corner_angle(builder.positions, loop, s + k) - ideal);
            if (cost < best_cost) {
                best_cost = cost;
                best_start = s;
            }
        }
        const std::uint32_t f = builder.new_face();
        for (int k = 0; k < p; ++k)
            builder.faces(k, f) = loop[(best_start + k) % c].first;
        if (builder.edges)
            builder.edges->insert(FaceBuilder::edge_key(loop[best_start].first, loop[(best_start + p - 1) % c].first));

        std::vector<bool> removed(c, false);
        for (int k = 1; k <= p - 2; ++k)
            removed[(best_start + k) % c] = true;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> rest;
        rest.reserve(c);
        for (std::size_t i = 0; i < c; ++i)
            if (!removed[i])
                rest.push_back(loop[i]);
        loop.swap(rest);
    }
    if (loop.size() < 3)
        return {};
    if (p != 4)
        throw std::runtime_error("Internal error in fill_hole");

    // Fan around a new centre vertex.
    const std::size_t c = loop.size();
    Eigen::Vector3f centre = Eigen::Vector3f::Zero(), normal = Eigen::Vector3f::Zero();
    for (const auto& entry : loop) {
        centre += builder.positions.col(entry.first);
        normal += builder.normals.col(entry.first);
    }
    const std::uint32_t z = builder.new_vertex();
    builder.positions.col(z) = centre / float(c);
    builder.normals.col(z) = normal.normalized();
    std::vector<std::uint32_t> fan;
    fan.reserve(c);
    for (std::size_t i = 0; i < c; ++i) {
        const std::uint32_t f = builder.new_face();
        builder.faces(0, f) = loop[i].first;
        builder.faces(1, f) = loop[(i + 1) % c].first;
        builder.faces(2, f) = z;
        builder.faces(3, f) = z;
        fan.push_back(f);
    }
    return fan;
}

} // namespace Ostara
