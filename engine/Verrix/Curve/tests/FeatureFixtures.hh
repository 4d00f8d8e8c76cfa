// Work meshes with feature edges for the feature-graph and smoothing tests: imported triangle soups made
// in code (a grid cube, an open cylinder, a flat grid) or real meshes, with FEATURE set on sharp edges.
#pragma once

#include "Verrix/Base/Outcome.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"

#include "test_data.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace feature_fixtures {

struct Soup
{
    std::vector<Verrix::Vector3d> points;
    std::vector<int> triangles;
};

inline std::unique_ptr<Verrix::WorkMesh> import(const Soup& _soup)
{
    Verrix::Import::TriangleMesh imp;
    const Verrix::Outcome outcome = imp.setup<double, int>(int(_soup.points.size()), _soup.points.data(),
                                                           int(_soup.triangles.size() / 3), _soup.triangles.data());
    EXPECT_TRUE(outcome.ok());
    return std::unique_ptr<Verrix::WorkMesh>(static_cast<Verrix::WorkMesh*>(imp.release()));
}

inline std::unique_ptr<Verrix::WorkMesh> import(const char* _name)
{
    Verrix::Import::TriangleMesh imp;
    EXPECT_TRUE(imp.setup(testdata::mesh_path(_name).c_str()).ok()) << _name;
    return std::unique_ptr<Verrix::WorkMesh>(static_cast<Verrix::WorkMesh*>(imp.release()));
}

// The surface of the cube [0, n]^3, every unit square split into two triangles, outward orientation.
inline Soup cube(int _n)
{
    Soup s;
    std::map<std::tuple<int, int, int>, int> index;
    auto vertex = [&](int _x, int _y, int _z) {
        const auto key = std::make_tuple(_x, _y, _z);
        const auto it = index.find(key);
        if (it != index.end())
            return it->second;
        s.points.push_back({double(_x), double(_y), double(_z)});
        index.emplace(key, int(s.points.size()) - 1);
        return int(s.points.size()) - 1;
    };
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            const int u_axis = (axis + 1) % 3, v_axis = (axis + 2) % 3;
            for (int a = 0; a < _n; ++a)
                for (int b = 0; b < _n; ++b) {
                    const int du[4] = {0, 1, 1, 0}, dv[4] = {0, 0, 1, 1};
                    int q[4];
                    for (int k = 0; k < 4; ++k) {
                        int c[3];
                        c[axis] = side * _n;
                        c[u_axis] = a + du[k];
                        c[v_axis] = b + dv[k];
                        q[k] = vertex(c[0], c[1], c[2]);
                    }
                    if (side == 1)
                        s.triangles.insert(s.triangles.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
                    else
                        s.triangles.insert(s.triangles.end(), {q[0], q[2], q[1], q[0], q[3], q[2]});
                }
        }
    return s;
}

// An open cylinder of radius `_r` around the z axis: `_rings` rings of `_around` vertices, height `_h`.
// Vertex j * around + i is vertex i of ring j (ring 0 at z = 0).
inline Soup cylinder(double _r, double _h, int _around, int _rings)
{
    Soup s;
    for (int j = 0; j < _rings; ++j)
        for (int i = 0; i < _around; ++i) {
            const double a = 2.0 * M_PI * i / _around;
            s.points.push_back({_r * std::cos(a), _r * std::sin(a), _h * j / (_rings - 1)});
        }
    auto id = [&](int _i, int _j) { return _j * _around + (_i % _around); };
    for (int j = 0; j + 1 < _rings; ++j)
        for (int i = 0; i < _around; ++i)
            s.triangles.insert(s.triangles.end(),
                               {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j), id(i + 1, j + 1), id(i, j + 1)});
    return s;
}

// A flat n x m grid of unit squares in the plane z = 0, each split along a diagonal.
inline Soup grid(int _n, int _m)
{
    Soup s;
    for (int j = 0; j <= _m; ++j)
        for (int i = 0; i <= _n; ++i)
            s.points.push_back({double(i), double(j), 0.0});
    auto id = [&](int _i, int _j) { return _j * (_n + 1) + _i; };
    for (int j = 0; j < _m; ++j)
        for (int i = 0; i < _n; ++i)
            s.triangles.insert(s.triangles.end(),
                               {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j), id(i + 1, j + 1), id(i, j + 1)});
    return s;
}

// Sets FEATURE on every interior edge whose faces' normals differ by more than `_degrees`; returns the
// number of edges marked.
inline int mark_sharp_edges(Verrix::WorkMesh& _w, double _degrees)
{
    Verrix::TriMesh& m = _w.mesh;
    const double limit = std::cos(_degrees * M_PI / 180.0);
    int count = 0;
    for (auto e : m.edges()) {
        const auto h0 = m.halfedge_handle(e, 0), h1 = m.halfedge_handle(e, 1);
        if (m.is_boundary(e))
            continue;
        const auto n0 = m.calc_face_normal(m.face_handle(h0)), n1 = m.calc_face_normal(m.face_handle(h1));
        if ((n0 | n1) < limit) {
            m.status(e).set_feature(true);
            ++count;
        }
    }
    return count;
}

} // namespace feature_fixtures
