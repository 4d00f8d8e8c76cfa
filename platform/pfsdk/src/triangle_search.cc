/*
 * Finds the closest surface point by copying the triangles once into CGAL's types, building a
 * search tree over the copies and mapping each hit back to an input index.
 */
#include "triangle_search.hh"

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

namespace PFG::detail {

namespace {
using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_3;
using Triangle = Kernel::Triangle_3;
using Iterator = std::vector<Triangle>::const_iterator;
using Primitive = CGAL::AABB_triangle_primitive<Kernel, Iterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;

Point point(const Position& p) { return Point(p[0], p[1], p[2]); }
} // namespace

struct TriangleSearch::Impl
{
    std::vector<Triangle> triangles;
    // Keeps iterators into the vector above, which must not change once the tree is filled.
    Tree tree;
};

TriangleSearch::TriangleSearch(const std::vector<std::array<Position, 3>>& triangles) : m_impl(std::make_unique<Impl>())
{
    m_impl->triangles.reserve(triangles.size());
    for (const auto& t : triangles)
        m_impl->triangles.emplace_back(point(t[0]), point(t[1]), point(t[2]));
    m_impl->tree.insert(m_impl->triangles.cbegin(), m_impl->triangles.cend());
    m_impl->tree.build();
    // Gives queries a nearby starting point, so that more of the tree is pruned.
    m_impl->tree.accelerate_distance_queries();
}

// Defaulted here because unique_ptr needs the complete Impl to delete it.
TriangleSearch::~TriangleSearch() = default;

TriangleSearch::Nearest TriangleSearch::nearest(const Position& p) const
{
    const Point query = point(p);
    const auto [closest, primitive] = m_impl->tree.closest_point_and_primitive(query);
    Nearest n;
    // The primitive id is an iterator into the copies, which keep the input order: a hit on the
    // third triangle gives 2.
    n.triangle = std::size_t(primitive - m_impl->triangles.cbegin());
    n.point = {closest.x(), closest.y(), closest.z()};
    n.squared_distance = CGAL::squared_distance(query, closest);
    return n;
}

} // namespace PFG::detail
