#include "surface_distance.hh"

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <utility>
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

// Steps along each side of the grid on which a face whose corners disagree is judged by its area.
constexpr int AREA_STEPS = 4;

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

// The outward unit normal of the input surface at a point found on triangle `t`: the triangle's normal
// inside it; on one of its edges (within `tolerance`) the mean of the unit normals of the edge's
// triangles; at one of its vertices the angle-weighted mean of the unit normals of the vertex's triangles.
// At an edge or a vertex every triangle there is equally near, and which of them a search reports
// depends on rounding: its own normal would decide a face's verdict by chance.
class SurfaceNormals
{
public:
    SurfaceNormals(const remesh::TriangleMesh& _mesh, const std::vector<Triangle>& _triangles, double _tolerance)
        : mesh_(_mesh), triangles_(_triangles), tolerance_(_tolerance), around_(_mesh.vertices.size())
    {
        for (std::size_t t = 0; t < _mesh.triangles.size(); ++t)
            for (int k = 0; k < 3; ++k) {
                const int a = _mesh.triangles[t][k], b = _mesh.triangles[t][(k + 1) % 3];
                around_[std::size_t(a)].push_back(int(t));
                edges_[key(a, b)].push_back(int(t));
            }
    }

    Vector at(const Point& _x, std::size_t _t) const
    {
        const Triangle& t = triangles_[_t];
        const auto& corners = mesh_.triangles[_t];
        for (int k = 0; k < 3; ++k)
            if (std::sqrt(CGAL::squared_distance(_x, t[k])) <= tolerance_) {
                Vector n(0, 0, 0);
                for (int u : around_[std::size_t(corners[k])]) {
                    int c = 0;
                    while (mesh_.triangles[std::size_t(u)][c] != corners[k])
                        ++c;
                    const Triangle& w = triangles_[std::size_t(u)];
                    const Vector a = w[(c + 1) % 3] - w[c], b = w[(c + 2) % 3] - w[c];
                    const double angle = std::atan2(std::sqrt(CGAL::cross_product(a, b).squared_length()), a * b);
                    n = n + angle * normal(std::size_t(u));
                }
                return unit(n);
            }
        for (int k = 0; k < 3; ++k)
            if (std::sqrt(CGAL::squared_distance(_x, Kernel::Segment_3(t[k], t[(k + 1) % 3]))) <= tolerance_) {
                Vector n(0, 0, 0);
                const auto it = edges_.find(key(corners[k], corners[(k + 1) % 3]));
                if (it != edges_.end())
                    for (int u : it->second)
                        n = n + normal(std::size_t(u));
                return unit(n);
            }
        return normal(_t);
    }

private:
    static std::uint64_t key(int _a, int _b)
    {
        const auto [lo, hi] = std::minmax(_a, _b);
        return (std::uint64_t(std::uint32_t(lo)) << 32) | std::uint32_t(hi);
    }
    static Vector unit(const Vector& _v)
    {
        const double length = std::sqrt(_v.squared_length());
        return length > 0.0 ? _v / length : _v;
    }
    Vector normal(std::size_t _t) const
    {
        const Triangle& t = triangles_[_t];
        return unit(CGAL::cross_product(t[1] - t[0], t[2] - t[0]));
    }

    const remesh::TriangleMesh& mesh_;
    const std::vector<Triangle>& triangles_;
    double tolerance_;
    std::vector<std::vector<int>> around_;
    std::unordered_map<std::uint64_t, std::vector<int>> edges_;
};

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

    // Orientation: the face's Newell normal against the sum of the input surface's unit normals at the
    // points nearest to its corners. The corners lie on (or next to) the input surface, so each corner's
    // nearest point is the corner itself. The face's centroid does not: on a thin part a face that bulges
    // over a curved sheet has its centroid nearer to the opposite sheet, whose normal points the other
    // way, and a correctly oriented face would be counted as flipped. A corner on an input edge or vertex
    // (within a millionth of the diagonal, more than the output's float coordinates are off) takes the
    // surface normal there, not the normal of whichever of its triangles the search reports.
    //
    // Where the surface turns by more than about 120 degrees under a face (across the rim of a plate, a
    // crease or a knife edge) the corners' normals cancel, and the sign of what is left of their sum says
    // nothing about the face: a quad wrapped around a plate's rim, two corners on the top and two on the
    // bottom, faces the rim between them. Such a face is judged by the surface over its area instead: the
    // normals at the points nearest to a grid of points of the face. Where those cancel too (a face
    // spanning a part thinner than itself) the corners decide as before. "Cancel": the mean of the unit
    // normals is shorter than one half.
    const SurfaceNormals normals(input, a, 1e-6 * c.diagonal);
    auto normal_near = [&](const Point& _p) {
        const auto nearest = tree_a.closest_point_and_primitive(_p);
        return normals.at(nearest.first, std::size_t(nearest.second - a.begin()));
    };
    auto agree = [](const Vector& _sum, int _count) { return 4.0 * _sum.squared_length() >= double(_count) * _count; };
    for (std::size_t face = 0; face < output.faces.size(); ++face) {
        const auto& f = output.faces[face];
        const int corners = f[2] == f[3] ? 3 : 4;
        Vector n(0, 0, 0), m(0, 0, 0);
        Point p[4];
        for (int k = 0; k < corners; ++k) {
            const auto& u = output.vertices[f[k]];
            const auto& q = output.vertices[f[(k + 1) % corners]];
            n = n + Vector((double(u[1]) - q[1]) * (double(u[2]) + q[2]), (double(u[2]) - q[2]) * (double(u[0]) + q[0]),
                           (double(u[0]) - q[0]) * (double(u[1]) + q[1]));
            p[k] = Point(u[0], u[1], u[2]);
            m = m + normal_near(p[k]);
        }
        bool undecided = false;
        if (!agree(m, corners)) {
            // The grid: bilinear points (i, j) / AREA_STEPS of a quad, barycentric ones of a triangle.
            Vector area(0, 0, 0);
            int samples = 0;
            for (int i = 0; i <= AREA_STEPS; ++i)
                for (int j = 0; j <= AREA_STEPS; ++j) {
                    const double s = double(i) / AREA_STEPS, t = double(j) / AREA_STEPS;
                    Vector x(0, 0, 0);
                    if (corners == 4)
                        x = (1 - s) * (1 - t) * (p[0] - CGAL::ORIGIN) + s * (1 - t) * (p[1] - CGAL::ORIGIN) +
                            s * t * (p[2] - CGAL::ORIGIN) + (1 - s) * t * (p[3] - CGAL::ORIGIN);
                    else if (i + j <= AREA_STEPS)
                        x = (1 - s - t) * (p[0] - CGAL::ORIGIN) + s * (p[1] - CGAL::ORIGIN) + t * (p[2] - CGAL::ORIGIN);
                    else
                        continue;
                    area = area + normal_near(CGAL::ORIGIN + x);
                    ++samples;
                }
            if (agree(area, samples))
                m = area;
            else
                undecided = true;
        }
        if (n * m < 0.0) {
            c.flipped_faces++;
            c.undecided_flipped += undecided ? 1 : 0;
            c.flipped.push_back({face, undecided});
        }
    }
    return c;
}

} // namespace remesh_eval
