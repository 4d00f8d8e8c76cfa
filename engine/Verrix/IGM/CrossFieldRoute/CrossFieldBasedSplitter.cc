/*
 * Splits edges and faces of the route's mesh while carrying the cross field and the progenitors
 * over to the new pieces. Each split saves the old field direction as a 3D vector, lets
 * BasicSplitter change the connectivity, resets the edge values around the new vertex, and then
 * turns each new triangle's frame until it shows the saved direction again. Old values must be
 * read first, because the split replaces the triangles they belong to.
 */
#include "Verrix/IGM/CrossFieldRoute/CrossFieldBasedSplitter.hh"

#include "Verrix/IGM/Core/BarycentricCoordinate.hh"
#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Core/IGMError.hh"

namespace IGM {

// Looks the handles up on the current mesh copy and keeps a bare pointer to its frame field, so a
// Splitter must not be used after copy_input_mesh() has replaced either.
CrossFieldBasedParametrization::Splitter::Splitter(CrossFieldBasedParametrization& _owner)
    : owner_(&_owner), field_(&_owner.frame_field())
{
    TriMesh& m = _owner.mesh();
    if (!m.get_property_handle(vertex_progenitor_, "VertexProgenitor"))
        throw Error(1);
    if (!m.get_property_handle(edge_progenitor_, "EdgeProgenitor"))
        throw Error(1);
    if (!m.get_property_handle(face_progenitor_, "FaceProgenitor"))
        throw Error(1);
}

// Theta and the reference angles change together so that the relation between neighbouring faces
// is kept. Turning by 0.3 lowers an even halfedge's edge by 0.3 and raises an odd one's. If both
// faces of an edge turn by the same amount, its angle ends unchanged.
void CrossFieldBasedParametrization::Splitter::turn_face_frame(FH _f, double _delta)
{
    TriMesh& m = owner_->mesh();
    field_->theta(_f) += _delta;
    for (HH g : m.fh_range(_f)) {
        double& r = field_->edge_refangle(m.edge_handle(g));
        if (g.idx() & 1)
            r += _delta;
        else
            r -= _delta;
    }
}

void CrossFieldBasedParametrization::Splitter::split_edge(VH& _out, HH _h, double _t)
{
    TriMesh& m = owner_->mesh();
    const HH o = m.opposite_halfedge_handle(_h);
    const VH a = m.from_vertex_handle(_h), b = m.to_vertex_handle(_h);
    const EH e = m.edge_handle(_h);
    const FH f[2] = {m.face_handle(_h), m.face_handle(o)};
    Vec3 d[2];
    for (int i = 0; i < 2; ++i)
        if (f[i].is_valid())
            d[i] = field_->direction(f[i], 0.0);
    // Jumps are stored for the even halfedge; k is the jump as seen from _h.
    const int sign_h = (_h.idx() & 1) ? -1 : 1;
    const int k = round_int(sign_h * field_->edge_pjump(e));
    const double r = field_->edge_refangle(e);
    const Progenitor ep = m.property(edge_progenitor_, e);

    BasicSplitter basic(m);
    basic.split_edge(_out, _h, _t);
    const VH v = _out;
    // Both halves run the same way as _h, from a through v to b, so k applies to each.
    const HH g0 = m.find_halfedge(v, b), g1 = m.find_halfedge(a, v);
    for (HH g : m.voh_range(v))
        field_->edge_pjump(m.edge_handle(g)) = 0.0;
    // Converts k back to even-halfedge storage. If _h is odd and the edge stored 1, k is -1: an
    // even half stores -1 and an odd half stores 1.
    for (HH g : {g0, g1})
        field_->edge_pjump(m.edge_handle(g)) = k * ((g.idx() & 1) ? -1 : 1);
    for (HH g : m.voh_range(v))
        field_->edge_refangle(m.edge_handle(g)) = 0.0;
    // The old angle flips its sign when the half's parity differs from _h's. This must precede
    // turn_face_frame(), which adds to these values.
    for (HH g : {g0, g1})
        field_->edge_refangle(m.edge_handle(g)) = ((g.idx() & 1) == (_h.idx() & 1)) ? r : -r;
    m.property(vertex_progenitor_, v) = ep;
    m.property(edge_progenitor_, m.edge_handle(g0)) = ep;
    m.property(edge_progenitor_, m.edge_handle(g1)) = ep;
    // Both halfedges start at v, one on each side of the old edge. The halfedge before each is the
    // new inner edge ending at v, with the two halves of the old triangle on either side.
    const HH sides[2] = {g0, m.opposite_halfedge_handle(g1)};
    for (int i = 0; i < 2; ++i) {
        if (!f[i].is_valid())
            continue;
        const HH s = sides[i];
        const Progenitor fp = m.property(face_progenitor_, f[i]);
        const HH inner = m.prev_halfedge_handle(s);
        m.property(edge_progenitor_, m.edge_handle(inner)) = fp;
        for (FH g : {m.face_handle(s), m.face_handle(m.opposite_halfedge_handle(inner))}) {
            m.property(face_progenitor_, g) = fp;
            // The saved direction's angle in the new triangle is the amount to turn, so both
            // halves continue the old field.
            turn_face_frame(g, field_->angle(g, d[i]));
        }
    }
}

void CrossFieldBasedParametrization::Splitter::split_edge(VH& _out, const BarycentricEdgeCoordinate& _c)
{
    const HH h(_c.halfedge());
    split_edge(_out, h, _c.parameter_value(h.idx()));
}

void CrossFieldBasedParametrization::Splitter::split_face(VH& _out, const BarycentricFaceCoordinate& _c)
{
    TriMesh& m = owner_->mesh();
    const FH f = m.face_handle(HH(_c.halfedge()));
    const Vec3 d = field_->direction(f, 0.0);
    const Progenitor fp = m.property(face_progenitor_, f);
    BasicSplitter basic(m);
    basic.split_face(_out, _c);
    const VH v = _out;
    // Only the spokes at v are reset: they lie inside one old triangle, where the field does not
    // jump. The outer edges change just through turn_face_frame().
    for (HH g : m.voh_range(v))
        field_->edge_pjump(m.edge_handle(g)) = 0.0;
    for (HH g : m.voh_range(v))
        field_->edge_refangle(m.edge_handle(g)) = 0.0;
    for (HH g : m.voh_range(v)) {
        const FH x = m.face_handle(g);
        if (x.is_valid())
            turn_face_frame(x, field_->angle(x, d));
    }
    m.property(vertex_progenitor_, v) = fp;
    for (HH g : m.voh_range(v)) {
        m.property(edge_progenitor_, m.edge_handle(g)) = fp;
        if (m.face_handle(g).is_valid())
            m.property(face_progenitor_, m.face_handle(g)) = fp;
    }
}

} // namespace IGM
