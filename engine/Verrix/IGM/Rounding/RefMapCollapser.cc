/*
 * Keeps reference links usable across collapses by snapshotting faces before the mesh changes and
 * writing the snapshots back on undo. collapse() pushes one record per collapse and undo() pops
 * the newest, so the stack stays in step with the base class only if both go through this object.
 * undo() takes a second snapshot around the kept vertex, lets the base class split, restores both
 * sets, and passes the faces that neither set matched to relink_from_neighbour().
 */
#include "Verrix/IGM/Rounding/RefMapCollapser.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/TransitionComposition.hh"

#include <set>

namespace IGM {

namespace {

TransitionFunction followed_by(TransitionFunction _a, const TransitionFunction& _b)
{
    append_transition(_a, _b);
    return _a;
}

} // namespace

RefMapCollapser::RefMapCollapser(DifferentialRounding& _rounding, UVMeshAccessor& _uv2, Collapser& _delegate, bool _undo)
    : MapCollapser(_uv2, _delegate), rounding_(&_rounding), keep_undo_(_undo)
{}

RefMapCollapser::~RefMapCollapser() = default;

void RefMapCollapser::corner_changed(HH _h, const Vec2& _uv) { rounding_->move_corner_reference(_h, _uv); }

RefMapCollapser::FaceRecord RefMapCollapser::record(FH _f) const
{
    const DifferentialRounding& r = *rounding_;
    const TriMesh& d = r.decimated_mesh();
    FaceRecord out;
    out.face = _f.idx();
    int i = 0;
    // Each vertex shares its slot with the corner of the halfedge pointing to it, which lets
    // restore() match by vertex wherever the circulation starts.
    for (HH h : d.fh_range(_f)) {
        out.vertices[i] = d.to_vertex_handle(h).idx();
        out.corners[i++] = d.property(r.uv2, h);
    }
    out.ref_face = d.property(r.ref_face, _f);
    out.ref_transition = d.property(r.ref_transition, _f);
    return out;
}

void RefMapCollapser::collapse(HH _h)
{
    if (!keep_undo_) {
        MapCollapser::collapse(_h);
        return;
    }
    const TriMesh& d = rounding_->decimated_mesh();
    const VH removed = d.from_vertex_handle(_h);
    Record rec {removed.idx(), d.to_vertex_handle(_h).idx(), {}};
    // Taken before the base collapse, which moves corners and links and takes these faces away
    // from the removed vertex.
    for (FH f : d.vf_range(removed))
        rec.around_removed.push_back(record(f));
    MapCollapser::collapse(_h);
    // Pushed only once the base collapse has returned, so a collapse that throws leaves no record
    // behind.
    collapsed_.push_back(std::move(rec));
}

bool RefMapCollapser::restore(const FaceRecord& _r)
{
    DifferentialRounding& r = *rounding_;
    TriMesh& d = r.decimated_mesh();
    const FH f(_r.face);
    if (d.status(f).deleted())
        return false;
    std::array<HH, 3> corner;
    // With recorded vertices 4, 7, 9 and a circulation that now gives 7, 9, 4, k becomes 1, 2, 0.
    // All three must match before anything is written.
    for (HH h : d.fh_range(f)) {
        const VH v = d.to_vertex_handle(h);
        int k = 0;
        while (k < 3 && _r.vertices[k] != v.idx())
            ++k;
        if (k == 3)
            return false;
        corner[k] = h;
    }
    for (int k = 0; k < 3; ++k)
        d.property(r.uv2, corner[k]) = _r.corners[k];
    d.property(r.ref_face, f) = _r.ref_face;
    d.property(r.ref_transition, f) = _r.ref_transition;
    return true;
}

void RefMapCollapser::relink_from_neighbour(HH _h)
{
    DifferentialRounding& r = *rounding_;
    TriMesh& d = r.decimated_mesh();
    const FH f = d.face_handle(_h), g = d.face_handle(d.opposite_halfedge_handle(_h));
    TransitionFunction t;
    uv_transition(ConstUVAccessor(d, r.uv2), false, t, _h);
    d.property(r.ref_face, f) = d.property(r.ref_face, g);
    d.property(r.ref_transition, f) = followed_by(t, d.property(r.ref_transition, g));
    // From the neighbour's centroid to the middle of the shared edge, then on to the face's centroid: each
    // leg stays inside one triangle (a straight way between the centroids may leave both faces and pass a
    // cone of the surface on the wrong side).
    const Vec2 middle = 0.5 * (d.property(r.uv2, _h) + d.property(r.uv2, d.prev_halfedge_handle(_h)));
    // t leads from the chart of f to that of g, so its inverse brings g's centroid into f's chart,
    // where both legs are measured.
    r.update_reference(f, applied(t.inverse(), r.face_centroid_uv2(g)), middle);
    r.update_reference(f, middle, r.face_centroid_uv2(f));
}

bool RefMapCollapser::undo()
{
    if (!keep_undo_)
        return false;
    DifferentialRounding& r = *rounding_;
    TriMesh& d = r.decimated_mesh();
    if (collapsed_.empty())
        return MapCollapser::undo();
    const Record rec = collapsed_.back();
    collapsed_.pop_back();
    std::vector<FaceRecord> around_kept;
    for (FH f : d.vf_range(VH(rec.kept)))
        around_kept.push_back(record(f));
    const bool done = MapCollapser::undo();

    // The faces around the kept vertex as they were before the split, then the faces around the removed
    // vertex as they were before the collapse.
    std::set<int> restored, changed;
    // A surviving face that goes back to the removed vertex fails its first record, which names
    // the kept vertex, and matches its second.
    const std::vector<FaceRecord>* lists[2] = {&around_kept, &rec.around_removed};
    for (const std::vector<FaceRecord>* list : lists)
        for (const FaceRecord& f : *list)
            if (restore(f))
                restored.insert(f.face);
    for (int v : {rec.removed, rec.kept}) {
        if (d.status(VH(v)).deleted())
            continue;
        for (FH f : d.vf_range(VH(v)))
            if (!restored.count(f.idx()))
                changed.insert(f.idx());
    }
    // A relinked face leaves the set at once and can then serve its neighbours. If 3, 4, 5 form a
    // strip and only 5 touches an unchanged face, three passes relink 5, then 4, then 3.
    while (!changed.empty()) {
        bool progress = false;
        for (auto it = changed.begin(); it != changed.end();) {
            HH across;
            for (HH k : d.fh_range(FH(*it))) {
                const FH g = d.face_handle(d.opposite_halfedge_handle(k));
                if (g.is_valid() && !changed.count(g.idx())) {
                    across = k;
                    break;
                }
            }
            if (!across.is_valid()) {
                ++it;
                continue;
            }
            relink_from_neighbour(across);
            it = changed.erase(it);
            progress = true;
        }
        if (!progress)
            throw Error(1);
    }
    return done;
}

// Members are built in declaration order, and each collapser refers to ones built before it, so
// reordering the declarations would break the chain.
RoundingCollapserChain::RoundingCollapserChain(DifferentialRounding& _rounding, bool _undo)
    : basic(_rounding.decimated_mesh(), _undo),
      field(_rounding.mode == 2 || _rounding.mode == 3
                ? std::make_unique<FrameField::Collapser>(_rounding.frame_field(), basic)
                : nullptr),
      uv(_rounding.decimated_mesh(), "IGM:uv"),
      map(uv, field ? static_cast<Collapser&>(*field) : static_cast<Collapser&>(basic)),
      uv2(_rounding.decimated_mesh(), "IGM:uv2"),
      reference(_rounding, uv2, map, _undo),
      rounding(_rounding, reference)
{
    uv.round_translations = _rounding.integer_transitions;
}

} // namespace IGM
