/*
 * Performs halfedge collapses on a bare mesh and can take them back in reverse order. Before the
 * mesh changes, collapse copies the links of the surrounding elements into a record, using one
 * index set per element type to store each element once; undo writes the newest record back and
 * drops it. Records hold plain indices, so they depend on elements keeping their numbers, and
 * garbage must not be collected while they are needed. Whether a collapse is permitted is a
 * separate question that callers settle first.
 */
#include "Verrix/IGM/Core/Collapser.hh"

#include <algorithm>

namespace IGM {

Collapser::~Collapser() = default;

bool Collapser::undo() { return false; }

BasicCollapser::~BasicCollapser() = default;

void BasicCollapser::Marks::clear()
{
    // This must run before the first use of the set: it supplies the initial slots, and doubling
    // an empty table would leave it empty.
    if (slots_.empty())
        slots_.assign(64, -1);
    else
        std::fill(slots_.begin(), slots_.end(), -1);
    count_ = 0;
}

bool BasicCollapser::Marks::first(int _i)
{
    // At most half the slots are ever used, so the search below always meets a free one. 64 slots
    // hold 32 indices; the 33rd gives 66 > 64 and doubles the table. Re-entering the old indices
    // counts them again, hence the reset.
    if (2 * (count_ + 1) > slots_.size()) {
        std::vector<int> old(2 * slots_.size(), -1);
        old.swap(slots_);
        count_ = 0;
        for (int x : old)
            if (x >= 0)
                first(x);
    }
    const std::size_t mask = slots_.size() - 1;
    // The multiplication scatters neighbouring indices, and the mask wraps the search around the
    // end of the power-of-two table.
    for (std::size_t k = (std::size_t(_i) * 0x9E3779B97F4A7C15ull) >> 20 & mask;; k = (k + 1) & mask) {
        if (slots_[k] == _i)
            return false;
        if (slots_[k] < 0) {
            slots_[k] = _i;
            ++count_;
            return true;
        }
    }
}

void BasicCollapser::collapse(HH _h)
{
    TriMesh& m = *mesh_;
    // A collapse made without a record is invisible to undo, which would then revert an older one
    // against changed links.
    if (!keep_undo_) {
        m.collapse(_h);
        return;
    }
    // Every element is recorded once; the records are independent of each other, so their order is free.
    UndoRecord r;
    halfedge_marks_.clear();
    vertex_marks_.clear();
    face_marks_.clear();
    edge_marks_.clear();
    auto add_halfedge = [&](HH _g) {
        if (halfedge_marks_.first(_g.idx()))
            r.halfedges.push_back({_g.idx(), m.face_handle(_g).idx(), m.to_vertex_handle(_g).idx(),
                                   m.next_halfedge_handle(_g).idx(), m.prev_halfedge_handle(_g).idx()});
    };
    auto add_vertex = [&](VH _v) {
        if (vertex_marks_.first(_v.idx()))
            r.vertices.push_back({_v.idx(), m.halfedge_handle(_v).idx()});
    };
    for (VH v : {m.from_vertex_handle(_h), m.to_vertex_handle(_h)}) {
        add_vertex(v);
        for (HH o : m.voh_range(v)) {
            add_halfedge(o);
            add_halfedge(m.opposite_halfedge_handle(o));
            const FH f = m.face_handle(o);
            if (!f.is_valid())
                continue;
            if (face_marks_.first(f.idx()))
                r.faces.push_back({f.idx(), m.halfedge_handle(f).idx()});
            for (HH g : m.fh_range(f)) {
                add_halfedge(g);
                add_halfedge(m.opposite_halfedge_handle(g));
                add_vertex(m.to_vertex_handle(g));
            }
        }
    }
    // When a merged edge lies on the boundary, OpenMesh links the boundary halfedges before and after it
    // past the deleted one; those neighbours may be outside the faces around both ends.
    const size_t around = r.halfedges.size();
    // add_halfedge appends to the list being read, so the count is fixed beforehand and entries
    // are reached by index, which survives a reallocation.
    for (size_t k = 0; k < around; ++k) {
        const HH g(r.halfedges[k].idx);
        if (m.is_boundary(g)) {
            add_halfedge(m.next_halfedge_handle(g));
            add_halfedge(m.prev_halfedge_handle(g));
        }
    }
    // Halfedges 2e and 2e + 1 belong to edge e: 14 and 15 both give 7, which is kept once.
    for (const HalfedgeRecord& h : r.halfedges)
        if (edge_marks_.first(h.idx >> 1))
            r.edges.push_back(h.idx >> 1);
    undo_.push_back(std::move(r));
    m.collapse(_h);
}

bool topological_collapse_ok(const TriMesh& _mesh, HH _h)
{
    TriMesh& m = const_cast<TriMesh&>(_mesh); // the test writes only the status bits restored below
    if (!m.has_vertex_status())
        return m.is_collapse_ok(_h);
    // Kept per thread between calls: the test runs for every candidate of a decimation, and growing a fresh
    // list to the size of two one-rings cost several allocations each time.
    thread_local std::vector<std::pair<VH, unsigned int>> saved;
    saved.clear();
    // The status bits change for the duration of the call despite the const mesh, so other threads
    // must not use them meanwhile.
    for (VH c : {m.from_vertex_handle(_h), m.to_vertex_handle(_h)}) {
        saved.emplace_back(c, m.status(c).bits());
        for (VH w : m.vv_range(c))
            saved.emplace_back(w, m.status(w).bits());
    }
    const bool ok = m.is_collapse_ok(_h);
    // A vertex near both ends is saved twice. Both copies were read before the test and hold the
    // same bits, so restoring it twice does no harm.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        m.status(it->first).set_bits(it->second);
    return ok;
}

// With topology_tested_outside set every halfedge is accepted, so the caller must have run the
// topological test itself.
bool BasicCollapser::is_collapse_ok(HH _h) { return topology_tested_outside || topological_collapse_ok(*mesh_, _h); }

bool BasicCollapser::undo()
{
    if (undo_.empty())
        return false;
    TriMesh& m = *mesh_;
    const UndoRecord& r = undo_.back();
    // Stored -1 values return as invalid handles, for example the missing face of a boundary
    // halfedge. Recorded elements were in use before the collapse, so clearing their deleted marks
    // is right even for those it did not delete.
    for (const HalfedgeRecord& h : r.halfedges) {
        const HH hh(h.idx);
        m.set_face_handle(hh, FH(h.face));
        m.set_vertex_handle(hh, VH(h.to));
        m.set_next_halfedge_handle(hh, HH(h.next));
        m.set_prev_halfedge_handle(hh, HH(h.prev));
        if (m.has_halfedge_status())
            m.status(hh).set_deleted(false);
    }
    for (int e : r.edges)
        if (m.has_edge_status())
            m.status(EH(e)).set_deleted(false);
    for (const LinkRecord& v : r.vertices) {
        m.set_halfedge_handle(VH(v.idx), HH(v.halfedge));
        if (m.has_vertex_status())
            m.status(VH(v.idx)).set_deleted(false);
    }
    for (const LinkRecord& f : r.faces) {
        m.set_halfedge_handle(FH(f.idx), HH(f.halfedge));
        if (m.has_face_status())
            m.status(FH(f.idx)).set_deleted(false);
    }
    undo_.pop_back();
    return true;
}

} // namespace IGM
