/*
 * Measures how far points lie from a triangle mesh, using a CGAL AABB tree. The constructor takes
 * the diagonal of the points' bounding box, checks the indices, leaves out triangles without area
 * and builds the tree; distance() then only queries it. A bad index or a mesh with no usable
 * triangle throws std::invalid_argument, so a constructed object has at least one triangle to
 * measure against.
 */
#include "mesh_distance.hh"

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

namespace kvf_info {

namespace {
using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_3;
using Triangle = Kernel::Triangle_3;
using Iterator = std::vector<Triangle>::const_iterator;
using Primitive = CGAL::AABB_triangle_primitive<Kernel, Iterator>;
using AabbTree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;
} // namespace

// The tree keeps iterators into the vector, so the triangles must not move once inserted. Being
// declared first, the vector also outlives the tree on destruction.
struct MeshDistance::Tree
{
    std::vector<Triangle> triangles;
    AabbTree tree;
};

MeshDistance::MeshDistance(const std::vector<std::array<double, 3>>& _points,
                           const std::vector<std::array<unsigned, 3>>& _triangles)
    : tree_(std::make_unique<Tree>())
{
    // The limits start inverted so that the first point replaces both. Points that no triangle
    // uses count towards the box too.
    double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    for (const auto& p : _points)
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], p[i]);
            hi[i] = std::max(hi[i], p[i]);
        }
    if (!_points.empty())
        diagonal_ = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                              (hi[2] - lo[2]) * (hi[2] - lo[2]));
    auto point = [&](unsigned _i) {
        if (_i >= _points.size())
            throw std::invalid_argument("a triangle names a vertex that does not exist");
        return Point(_points[_i][0], _points[_i][1], _points[_i][2]);
    };
    tree_->triangles.reserve(_triangles.size());
    for (const auto& t : _triangles) {
        const Triangle triangle(point(t[0]), point(t[1]), point(t[2]));
        if (!triangle.is_degenerate())
            tree_->triangles.push_back(triangle);
    }
    if (tree_->triangles.empty())
        throw std::invalid_argument("the mesh has no triangle with an area");
    // This has to wait until the vector is complete, since a later push_back could invalidate the
    // iterators handed over here.
    tree_->tree.insert(tree_->triangles.begin(), tree_->triangles.end());
    tree_->tree.accelerate_distance_queries();
}

MeshDistance::~MeshDistance() = default;

double MeshDistance::distance(const std::array<double, 3>& _p) const
{
    // The tree returns the squared distance: a nearest point offset by (3, 4, 0) gives 25, so the
    // result is 5.
    return std::sqrt(tree_->tree.squared_distance(Point(_p[0], _p[1], _p[2])));
}

} // namespace kvf_info
