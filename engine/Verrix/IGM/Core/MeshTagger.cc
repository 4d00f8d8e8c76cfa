/*
 * Works on the region bounded by a closed loop of halfedges: two flood fills collect its faces or
 * its vertices, and a third operation splits chords, or a lone triangle, inside it. Marks go
 * through taggers the caller passes in, and each operation starts a new generation before marking,
 * so marks from earlier uses lapse. The loop must list its halfedges in order, since the vertex
 * operations read each one with its successor, the last with the first.
 */
#include "Verrix/IGM/Core/MeshTagger.hh"

#include "Verrix/IGM/Core/BarycentricCoordinate.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/Splitter.hh"
#include "Verrix/Progress/Context.hh"

#include <deque>
#include <set>

namespace IGM {

void faces_inside_halfedge_loop(TriMesh& _mesh, const std::vector<int>& _loop, HalfedgeTagger& _htagger,
                                FaceTagger& _ftagger, std::vector<int>& _faces)
{
    _htagger.next_generation();
    _ftagger.next_generation();
    _faces.clear();
    std::vector<FH> stack;
    for (int i : _loop) {
        const HH h(i);
        // Only the loop's own halfedge is marked, not its opposite, so the wall stops a step out
        // of this face but not a step into it from across.
        _htagger.set_tag(h);
        if (_mesh.face_handle(h).is_valid())
            stack.push_back(_mesh.face_handle(h));
    }
    while (!stack.empty()) {
        const FH f = stack.back();
        stack.pop_back();
        if (_ftagger.get_tag(f))
            continue;
        _faces.push_back(f.idx());
        _ftagger.set_tag(f);
        for (HH g : _mesh.fh_range(f)) {
            const FH across = _mesh.face_handle(_mesh.opposite_halfedge_handle(g));
            if (across.is_valid() && !_htagger.get_tag(g))
                stack.push_back(across);
        }
    }
}

void vertices_inside_halfedge_loop(TriMesh& _mesh, const std::vector<int>& _loop, VertexTagger& _tagger,
                                   std::vector<int>& _vertices)
{
    _tagger.next_generation();
    _vertices.clear();
    const size_t n = _loop.size();
    std::deque<VH> queue;
    for (size_t i = 0; i < n; ++i) {
        const HH hi(_loop[i]), hn(_loop[(i + 1) % n]);
        const VH v = _mesh.to_vertex_handle(hi);
        if (_mesh.to_vertex_handle(_mesh.opposite_halfedge_handle(hn)) != v)
            throw Error(1);
        _tagger.set_tag(v);
        HH g = _mesh.next_halfedge_handle(hi);
        // Turns over the spokes strictly between the two loop halfedges; when hn directly follows
        // hi there are none and this corner seeds nothing.
        for (size_t guard = 0; g != hn && guard <= _mesh.n_halfedges(); ++guard) {
            queue.push_back(_mesh.to_vertex_handle(g));
            g = _mesh.next_halfedge_handle(_mesh.opposite_halfedge_handle(g));
        }
    }
    while (!queue.empty()) {
        const VH v = queue.front();
        queue.pop_front();
        // A seed may be a loop vertex that was marked only after it was queued, so the test waits
        // until the pop.
        if (_tagger.get_tag(v))
            continue;
        _vertices.push_back(v.idx());
        _tagger.set_tag(v);
        for (VH w : _mesh.vv_range(v))
            queue.push_back(w);
    }
}

void split_loop_chords(const std::vector<int>& _loop, VertexTagger& _tagger, Splitter& _splitter)
{
    Progress::checkpoint();
    TriMesh& m = _splitter.mesh();
    const size_t n = _loop.size();
    if (n == 3) {
        const FH f = m.face_handle(HH(_loop[0]));
        if (f.is_valid() && m.face_handle(HH(_loop[1])) == f && m.face_handle(HH(_loop[2])) == f) {
            VH v;
            _splitter.split_face(v, BarycentricFaceCoordinate(1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, _loop[0], &m));
            return;
        }
    }
    _tagger.next_generation();
    for (int i : _loop)
        _tagger.set_tag(m.to_vertex_handle(HH(i)));
    // A chord can be met from both ends, so a set keeps it once; splitting waits until the walk is
    // done because it changes the connectivity being walked.
    std::set<int> chords;
    for (size_t i = 0; i < n; ++i) {
        const HH c(_loop[i]), d(_loop[(i + 1) % n]);
        // c and d are two sides of one triangle; its third side joins the start of c to the end of
        // d, both loop vertices.
        if (d == m.next_halfedge_handle(c)) {
            chords.insert(m.edge_handle(m.next_halfedge_handle(d)).idx());
            continue;
        }
        HH g = m.next_halfedge_handle(c);
        for (size_t guard = 0; g != d && guard <= m.n_halfedges(); ++guard) {
            if (_tagger.get_tag(m.to_vertex_handle(g)))
                chords.insert(m.edge_handle(g).idx());
            g = m.next_halfedge_handle(m.opposite_halfedge_handle(g));
        }
    }
    for (int e : chords) {
        VH v;
        _splitter.split_edge(v, m.halfedge_handle(EH(e), 0), 0.5);
    }
}

} // namespace IGM
