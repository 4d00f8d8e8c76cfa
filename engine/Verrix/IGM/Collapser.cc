/*
 * Collapses halfedges of a triangle mesh so that each collapse can be taken back. Before the mesh
 * changes, the links around both ends of the edge are copied into a record on a stack, and undo
 * writes the newest record back and clears the deleted marks. Records hold indices and no
 * positions, so they fit only if undone newest first, with no other connectivity change or garbage
 * collection in between.
 */
#include "Verrix/IGM/Collapser.hh"

#include <algorithm>

namespace IGM {

Collapser::~Collapser() = default;

// The base keeps no records, so it reports that nothing was undone.
bool Collapser::undo() { return false; }

BasicCollapser::~BasicCollapser() = default;

namespace {

// std::unique drops only neighbouring duplicates, hence the sort: {4, 1, 4} becomes {1, 4}.
void sort_unique(std::vector<int>& _v)
{
    std::sort(_v.begin(), _v.end());
    _v.erase(std::unique(_v.begin(), _v.end()), _v.end());
}

} // namespace

// Does not test whether the collapse is allowed; callers ask is_collapse_ok first.
void BasicCollapser::collapse(HH _h)
{
    TriMesh& m = *mesh_;
    std::vector<int> hs, vs, fs;
    for (VH v : {m.from_vertex_handle(_h), m.to_vertex_handle(_h)}) {
        vs.push_back(v.idx());
        for (HH o : m.voh_range(v)) {
            hs.push_back(o.idx());
            hs.push_back(m.opposite_halfedge_handle(o).idx());
            const FH f = m.face_handle(o);
            if (!f.is_valid())
                continue;
            fs.push_back(f.idx());
            // The outer edges and third corners are needed too, because faces that vanish have
            // their remaining edges merged.
            for (HH g : m.fh_range(f)) {
                hs.push_back(g.idx());
                hs.push_back(m.opposite_halfedge_handle(g).idx());
                vs.push_back(m.to_vertex_handle(g).idx());
            }
        }
    }
    // When a merged edge lies on the boundary, OpenMesh links the boundary halfedges before and after it
    // past the deleted one; those neighbours may be outside the faces around both ends.
    const size_t around = hs.size();
    // The bound is fixed before the list grows, so added neighbours are not expanded in turn;
    // indexing stays valid when push_back reallocates.
    for (size_t k = 0; k < around; ++k) {
        const HH g(hs[k]);
        if (m.is_boundary(g)) {
            hs.push_back(m.next_halfedge_handle(g).idx());
            hs.push_back(m.prev_halfedge_handle(g).idx());
        }
    }
    sort_unique(hs);
    sort_unique(vs);
    sort_unique(fs);
    UndoRecord r;
    for (int i : hs) {
        const HH h(i);
        // A boundary halfedge stores face -1, which undo turns back into an invalid handle.
        r.halfedges.push_back({i, m.face_handle(h).idx(), m.to_vertex_handle(h).idx(), m.next_halfedge_handle(h).idx(),
                               m.prev_halfedge_handle(h).idx()});
        // The two halfedges of an edge are numbered in pairs: 6 and 7 both give edge 3.
        r.edges.push_back(i >> 1);
    }
    sort_unique(r.edges);
    for (int i : vs)
        r.vertices.push_back({i, m.halfedge_handle(VH(i)).idx()});
    for (int i : fs)
        r.faces.push_back({i, m.halfedge_handle(FH(i)).idx()});
    undo_.push_back(std::move(r));
    m.collapse(_h);
}

bool topological_collapse_ok(const TriMesh& _mesh, HH _h)
{
    TriMesh& m = const_cast<TriMesh&>(_mesh); // the test writes only the status bits restored below
    if (!m.has_vertex_status())
        return m.is_collapse_ok(_h);
    // OpenMesh's test tags vertices around both ends. A shared neighbour is saved twice, with
    // equal bits, since all saving precedes the test.
    std::vector<std::pair<VH, unsigned int>> saved;
    for (VH c : {m.from_vertex_handle(_h), m.to_vertex_handle(_h)}) {
        saved.emplace_back(c, m.status(c).bits());
        for (VH w : m.vv_range(c))
            saved.emplace_back(w, m.status(w).bits());
    }
    const bool ok = m.is_collapse_ok(_h);
    for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        m.status(it->first).set_bits(it->second);
    return ok;
}

bool BasicCollapser::is_collapse_ok(HH _h) { return topological_collapse_ok(*mesh_, _h); }

bool BasicCollapser::undo()
{
    if (undo_.empty())
        return false;
    TriMesh& m = *mesh_;
    const UndoRecord& r = undo_.back();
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
    // r refers to this record, so it is popped last.
    undo_.pop_back();
    return true;
}

} // namespace IGM
