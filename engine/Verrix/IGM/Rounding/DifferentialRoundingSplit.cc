// Edits of the rounding's decimated mesh (edge and face splits, re-charting) and the traces that keep every
// decimated face linked to an input face.
#include "Verrix/IGM/Core/BarycentricCoordinate.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Field/FrameFieldSplitCollapse.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/TransitionComposition.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Progress/Context.hh"

#include <cmath>

namespace IGM {

namespace {

// Takes _a by value, so the caller's transition stays untouched. The result applies _a first and
// then _b; swapping the arguments gives a different map once a rotation is involved.
TransitionFunction followed_by(TransitionFunction _a, const TransitionFunction& _b)
{
    append_transition(_a, _b);
    return _a;
}

// Finds the halfedge by its two ends instead of relying on old indices after an edit. A missing
// edge is an error, so callers can use the result unchecked.
HH halfedge_between(const TriMesh& _m, VH _from, VH _to)
{
    const HH h = _m.find_halfedge(_from, _to);
    if (!h.is_valid())
        throw Error(1);
    return h;
}

// The reference link and origin of a face before an edit.
struct FaceLink
{
    // With these defaults (-1 and an empty transition) the struct stands for a side that has no
    // face, as beyond a boundary edge.
    int face = -1;
    TransitionFunction transition;
    Vec2 centroid;
    Progenitor progenitor;
};

} // namespace

// Maps uv coordinates of the chart of _h's face into the chart of the face across the edge. It
// reads the corner values currently stored, so callers that are about to change them must fetch it
// first.
TransitionFunction DifferentialRounding::transition(HH _h) const
{
    TransitionFunction t;
    uv_transition(ConstUVAccessor(*decimated_, uv), integer_transitions, t, _h);
    // A translation that is infinite or NaN would spread into each corner it is applied to, so it
    // stops here.
    if (!std::isfinite(t.tu) || !std::isfinite(t.tv))
        throw Error(1);
    return t;
}

// Both points are given in the uv2 chart of _f. The stored link must still belong to _old, because
// the trace starts from it; after a split the parent's link is therefore copied to the child
// first.
void DifferentialRounding::update_reference(FH _f, const Vec2& _old, const Vec2& _new)
{
    TriMesh& d = *decimated_;
    const Vec2 q = applied(d.property(ref_transition, _f), _new);
    const auto [g, t] = trace_to_reference(_f, _old, q);
    d.property(ref_face, _f) = g.idx();
    // The trace yields the change of chart from the old reference face to the new one. Appending
    // it keeps ref_transition a map from the uv2 chart of _f to the chart of the face now in
    // ref_face.
    d.property(ref_transition, _f) = followed_by(d.property(ref_transition, _f), t);
}

// Works out the link the face would have if the corner at _h moved to _q, and writes nothing. The
// trace starts at the centroid of the stored corners, so uv2 must still hold the old position.
std::pair<FH, TransitionFunction> DifferentialRounding::reference_for_corner(HH _h, const Vec2& _q) const
{
    const TriMesh& d = *decimated_;
    const FH f = d.face_handle(_h);
    const HH n = d.next_halfedge_handle(_h);
    const Vec2 c = (_q + d.property(uv2, n) + d.property(uv2, d.next_halfedge_handle(n))) / 3.0;
    const TransitionFunction& r = d.property(ref_transition, f);
    const auto [g, t] = trace_to_reference(f, face_centroid_uv2(f), applied(r, c));
    return {g, followed_by(r, t)};
}

// Stores the link for the moved corner but leaves uv2 at _h as it is. Writing the new corner
// before this call would make the trace start at the wrong centroid.
void DifferentialRounding::move_corner_reference(HH _h, const Vec2& _q)
{
    const auto [g, t] = reference_for_corner(_h, _q);
    TriMesh& d = *decimated_;
    const FH f = d.face_handle(_h);
    d.property(ref_face, f) = g.idx();
    d.property(ref_transition, f) = t;
}

double DifferentialRounding::edge_length_sq_uv(HH _h) const
{
    const TriMesh& d = *decimated_;
    // A halfedge's property holds the corner at its target, and the one before it holds the corner
    // at its source. A boundary halfedge has no such corners, so its opposite is measured.
    const HH k = d.face_handle(_h).is_valid() ? _h : d.opposite_halfedge_handle(_h);
    return (d.property(uv, k) - d.property(uv, d.prev_halfedge_handle(k))).sqrnorm();
}

double DifferentialRounding::edge_length_sq_uv2(HH _h) const
{
    const TriMesh& d = *decimated_;
    const HH k = d.face_handle(_h).is_valid() ? _h : d.opposite_halfedge_handle(_h);
    return (d.property(uv2, k) - d.property(uv2, d.prev_halfedge_handle(k))).sqrnorm();
}

// _t is the weight of the target of _h: 0 is its source, 1 its target. Corners, flags and links
// are read before the topology changes and written back to the new triangles afterwards. Modes 2
// and 3 ignore _surface_position.
VH DifferentialRounding::split_edge(HH _h, double _t, bool _surface_position)
{
    TriMesh& d = *decimated_;
    if (!d.face_handle(_h).is_valid()) {
        _h = d.opposite_halfedge_handle(_h);
        // Reversing the halfedge swaps the two ends, so the weight flips to keep the same point:
        // 0.25 along _h is 0.75 along its opposite.
        _t = 1.0 - _t;
    }
    if (!d.face_handle(_h).is_valid())
        throw Error(1);
    // An abort request can end the call here, while the mesh is still unchanged.
    Progress::checkpoint();

    const HH h = _h, o = d.opposite_halfedge_handle(h), ph = d.prev_halfedge_handle(h);
    const EH e = d.edge_handle(h);
    const VH a = d.from_vertex_handle(h), b = d.to_vertex_handle(h), c = d.to_vertex_handle(d.next_halfedge_handle(h));
    const FH f0 = d.face_handle(h), f1 = d.face_handle(o);
    const VH dv = f1.is_valid() ? d.to_vertex_handle(d.next_halfedge_handle(o)) : VH();

    const Vec2 p = _t * d.property(uv, h) + (1.0 - _t) * d.property(uv, ph);
    // Has to be read now, since the split overwrites the corners it is computed from. It later
    // carries p into the chart of the other face.
    const TransitionFunction tau = f1.is_valid() ? transition(h) : TransitionFunction();
    const Vec2 uv_h = d.property(uv, h);
    const Vec2 uv2_ph = d.property(uv2, ph), uv2_h = d.property(uv2, h);
    Vec2 uv_o(0.0, 0.0), uv2_o(0.0, 0.0), uv2_po(0.0, 0.0);
    if (f1.is_valid()) {
        uv_o = d.property(uv, o);
        uv2_o = d.property(uv2, o);
        uv2_po = d.property(uv2, d.prev_halfedge_handle(o));
    }
    const bool feature = d.status(e).feature();
    const int cut = d.property(cutpaths, e);
    const bool tag_h = d.status(h).tagged2(), tag_o = d.status(o).tagged2();
    const Progenitor edge_origin = d.property(edge_progenitor, e);
    // Captures the centroid together with the link, because the face's corners are about to change
    // and each trace needs the old centroid as its start.
    auto link_of = [&](FH _f) {
        FaceLink l;
        if (_f.is_valid())
            l = {d.property(ref_face, _f), d.property(ref_transition, _f), face_centroid_uv2(_f),
                 d.property(face_progenitor, _f)};
        return l;
    };
    const FaceLink link0 = link_of(f0), link1 = link_of(f1);

    VH n;
    // In these modes the frame field's splitter does the split, so that the field is updated along
    // with the mesh.
    if (mode == 2 || mode == 3) {
        BasicSplitter basic(d);
        FrameField::Splitter splitter(frame_field(), basic);
        splitter.split_edge(n, h, _t);
    } else {
        Vec3 position;
        if (_surface_position) {
            // The uv2 position is carried over to the reference mesh and evaluated there, so the
            // new vertex need not lie on the straight segment between a and b.
            const ReferencePoint r = map_to_reference(f0, _t * uv2_h + (1.0 - _t) * uv2_ph);
            position = evaluate(r.face, r.uv, true);
        } else {
            position = _t * d.point(b) + (1.0 - _t) * d.point(a);
        }
        n = d.add_vertex(position);
        d.split_copy(e, n);
    }

    d.property(orig_vertex, n) = -1;
    d.property(vertex_progenitor, n) = edge_origin;
    // Looked up by end vertices, so it doesn't matter which half kept the old edge's index.
    const HH a1 = halfedge_between(d, a, n), b1 = halfedge_between(d, n, b);
    for (HH half : {a1, b1}) {
        const EH he = d.edge_handle(half);
        d.property(cutpaths, he) = cut;
        d.status(he).set_feature(feature);
        d.property(edge_progenitor, he) = edge_origin;
    }
    // This flag belongs to a halfedge, not to an edge, so each direction passes its own value to
    // both of its halves.
    d.status(a1).set_tagged2(tag_h);
    d.status(b1).set_tagged2(tag_h);
    d.status(d.opposite_halfedge_handle(a1)).set_tagged2(tag_o);
    d.status(d.opposite_halfedge_handle(b1)).set_tagged2(tag_o);

    // One side: the corner of n in both new triangles, the spoke to the far vertex, the links.
    auto finish_side = [&](HH _near, HH _far, VH _apex, const Vec2& _p, const Vec2& _far_uv, const Vec2& _p2,
                           const Vec2& _far_uv2, const FaceLink& _link) {
        // Points from n to the apex and lies in the triangle of _near; its opposite lies in the
        // triangle of _far. Both need their own corner values.
        const HH spoke = halfedge_between(d, n, _apex);
        // The corner at the apex of the triangle before the spoke is unchanged; read it from the halfedge
        // that still points to the apex in the other triangle.
        const HH apex_corner = d.next_halfedge_handle(_far);
        d.property(uv, _near) = _p;
        d.property(uv, spoke) = d.property(uv, apex_corner);
        d.property(uv, d.opposite_halfedge_handle(spoke)) = _p;
        d.property(uv, _far) = _far_uv;
        d.property(uv2, _near) = _p2;
        d.property(uv2, spoke) = d.property(uv2, apex_corner);
        d.property(uv2, d.opposite_halfedge_handle(spoke)) = _p2;
        d.property(uv2, _far) = _far_uv2;
        const EH se = d.edge_handle(spoke);
        // The spoke runs through the interior of the old face, so it takes nothing from the split
        // edge: no feature flag, no cut, and the face's progenitor.
        d.status(se).set_feature(false);
        d.property(cutpaths, se) = 0;
        d.property(edge_progenitor, se) = _link.progenitor;
        // Both halves start from the parent's link and trace to their own centroid, which needs
        // the uv2 corners written above. For uv2 corners a (0,0), b (3,0), c (0,3) and _t = 0.5,
        // the old centroid (1,1) leads to (0.5,1) and (1.5,1).
        for (FH t : {d.face_handle(_near), d.face_handle(_far)}) {
            d.property(ref_face, t) = _link.face;
            d.property(ref_transition, t) = _link.transition;
            update_reference(t, _link.centroid, face_centroid_uv2(t));
            d.property(face_progenitor, t) = _link.progenitor;
        }
    };
    finish_side(a1, b1, c, p, uv_h, (1.0 - _t) * uv2_ph + _t * uv2_h, uv2_h, link0);
    if (f1.is_valid()) {
        const HH c1 = halfedge_between(d, b, n), d1 = halfedge_between(d, n, a);
        // Here uv comes from tau, not from interpolation, so the corners of n on both sides differ
        // by exactly the edge's transition. The uv2 weights look swapped because o ends at a: its
        // corner gets 1 - _t.
        finish_side(c1, d1, dv, applied(tau, p), uv_o, (1.0 - _t) * uv2_o + _t * uv2_po, uv2_o, link1);
    }
    return n;
}

// _b[i] weighs the target of h[i], in the order _h, next, previous. _p becomes the uv of the new
// vertex as given, while its uv2 and, outside modes 2 and 3, its position are computed from _b.
VH DifferentialRounding::split_face(HH _h, const std::array<double, 3>& _b, const Vec2& _p)
{
    TriMesh& d = *decimated_;
    Progress::checkpoint();
    const HH h[3] = {_h, d.next_halfedge_handle(_h), d.prev_halfedge_handle(_h)};
    const FH f = d.face_handle(_h);
    if (!f.is_valid())
        throw Error(1);
    Vec2 old_uv[3], old_uv2[3];
    for (int i = 0; i < 3; ++i) {
        old_uv[i] = d.property(uv, h[i]);
        old_uv2[i] = d.property(uv2, h[i]);
    }
    const FaceLink link {d.property(ref_face, f), d.property(ref_transition, f), face_centroid_uv2(f),
                         d.property(face_progenitor, f)};

    VH n;
    if (mode == 2 || mode == 3) {
        BasicSplitter basic(d);
        FrameField::Splitter splitter(frame_field(), basic);
        splitter.split_face(n, BarycentricFaceCoordinate(_b[0], _b[1], _b[2], _h.idx(), &d, true));
    } else {
        const Vec3 position = _b[0] * d.point(d.to_vertex_handle(h[0])) + _b[1] * d.point(d.to_vertex_handle(h[1])) +
                              _b[2] * d.point(d.to_vertex_handle(h[2]));
        n = d.add_vertex(position);
        d.split_copy(f, n);
    }

    d.property(orig_vertex, n) = -1;
    const Vec2 p2 = _b[0] * old_uv2[0] + _b[1] * old_uv2[1] + _b[2] * old_uv2[2];
    for (int i = 0; i < 3; ++i) {
        // Each outer halfedge stays the base of one new triangle, so the next one must lead to n.
        // The check guards the corner writes below, which would otherwise hit the wrong triangles.
        const HH spoke = d.next_halfedge_handle(h[i]);
        if (d.to_vertex_handle(spoke) != n)
            throw Error(1);
        d.property(uv, spoke) = _p;
        // The opposite spoke lies in the neighbouring new triangle and ends at the old corner i,
        // so it takes that corner's saved value.
        d.property(uv, d.opposite_halfedge_handle(spoke)) = old_uv[i];
        d.property(uv2, spoke) = p2;
        d.property(uv2, d.opposite_halfedge_handle(spoke)) = old_uv2[i];
        const EH se = d.edge_handle(spoke);
        d.status(se).set_feature(false);
        d.property(cutpaths, se) = 0;
    }
    // A separate loop, because a triangle's third corner is written while its neighbour's spoke is
    // handled: triangle 0 is complete only after i = 2. Its centroid would be wrong any earlier.
    for (int i = 0; i < 3; ++i) {
        const FH t = d.face_handle(h[i]);
        d.property(ref_face, t) = link.face;
        d.property(ref_transition, t) = link.transition;
        update_reference(t, link.centroid, face_centroid_uv2(t));
    }
    d.property(vertex_progenitor, n) = link.progenitor;
    for (EH e : d.ve_range(n))
        d.property(edge_progenitor, e) = link.progenitor;
    for (FH t : d.vf_range(n))
        d.property(face_progenitor, t) = link.progenitor;
    return n;
}

namespace {

// The halfedge of face `_f` whose opposite lies in face `_g`; invalid when they do not touch by an edge.
HH shared_side(const TriMesh& _m, FH _f, FH _g)
{
    // With both faces valid, a boundary side can't match by accident, as its opposite face is
    // invalid.
    if (_f.is_valid() && _g.is_valid())
        for (HH k : _m.fh_range(_f))
            if (_m.face_handle(_m.opposite_halfedge_handle(k)) == _g)
                return k;
    return HH();
}

// After an edge split: reconnects a path whose consecutive faces no longer touch.
void reconnect(const TriMesh& _m, FeaturePath& _path)
{
    // A crossing is stored as the halfedge in the face being entered; its opposite lies in the
    // face being left. Each inserted halfedge keeps this direction.
    auto face = [&](int _h) { return _m.face_handle(HH(_h)); };
    auto opposite_face = [&](int _h) { return _m.face_handle(_m.opposite_halfedge_handle(HH(_h))); };
    if (_path.crossings.empty()) {
        // A path without crossings had both corners in one face. If the split put them into
        // different halves, the spoke between the halves becomes its only crossing.
        if (face(_path.start) != face(_path.end)) {
            const HH k = shared_side(_m, face(_path.end), face(_path.start));
            if (!k.is_valid())
                throw Error(1);
            _path.crossings.push_back(k.idx());
        }
        return;
    }
    std::vector<int> rebuilt;
    const std::vector<int>& c = _path.crossings;
    if (face(_path.start) != opposite_face(c.front())) {
        const HH k = shared_side(_m, face(_path.start), opposite_face(c.front()));
        if (!k.is_valid())
            throw Error(1);
        // shared_side returns the side inside the start face; the opposite is stored because the
        // path enters the next face through it.
        rebuilt.push_back(_m.opposite_halfedge_handle(k).idx());
    }
    for (std::size_t i = 0; i + 1 < c.size(); ++i) {
        rebuilt.push_back(c[i]);
        // One halfedge can bridge only faces that touch, which suffices for the two halves of a
        // split face. A wider gap raises an error instead of leaving a broken path.
        if (face(c[i]) != opposite_face(c[i + 1])) {
            const HH k = shared_side(_m, opposite_face(c[i + 1]), face(c[i]));
            if (!k.is_valid())
                throw Error(1);
            rebuilt.push_back(k.idx());
        }
    }
    rebuilt.push_back(c.back());
    if (face(c.back()) != face(_path.end)) {
        const HH k = shared_side(_m, face(_path.end), face(c.back()));
        if (!k.is_valid())
            throw Error(1);
        rebuilt.push_back(k.idx());
    }
    _path.crossings = std::move(rebuilt);
}

} // namespace

void DifferentialRounding::split_feature_edges()
{
    TriMesh& d = *decimated_;
    // Taken once, so edges created by the splits are not visited and the loop ends.
    const int edges = int(d.n_edges());
    for (int i = 0; i < edges; ++i) {
        const EH e(i);
        if (skipped(d, e))
            continue;
        HH h = d.halfedge_handle(e, 0);
        if (!d.face_handle(h).is_valid())
            h = d.halfedge_handle(e, 1);
        // The test looks at the two end vertices, not at the edge's own flag, so an edge that
        // merely connects two feature vertices is split too.
        if (!is_feature(d, d.from_vertex_handle(h)) || !is_feature(d, d.to_vertex_handle(h)))
            continue;
        const int old_h = h.idx(), old_o = d.opposite_halfedge_handle(h).idx();
        const VH from = d.from_vertex_handle(h), to = d.to_vertex_handle(h);
        const VH n = split_edge(h, 0.5, mode != 2 && mode != 3);
        // Both halfedges leave n and end at the old targets. A path corner that sat on the split
        // edge thus keeps its vertex and its side of the edge.
        const int b = d.find_halfedge(n, to).idx(), a = d.find_halfedge(n, from).idx();
        for (FeaturePath& path : working_feature_paths) {
            for (int* corner : {&path.start, &path.end}) {
                if (*corner == old_h)
                    *corner = b;
                else if (*corner == old_o)
                    *corner = a;
            }
            // Run for each path after each split, since the next split expects consecutive faces
            // to touch again.
            reconnect(d, path);
        }
    }
}

// Moves the face of _h into the charts of its neighbour across _h, in both uv and uv2, so that the
// transition over that edge becomes the identity. The edge must have a face on both sides.
void DifferentialRounding::rechart_face(HH _h)
{
    TriMesh& d = *decimated_;
    const FH f = d.face_handle(_h);
    if (!f.is_valid() || !d.face_handle(d.opposite_halfedge_handle(_h)).is_valid())
        throw Error(1);
    if (mode == 2 || mode == 3)
        frame_field().set_period_jump(_h, 0);
    // Both transitions are computed before the loop, which changes the very corners they are
    // derived from.
    const TransitionFunction t1 = transition(_h);
    TransitionFunction t2;
    uv_transition(ConstUVAccessor(d, uv2), false, t2, _h);
    for (HH k : d.fh_range(f)) {
        d.property(uv, k) = applied(t1, d.property(uv, k));
        d.property(uv2, k) = applied(t2, d.property(uv2, k));
        int& w = d.property(uv_axis, k).idx;
        // The axis turns with the uv2 chart and stays in 0..3 even for a negative rotation: axis 0
        // with rotation -1 gives 3, axis 3 with rotation 2 gives 1. The value -1 is kept as it is.
        if (w != -1)
            w = ((w + t2.rotation) % 4 + 4) % 4;
    }
    // New uv2 coordinates first go back to the old chart and then on to the reference, so the face
    // keeps the same reference face and needs no trace.
    d.property(ref_transition, f) = followed_by(t2.inverse(), d.property(ref_transition, f));
}

void DifferentialRounding::Splitter::split_edge(VH& _out, HH _h, double _t)
{
    // Passing false places the vertex on the straight segment outside modes 2 and 3, not on the
    // evaluated surface.
    _out = rounding_->split_edge(_h, _t, false);
}

void DifferentialRounding::Splitter::split_edge(VH& _out, const BarycentricEdgeCoordinate& _c)
{
    _out = rounding_->split_edge(HH(_c.halfedge()), _c.parameter_value(), false);
}

void DifferentialRounding::Splitter::split_face(VH& _out, const BarycentricFaceCoordinate& _c)
{
    const TriMesh& d = rounding_->decimated_mesh();
    const HH h(_c.halfedge());
    const std::array<double, 3> b = _c.coordinates();
    const auto& uv = rounding_->uv;
    const HH h1 = d.next_halfedge_handle(h), h2 = d.next_halfedge_handle(h1);
    // Uses the corner order that split_face expects, as the second next of h is also its previous
    // halfedge. The uv must be computed here, since split_face takes it as an argument.
    const Vec2 p = b[0] * d.property(uv, h) + b[1] * d.property(uv, h1) + b[2] * d.property(uv, h2);
    _out = rounding_->split_face(h, b, p);
}

} // namespace IGM
