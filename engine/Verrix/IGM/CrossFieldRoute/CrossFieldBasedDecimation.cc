// The cross-field route's last step: progenitor records and the decimation of the refined mesh.
#include "Verrix/IGM/CrossFieldRoute/CrossFieldBasedParametrization.hh"

#include "Verrix/IGM/Core/CollapseTests.hh"
#include "Verrix/IGM/Core/Collapser.hh"
#include "Verrix/IGM/Core/Decimation.hh"
#include "Verrix/IGM/Field/FrameField.hh"
#include "Verrix/IGM/Field/FrameFieldSplitCollapse.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/TransitionFunction.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <utility>
#include <vector>

namespace IGM {

namespace {

// Elements skipped by the copy loops keep the -1 of a newly added property.
template <typename Handle> Handle get_or_add_filled(TriMesh& _m, const char* _name)
{
    Handle h;
    if (get_or_add_property(_m, h, _name))
        for (int& x : _m.property(h).data_vector())
            x = -1;
    return h;
}

} // namespace

// Shrinks the route's mesh by halfedge collapses until a whole pass finds none it may do, then
// compacts it. The progenitor properties must exist and hold a record for every element that is
// not skipped. Corner UVs, feature bits and cut marks are carried over to the edges that remain.
void CrossFieldBasedParametrization::decimate_with_progenitors()
{
    TriMesh& m = mesh();
    FrameField& field = frame_field();
    Progress::checkpoint();
    Progress::checkpoint();
    if (!vertex_progenitor.is_valid() || !edge_progenitor.is_valid() || !face_progenitor.is_valid())
        throw Error(1);
    const auto fid = get_or_add_filled<OpenMesh::FPropHandleT<int>>(m, "FProg id");
    const auto eid = get_or_add_filled<OpenMesh::EPropHandleT<int>>(m, "EProg id");
    const auto vid = get_or_add_filled<OpenMesh::VPropHandleT<int>>(m, "VProg id");
    const auto ftype = get_or_add_filled<OpenMesh::FPropHandleT<int>>(m, "FProg type");
    const auto etype = get_or_add_filled<OpenMesh::EPropHandleT<int>>(m, "EProg type");
    const auto vtype = get_or_add_filled<OpenMesh::VPropHandleT<int>>(m, "VProg type");
    for (FH f : m.faces())
        if (!skipped(m, f)) {
            m.property(fid, f) = m.property(face_progenitor, f).idx;
            m.property(ftype, f) = m.property(face_progenitor, f).kind;
        }
    for (EH e : m.edges())
        if (!skipped(m, e)) {
            m.property(eid, e) = m.property(edge_progenitor, e).idx;
            m.property(etype, e) = m.property(edge_progenitor, e).kind;
        }
    for (VH v : m.vertices())
        if (!skipped(m, v)) {
            m.property(vid, v) = m.property(vertex_progenitor, v).idx;
            m.property(vtype, v) = m.property(vertex_progenitor, v).kind;
        }
    // Kind 0 stands for an element without a record. The three checks come before the first
    // collapse, so a failure leaves the connectivity as it was.
    for (FH f : m.faces())
        if (!skipped(m, f) && m.property(face_progenitor, f).kind == 0)
            throw Error(1);
    for (EH e : m.edges())
        if (!skipped(m, e) && m.property(edge_progenitor, e).kind == 0)
            throw Error(1);
    for (VH v : m.vertices())
        if (!skipped(m, v) && m.property(vertex_progenitor, v).kind == 0)
            throw Error(1);

    UVAccessor access(m, "IGM:uv");
    // The chart cut of the re-cut, kept on merged edges: a merged edge is a cut when either edge it
    // replaces was one (its UVs then jump as across that edge).
    OpenMesh::EPropHandleT<int> cut;
    const bool has_cut = m.get_property_handle(cut, "cuttype");
    BasicCollapser basic(m);
    FrameField::Collapser collapser(field, basic);
    const auto pv = [&](VH _v) -> const Progenitor& { return m.property(vertex_progenitor, _v); };
    const auto pe = [&](EH _e) -> const Progenitor& { return m.property(edge_progenitor, _e); };
    const auto cost = [&](HH _h) { return m.calc_edge_length(_h); };
    // Collapsing _h removes its start vertex p and keeps its target q. In each adjacent triangle
    // the two edges other than _h merge into one, and which of their halfedges survives is up to
    // the collapse. The values of both sides are therefore read beforehand and written back to the
    // merged edge, found again by its end vertices.
    const auto collapse_keeping_sides = [&](HH _h) {
        Progress::checkpoint();
        const HH o = m.opposite_halfedge_handle(_h);
        const VH q = m.to_vertex_handle(_h);
        const bool face_h = m.face_handle(_h).is_valid(), face_o = m.face_handle(o).is_valid();
        VH l, r;
        bool left = false, right = false;
        int left_cut = 0, right_cut = 0;
        const auto cut_of = [&](HH _g) { return has_cut ? m.property(cut, m.edge_handle(_g)) : 0; };
        Vec2 a, b, c, d;
        if (face_h) {
            l = m.to_vertex_handle(m.next_halfedge_handle(_h));
            left = is_feature(m, m.edge_handle(m.prev_halfedge_handle(_h))) || is_feature(m, m.edge_handle(m.next_halfedge_handle(_h)));
            // The larger mark wins, so merging edges marked 0 and 1 gives 1; without the property
            // both count as 0.
            left_cut = std::max(cut_of(m.prev_halfedge_handle(_h)), cut_of(m.next_halfedge_handle(_h)));
            // A corner UV belongs to the target of its halfedge. Here a is the UV at l in the face
            // beyond the edge p-l, and b the UV at q in the face beyond q-l; after the collapse
            // they go to q-l and its reverse.
            a = access.uv_ref(m.opposite_halfedge_handle(m.prev_halfedge_handle(_h)));
            b = access.uv_ref(m.opposite_halfedge_handle(m.next_halfedge_handle(_h)));
        }
        if (face_o) {
            r = m.to_vertex_handle(m.next_halfedge_handle(o));
            right = is_feature(m, m.edge_handle(m.prev_halfedge_handle(o))) || is_feature(m, m.edge_handle(m.next_halfedge_handle(o)));
            right_cut = std::max(cut_of(m.prev_halfedge_handle(o)), cut_of(m.next_halfedge_handle(o)));
            c = access.uv_ref(m.opposite_halfedge_handle(m.prev_halfedge_handle(o)));
            // This corner sits at p, not at q. It can serve as the corner at q afterwards only
            // because the caller has already moved p onto q in the parametrization.
            d = access.uv_ref(m.opposite_halfedge_handle(m.next_halfedge_handle(o)));
        }
        collapser.collapse(_h);
        if (face_h) {
            // The lookup uses vertices because halfedge handles taken before the collapse may be
            // deleted by now; if no such edge is left, nothing is written.
            const HH g = m.find_halfedge(q, l);
            if (g.is_valid()) {
                m.status(m.edge_handle(g)).set_feature(left);
                if (has_cut)
                    m.property(cut, m.edge_handle(g)) = left_cut;
                access.uv_ref(g) = a;
                access.uv_ref(m.opposite_halfedge_handle(g)) = b;
            }
        }
        if (face_o) {
            const HH g = m.find_halfedge(q, r);
            if (g.is_valid()) {
                m.status(m.edge_handle(g)).set_feature(right);
                if (has_cut)
                    m.property(cut, m.edge_handle(g)) = right_cut;
                access.uv_ref(g) = c;
                access.uv_ref(m.opposite_halfedge_handle(g)) = d;
            }
        }
    };
    int collapses = 0;
    // Returns false with the mesh untouched when any test refuses. All the tests must precede the
    // UV move below, as that move is not undone.
    const auto try_collapse = [&](HH _h, std::set<int>& _around) {
        Progress::checkpoint();
        if (!is_collapse_allowed(m, _h, STATUS_FEATURE) || !is_progenitor_collapse_ok(m, _h, pv, pe) ||
            !is_uv_collapse_ok(m, _h, access) || !collapser.is_collapse_ok(_h))
            return false;
        const HH o = m.opposite_halfedge_handle(_h);
        // Both branches read the UV of q and give it to p, in the face of _h or, when _h lies on
        // the boundary, in the face of its opposite.
        if (m.face_handle(_h).is_valid()) {
            const Vec2 w = access.uv_ref(_h);
            access.set_vertex_uv(m.prev_halfedge_handle(_h), w);
        } else {
            const Vec2 w = access.uv_ref(m.prev_halfedge_handle(o));
            access.set_vertex_uv(o, w);
        }
        // The neighbours of p have to be gathered now, since p loses its ring in the collapse;
        // they tell the greedy pass where to price again.
        const VH p = m.from_vertex_handle(_h);
        for (HH g : m.voh_range(p))
            _around.insert(m.to_vertex_handle(g).idx());
        collapse_keeping_sides(_h);
        ++collapses;
        return true;
    };
    // A collapse refused early can become possible once its neighbours have gone, and the greedy pass
    // prices again only the edges around each removed vertex: passes repeat until one collapses nothing,
    // so that every remaining edge is refused in both directions.
    for (int pass = 0;; ++pass) {
        // The counter runs across passes, so comparing it with its earlier value shows whether
        // this pass achieved anything. With passes of 40, 3 and 0 collapses the third ends the
        // loop. It must end, because each collapse removes a vertex.
        const int before = collapses;
        decimate(1, access, cost, try_collapse);
        if (collapses == before)
            break;
    }
    // Compaction waits until the last pass because it renumbers the elements. Mesh properties move
    // along with them, but handles or indices kept elsewhere from before this call no longer
    // match.
    m.garbage_collection(true, true, true);
    Progress::checkpoint();
}

} // namespace IGM
