// The CGAL types behind cgal_ref::Surface; included only by the library's own sources.
#pragma once

#include "cgal_ref.hh"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>

namespace cgal_ref {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using KPoint = Kernel::Point_3;
using SurfaceMesh = CGAL::Surface_mesh<KPoint>;
using VertexIndex = SurfaceMesh::Vertex_index;
using EdgeIndex = SurfaceMesh::Edge_index;
using FaceIndex = SurfaceMesh::Face_index;
using HalfedgeIndex = SurfaceMesh::Halfedge_index;

inline KPoint to_kernel(const Point& p) { return KPoint(p[0], p[1], p[2]); }
inline Point from_kernel(const KPoint& p) { return {p.x(), p.y(), p.z()}; }

struct Surface::Impl
{
    SurfaceMesh sm;
    // The faces' groups ("f:group"), added when the surface is built.
    SurfaceMesh::Property_map<FaceIndex, int> group;
};

} // namespace cgal_ref
