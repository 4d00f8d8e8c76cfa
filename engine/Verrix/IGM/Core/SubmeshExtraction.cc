/*
 * Builds small meshes out of larger ones by setting the connectivity directly, halfedge by
 * halfedge. One operation copies the triangles around a vertex and records where each element came
 * from. The others label the edge lines of a quad mesh that run straight on from feature or
 * irregular vertices, then copy just the labelled edges into a polygon mesh whose faces are the
 * areas between them. Both builders create vertices before edges and finish by adjusting the
 * outgoing halfedges, which need complete next links.
 */
#include "Verrix/IGM/Core/SubmeshExtraction.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/Progress/Context.hh"

#include <unordered_map>
#include <vector>

namespace IGM {

namespace {

bool poly_skipped(const PolyMesh& _m, OpenMesh::VertexHandle _v)
{
    return _m.has_vertex_status() && (_m.status(_v).bits() & STATUS_SKIP);
}
bool poly_skipped(const PolyMesh& _m, OpenMesh::FaceHandle _f)
{
    return _m.has_face_status() && (_m.status(_f).bits() & STATUS_SKIP);
}

} // namespace

// The target must come in without elements, because the loops below take every target halfedge
// from index 0 on as a copied one. The three origin properties must already exist on it. An inner
// centre with 6 neighbours gives 7 vertices, 12 edges and 6 faces. Raises Error 1 for a centre
// without a halfedge.
void extract_vertex_star(const TriMesh& _source, VH _c, TriMesh& _target, OpenMesh::VPropHandleT<int> _vertex_origin,
                         OpenMesh::EPropHandleT<int> _edge_origin, OpenMesh::FPropHandleT<int> _face_origin)
{
    Progress::checkpoint();
    const TriMesh& s = _source;
    TriMesh& t = _target;
    std::unordered_map<int, VH> vmap;
    std::unordered_map<int, HH> hmap;
    std::unordered_map<int, FH> fmap;
    std::vector<HH> source_of; // target halfedge -> source halfedge
    const bool vstatus = s.has_vertex_status() && t.has_vertex_status();
    const bool estatus = s.has_edge_status() && t.has_edge_status();
    const bool hstatus = s.has_halfedge_status() && t.has_halfedge_status();
    const bool fstatus = s.has_face_status() && t.has_face_status();

    const auto add_vertex = [&](VH _v) {
        const VH w = t.add_vertex(s.point(_v));
        t.property(_vertex_origin, w) = _v.idx();
        vmap[_v.idx()] = w;
        if (vstatus)
            t.status(w) = s.status(_v);
    };
    add_vertex(_c);
    for (VH n : s.vv_range(_c))
        add_vertex(n);

    const auto copy_edge = [&](EH _e) {
        const HH h0 = s.halfedge_handle(_e, 0), h1 = s.halfedge_handle(_e, 1);
        if (hmap.count(h0.idx()))
            return;
        const VH a = vmap.at(s.from_vertex_handle(h0).idx()), b = vmap.at(s.to_vertex_handle(h0).idx());
        const HH g0 = t.new_edge(a, b), g1 = t.opposite_halfedge_handle(g0);
        const EH te = t.edge_handle(g0);
        t.property(_edge_origin, te) = _e.idx();
        hmap[h0.idx()] = g0;
        hmap[h1.idx()] = g1;
        source_of.resize(t.n_halfedges());
        source_of[g0.idx()] = h0;
        source_of[g1.idx()] = h1;
        if (estatus)
            t.status(te) = s.status(_e);
        if (hstatus) {
            t.status(g0) = s.status(h0);
            t.status(g1) = s.status(h1);
        }
        t.set_halfedge_handle(a, g0);
        t.set_halfedge_handle(b, g1);
    };
    // Each triangle at the centre has one halfedge o that ends there, and prev(o) is its side
    // opposite the centre. So this copies all spokes and the rim edge of each triangle, and no rim
    // edge where o lies on the boundary.
    for (HH m : s.voh_range(_c)) {
        copy_edge(s.edge_handle(m));
        const HH o = s.opposite_halfedge_handle(m);
        if (s.face_handle(o).is_valid())
            copy_edge(s.edge_handle(s.prev_halfedge_handle(o)));
    }
    for (FH f : s.vf_range(_c)) {
        const FH g = t.new_face();
        t.property(_face_origin, g) = f.idx();
        fmap[f.idx()] = g;
        if (fstatus)
            t.status(g) = s.status(f);
    }

    // Faces and links inside the copied faces first, then the boundary links around each vertex.
    for (size_t i = 0; i < source_of.size(); ++i) {
        const HH g = HH(int(i)), h = source_of[i];
        const FH f = s.face_handle(h);
        const auto fi = f.is_valid() ? fmap.find(f.idx()) : fmap.end();
        // The source may have a face here that lies outside the star; in the target this side
        // becomes boundary.
        if (fi == fmap.end()) {
            t.set_face_handle(g, FH());
            continue;
        }
        t.set_face_handle(g, fi->second);
        t.set_next_halfedge_handle(g, hmap.at(s.next_halfedge_handle(h).idx()));
    }
    // Keeping the source's stored halfedge lets coordinates counted from it, such as kind 3
    // progenitor records, name the same corners in the copy.
    for (const auto& [f, g] : fmap)
        t.set_halfedge_handle(g, hmap.at(s.halfedge_handle(FH(f)).idx()));
    for (size_t i = 0; i < source_of.size(); ++i) {
        const HH b = HH(int(i));
        if (t.face_handle(b).is_valid())
            continue;
        // The next boundary halfedge leaving the end vertex: turn through the faces from opposite(b).
        HH x = t.opposite_halfedge_handle(b);
        // Needs the links inside the faces, set above, for prev. At a rim vertex between two
        // copied triangles, x goes from the inner rim halfedge to the spoke and then to the next
        // outer rim halfedge, which has no face and ends the turn.
        for (size_t guard = 0; guard <= source_of.size(); ++guard) {
            if (!t.face_handle(x).is_valid())
                break;
            x = t.opposite_halfedge_handle(t.prev_halfedge_handle(x));
        }
        t.set_next_halfedge_handle(b, x);
    }
    const HH ch = s.halfedge_handle(_c);
    const auto ci = ch.is_valid() ? hmap.find(ch.idx()) : hmap.end();
    if (ci == hmap.end())
        throw Error(1);
    t.set_halfedge_handle(vmap.at(_c.idx()), ci->second);
    // OpenMesh reads a vertex's boundary state from its outgoing halfedge, so boundary vertices
    // must store a boundary one; an inner centre keeps the halfedge set above.
    for (VH v : t.vertices())
        t.adjust_outgoing_halfedge(v);
}

EdgeLineLabels::EdgeLineLabels(PolyMesh& _quads) : quads_(&_quads)
{
    PolyMesh& m = _quads;
    // Checked before the property is added: the destructor does not run when the constructor
    // throws, so the property would stay on the mesh.
    for (auto f : m.faces())
        if (!poly_skipped(m, f) && m.valence(f) != 4)
            throw Error(1);
    m.add_property(labels_);
    for (auto e : m.edges())
        m.property(labels_, e) = -1;
    const auto regular = [&](OpenMesh::VertexHandle _v) { return m.valence(_v) == (m.is_boundary(_v) ? 3u : 4u); };
    const auto feature = [&](OpenMesh::VertexHandle _v) { return m.has_vertex_status() && m.status(_v).feature(); };
    const auto special = [&](OpenMesh::VertexHandle _v) { return feature(_v) || !regular(_v); };
    int d = -1;
    for (auto v : m.vertices()) {
        if (poly_skipped(m, v) || !special(v))
            continue;
        for (auto t0 : m.voh_range(v)) {
            // Outgoing halfedges without a face are passed over, as the step below turns through
            // faces; a line already traced from its other end is not numbered again.
            if (!m.face_handle(t0).is_valid() || m.property(labels_, m.edge_handle(t0)) >= 0)
                continue;
            ++d;
            m.property(labels_, m.edge_handle(t0)) = d;
            auto c = t0;
            for (size_t guard = 0; guard <= m.n_edges(); ++guard) {
                const auto e = m.to_vertex_handle(c);
                // A line also ends where it runs into the boundary from inside, while one that
                // follows the boundary goes on through regular boundary vertices.
                if (feature(e) || !regular(e) || (m.is_boundary(e) && !m.is_boundary(m.edge_handle(c))))
                    break;
                // Goes straight on: of the four edges at a regular inner vertex this takes the one
                // opposite c, and of the three at a regular boundary vertex the other boundary
                // edge.
                c = m.next_halfedge_handle(m.opposite_halfedge_handle(m.next_halfedge_handle(c)));
                if (m.property(labels_, m.edge_handle(c)) == d)
                    break; // back on this line's own edges
                m.property(labels_, m.edge_handle(c)) = d;
            }
        }
    }
    // Boundary loops that no line reached get one label each. A tube of regular quads without
    // features thus ends with labels 0 and 1 on its two rims and -1 on its inner edges.
    for (auto h : m.halfedges()) {
        if (m.face_handle(h).is_valid() || m.property(labels_, m.edge_handle(h)) >= 0)
            continue;
        ++d;
        auto g = h;
        for (size_t guard = 0; guard <= m.n_halfedges(); ++guard) {
            m.property(labels_, m.edge_handle(g)) = d;
            g = m.next_halfedge_handle(g);
            if (g == h)
                break;
        }
    }
}

EdgeLineLabels::~EdgeLineLabels() { quads_->remove_property(labels_); }

// Every labelled edge is copied singly, so vertices along a line stay. A plain 3 by 2 grid without
// features has only its border labelled and becomes one face with 10 vertices and 10 edges. Raises
// Error 1 when a labelled edge ends at a skipped vertex.
void copy_labelled_edges(PolyMesh& _quads, const EdgeLineLabels& _labels, PolyMesh& _target)
{
    using PVH = OpenMesh::VertexHandle;
    using PHH = OpenMesh::HalfedgeHandle;
    PolyMesh& m = _quads;
    OpenMesh::VPropHandleT<int> vimg;
    OpenMesh::EPropHandleT<int> eimg;
    OpenMesh::HPropHandleT<int> himg;
    m.add_property(vimg);
    m.add_property(eimg);
    m.add_property(himg);
    // Removes the scratch properties on every way out, the throw below included.
    struct Release
    {
        PolyMesh& m;
        OpenMesh::VPropHandleT<int> v;
        OpenMesh::EPropHandleT<int> e;
        OpenMesh::HPropHandleT<int> h;
        ~Release()
        {
            m.remove_property(v);
            m.remove_property(e);
            m.remove_property(h);
        }
    } release {m, vimg, eimg, himg};
    _target.clear();
    const auto labelled = [&](PHH _h) { return _labels.label(m.edge_handle(_h)) >= 0; };
    for (auto v : m.vertices()) {
        m.property(vimg, v) = -1;
        if (poly_skipped(m, v))
            continue;
        for (auto h : m.voh_range(v))
            if (labelled(h)) {
                m.property(vimg, v) = _target.add_vertex(m.point(v)).idx();
                break;
            }
    }
    for (auto h : m.halfedges())
        m.property(himg, h) = -1;
    for (auto e : m.edges()) {
        m.property(eimg, e) = -1;
        if (_labels.label(e) < 0)
            continue;
        const PHH h0 = m.halfedge_handle(e, 0);
        const int a = m.property(vimg, m.from_vertex_handle(h0)), b = m.property(vimg, m.to_vertex_handle(h0));
        if (a < 0 || b < 0)
            throw Error(1);
        const PHH g0 = _target.new_edge(PVH(a), PVH(b));
        m.property(eimg, e) = _target.edge_handle(g0).idx();
        m.property(himg, h0) = g0.idx();
        m.property(himg, m.halfedge_handle(e, 1)) = _target.opposite_halfedge_handle(g0).idx();
    }
    for (auto j : m.halfedges()) {
        if (!labelled(j))
            continue;
        PHH n = m.next_halfedge_handle(j);
        // Turns around the end vertex past unlabelled edges to the next labelled one. At a dead
        // end that is the opposite of j, so the face loop runs back along the same edge.
        for (size_t guard = 0; !labelled(n) && guard <= m.n_halfedges(); ++guard)
            n = m.next_halfedge_handle(m.opposite_halfedge_handle(n));
        _target.set_next_halfedge_handle(PHH(m.property(himg, j)), PHH(m.property(himg, n)));
    }
    for (auto h : _target.halfedges())
        _target.set_face_handle(h, OpenMesh::FaceHandle());
    // Only loops that have a face in the source get one here, so the outer side of a boundary
    // stays open; the first halfedge met fills its whole loop.
    for (auto k : m.halfedges()) {
        if (!labelled(k) || !m.face_handle(k).is_valid())
            continue;
        const PHH g(m.property(himg, k));
        if (_target.face_handle(g).is_valid())
            continue;
        const auto f = _target.new_face();
        _target.set_halfedge_handle(f, g);
        PHH x = g;
        for (size_t guard = 0; guard <= _target.n_halfedges(); ++guard) {
            _target.set_face_handle(x, f);
            x = _target.next_halfedge_handle(x);
            if (x == g)
                break;
        }
    }
    for (auto h : _target.halfedges())
        _target.set_halfedge_handle(_target.from_vertex_handle(h), h);
    for (auto v : _target.vertices())
        _target.adjust_outgoing_halfedge(v);
}

void extract_quad_layout(PolyMesh& _quads, PolyMesh& _target)
{
    const EdgeLineLabels labels(_quads);
    copy_labelled_edges(_quads, labels, _target);
}

} // namespace IGM
