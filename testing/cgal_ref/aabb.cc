// Nearest points on triangle and segment sets (AABB trees).
#include "surface_impl.hh"

#include <CGAL/AABB_segment_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>

namespace cgal_ref {

namespace {
using Triangles = std::vector<Kernel::Triangle_3>;
using Segments = std::vector<Kernel::Segment_3>;
using TriangleAabb = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, CGAL::AABB_triangle_primitive<Kernel, Triangles::const_iterator>>>;
using SegmentAabb = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, CGAL::AABB_segment_primitive<Kernel, Segments::const_iterator>>>;
} // namespace

// Answers nearest-point queries by copying the caller's corners into kernel primitives, building a
// tree over that copy in the constructor and only querying it afterwards. The tree's primitives
// refer to the copied vector by iterator, so the vector is filled completely before insertion and
// left unchanged from then on. Triangles and segments follow the same path, but only the triangle
// side reports which primitive was nearest.
struct TriangleTree::Impl
{
    Triangles triangles;
    TriangleAabb tree;
};

TriangleTree::TriangleTree(const std::vector<std::array<Point, 3>>& triangles) : m_impl(std::make_unique<Impl>())
{
    m_impl->triangles.reserve(triangles.size());
    for (const auto& t : triangles)
        m_impl->triangles.emplace_back(to_kernel(t[0]), to_kernel(t[1]), to_kernel(t[2]));
    m_impl->tree.insert(m_impl->triangles.cbegin(), m_impl->triangles.cend());
    m_impl->tree.build();
    // Has to follow the insertion, since it prepares starting hints from the primitives already in
    // the tree.
    m_impl->tree.accelerate_distance_queries();
}

// Defined where Impl is complete, which unique_ptr needs to delete it.
TriangleTree::~TriangleTree() = default;

Nearest TriangleTree::nearest(const Point& p) const
{
    // CGAL requires a non-empty tree for this query.
    const auto [closest, primitive] = m_impl->tree.closest_point_and_primitive(to_kernel(p));
    Nearest n;
    // The primitive is an iterator into the copy, which keeps the input order, so an iterator to
    // the third triangle gives 2.
    n.primitive = std::size_t(primitive - m_impl->triangles.cbegin());
    n.point = from_kernel(closest);
    n.squared_distance = CGAL::to_double(CGAL::squared_distance(to_kernel(p), closest));
    return n;
}

double TriangleTree::squared_distance(const Point& p) const
{
    return CGAL::to_double(m_impl->tree.squared_distance(to_kernel(p)));
}

struct SegmentTree::Impl
{
    Segments segments;
    SegmentAabb tree;
};

SegmentTree::SegmentTree(const std::vector<std::array<Point, 2>>& segments) : m_impl(std::make_unique<Impl>())
{
    m_impl->segments.reserve(segments.size());
    for (const auto& s : segments)
        m_impl->segments.emplace_back(to_kernel(s[0]), to_kernel(s[1]));
    m_impl->tree.insert(m_impl->segments.cbegin(), m_impl->segments.cend());
    m_impl->tree.build();
    m_impl->tree.accelerate_distance_queries();
}

SegmentTree::~SegmentTree() = default;

double SegmentTree::squared_distance(const Point& p) const
{
    return CGAL::to_double(m_impl->tree.squared_distance(to_kernel(p)));
}

} // namespace cgal_ref
