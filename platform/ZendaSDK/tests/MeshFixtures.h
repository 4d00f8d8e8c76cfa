// Small meshes made in code for the SDK's tests.
#pragma once

#include "ZendaSDK/MNMesh.h"

#include <array>
#include <initializer_list>
#include <vector>

namespace fixtures {

inline MNMesh make(const std::vector<Point3>& pts, std::initializer_list<std::initializer_list<int>> faces)
{
    MNMesh m;
    m.setNumVerts(static_cast<int>(pts.size()));
    for (int i = 0; i < m.VNum(); ++i)
        m.P(i) = pts[static_cast<std::size_t>(i)];
    m.setNumFaces(static_cast<int>(faces.size()));
    int i = 0;
    for (const auto& f : faces) {
        std::vector<int> vv(f);
        m.F(i++)->MakePoly(static_cast<int>(vv.size()), vv.data());
    }
    m.InvalidateGeomCache();
    return m;
}

// The same from plain coordinate triples (mixed int and float literals).
inline MNMesh makeF(std::initializer_list<std::array<float, 3>> pts, std::initializer_list<std::initializer_list<int>> faces)
{
    std::vector<Point3> p;
    for (const auto& a : pts)
        p.emplace_back(a[0], a[1], a[2]);
    return make(p, faces);
}

// An n x n grid of quads in the z = 0 plane, counter-clockwise seen from +z.
inline MNMesh grid(int n)
{
    MNMesh m;
    m.setNumVerts((n + 1) * (n + 1));
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            m.P(y * (n + 1) + x) = Point3(float(x), float(y), 0.0f);
    m.setNumFaces(n * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            int a = y * (n + 1) + x;
            int vv[4] = {a, a + 1, a + n + 2, a + n + 1};
            m.F(y * n + x)->MakePoly(4, vv);
        }
    m.InvalidateGeomCache();
    return m;
}

// A unit cube of six outward quads.
inline MNMesh cube()
{
    return make({{0.f, 0.f, 0.f}, {1.f, 0.f, 0.f}, {1.f, 1.f, 0.f}, {0.f, 1.f, 0.f},
                 {0.f, 0.f, 1.f}, {1.f, 0.f, 1.f}, {1.f, 1.f, 1.f}, {0.f, 1.f, 1.f}},
                {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}});
}

// Sum of the triangle areas of a face's triangulation.
inline double triangulatedArea(const MNMesh& m, int fi)
{
    const MNFace& face = m.f[fi];
    Tab<int> tri;
    face.GetTriangles(tri);
    double area = 0;
    for (int t = 0; t < tri.Count(); t += 3) {
        Point3 a = m.P(face.vtx[tri[t]]), b = m.P(face.vtx[tri[t + 1]]), c = m.P(face.vtx[tri[t + 2]]);
        area += 0.5 * double(((b - a) ^ (c - a)).Length());
    }
    return area;
}

} // namespace fixtures
