// Small meshes made in code for the remesh layer's tests, filled in and ordered like a host mesh.
#pragma once

#include "ZendaSDK/MNMesh.h"
#include "ZendaSDK/MeshFiles.h"

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace remesh_fixtures {

inline void finish(MNMesh& m)
{
    m.InvalidateGeomCache();
    m.FillInMesh();
    m.OrderVerts();
}

inline MNMesh make(const std::vector<Point3>& pts, const std::vector<std::vector<int>>& faces)
{
    MNMesh m;
    m.setNumVerts(static_cast<int>(pts.size()));
    for (int i = 0; i < m.VNum(); ++i)
        m.P(i) = pts[static_cast<std::size_t>(i)];
    m.setNumFaces(static_cast<int>(faces.size()));
    for (int i = 0; i < m.FNum(); ++i)
        m.F(i)->MakePoly(static_cast<int>(faces[i].size()), faces[i].data());
    finish(m);
    return m;
}

// An n x m grid of quads in z = 0, counter-clockwise seen from +z.
inline MNMesh grid(int n, int rows)
{
    std::vector<Point3> pts;
    for (int y = 0; y <= rows; ++y)
        for (int x = 0; x <= n; ++x)
            pts.emplace_back(float(x), float(y), 0.0f);
    std::vector<std::vector<int>> faces;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < n; ++x) {
            int a = y * (n + 1) + x;
            faces.push_back({a, a + 1, a + n + 2, a + n + 1});
        }
    return make(pts, faces);
}

inline MNMesh cube()
{
    return make({{0.f, 0.f, 0.f}, {1.f, 0.f, 0.f}, {1.f, 1.f, 0.f}, {0.f, 1.f, 0.f},
                 {0.f, 0.f, 1.f}, {1.f, 0.f, 1.f}, {1.f, 1.f, 1.f}, {0.f, 1.f, 1.f}},
                {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}});
}

// A real mesh of the test data, filled in and ordered.
inline MNMesh load(const std::string& path)
{
    MNMesh m;
    std::string error;
    if (!ZendaSDK::ReadMeshFile(path, m, &error))
        throw std::runtime_error("cannot read " + path + ": " + error);
    m.FillInMesh();
    m.OrderVerts();
    return m;
}

// The edge joining two vertices, or -1.
inline int findEdge(const MNMesh& m, int a, int b)
{
    for (int x = 0; x < m.ENum(); ++x)
        if ((m.e[x].v1 == a && m.e[x].v2 == b) || (m.e[x].v1 == b && m.e[x].v2 == a))
            return x;
    return -1;
}

} // namespace remesh_fixtures
