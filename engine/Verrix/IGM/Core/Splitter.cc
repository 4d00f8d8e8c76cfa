/*
 * Inserts a vertex on an edge or in a face of a bare mesh: the position is taken from the
 * barycentric coordinate, the vertex is added there, and split_copy rewires the mesh around it.
 */
#include "Verrix/IGM/Core/Splitter.hh"

#include "Verrix/IGM/Core/BarycentricCoordinate.hh"

namespace IGM {

Splitter::~Splitter() = default;

void BasicSplitter::split_edge(VH& _out, HH _h, double _t)
{
    split_edge(_out, BarycentricEdgeCoordinate(_t, _h.idx(), mesh_));
}

void BasicSplitter::split_edge(VH& _out, const BarycentricEdgeCoordinate& _c)
{
    TriMesh& m = *mesh_;
    const Vec3 p = _c.position();
    const HH h(_c.halfedge());
    const EH e = m.edge_handle(h);
    const VH a = m.from_vertex_handle(h), b = m.to_vertex_handle(h);
    const bool feature = is_feature(m, e);
    _out = m.add_vertex(p);
    m.split_copy(e, _out);
    // The split copies the old edge's status to the new spokes too, so the flag is set again on
    // each: only those ending at a or b are halves of the old edge.
    if (feature && m.has_edge_status())
        for (HH g : m.voh_range(_out)) {
            const VH w = m.to_vertex_handle(g);
            m.status(m.edge_handle(g)).set_feature(w == a || w == b);
        }
}

void BasicSplitter::split_face(VH& _out, const BarycentricFaceCoordinate& _c)
{
    TriMesh& m = *mesh_;
    const Vec3 p = _c.position();
    const FH f = m.face_handle(HH(_c.halfedge()));
    _out = m.add_vertex(p);
    m.split_copy(f, _out);
}

} // namespace IGM
