// The surface-mesh copy that the CGAL repairs (repair_cgal*.cc) work on; included only by them.
#pragma once

#include "repair_cgal.hh"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>

#include <unordered_map>

namespace PFG::detail::repair {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using SurfaceMesh = CGAL::Surface_mesh<Point>;
using VertexIndex = SurfaceMesh::Vertex_index;
using FaceIndex = SurfaceMesh::Face_index;
using HalfedgeIndex = SurfaceMesh::Halfedge_index;

// The triangles as a surface mesh, each vertex carrying its mesh id ("v:id") and each face its triangle id
// ("f:id"). False when a triangle cannot be added or a vertex ends up with more than one fan.
struct Surface
{
    SurfaceMesh sm;
    SurfaceMesh::Property_map<VertexIndex, VERTEX_ID> vertex_id;
    SurfaceMesh::Property_map<FaceIndex, TRIANGLE_ID> face_id;
    std::unordered_map<VERTEX_ID, VertexIndex> vertex;

    bool build(const MeshData& d, const std::vector<TRIANGLE_ID>& triangles);
};

} // namespace PFG::detail::repair
