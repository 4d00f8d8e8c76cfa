/*
 * Keeps the reference links of a decimated mesh's faces in step while edges are collapsed and
 * collapses are undone. Each collapse records its vertex pair on a stack; undo pops it, finds the
 * faces whose "IGM:uv2" corners changed, and rebuilds their links from neighbours that still hold.
 * RoundingCollapserChain wires this collapser together with the others it delegates to.
 */
#include "Verrix/IGM/RefMapCollapser.hh"

#include "Verrix/IGM/IGMError.hh"
#include "Verrix/IGM/TransitionComposition.hh"

#include <map>
#include <set>

namespace IGM {

namespace {

using Corners = std::array<Vec2, 3>;

Corners face_corners(const TriMesh& _m, OpenMesh::HPropHandleT<Vec2> _uv, FH _f)
{
    const HH h = _m.halfedge_handle(_f);
    return {_m.property(_uv, h), _m.property(_uv, _m.next_halfedge_handle(h)), _m.property(_uv, _m.prev_halfedge_handle(h))};
}

// Exact comparison without tolerance. A NaN coordinate never equals itself, so such a face counts
// as changed.
bool same_bits(const Corners& _a, const Corners& _b)
{
    for (int i = 0; i < 3; ++i)
        if (!(_a[i][0] == _b[i][0] && _a[i][1] == _b[i][1]))
            return false;
    return true;
}

TransitionFunction followed_by(TransitionFunction _a, const TransitionFunction& _b)
{
    append_transition(_a, _b);
    return _a;
}

} // namespace

RefMapCollapser::RefMapCollapser(DifferentialRounding& _rounding, UVMeshAccessor& _uv2, Collapser& _delegate)
    : MapCollapser(_uv2, _delegate), rounding_(&_rounding)
{}

RefMapCollapser::~RefMapCollapser() = default;

void RefMapCollapser::corner_changed(HH _h, const Vec2& _uv) { rounding_->move_corner_reference(_h, _uv); }

void RefMapCollapser::collapse(HH _h)
{
    const TriMesh& d = rounding_->decimated_mesh();
    // Both ends are read first, because the collapse alters the connectivity around _h. The pair
    // is stored only once the collapse has returned, so an exception leaves no stray entry.
    const int removed = d.from_vertex_handle(_h).idx(), kept = d.to_vertex_handle(_h).idx();
    MapCollapser::collapse(_h);
    collapsed_.emplace_back(removed, kept);
}

bool RefMapCollapser::undo()
{
    DifferentialRounding& r = *rounding_;
    TriMesh& d = r.decimated_mesh();
    if (collapsed_.empty())
        return MapCollapser::undo();
    // A copy, not a reference, since the entry is popped before the indices are used again.
    const auto [removed, kept] = collapsed_.back();
    // The corners of every face around the kept vertex before the split: a face whose corners the
    // write-back leaves as they were keeps its link.
    std::map<int, Corners> before;
    for (FH f : d.vf_range(VH(kept)))
        before[f.idx()] = face_corners(d, r.uv2, f);
    const bool done = MapCollapser::undo();
    collapsed_.pop_back();

    std::set<int> changed;
    for (int v : {removed, kept}) {
        if (d.status(VH(v)).deleted())
            continue;
        for (FH f : d.vf_range(VH(v))) {
            const auto it = before.find(f.idx());
            // Faces that the split brings back were not around the kept vertex before, so they
            // have no entry and count as changed.
            if (it == before.end() || !same_bits(it->second, face_corners(d, r.uv2, f)))
                changed.insert(f.idx());
        }
    }
    // Each changed face takes the link of a neighbour whose link holds, carried across their shared edge
    // ("IGM:uv2" transition), and is re-anchored from that neighbour's centroid to its own.
    while (!changed.empty()) {
        bool progress = false;
        for (auto it = changed.begin(); it != changed.end();) {
            const FH f(*it);
            HH across;
            for (HH k : d.fh_range(f)) {
                const FH g = d.face_handle(d.opposite_halfedge_handle(k));
                // A repaired face leaves the set and can serve as a source for its neighbours, so
                // links spread inward from the unchanged faces, over several rounds if needed.
                if (g.is_valid() && !changed.count(g.idx())) {
                    across = k;
                    break;
                }
            }
            if (!across.is_valid()) {
                ++it;
                continue;
            }
            const FH g = d.face_handle(d.opposite_halfedge_handle(across));
            TransitionFunction t;
            uv_transition(ConstUVAccessor(d, r.uv2), false, t, across);
            d.property(r.ref_face, f) = d.property(r.ref_face, g);
            d.property(r.ref_transition, f) = followed_by(t, d.property(r.ref_transition, g));
            // The transition leads from f's chart to g's, so its inverse brings g's centroid into
            // f's chart before the move to f's own centroid.
            r.update_reference(f, applied(t.inverse(), r.face_centroid_uv2(g)), r.face_centroid_uv2(f));
            it = changed.erase(it);
            progress = true;
        }
        // No remaining face touches one with a valid link. The split itself has already been made
        // by then.
        if (!progress)
            throw Error(1);
    }
    return done;
}

RoundingCollapserChain::RoundingCollapserChain(DifferentialRounding& _rounding)
    : basic(_rounding.decimated_mesh()),
      field(_rounding.mode == 2 || _rounding.mode == 3
                ? std::make_unique<FrameField::Collapser>(_rounding.frame_field(), basic)
                : nullptr),
      uv(_rounding.decimated_mesh(), "IGM:uv"),
      map(uv, field ? static_cast<Collapser&>(*field) : static_cast<Collapser&>(basic)),
      uv2(_rounding.decimated_mesh(), "IGM:uv2"),
      reference(_rounding, uv2, map),
      rounding(_rounding, reference)
{
    uv.round_translations = _rounding.integer_transitions;
}

} // namespace IGM
