// Small meshes made in code for the remesh layer's tests, filled in and ordered like a host mesh.
#pragma once

#include "RemeshInterface.h"
#include "ZendaSDK/MNMesh.h"

#include <gtest/gtest.h>

#include <set>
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

// Every corner's fan holds each triangle touching the corner once, neighbours share a diagonal, and the
// fan starts and ends on face edges.
inline void ExpectFansAreComplete(const RemeshInterface& ri, const MNMesh& mesh)
{
    const Tab<int>& corners = ri.GetTriangleCorners();
    const Tab<int>& sides = ri.GetTriangleSides();
    const Tab<int>& offsets = ri.GetFaceTriangleOffsets();
    for (int j = 0; j < mesh.FNum(); ++j) {
        const int deg = mesh.f[j].deg;
        EXPECT_THROW(ri.GetCornerTriangles(j, deg), ZendaSDK::Util::TabOutOfRangeException);
        for (int c = 0; c < deg; ++c) {
            std::set<int> touching;
            for (int t = offsets[j]; t < offsets[j + 1]; ++t)
                for (int k = 0; k < 3; ++k)
                    if (corners[3 * t + k] == c)
                        touching.insert(t);
            const std::span<const int> fan = ri.GetCornerTriangles(j, c);
            const std::span<const int> pos = ri.GetCornerTrianglePositions(j, c);
            ASSERT_EQ(fan.size(), touching.size()) << "face " << j << " corner " << c;
            EXPECT_EQ(std::set<int>(fan.begin(), fan.end()), touching);
            for (std::size_t i = 0; i < fan.size(); ++i)
                ASSERT_EQ(corners[3 * fan[i] + pos[i]], c);
            EXPECT_NE(sides[3 * fan.front() + pos.front()], -1);
            EXPECT_NE(sides[3 * fan.back() + (pos.back() + 2) % 3], -1);
            for (std::size_t i = 0; i + 1 < fan.size(); ++i) {
                // The side entering c in one triangle is the side leaving c in the next.
                const int from = corners[3 * fan[i] + (pos[i] + 2) % 3];
                EXPECT_EQ(corners[3 * fan[i + 1] + (pos[i + 1] + 1) % 3], from);
            }
        }
    }
}


} // namespace remesh_fixtures
