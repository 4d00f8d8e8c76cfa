// What a remesh route's output is made of, counted from the live faces' corners alone (so edges that a
// host mesh splits apart at a non-manifold place count once): shells (pieces joined across sides),
// vertices used, faces, border sides, sides met by more than two faces or twice in one direction, and the
// Euler characteristic. Shared by the routes' tests and the remesh-route driver.
#pragma once

#include "ZendaSDK/MNMesh.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <vector>

namespace route_summary {

struct Summary {
    int shells = 0;
    int vertices = 0;
    int faces = 0;
    int borderEdges = 0;
    int badEdges = 0; // sides of more than two faces, or two faces running them the same way
    int edges = 0;
    long long EulerCharacteristic() const { return (long long)vertices - edges + faces; }
    bool ClosedManifold() const { return faces > 0 && borderEdges == 0 && badEdges == 0; }
};

inline Summary Summarise(const MNMesh& mesh)
{
    Summary s;
    std::vector<int> parent(static_cast<std::size_t>(mesh.VNum()));
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](int x) {
        while (parent[static_cast<std::size_t>(x)] != x)
            x = parent[static_cast<std::size_t>(x)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(x)])];
        return x;
    };
    std::vector<char> used(static_cast<std::size_t>(mesh.VNum()), 0);
    struct Side {
        int count = 0;
        int forward = 0; // sides running from the smaller vertex to the larger
    };
    std::unordered_map<std::uint64_t, Side> sides;
    for (int j = 0; j < mesh.FNum(); ++j) {
        const MNFace& f = mesh.f[j];
        if (f.GetFlag(MN_DEAD) || f.deg < 3)
            continue;
        ++s.faces;
        for (int k = 0; k < f.deg; ++k) {
            const int a = f.vtx[k], b = f.vtx[(k + 1) % f.deg];
            used[static_cast<std::size_t>(a)] = 1;
            parent[static_cast<std::size_t>(find(a))] = find(b);
            const std::uint64_t key = (std::uint64_t(std::uint32_t(std::min(a, b))) << 32) | std::uint32_t(std::max(a, b));
            Side& side = sides[key];
            ++side.count;
            side.forward += a < b ? 1 : 0;
        }
    }
    for (const auto& [key, side] : sides) {
        ++s.edges;
        if (side.count == 1)
            ++s.borderEdges;
        else if (side.count > 2 || side.forward != 1)
            ++s.badEdges;
    }
    for (int v = 0; v < mesh.VNum(); ++v)
        if (used[static_cast<std::size_t>(v)]) {
            ++s.vertices;
            s.shells += find(v) == v ? 1 : 0;
        }
    return s;
}

} // namespace route_summary
