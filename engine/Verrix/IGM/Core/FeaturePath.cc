/*
 * Checks walks through faces and builds them along feature curves. The collector starts at every
 * feature edge around every feature vertex, rotates around the curve's inner vertices and records
 * the crossed halfedges. It then composes the UV transitions over those crossings to test that the
 * curve keeps one coordinate constant. A curve is met from both of its ends, so a comparison of
 * its end edges decides which of the two walks is kept.
 */
#include "Verrix/IGM/Core/FeaturePath.hh"

#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/TransitionComposition.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include <cmath>

namespace IGM {

namespace {

bool has_face(const TriMesh& _m, int _h) { return _h >= 0 && _m.face_handle(HH(_h)).is_valid(); }
int face_of(const TriMesh& _m, int _h) { return _h >= 0 ? _m.face_handle(HH(_h)).idx() : -1; }
int opposite(const TriMesh& _m, int _h) { return _m.opposite_halfedge_handle(HH(_h)).idx(); }

} // namespace

bool FeaturePath::is_valid(const TriMesh& _m) const
{
    // The range test over all crossings comes first because the face lookups below use them as
    // mesh indices.
    const int n_h = int(_m.n_halfedges());
    auto in_range = [&](int _h) { return _h >= 0 && _h < n_h; };
    for (int c : crossings)
        if (!in_range(c))
            return false;
    // Each crossing must leave the face the previous one entered: for crossings a, b the face of a
    // has to be the face of opposite(b).
    for (std::size_t i = 1; i < crossings.size(); ++i) {
        const int previous_face = face_of(_m, crossings[i - 1]);
        const int left = face_of(_m, opposite(_m, crossings[i]));
        if (previous_face < 0 || left < 0 || previous_face != left)
            return false;
    }
    if (closed)
        return !crossings.empty() && face_of(_m, opposite(_m, crossings.front())) == face_of(_m, crossings.back());
    if (!in_range(start) || !in_range(end) || !has_face(_m, start) || !has_face(_m, end))
        return false;
    // Without crossings the walk never leaves its first face, so both corners must share it.
    if (crossings.empty())
        return face_of(_m, start) == face_of(_m, end);
    return face_of(_m, opposite(_m, crossings.front())) == face_of(_m, start) &&
           face_of(_m, crossings.back()) == face_of(_m, end);
}

void collect_feature_paths(const ConstUVMeshAccessor& _uv, std::vector<FeaturePath>& _paths)
{
    const TriMesh& m = _uv.mesh();
    auto feature_edge = [&](HH _h) { return is_feature(m, m.edge_handle(_h)); };
    auto face_ok = [&](HH _h) { return m.face_handle(_h).is_valid(); };
    // Bounds the walk below: one with more steps than there are halfedges has repeated a halfedge
    // and would circle forever.
    const std::size_t step_limit = m.n_halfedges() + 1;

    for (VH a : m.vertices()) {
        if (skipped(m, a) || !is_feature(m, a) || !m.halfedge_handle(a).is_valid())
            continue;
        const HH first = m.halfedge_handle(a);
        HH e = first;
        do {
            if (feature_edge(e)) {
                FeaturePath path;
                // Without a face on the left the walk starts in the right face, at the corner of
                // its halfedge pointing to the start vertex. The crossing of e leads into no face;
                // it is a placeholder that the boundary branch or the end of the walk removes
                // again.
                if (!face_ok(e)) {
                    path.start = m.opposite_halfedge_handle(e).idx();
                    path.crossings.push_back(e.idx());
                } else {
                    path.start = m.prev_halfedge_handle(e).idx();
                }
                HH h = e;
                std::size_t steps = 0;
                while (!is_feature(m, m.to_vertex_handle(h))) {
                    if (++steps > step_limit)
                        throw Error(1); // a curve that closes without a feature vertex
                    std::vector<int> piece;
                    bool boundary = !face_ok(h);
                    HH o;
                    if (!boundary) {
                        // Rotates around the end vertex of h on the left side until the next
                        // feature edge leaves it. Each flipped halfedge points into that vertex
                        // and is the crossing into the next face.
                        o = m.next_halfedge_handle(h);
                        while (!feature_edge(o)) {
                            o = m.opposite_halfedge_handle(o);
                            piece.push_back(o.idx());
                            if (!face_ok(o)) {
                                boundary = true;
                                break;
                            }
                            o = m.next_halfedge_handle(o);
                        }
                    }
                    HH next = o;
                    // The left side is blocked, so its partial piece is dropped and the vertex is
                    // passed on the right. If the last crossing was h itself, the walk had just
                    // come over from the right, and removing that entry replaces crossing over and
                    // straight back.
                    if (boundary) {
                        piece.clear();
                        if (!path.crossings.empty() && path.crossings.back() == h.idx())
                            path.crossings.pop_back();
                        else
                            path.crossings.push_back(m.opposite_halfedge_handle(h).idx());
                        o = m.prev_halfedge_handle(m.opposite_halfedge_handle(h));
                        while (!feature_edge(o)) {
                            o = m.opposite_halfedge_handle(o);
                            piece.push_back(o.idx());
                            if (!face_ok(o))
                                break;
                            o = m.prev_halfedge_handle(o);
                        }
                        // Leads back over the next feature edge to its left side. If there is no
                        // face there, the next step or the end of the walk removes this entry.
                        next = m.opposite_halfedge_handle(o);
                        piece.push_back(next.idx());
                    }
                    path.crossings.insert(path.crossings.end(), piece.begin(), piece.end());
                    h = next;
                }
                path.end = h.idx();
                // The last entry would lead into no face, so it is removed and the end corner is
                // taken in the right face, at the same vertex.
                if (!face_ok(h)) {
                    if (!path.crossings.empty())
                        path.crossings.pop_back();
                    path.end = m.prev_halfedge_handle(m.opposite_halfedge_handle(h)).idx();
                }
                // The UV vector of the last edge, read on a side that has a face. Its sign does
                // not matter: (2, 0) and (-2, 0) both make v the constant coordinate.
                const HH mh = face_ok(h) ? h : m.opposite_halfedge_handle(h);
                const Vec2 d = _uv.uv_value(mh) - _uv.uv_value(m.prev_halfedge_handle(mh));
                path.v_axis = std::fabs(d[1]) < std::fabs(d[0]);

                // The iso-parametric check: T maps the last face's chart back to the first face's.
                TransitionFunction t;
                for (auto c = path.crossings.rbegin(); c != path.crossings.rend(); ++c) {
                    TransitionFunction step;
                    _uv.transition(step, HH(*c));
                    append_transition(t, step);
                }
                Vec2 s = _uv.uv_value(HH(path.start));
                double u = s[0], v = s[1];
                // The inverse carries the start corner forward into the last face's chart, where
                // it can be compared with the end corner.
                t.inverse().apply(u, v);
                const Vec2 end_uv = _uv.uv_value(HH(path.end));
                const double off = path.v_axis ? v - end_uv[1] : u - end_uv[0];
                // Written as a negated comparison so that a NaN offset throws as well.
                if (!(std::fabs(off) <= 1e-4))
                    throw Error(1);

                // Keeps the walk whose first edge has the lower index: of the walks from edge 12
                // to 30 and from 30 to 12, the first stays. A curve of one edge has equal indices,
                // so the lower start vertex decides.
                const int ea = m.edge_handle(e).idx(), em = m.edge_handle(mh).idx();
                if (ea < em || (ea == em && a.idx() < m.to_vertex_handle(HH(path.end)).idx()))
                    _paths.push_back(path);
            }
            e = m.next_halfedge_handle(m.opposite_halfedge_handle(e));
        } while (e != first);
    }
}

} // namespace IGM
