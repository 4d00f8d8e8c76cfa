// The surface-mesh copy the CGAL repairs share, and CGAL's collinearity predicate. The repairs themselves
// are one source each: repair_cgal_self_intersections.cc, repair_cgal_holes.cc, repair_cgal_smoothing.cc.
#include "repair_cgal_surface.hh"

namespace PFG::detail {

namespace repair {

bool Surface::build(const MeshData& d, const std::vector<TRIANGLE_ID>& triangles)
{
    sm = SurfaceMesh();
    vertex.clear();
    vertex_id = sm.add_property_map<VertexIndex, VERTEX_ID>("v:id", INVALID_ID).first;
    face_id = sm.add_property_map<FaceIndex, TRIANGLE_ID>("f:id", INVALID_ID).first;
    std::unordered_map<VERTEX_ID, std::uint32_t> uses;
    for (TRIANGLE_ID t : triangles) {
        if (!d.is_triangle(t))
            continue;
        VertexIndex c[3];
        for (int k = 0; k < 3; ++k) {
            const VERTEX_ID v = d.triangles[t][std::size_t(k)];
            auto it = vertex.find(v);
            if (it == vertex.end()) {
                const auto& p = d.positions[v];
                it = vertex.emplace(v, sm.add_vertex(Point(p[0], p[1], p[2]))).first;
                vertex_id[it->second] = v;
            }
            c[k] = it->second;
            ++uses[v];
        }
        const FaceIndex f = sm.add_face(c[0], c[1], c[2]);
        if (f == SurfaceMesh::null_face())
            return false;
        face_id[f] = t;
    }
    for (const auto& [v, vi] : vertex) {
        std::uint32_t around = 0;
        for (HalfedgeIndex h : CGAL::halfedges_around_target(sm.halfedge(vi), sm))
            around += sm.is_border(h) ? 0 : 1;
        if (around != uses[v])
            return false;
    }
    return true;
}

} // namespace repair

using repair::Point;

bool collinear(const Position& a, const Position& b, const Position& c)
{
    return CGAL::collinear(Point(a[0], a[1], a[2]), Point(b[0], b[1], b[2]), Point(c[0], c[1], c[2]));
}

} // namespace PFG::detail
