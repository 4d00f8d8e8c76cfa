// Meshes for the preprocessing tests, made in code and put into a library context.
#pragma once

#include "sdk/pf_base/context.h"
#include "sdk/pf_base/index_mesh_interface.h"
#include "sdk/pf_base/mesh.h"
#include "sdk/pf_base/modify.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace preprocess_test {

struct Soup
{
    std::vector<std::array<float, 3>> points;
    std::vector<std::array<int, 3>> triangles;
};

class SoupView : public PFG::INDEX_MESH_INTERFACE
{
public:
    explicit SoupView(const Soup& soup) : soup_(soup) {}
    int get_format_version() const override { return 1; }
    int get_vertex_count() const override { return int(soup_.points.size()); }
    void get_vertex(int index, float position[3]) const override
    {
        for (int k = 0; k < 3; ++k)
            position[k] = soup_.points[std::size_t(index)][std::size_t(k)];
    }
    int get_triangle_count() const override { return int(soup_.triangles.size()); }
    int get_triangle_vertex(int triangle, int corner) const override
    {
        return soup_.triangles[std::size_t(triangle)][std::size_t(corner)];
    }
    int get_triangle_group(int) const override { return 0; }

private:
    const Soup& soup_;
};

// An icosahedron subdivided `levels` times, projected onto the sphere of `radius` around `centre`.
inline Soup sphere(int levels, float radius = 1.0f, std::array<float, 3> centre = {0.0f, 0.0f, 0.0f})
{
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    Soup s;
    s.points = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    s.triangles = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                   {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8},
                   {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
    for (int level = 0; level < levels; ++level) {
        std::map<std::pair<int, int>, int> middle;
        const auto mid = [&](int a, int b) {
            const auto key = std::minmax(a, b);
            const auto it = middle.find(key);
            if (it != middle.end())
                return it->second;
            const auto& p = s.points[std::size_t(a)];
            const auto& q = s.points[std::size_t(b)];
            s.points.push_back({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2});
            return middle[key] = int(s.points.size()) - 1;
        };
        std::vector<std::array<int, 3>> next;
        for (const auto& f : s.triangles) {
            const int a = mid(f[0], f[1]), b = mid(f[1], f[2]), c = mid(f[2], f[0]);
            next.push_back({f[0], a, c});
            next.push_back({f[1], b, a});
            next.push_back({f[2], c, b});
            next.push_back({a, b, c});
        }
        s.triangles.swap(next);
    }
    for (auto& p : s.points) {
        const float n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        for (int k = 0; k < 3; ++k)
            p[std::size_t(k)] = centre[std::size_t(k)] + radius * p[std::size_t(k)] / n;
    }
    return s;
}

// A torus around the z axis with tube radius r around the circle of radius R, n x m quads split in two.
inline Soup torus(float R, float r, int n, int m, std::array<float, 3> centre = {0.0f, 0.0f, 0.0f})
{
    Soup s;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            const double u = 2.0 * M_PI * i / n, v = 2.0 * M_PI * j / m;
            s.points.push_back({centre[0] + float((R + r * std::cos(v)) * std::cos(u)),
                                centre[1] + float((R + r * std::cos(v)) * std::sin(u)), centre[2] + float(r * std::sin(v))});
        }
    const auto id = [&](int i, int j) { return ((i + n) % n) * m + (j + m) % m; };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            s.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            s.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    return s;
}

// An n x n grid of unit squares in z = 0, two triangles per square; the squares in `skip` are left out
// (holes). The triangles of square (i, j) are listed in `squares` under i + n j when given.
inline Soup grid(int n, const std::vector<std::pair<int, int>>& skip = {},
                 std::map<int, std::vector<int>>* squares = nullptr)
{
    Soup s;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            s.points.push_back({float(i), float(j), 0.0f});
    const auto v = [&](int i, int j) { return j * (n + 1) + i; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            if (std::find(skip.begin(), skip.end(), std::make_pair(i, j)) != skip.end())
                continue;
            if (squares != nullptr)
                (*squares)[i + n * j] = {int(s.triangles.size()), int(s.triangles.size()) + 1};
            s.triangles.push_back({v(i, j), v(i + 1, j), v(i + 1, j + 1)});
            s.triangles.push_back({v(i, j), v(i + 1, j + 1), v(i, j + 1)});
        }
    return s;
}

// Appends `b` to `a` as a second shell.
inline Soup join(Soup a, const Soup& b)
{
    const int offset = int(a.points.size());
    a.points.insert(a.points.end(), b.points.begin(), b.points.end());
    for (const auto& f : b.triangles)
        a.triangles.push_back({f[0] + offset, f[1] + offset, f[2] + offset});
    return a;
}

// A flat axis-aligned rectangle of w x h split into two triangles, at height z.
inline Soup rectangle(float w, float h, float z = 0.0f)
{
    Soup s;
    s.points = {{0, 0, z}, {w, 0, z}, {w, h, z}, {0, h, z}};
    s.triangles = {{0, 1, 2}, {0, 2, 3}};
    return s;
}

inline PFG::MESH* add(PFG::CONTEXT& context, const Soup& soup)
{
    PFG::MESH* mesh = nullptr;
    PFG::MODIFY::make_mesh(&context, SoupView(soup), mesh);
    return mesh;
}

} // namespace preprocess_test
