// Small triangle meshes made in code for the direction-field tests.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <cmath>
#include <vector>

namespace shapes {

// An open cylinder of radius `_r` around the z axis, `_around` vertices per ring, `_rings` rings from
// z = 0 up with the spacing of the ring's edges (nearly equilateral triangles).
inline IGM::TriMesh cylinder(double _r, int _around, int _rings)
{
    IGM::TriMesh m;
    IGM::make_status(m);
    const double step = 2.0 * M_PI / _around;
    const double dz = _r * step * std::sqrt(3.0) / 2.0;
    std::vector<std::vector<IGM::VH>> ring(_rings);
    for (int j = 0; j < _rings; ++j) {
        for (int i = 0; i < _around; ++i) {
            const double a = step * (i + 0.5 * (j % 2));
            ring[j].push_back(m.add_vertex(IGM::Vec3(_r * std::cos(a), _r * std::sin(a), dz * j)));
        }
    }
    for (int j = 0; j + 1 < _rings; ++j) {
        for (int i = 0; i < _around; ++i) {
            const int n = (i + 1) % _around;
            if (j % 2 == 0) {
                m.add_face(ring[j][i], ring[j][n], ring[j + 1][i]);
                m.add_face(ring[j][n], ring[j + 1][n], ring[j + 1][i]);
            } else {
                m.add_face(ring[j][i], ring[j][n], ring[j + 1][n]);
                m.add_face(ring[j][i], ring[j + 1][n], ring[j + 1][i]);
            }
        }
    }
    return m;
}

// A flat square grid of `_n` x `_n` cells split into triangles, in the z = 0 plane.
inline IGM::TriMesh grid(int _n)
{
    IGM::TriMesh m;
    IGM::make_status(m);
    std::vector<IGM::VH> v;
    for (int j = 0; j <= _n; ++j)
        for (int i = 0; i <= _n; ++i)
            v.push_back(m.add_vertex(IGM::Vec3(i, j, 0.0)));
    for (int j = 0; j < _n; ++j) {
        for (int i = 0; i < _n; ++i) {
            const int a = j * (_n + 1) + i;
            m.add_face(v[a], v[a + 1], v[a + _n + 2]);
            m.add_face(v[a], v[a + _n + 2], v[a + _n + 1]);
        }
    }
    return m;
}

} // namespace shapes
