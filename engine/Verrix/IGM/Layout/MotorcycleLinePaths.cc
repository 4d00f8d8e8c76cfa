// Lines of the motorcycle graph from source to source: the layout edges a traced line runs along straight
// through the nodes between two singular nodes, the mesh halfedges that carry it, and its end corners; and
// the mesh face two nodes share.
#include "Verrix/IGM/Layout/MotorcycleGraphGenerator.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>

namespace IGM {

namespace {

bool face_has_vertex(const TriMesh& _m, FH _f, int _v)
{
    for (VH w : _m.fv_range(_f))
        if (w.idx() == _v)
            return true;
    return false;
}

bool face_has_edge(const TriMesh& _m, FH _f, int _e)
{
    for (HH h : _m.fh_range(_f))
        if (h.idx() >> 1 == _e)
            return true;
    return false;
}

} // namespace

int MotorcycleGraphGenerator::shared_face(const MappedProgenitor& _a, const MappedProgenitor& _b) const
{
    const TriMesh& m = mesh();
    const MappedProgenitor *p = &_a, *q = &_b;
    if (p->kind == 0 || q->kind == 0)
        return -1;
    // In the order vertex, edge, face: the pairs below are symmetric.
    if (p->kind > q->kind)
        std::swap(p, q);
    auto faces_of_edge = [&](int _e) {
        std::vector<FH> faces;
        for (int i = 0; i < 2; ++i)
            if (const FH f = m.face_handle(m.halfedge_handle(EH(_e), i)); f.is_valid())
                faces.push_back(f);
        return faces;
    };
    if (p->kind == 1) {
        const VH v(p->index());
        for (FH f : m.vf_range(v)) {
            if ((q->kind == 1 && face_has_vertex(m, f, q->index())) || (q->kind == 2 && face_has_edge(m, f, q->index())) ||
                (q->kind == 3 && f.idx() == q->index()))
                return f.idx();
        }
    } else if (p->kind == 2) {
        for (FH f : faces_of_edge(p->index()))
            if ((q->kind == 2 && face_has_edge(m, f, q->index())) || (q->kind == 3 && f.idx() == q->index()))
                return f.idx();
    } else if (p->index() == q->index()) {
        return p->index();
    }
    return -1;
}

int MotorcycleGraphGenerator::common_face(int _a, int _b) const
{
    const int f = shared_face(tmesh_->node_progenitor(_a), tmesh_->node_progenitor(_b));
    if (f < 0)
        throw Error(1);
    return f;
}

MotorcycleGraphGenerator::LinePath MotorcycleGraphGenerator::edge_line_path(int _e)
{
    Progress::checkpoint();
    const MappedTMesh& t = *tmesh_;
    const TriMesh& m = mesh();
    auto trace_of = [&](int _h) -> const Motorcycle& {
        const int mi = t.source_trace(_h >> 1);
        if (mi < 0 || mi >= int(motorcycles_.size()) || motorcycles_[mi]->segments.empty())
            throw Error(1);
        return *motorcycles_[mi];
    };
    // The halfedge leaving the end node of `_h` straight ahead: turning around the node from the opposite
    // of `_h`, a corner is a quarter turn and a straight run two; straight ahead lies two quarters on.
    // -1 when no halfedge lies there.
    auto straight_on = [&](int _h) {
        int turns = 0, x = _h ^ 1;
        for (int guard = 0; guard <= t.n_halfedges(); ++guard) {
            const int in = x ^ 1;
            if (t.next(in) < 0)
                return -1;
            turns += t.corner(in) ? 1 : 2;
            x = t.next(in);
            if (x == (_h ^ 1) || turns > 2)
                return -1;
            if (turns == 2)
                return x;
        }
        throw Error(1);
    };

    // The line through the edge: back to a singular start node, on to a singular end node.
    std::vector<int> line {2 * _e};
    for (int h = 2 * _e; !t.singular(t.from_node(h));) {
        const int back = straight_on(h ^ 1);
        if (back < 0 || line.size() > size_t(t.n_halfedges()))
            throw Error(1); // the line does not start at a source
        h = back ^ 1;
        line.insert(line.begin(), h);
    }
    for (int h = 2 * _e; !t.singular(t.to_node(h));) {
        const int ahead = straight_on(h);
        if (ahead < 0 || line.size() > size_t(t.n_halfedges()))
            throw Error(1); // the line does not end at a source
        h = ahead;
        line.push_back(h);
    }
    LinePath path;
    for (int h : line)
        path.edges.push_back(h >> 1);
    // The edge of largest index carries the line; the others get no path.
    if (*std::max_element(path.edges.begin(), path.edges.end()) != _e) {
        path.edges.clear();
        return path;
    }

    // The mesh halfedges entered along each edge, in the direction of the line; consecutive edges meet in
    // one face. The end corners: where the first edge's trace starts (or ends, walked against it) at its
    // node's vertex, and likewise for the last.
    auto corner_at = [&](const Motorcycle& _mc, bool _at_start, int _node) {
        const int face = _at_start ? _mc.segments.front().first : _mc.segments.back().first;
        const MappedProgenitor& at = t.node_progenitor(_node);
        if (at.kind != 1)
            throw Error(1);
        const int given = _at_start ? _mc.start_halfedge : _mc.merge_halfedge;
        if (given >= 0 && m.face_handle(HH(given)).idx() == face && m.to_vertex_handle(HH(given)).idx() == at.index())
            return given;
        for (HH h : m.fh_range(FH(face)))
            if (m.to_vertex_handle(h).idx() == at.index())
                return h.idx();
        throw Error(1);
    };
    int face = -1;
    for (size_t k = 0; k < line.size(); ++k) {
        const int h = line[k];
        const Motorcycle& mc = trace_of(h);
        const bool forward = !(h & 1);
        const int first = forward ? mc.segments.front().first : mc.segments.back().first;
        if (k > 0 && first != face)
            throw Error(1);
        if (forward)
            path.halfedges.insert(path.halfedges.end(), mc.crossed_halfedges.begin(), mc.crossed_halfedges.end());
        else
            for (auto c = mc.crossed_halfedges.rbegin(); c != mc.crossed_halfedges.rend(); ++c)
                path.halfedges.push_back(*c ^ 1);
        face = forward ? mc.segments.back().first : mc.segments.front().first;
        if (k == 0)
            path.start_corner = corner_at(mc, forward, t.from_node(h));
        if (k + 1 == line.size()) {
            path.end_corner = corner_at(mc, !forward, t.to_node(h));
            int f = -1;
            path.along_u = halfedge_direction(h, false, f)[1] == 0.0;
        }
    }
    return path;
}

} // namespace IGM
