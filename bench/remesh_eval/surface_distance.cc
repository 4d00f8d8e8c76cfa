#include "surface_distance.hh"

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace remesh_eval {

namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_3;
using Vector = Kernel::Vector_3;
using Triangle = Kernel::Triangle_3;
using Iterator = std::vector<Triangle>::const_iterator;
using Primitive = CGAL::AABB_triangle_primitive<Kernel, Iterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;

std::vector<Triangle> input_triangles(const remesh::TriangleMesh& m)
{
    std::vector<Triangle> t;
    t.reserve(m.triangles.size());
    auto p = [&](int i) { return Point(m.vertices[i][0], m.vertices[i][1], m.vertices[i][2]); };
    for (const auto& f : m.triangles)
        t.emplace_back(p(f[0]), p(f[1]), p(f[2]));
    return t;
}

// Quads split along the diagonal 0-2; a stored triangle (a, b, c, c) gives one triangle.
std::vector<Triangle> output_triangles(const remesh::QuadMesh& m)
{
    std::vector<Triangle> t;
    t.reserve(2 * m.faces.size());
    auto p = [&](int i) { return Point(m.vertices[i][0], m.vertices[i][1], m.vertices[i][2]); };
    for (const auto& f : m.faces) {
        t.emplace_back(p(f[0]), p(f[1]), p(f[2]));
        if (f[2] != f[3])
            t.emplace_back(p(f[0]), p(f[2]), p(f[3]));
    }
    return t;
}

// Vertices of the triangles, then area-weighted random points, count in total.
std::vector<Point> sample(const std::vector<Triangle>& triangles, std::size_t count, std::uint32_t seed)
{
    std::vector<Point> points;
    points.reserve(count);
    for (const auto& t : triangles) {
        if (points.size() >= count / 2)
            break;
        points.push_back(t[0]);
    }
    std::vector<double> cumulative(triangles.size());
    double total = 0.0;
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        total += std::sqrt(std::max(0.0, triangles[i].squared_area()));
        cumulative[i] = total;
    }
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    while (points.size() < count && total > 0.0) {
        const double pick = unit(random) * total;
        const std::size_t i =
            std::min<std::size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), pick) - cumulative.begin(),
                                  triangles.size() - 1);
        double u = unit(random), v = unit(random);
        if (u + v > 1.0) {
            u = 1.0 - u;
            v = 1.0 - v;
        }
        const Triangle& t = triangles[i];
        points.push_back(t[0] + u * (t[1] - t[0]) + v * (t[2] - t[0]));
    }
    return points;
}

void one_side(const std::vector<Point>& points, const Tree& tree, double& max, double& mean)
{
    double sum = 0.0;
    max = 0.0;
    for (const Point& p : points) {
        const double d = std::sqrt(tree.squared_distance(p));
        sum += d;
        max = std::max(max, d);
    }
    mean = points.empty() ? 0.0 : sum / double(points.size());
}

} // namespace

SurfaceComparison compare_surfaces(const remesh::TriangleMesh& input, const remesh::QuadMesh& output,
                                   std::size_t samples_per_side)
{
    SurfaceComparison c;
    const std::vector<Triangle> a = input_triangles(input), b = output_triangles(output);
    if (a.empty() || b.empty())
        return c;
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const auto& v : input.vertices)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], v[k]);
            hi[k] = std::max(hi[k], v[k]);
        }
    c.diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                           (hi[2] - lo[2]) * (hi[2] - lo[2]));

    Tree tree_a(a.begin(), a.end()), tree_b(b.begin(), b.end());
    tree_a.accelerate_distance_queries();
    tree_b.accelerate_distance_queries();
    double max_ab = 0, mean_ab = 0, max_ba = 0, mean_ba = 0;
    one_side(sample(b, samples_per_side, 1), tree_a, max_ab, mean_ab);
    one_side(sample(a, samples_per_side, 2), tree_b, max_ba, mean_ba);
    c.hausdorff = std::max(max_ab, max_ba) / c.diagonal;
    c.mean = 0.5 * (mean_ab + mean_ba) / c.diagonal;

    // Orientation: the face's Newell normal against the sum of the unit normals of the input triangles
    // nearest to its corners. The corners lie on (or next to) the input surface, so each corner's nearest
    // triangle is one of the triangles it lies on. The face's centroid does not: on a thin part a face
    // that bulges over a curved sheet has its centroid nearer to the opposite sheet, whose normal points
    // the other way, and a correctly oriented face would be counted as flipped.
    for (const auto& f : output.faces) {
        const int corners = f[2] == f[3] ? 3 : 4;
        Vector n(0, 0, 0), m(0, 0, 0);
        for (int k = 0; k < corners; ++k) {
            const auto& p = output.vertices[f[k]];
            const auto& q = output.vertices[f[(k + 1) % corners]];
            n = n + Vector((double(p[1]) - q[1]) * (double(p[2]) + q[2]), (double(p[2]) - q[2]) * (double(p[0]) + q[0]),
                           (double(p[0]) - q[0]) * (double(p[1]) + q[1]));
            const Triangle& t = *tree_a.closest_point_and_primitive(Point(p[0], p[1], p[2])).second;
            const Vector normal = CGAL::cross_product(t[1] - t[0], t[2] - t[0]);
            const double length = std::sqrt(normal.squared_length());
            if (length > 0.0)
                m = m + normal / length;
        }
        if (n * m < 0.0)
            c.flipped_faces++;
    }
    return c;
}

} // namespace remesh_eval
