// Small mesh fixtures and an OFF reader for the engine's tests.
#pragma once

#include "Ostara/common.hh"
#include "test_data.hh"

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostara_test {

using Ostara::MatrixXf;
using Ostara::MatrixXu;

struct Mesh
{
    MatrixXf V; // 3 x n
    MatrixXu F; // 3 x m
};

// Triangle meshes of the test data (polygons are fanned into triangles).
inline Mesh read_off(const std::string& name)
{
    std::ifstream file(testdata::mesh_path(name));
    std::stringstream in; // the file without its '#' comments
    for (std::string line; std::getline(file, line);)
        in << line.substr(0, line.find('#')) << '\n';
    std::string header;
    in >> header;
    if (header != "OFF")
        throw std::runtime_error("not an OFF file: " + name);
    std::size_t n = 0, m = 0, e = 0;
    in >> n >> m >> e;
    Mesh mesh;
    mesh.V.resize(3, static_cast<Eigen::Index>(n));
    for (std::size_t i = 0; i < n; ++i)
        in >> mesh.V(0, i) >> mesh.V(1, i) >> mesh.V(2, i);
    std::vector<std::uint32_t> tris;
    for (std::size_t f = 0; f < m; ++f) {
        std::size_t k = 0;
        in >> k;
        std::vector<std::uint32_t> poly(k);
        for (auto& v : poly)
            in >> v;
        std::string rest;
        std::getline(in, rest);
        for (std::size_t j = 1; j + 1 < k; ++j)
            tris.insert(tris.end(), {poly[0], poly[j], poly[j + 1]});
    }
    if (!in)
        throw std::runtime_error("truncated OFF file: " + name);
    mesh.F = Eigen::Map<MatrixXu>(tris.data(), 3, static_cast<Eigen::Index>(tris.size() / 3));
    return mesh;
}

// A closed torus (major radius R, minor radius r) of u x v quads split into triangles.
inline Mesh make_torus(int u, int v, float R = 1.0f, float r = 0.35f)
{
    Mesh mesh;
    mesh.V.resize(3, u * v);
    mesh.F.resize(3, 2 * u * v);
    const float two_pi = 6.2831853f;
    for (int i = 0; i < u; ++i)
        for (int j = 0; j < v; ++j) {
            const float a = two_pi * i / u, b = two_pi * j / v;
            mesh.V.col(i * v + j) << (R + r * std::cos(b)) * std::cos(a), (R + r * std::cos(b)) * std::sin(a),
                r * std::sin(b);
        }
    int f = 0;
    for (int i = 0; i < u; ++i)
        for (int j = 0; j < v; ++j) {
            const std::uint32_t a = i * v + j, b = ((i + 1) % u) * v + j, c = ((i + 1) % u) * v + (j + 1) % v,
                                d = i * v + (j + 1) % v;
            mesh.F.col(f++) << a, b, c;
            mesh.F.col(f++) << a, c, d;
        }
    return mesh;
}

// A torus of quads about the z axis, radii major and minor, with around x across quads facing outwards;
// ring i of across vertices lies at angle 2 pi i / around about the axis. cut: the quads on both sides of
// ring 0 are left out (two holes of across edges; ring 0's vertices stay unused); pinched: they become
// fans round one vertex on the core circle (quads (v, r[j], r[j + 1], r[j + 2]) over rings 1 and -1), a
// tube drawn to a point, as the extraction leaves a handle thinner than its lattice.
struct QuadTorus
{
    std::vector<Eigen::Vector3f> points;
    std::vector<std::array<std::uint32_t, 4>> quads;
    float major = 4.0f, minor = 1.0f;
};

inline QuadTorus make_quad_torus(int around, int across, bool cut, bool pinched)
{
    QuadTorus t;
    const auto index = [&](int i, int j) {
        return std::uint32_t(((i + around) % around) * across + (j + across) % across);
    };
    const float two_pi = 6.2831853f;
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < across; ++j) {
            const float u = two_pi * float(i) / float(around), w = two_pi * float(j) / float(across);
            const float r = t.major + t.minor * std::cos(w);
            t.points.push_back({r * std::cos(u), r * std::sin(u), t.minor * std::sin(w)});
        }
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < across; ++j)
            if (!((cut || pinched) && (i == 0 || i == around - 1)))
                t.quads.push_back({index(i, j), index(i + 1, j), index(i + 1, j + 1), index(i, j + 1)});
    if (pinched) {
        const std::uint32_t v = index(0, 0);
        t.points[v] = {t.major, 0.0f, 0.0f};
        for (int j = 0; j < across; j += 2) {
            // The rim edges run as the left-out quads ran them: up ring 1, down ring -1.
            t.quads.push_back({v, index(1, j), index(1, j + 1), index(1, j + 2)});
            t.quads.push_back({v, index(-1, j + 2), index(-1, j + 1), index(-1, j)});
        }
    }
    return t;
}

// A flat grid of (u + 1) x (v + 1) vertices with spacing h in the z = 0 plane, normals +z.
inline Mesh make_grid(int u, int v, float h = 1.0f)
{
    Mesh mesh;
    mesh.V.resize(3, (u + 1) * (v + 1));
    mesh.F.resize(3, 2 * u * v);
    for (int i = 0; i <= u; ++i)
        for (int j = 0; j <= v; ++j)
            mesh.V.col(i * (v + 1) + j) << h * i, h * j, 0.0f;
    int f = 0;
    for (int i = 0; i < u; ++i)
        for (int j = 0; j < v; ++j) {
            const std::uint32_t a = i * (v + 1) + j, b = (i + 1) * (v + 1) + j, c = b + 1, d = a + 1;
            mesh.F.col(f++) << a, b, c;
            mesh.F.col(f++) << a, c, d;
        }
    return mesh;
}

inline Mesh make_tetrahedron()
{
    Mesh mesh;
    mesh.V.resize(3, 4);
    mesh.V << 0, 1, 0, 0, //
        0, 0, 1, 0,       //
        0, 0, 0, 1;
    mesh.F.resize(3, 4);
    mesh.F << 0, 0, 0, 1, //
        2, 1, 3, 2,       //
        1, 3, 2, 3;
    return mesh;
}

} // namespace ostara_test
