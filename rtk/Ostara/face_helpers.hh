// Small helpers of the finishing steps of extraction (surface closing, doublets): the corners of a face
// of a quad matrix, half-edge keys, a union-find over vertex or face numbers and the point of a triangle
// nearest to a point, and a face's normal and distance with one corner moved.
#pragma once

#include "Ostara/common.hh"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace Ostara {

// The distinct corners of face f of a 4-row face matrix, in order: four, or three for (a, b, c, c).
inline std::vector<std::uint32_t> face_corners(const MatrixXu& faces, std::uint32_t f)
{
    std::vector<std::uint32_t> c;
    for (int k = 0; k < 4; ++k)
        if (k < 3 || faces(3, f) != faces(2, f))
            c.push_back(faces(k, f));
    return c;
}

inline std::uint64_t half_edge_key(std::uint32_t a, std::uint32_t b) { return (std::uint64_t(a) << 32) | b; }

struct UnionFind
{
    std::vector<std::uint32_t> parent;
    explicit UnionFind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }
    std::uint32_t find(std::uint32_t x)
    {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    }
    void unite(std::uint32_t a, std::uint32_t b) { parent[find(a)] = find(b); }
};

// The point of triangle abc nearest to p, by the region of the triangle's plane p projects into.
inline Eigen::Vector3f nearest_on_triangle(const Eigen::Vector3f& p, const Eigen::Vector3f& a,
                                           const Eigen::Vector3f& b, const Eigen::Vector3f& c)
{
    const Eigen::Vector3f ab = b - a, ac = c - a, ap = p - a;
    const float d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0.0f && d2 <= 0.0f)
        return a;
    const Eigen::Vector3f bp = p - b;
    const float d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0.0f && d4 <= d3)
        return b;
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f)
        return a + (d1 / (d1 - d3)) * ab;
    const Eigen::Vector3f cp = p - c;
    const float d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0.0f && d5 <= d6)
        return c;
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f)
        return a + (d2 / (d2 - d6)) * ac;
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f)
        return b + ((d4 - d3) / ((d4 - d3) + (d5 - d6))) * (c - b);
    const float sum = va + vb + vc;
    if (!(sum > 0.0f))
        return a; // degenerate triangle
    return a + (vb / sum) * ab + (vc / sum) * ac;
}

// Position of corner k of face f, with p standing in for the position of vertex moved.
inline Eigen::Vector3f corner(const MatrixXu& faces, std::uint32_t f, int k, const Eigen::MatrixXf& positions,
                              std::uint32_t moved, const Eigen::Vector3f& p)
{
    const std::uint32_t v = faces(k, f);
    return v == moved ? p : Eigen::Vector3f(positions.col(v));
}

// Normal of face f (a quad across its diagonals, a triangle across two edges), vertex moved at p.
inline Eigen::Vector3f face_normal(const MatrixXu& faces, std::uint32_t f, const Eigen::MatrixXf& positions,
                                   std::uint32_t moved, const Eigen::Vector3f& p)
{
    auto at = [&](int k) { return corner(faces, f, k, positions, moved, p); };
    if (faces(2, f) == faces(3, f))
        return (at(1) - at(0)).cross(at(2) - at(0));
    return (at(2) - at(0)).cross(at(3) - at(1));
}

// Distance from q to face f (a quad as four triangles round its centre), vertex moved at p.
inline float face_distance(const MatrixXu& faces, std::uint32_t f, const Eigen::MatrixXf& positions,
                           std::uint32_t moved, const Eigen::Vector3f& p, const Eigen::Vector3f& q)
{
    auto at = [&](int k) { return corner(faces, f, k, positions, moved, p); };
    if (faces(2, f) == faces(3, f))
        return (nearest_on_triangle(q, at(0), at(1), at(2)) - q).norm();
    const Eigen::Vector3f centre = (at(0) + at(1) + at(2) + at(3)) / 4.0f;
    float d = std::numeric_limits<float>::infinity();
    for (int k = 0; k < 4; ++k)
        d = std::min(d, (nearest_on_triangle(q, centre, at(k), at((k + 1) % 4)) - q).norm());
    return d;
}

} // namespace Ostara
