// Triangle soups made in code for the field-operation tests: an open cylinder, a closed cube surface, the
// regular tetrahedron and octahedron, a torus.
#pragma once

#include "Verrix/Base/Vector3T.hh"

#include <cmath>
#include <map>
#include <tuple>
#include <vector>

namespace field_meshes {

struct Soup
{
    std::vector<Verrix::Vector3d> points;
    std::vector<int> triangles;
    int triangle_number() const { return int(triangles.size() / 3); }
};

// An open cylinder of radius `_r` around the z axis with `_around` vertices per ring and `_rings` rings,
// nearly equilateral triangles.
inline Soup cylinder(double _r, int _around, int _rings)
{
    Soup s;
    const double step = 2.0 * M_PI / _around;
    const double dz = _r * step * std::sqrt(3.0) / 2.0;
    for (int j = 0; j < _rings; ++j)
        for (int i = 0; i < _around; ++i) {
            const double a = step * (i + 0.5 * (j % 2));
            s.points.push_back({_r * std::cos(a), _r * std::sin(a), dz * j});
        }
    auto id = [&](int _i, int _j) { return _j * _around + (_i % _around); };
    for (int j = 0; j + 1 < _rings; ++j)
        for (int i = 0; i < _around; ++i) {
            if (j % 2 == 0)
                s.triangles.insert(s.triangles.end(), {id(i, j), id(i + 1, j), id(i, j + 1), id(i + 1, j),
                                                       id(i + 1, j + 1), id(i, j + 1)});
            else
                s.triangles.insert(s.triangles.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j),
                                                       id(i + 1, j + 1), id(i, j + 1)});
        }
    return s;
}

// The surface of the cube [0, n]^3, every unit square split into two triangles, outward orientation.
inline Soup cube(int _n)
{
    Soup s;
    std::map<std::tuple<int, int, int>, int> index;
    auto vertex = [&](int _x, int _y, int _z) {
        const auto key = std::make_tuple(_x, _y, _z);
        auto it = index.find(key);
        if (it != index.end())
            return it->second;
        const int i = int(s.points.size());
        s.points.push_back({double(_x), double(_y), double(_z)});
        index.emplace(key, i);
        return i;
    };
    // For each axis and side: a grid over the other two axes, oriented so the normal points outwards.
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            const int u_axis = (axis + 1) % 3, v_axis = (axis + 2) % 3;
            for (int a = 0; a < _n; ++a)
                for (int b = 0; b < _n; ++b) {
                    int c[4][3];
                    const int du[4] = {0, 1, 1, 0}, dv[4] = {0, 0, 1, 1};
                    for (int k = 0; k < 4; ++k) {
                        c[k][axis] = side * _n;
                        c[k][u_axis] = a + du[k];
                        c[k][v_axis] = b + dv[k];
                    }
                    int q[4];
                    for (int k = 0; k < 4; ++k)
                        q[k] = vertex(c[k][0], c[k][1], c[k][2]);
                    if (side == 1)
                        s.triangles.insert(s.triangles.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
                    else
                        s.triangles.insert(s.triangles.end(), {q[0], q[2], q[1], q[0], q[3], q[2]});
                }
        }
    return s;
}

// The regular tetrahedron and the regular octahedron, outward orientation: closed spheres with fewer than
// the eight vertices a field of valences 3 and more needs.
inline Soup tetrahedron()
{
    return {{{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}}, {0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2}};
}

inline Soup octahedron()
{
    return {{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
            {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5}};
}

// A torus around the z axis: tube radius `_r` around a circle of radius `_big`, `_around` x `_tube` quads
// split into triangles.
inline Soup torus(double _big, double _r, int _around, int _tube)
{
    Soup s;
    for (int i = 0; i < _around; ++i)
        for (int j = 0; j < _tube; ++j) {
            const double u = 2.0 * M_PI * i / _around, v = 2.0 * M_PI * j / _tube;
            const double w = _big + _r * std::cos(v);
            s.points.push_back({w * std::cos(u), w * std::sin(u), _r * std::sin(v)});
        }
    auto id = [&](int _i, int _j) { return (_i % _around) * _tube + (_j % _tube); };
    for (int i = 0; i < _around; ++i)
        for (int j = 0; j < _tube; ++j)
            s.triangles.insert(s.triangles.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j),
                                                   id(i + 1, j + 1), id(i, j + 1)});
    return s;
}

} // namespace field_meshes
