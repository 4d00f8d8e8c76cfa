// Small meshes and oracles for the element data tests.
#pragma once

#include "RemeshFixtures.h"

#include <ZendaSDK/MNMesh.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <utility>
#include <vector>

namespace element_fixtures {

using remesh_fixtures::make;

// Two triangles that share only vertex 2.
inline MNMesh bowTie()
{
    // The two faces have no corner pair in common, only a corner, so edgeComponents puts them in
    // two components although they sit in one vertex fan.
    return make({{0.f, 0.f, 0.f}, {1.f, 0.f, 0.f}, {1.f, 1.f, 0.f}, {2.f, 1.f, 0.f}, {2.f, 2.f, 0.f}},
                {{0, 1, 2}, {2, 3, 4}});
}

// A unit tetrahedron moved by `shift`, appended to `points` and `faces`.
inline void addTetrahedron(std::vector<Point3>& points, std::vector<std::vector<int>>& faces, const Point3& shift)
{
    // Taken before the pushes, so the faces name the four new points: with 4 points already
    // present, the first face becomes {4, 6, 5}.
    const int b = static_cast<int>(points.size());
    points.push_back(shift + Point3(0.f, 0.f, 0.f));
    points.push_back(shift + Point3(1.f, 0.f, 0.f));
    points.push_back(shift + Point3(0.f, 1.f, 0.f));
    points.push_back(shift + Point3(0.f, 0.f, 1.f));
    // The winding faces outward, and each edge is walked in opposite directions by its two faces.
    faces.push_back({b + 0, b + 2, b + 1});
    faces.push_back({b + 0, b + 1, b + 3});
    faces.push_back({b + 1, b + 2, b + 3});
    faces.push_back({b + 2, b + 0, b + 3});
}

// Faces joined by union-find over shared corner pairs: per face, its component numbered in order of the
// component's first face.
inline std::vector<int> edgeComponents(const MNMesh& mesh, int* count)
{
    const int nf = mesh.FNum();
    std::vector<int> parent(static_cast<std::size_t>(nf));
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](int x) {
        // Each step also links x to its grandparent, which shortens the path for later lookups.
        while (parent[static_cast<std::size_t>(x)] != x)
            x = parent[static_cast<std::size_t>(x)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(x)])];
        return x;
    };
    std::map<std::pair<int, int>, int> firstFace;
    for (int fi = 0; fi < nf; ++fi) {
        const MNFace& face = mesh.f[fi];
        for (int k = 0; k < face.deg; ++k) {
            const int a = face.vtx[k], b = face.vtx[(k + 1) % face.deg];
            // Neighbours walk a shared edge in opposite directions; sorting the ends gives both
            // the same key.
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            // The first face stays in the entry, so a third face on the same pair is joined to it
            // as well.
            auto [it, inserted] = firstFace.emplace(key, fi);
            if (!inserted) {
                const int ra = find(it->second), rb = find(fi);
                if (ra != rb)
                    parent[static_cast<std::size_t>(std::max(ra, rb))] = std::min(ra, rb);
            }
        }
    }
    std::vector<int> label(static_cast<std::size_t>(nf), -1);
    std::map<int, int> rootLabel;
    for (int fi = 0; fi < nf; ++fi) {
        const int r = find(fi);
        // An existing root keeps its label. The size is read before the insertion, so a new root
        // gets the next free number: roots 0, 0, 2 give labels 0, 0, 1.
        auto it = rootLabel.emplace(r, static_cast<int>(rootLabel.size())).first;
        label[static_cast<std::size_t>(fi)] = it->second;
    }
    *count = static_cast<int>(rootLabel.size());
    return label;
}

} // namespace element_fixtures
