// A half great circle on a triangulated sphere (sphere966) as a curve file: a rational quadratic of two
// quarter arcs, written as a ".d" text, and its companion listing the nearest edge chain from one end of
// the arc to the other with each vertex's parameter found by projecting it onto the curve. Only the
// standard library, so the driver's tests and the benchmark can make the same files.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <queue>
#include <string>
#include <vector>

namespace sphere_arc {

using P3 = std::array<double, 3>;

inline P3 add(P3 a, P3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline P3 sub(P3 a, P3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline P3 mul(P3 a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline double dot(P3 a, P3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline double norm(P3 a) { return std::sqrt(dot(a, a)); }

struct Arc
{
    P3 center {};
    double radius = 0;
    P3 u {1, 0, 0}, v {0, 1, 0}; // the arc runs from center + r u over center + r v to center - r u
    // Control points (Cartesian) and weights; kernel knots 0 0 1 1 2 2.
    std::array<P3, 5> points() const
    {
        return {add(center, mul(u, radius)), add(center, mul(add(u, v), radius)), add(center, mul(v, radius)),
                add(center, mul(sub(v, u), radius)), sub(center, mul(u, radius))};
    }
    std::array<double, 5> weights() const
    {
        const double w = std::sqrt(0.5);
        return {1, w, 1, w, 1};
    }
    // The point at parameter s in [0, 2].
    P3 at(double s) const
    {
        const auto p = points();
        const auto w = weights();
        const int span = s < 1 ? 0 : 1;
        const double t = s - span;
        const double b[3] = {(1 - t) * (1 - t), 2 * t * (1 - t), t * t};
        P3 num {0, 0, 0};
        double den = 0;
        for (int i = 0; i < 3; ++i) {
            num = add(num, mul(p[2 * span + i], b[i] * w[2 * span + i]));
            den += b[i] * w[2 * span + i];
        }
        return mul(num, 1 / den);
    }
    // The parameter of the closest point (dense samples, then golden-section refinement).
    double project(P3 q) const
    {
        double best = 0, best_d = std::numeric_limits<double>::max();
        for (int i = 0; i <= 4000; ++i) {
            const double s = 2.0 * i / 4000;
            const double d = norm(sub(at(s), q));
            if (d < best_d)
                best_d = d, best = s;
        }
        double a = std::max(0.0, best - 0.0005), b = std::min(2.0, best + 0.0005);
        for (int i = 0; i < 60; ++i) {
            const double m1 = a + (b - a) * 0.382, m2 = a + (b - a) * 0.618;
            if (norm(sub(at(m1), q)) < norm(sub(at(m2), q)))
                b = m2;
            else
                a = m1;
        }
        return 0.5 * (a + b);
    }
    // Distance of a point from the circle.
    double distance(P3 q) const
    {
        const P3 n {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const P3 d = sub(q, center);
        const double h = dot(d, n);
        const P3 in_plane = sub(d, mul(n, h));
        return std::hypot(h, norm(in_plane) - radius);
    }

    // Distance of a point from the half circle (beyond its ends: from the nearer end).
    double arc_distance(P3 q) const
    {
        const P3 d = sub(q, center);
        if (std::atan2(dot(d, v), dot(d, u)) >= 0)
            return distance(q);
        return std::min(norm(sub(q, at(0))), norm(sub(q, at(2))));
    }

    std::string d_text() const
    {
        const auto p = points();
        const auto w = weights();
        std::string s = "Type: nurbs\nDegree: 2\nForm: open\nNumber of knots: 3\nKnots and multiplicities:\n0 2\n"
                        "1 2\n2 2\nPoints:\n";
        char line[200];
        for (int i = 0; i < 5; ++i) {
            std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g\n", p[i][0] * w[i], p[i][1] * w[i],
                          p[i][2] * w[i], w[i]);
            s += line;
        }
        return s;
    }
};

struct Chain
{
    std::vector<int> vertices;
    std::vector<double> parameters;
    double max_distance = 0; // of a chain vertex from the arc

    std::string cdm_text() const
    {
        std::string s = "Vertices:";
        for (int v : vertices)
            s += " " + std::to_string(v);
        s += "\nParameters:";
        char number[40];
        for (double t : parameters) {
            std::snprintf(number, sizeof number, " %.17g", t);
            s += number;
        }
        return s + "\n";
    }
};

// The arc on a sphere mesh: centre and radius from the vertices, the plane through the centre with normal
// (0.5, -0.3, 0.8) normalised.
inline Arc arc_on(const std::vector<P3>& _vertices)
{
    Arc a;
    for (const P3& p : _vertices)
        a.center = add(a.center, mul(p, 1.0 / double(_vertices.size())));
    for (const P3& p : _vertices)
        a.radius += norm(sub(p, a.center)) / double(_vertices.size());
    const P3 n0 {0.5, -0.3, 0.8};
    const P3 n = mul(n0, 1 / norm(n0));
    P3 u = sub(P3 {1, 0, 0}, mul(n, n[0]));
    u = mul(u, 1 / norm(u));
    a.u = u;
    a.v = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
    return a;
}

// The edge chain from the vertex nearest the arc's start to the one nearest its end that stays closest
// to the circle (shortest path with edge lengths weighted by their distance from it).
inline Chain nearest_chain(const Arc& _arc, const std::vector<P3>& _vertices,
                           const std::vector<std::array<int, 3>>& _triangles)
{
    const int n = int(_vertices.size());
    std::vector<std::vector<int>> next(n);
    for (const auto& t : _triangles)
        for (int k = 0; k < 3; ++k) {
            next[t[k]].push_back(t[(k + 1) % 3]);
            next[t[(k + 1) % 3]].push_back(t[k]);
        }
    auto nearest = [&](P3 q) {
        int best = 0;
        for (int i = 1; i < n; ++i)
            if (norm(sub(_vertices[i], q)) < norm(sub(_vertices[best], q)))
                best = i;
        return best;
    };
    const int from = nearest(_arc.at(0)), to = nearest(_arc.at(2));
    std::vector<double> cost(n, std::numeric_limits<double>::max());
    std::vector<int> previous(n, -1);
    using Item = std::pair<double, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
    cost[from] = 0;
    queue.push({0, from});
    while (!queue.empty()) {
        const auto [c, a] = queue.top();
        queue.pop();
        if (c > cost[a])
            continue;
        for (int b : next[a]) {
            const P3 mid = mul(add(_vertices[a], _vertices[b]), 0.5);
            const double w = norm(sub(_vertices[a], _vertices[b])) * (1 + 50 * _arc.arc_distance(mid) / _arc.radius);
            if (c + w < cost[b]) {
                cost[b] = c + w;
                previous[b] = a;
                queue.push({c + w, b});
            }
        }
    }
    Chain chain;
    for (int v = to; v != -1; v = previous[v])
        chain.vertices.push_back(v);
    std::reverse(chain.vertices.begin(), chain.vertices.end());
    for (int v : chain.vertices) {
        chain.parameters.push_back(_arc.project(_vertices[v]));
        chain.max_distance = std::max(chain.max_distance, _arc.arc_distance(_vertices[v]));
    }
    return chain;
}

// The vertices and triangles of an OFF file of triangles (no colours); empty when it cannot be read.
inline bool read_off(const std::string& _path, std::vector<P3>& _vertices, std::vector<std::array<int, 3>>& _triangles)
{
    std::ifstream in(_path);
    std::string word;
    while (in >> word && word[0] == '#')
        std::getline(in, word);
    if (word != "OFF")
        return false;
    auto skip_comments = [&] {
        while (in >> std::ws && in.peek() == '#')
            std::getline(in, word);
    };
    skip_comments();
    std::size_t nv = 0, nf = 0, ne = 0;
    in >> nv >> nf >> ne;
    _vertices.resize(nv);
    for (auto& p : _vertices) {
        skip_comments();
        in >> p[0] >> p[1] >> p[2];
    }
    _triangles.resize(nf);
    for (auto& t : _triangles) {
        int k = 0;
        skip_comments();
        in >> k >> t[0] >> t[1] >> t[2];
        if (k != 3)
            return false;
    }
    return bool(in);
}

} // namespace sphere_arc
