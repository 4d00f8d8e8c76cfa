// Small mesh fixtures and an OFF reader for the engine's tests.
#pragma once

#include "Ostara/common.hh"
#include "test_data.hh"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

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
