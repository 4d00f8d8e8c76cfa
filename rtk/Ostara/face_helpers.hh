// Small helpers of the finishing steps of extraction (surface closing, doublets): the corners of a face
// of a quad matrix, half-edge keys and a union-find over vertex or face numbers.
#pragma once

#include "Ostara/common.hh"

#include <cstdint>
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

} // namespace Ostara
