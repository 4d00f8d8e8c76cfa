// One event of the motorcycle graph: a motorcycle advances through its current triangle, stopping at a
// node, merging with a head-on partner, splitting a crossed trace at a T-junction (and possibly going on
// across it), or moving into the next triangle or onto the surface boundary.
#include "Verrix/IGM/Layout/MotorcycleGraphGenerator.hh"

#include "Verrix/IGM/Core/BarycentricCoordinate.hh"
#include "Verrix/IGM/Core/ExactNumber.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/TransitionComposition.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Progress/Context.hh"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace IGM {

namespace {

double cross(const Vec2& _a, const Vec2& _b) { return _a[0] * _b[1] - _a[1] * _b[0]; }
Vec2 turned_ccw(const Vec2& _d) { return Vec2(-_d[1], _d[0]); }
Vec2 turned_cw(const Vec2& _d) { return Vec2(_d[1], -_d[0]); }

// (p - a) / (b - a), exactly.
ExactNumber exact_ratio(double _p, double _a, double _b)
{
    return ExactNumber {(CGAL::Gmpq(_p) - CGAL::Gmpq(_a)) / (CGAL::Gmpq(_b) - CGAL::Gmpq(_a))};
}

// The path points of a trace that runs along a mesh edge (its ends `_behind` and `_ahead` along the trace's
// direction), around a node inside that edge between points `_at - 1` and `_at`. Along the edge the trace
// steps between the edge's two triangles somewhere, and such a step is listed at one of the edge's ends (or
// as no point), not where it happens; so on the edge the points are in no useful order, and they are taken
// by where they lie on the line instead: the part before the node passes the end behind it, the part after
// the node the end ahead, and neither passes an end when its other node lies inside the edge as well
// (`_from_inside`, `_to_inside`: a straight line between two points of the edge stays inside it). Each
// point of the run that lies off its part becomes no point, so the list stays in step with the crossings.
void place_points_along_edge(std::vector<MappedProgenitor>& _points, size_t _at, int _behind, int _ahead, bool _from_inside,
                             bool _to_inside)
{
    auto on_edge = [&](const MappedProgenitor& _p) {
        return _p.kind == 0 || (_p.kind == 1 && (_p.index() == _behind || _p.index() == _ahead));
    };
    size_t r0 = _at, r1 = _at;
    while (r0 > 0 && on_edge(_points[r0 - 1]))
        --r0;
    while (r1 < _points.size() && on_edge(_points[r1]))
        ++r1;
    const bool first_passes = !(r0 == 0 && _from_inside), rest_passes = !(r1 == _points.size() && _to_inside);
    for (size_t i = r0; i < r1; ++i) {
        const bool first = i < _at;
        if (_points[i].kind == 1 && (_points[i].index() != (first ? _behind : _ahead) || !(first ? first_passes : rest_passes)))
            _points[i] = MappedProgenitor();
    }
}

} // namespace

bool same_up_to_chart_rounding(double _a, double _b)
{
    return std::fabs(_a - _b) <= 1e-12 * std::max({1.0, std::fabs(_a), std::fabs(_b)});
}

bool MotorcycleGraphGenerator::continues_through(Motorcycle& _m, const Motorcycle& _k, double _limit, int _side)
{
    Progress::checkpoint();
    if (_m.connects)
        return true;
    if (_m.time > _limit)
        return false;
    const double angle = std::atan(_k.time / _m.time);
    if (extension_mode == 2)
        return angle > 0.08726646259971647; // 5 degrees
    if (extension_mode >= 3 && extension_mode <= 9) {
        auto& g = group_angles_[_m.group];
        if (_side == 1)
            g.second = std::min(g.second, angle);
        else
            g.first = std::min(g.first, angle);
        return extension_angle < g.second || extension_angle < g.first;
    }
    return false;
}

int MotorcycleGraphGenerator::spawn_continuation(int _m, std::unique_ptr<TraceSegment>& _s, int /*_face*/)
{
    Progress::checkpoint();
    MappedTMesh& t = *tmesh_;
    Motorcycle& M = *motorcycles_[_m];
    const int ci = int(motorcycles_.size());
    auto C = std::make_unique<Motorcycle>(M);
    C->segments.clear();
    C->crossed_halfedges.clear();
    C->polyline = {M.polyline.back()};
    C->times = {M.times.back()};
    C->run_length = 0.0;
    C->finished = false;
    auto next = std::make_unique<TraceSegment>(*_s);
    next->start_bound = _s->end_bound;
    next->has_start = true;
    next->has_end = false;
    next->motorcycle = ci; // C is a copy of M: the derived values stay

    const int mh = M.tmesh_halfedge;
    const int x = t.to_node(mh);
    const int ce = t.add_edge(x, -1, ci);
    edge_groups_[C->group].push_back(ce);
    const int c = 2 * ce;
    C->tmesh_halfedge = c;
    t.set_feature(ce, t.feature(mh >> 1));
    t.set_boundary(c, t.boundary(mh));
    t.set_boundary(c ^ 1, t.boundary(mh ^ 1));
    const int leaving = t.next(mh);
    const int old_next = t.next(leaving ^ 1);
    t.link(leaving ^ 1, c);
    t.set_next(c ^ 1, old_next);
    if (old_next >= 0)
        t.set_prev(old_next, c ^ 1);
    t.set_corner(leaving ^ 1, 1);
    t.set_corner(c ^ 1, 1);
    t.set_to_node(c ^ 1, x);
    motorcycles_.push_back(std::move(C));
    _s = std::move(next);
    return ci;
}

int MotorcycleGraphGenerator::join_t_junction(int _mh, int _ji, int _ki, int _x, const Vec2& _dq, const Vec2& _ds,
                                              size_t _keep, size_t _rest, int& _leaving, int _edge)
{
    MappedTMesh& t = *tmesh_;
    Motorcycle* J = motorcycles_[_ji].get();
    const int ne = t.add_edge(_x, -1, _ji);
    edge_groups_[J->group].push_back(ne);
    const int o = J->tmesh_halfedge;
    t.set_source_trace(o >> 1, _ki);
    const int j = 2 * ne;
    J->tmesh_halfedge = j;
    if (t.feature(o >> 1)) {
        t.set_feature(ne, true);
        t.set_node_feature(_x, true);
    } else
        t.set_node_feature(_x, t.feature(_mh >> 1));
    t.set_boundary(j, t.boundary(o));
    t.set_boundary(j ^ 1, t.boundary(o ^ 1));
    Progress::tick("IGM::MotorcycleGraphGenerator::trace_motorcycle");

    // The far end of o moves to j.
    const int far = t.to_node(o);
    if (t.next(o) < 0) {
        if (far >= 0) {
            t.set_to_node(j, far);
            t.set_out_halfedge(far, j ^ 1);
            if (t.mapped(far))
                for (int sp : spokes(far))
                    if (t.next(sp ^ 1) == (o ^ 1))
                        t.link(sp ^ 1, j ^ 1);
        }
    } else {
        if (t.next(j) >= 0)
            throw Error(1);
        t.link(j, t.next(o));
        t.set_to_node(j, far);
        t.set_corner(j, t.corner(o));
        const int pp = t.prev(o ^ 1);
        if (pp >= 0)
            t.link(pp, j ^ 1);
        else
            for (int x = 0; x < t.n_halfedges(); ++x)
                if (t.next(x) == (o ^ 1))
                    throw Error(1);
        if (far >= 0 && t.out_halfedge(far) == (o ^ 1))
            t.set_out_halfedge(far, j ^ 1);
    }
    if (far >= 0 && t.mapped(far))
        for (int& sp : spokes(far))
            if (sp == (o ^ 1))
                sp = j ^ 1;

    int side, arriving;
    if (_dq == turned_ccw(_ds)) {
        side = 1;
        _leaving = j;
        arriving = o;
    } else if (_dq == turned_cw(_ds)) {
        side = 0;
        _leaving = o ^ 1;
        arriving = j ^ 1;
    } else
        throw Error(1);
    t.link(_mh, _leaving);
    t.set_corner(_mh, 1);
    t.link(arriving, _mh ^ 1);
    t.set_corner(arriving, 1);
    t.link(_leaving ^ 1, arriving ^ 1);
    t.set_corner(_leaving ^ 1, 0);
    t.set_to_node(_mh, _x);
    t.set_to_node(arriving, _x);
    t.set_to_node(_leaving ^ 1, _x);
    t.set_out_halfedge(_x, _leaving);
    if (t.next(arriving) < 0 || t.next(_mh) < 0)
        throw Error(1);

    {
        std::vector<MappedProgenitor> all = t.edge_progenitors(o >> 1);
        const size_t split = std::min(all.size(), _keep);
        if (_edge >= 0) {
            // The node lies inside mesh edge _edge. A trace along that edge has its points there listed at
            // the edge's ends, not where it passes them (see place_points_along_edge).
            const TriMesh& m = mesh();
            const HH g(_edge);
            const Vec2 a = acc_->uv_value(m.prev_halfedge_handle(g)), b = acc_->uv_value(g);
            auto inside = [&](int _n) {
                return _n >= 0 && t.node_progenitor(_n).kind == 2 && t.node_progenitor(_n).index() == (_edge >> 1);
            };
            // The edge's ends behind and ahead along direction `_d`, when the edge runs along it.
            auto ends = [&](const Vec2& _d, int& _behind, int& _ahead) {
                const int across = _d[0] != 0.0 ? 1 : 0;
                if (!same_up_to_chart_rounding(a[across], b[across]))
                    return false;
                _behind = m.from_vertex_handle(g).idx();
                _ahead = m.to_vertex_handle(g).idx();
                if ((_d | a) > (_d | b))
                    std::swap(_behind, _ahead);
                return true;
            };
            int behind = -1, ahead = -1;
            if (ends(_dq, behind, ahead))
                place_points_along_edge(all, split, behind, ahead, inside(t.to_node(o ^ 1)), inside(far));
            // The arriving trace's arc ends at the node: when it runs along the edge, only the end behind
            // the node can be on its way.
            if (ends(_ds, behind, ahead)) {
                std::vector<MappedProgenitor> own = t.halfedge_progenitors(_mh);
                place_points_along_edge(own, own.size(), behind, ahead, inside(t.to_node(_mh ^ 1)), true);
                t.set_halfedge_progenitors(_mh, std::move(own));
            }
        }
        std::vector<MappedProgenitor> rest(all.begin() + std::min(all.size(), _rest), all.end());
        all.resize(split);
        t.set_halfedge_progenitors(o & ~1, std::move(all));
        t.set_halfedge_progenitors(j, std::move(rest));
    }
    return side;
}

void MotorcycleGraphGenerator::retire_pieces(int _m, size_t _from)
{
    Motorcycle& N = *motorcycles_[_m];
    const int ri = int(motorcycles_.size());
    auto R = std::make_unique<Motorcycle>(N);
    R->segments.assign(N.segments.begin() + long(_from), N.segments.end());
    R->crossed_halfedges.clear();
    R->line_halfedges.clear();
    R->polyline.clear();
    R->times.clear();
    R->tmesh_halfedge = -1;
    R->finished = true;
    R->outcome = 6;
    // Bounds that no line value passes: never a candidate, never a crossing.
    for (const auto& ref : R->segments) {
        TraceSegment& piece = segment(ref);
        piece.motorcycle = ri;
        piece.has_start = piece.has_end = true;
        piece.start_bound = piece.end_bound = std::numeric_limits<double>::infinity();
    }
    N.segments.resize(_from);
    motorcycles_.push_back(std::move(R));
}

void MotorcycleGraphGenerator::cut_pieces_across(int _ji, int _ki, int _g, const Vec2& _p)
{
    const TriMesh& m = mesh();
    const HH g(_g), o = m.opposite_halfedge_handle(g);
    if (!m.face_handle(o).is_valid())
        return;
    const int G = m.face_handle(o).idx();
    Motorcycle& J = *motorcycles_[_ji];
    Motorcycle& K = *motorcycles_[_ki];
    if (J.segments.empty() || K.segments.empty())
        return;
    // Only a trace along the edge (up to rounding) has pieces beside the node on both sides of it.
    const TraceSegment& q = segment(J.segments.front());
    const int across = runs_along_u(q) ? 1 : 0;
    const double line = line_value(q);
    const Vec2 a = acc_->uv_value(m.prev_halfedge_handle(g)), b = acc_->uv_value(g);
    if (!same_up_to_chart_rounding(a[across], line) || !same_up_to_chart_rounding(b[across], line))
        return;
    TransitionFunction into;
    acc_->transition(into, g);
    double pu = _p[0], pv = _p[1];
    into.apply(pu, pv);
    const Vec2 here(pu, pv);
    // The neighbouring pieces in G: the first part's last ones end at the node, the rest's first ones
    // start there.
    for (size_t i = 1; i < std::min<size_t>(J.segments.size(), 3); ++i)
        if (J.segments[i].first == G) {
            TraceSegment& piece = segment(J.segments[i]);
            piece.has_start = true;
            piece.start_bound = here[runs_along_u(piece) ? 0 : 1];
        }
    for (size_t i = K.segments.size() >= 3 ? K.segments.size() - 3 : 0; i + 1 < K.segments.size(); ++i)
        if (K.segments[i].first == G) {
            TraceSegment& piece = segment(K.segments[i]);
            piece.has_end = true;
            piece.end_bound = here[runs_along_u(piece) ? 0 : 1];
        }
}

void MotorcycleGraphGenerator::trace_motorcycle(int _m, EventQueue& _queue, double _tolerance, double _limit)
{
    Progress::checkpoint();
    TriMesh& m = mesh();
    MappedTMesh& t = *tmesh_;
    int mi = _m;
    Motorcycle* M = motorcycles_[mi].get();
    const int F = m.face_handle(HH(M->current_halfedge)).idx();
    auto& list = face_segments_[F];

    std::unique_ptr<TraceSegment> S = std::make_unique<TraceSegment>();
    S->motorcycle = mi;
    S->transition = M->transition;
    if (M->run_length == 0.0) {
        S->has_start = true;
        S->start_bound = M->axis_coordinate;
    }
    derive(*S);
    const double u = S->line;
    const Vec2 dS = S->dir;
    const int sS = S->sign;
    const bool S_along_u = S->along_u;
    auto append_S = [&]() {
        const int slot = int(list.size());
        list.push_back(std::move(S));
        motorcycles_[mi]->segments.emplace_back(F, slot);
    };

    // Whether the edge of halfedge `_g` of F lies on the line of value `_line` along u (or along v).
    auto edge_on_line = [&](int _g, bool _along_u, double _line) {
        const int across = _along_u ? 1 : 0;
        return acc_->uv_value(HH(_g))[across] == _line && acc_->uv_value(m.prev_halfedge_handle(HH(_g)))[across] == _line;
    };
    // The value of a corner of F on the line of value `_line` across axis `_across` (within the rounding of
    // the charts), else `_line`.
    Vec2 corners[3];
    acc_->face_uvs(corners, m.halfedge_handle(FH(F)));
    auto on_corner_line = [&](double _line, int _across) {
        for (const Vec2& c : corners)
            if (same_up_to_chart_rounding(c[_across], _line))
                return c[_across];
        return _line;
    };
    // The crossing of this line (value `_u`) with a line of value `_line` across the other axis, each taken
    // onto a corner's line of F within the rounding of the charts. When both are, the point would be that
    // corner, where no crossing is counted (a vertex belongs to no face); but lines that pass a corner a
    // hair away on both sides (a trace beside the boundary and a line along a mesh edge into a boundary
    // vertex, as the sanitized charts place them) cross inside one of its faces: that crossing, taken as it
    // is, is kept.
    auto crossing_point = [&](double _u, double _line) {
        const double line_here = on_corner_line(_line, S_along_u ? 0 : 1), u_here = on_corner_line(_u, S_along_u ? 1 : 0);
        const Vec2 P = S_along_u ? Vec2(line_here, u_here) : Vec2(u_here, line_here);
        for (const Vec2& c : corners)
            if (c == P)
                return S_along_u ? Vec2(_line, _u) : Vec2(_u, _line);
        return P;
    };
    // Whether an edge of F lies on the line of value `_line` across axis `_across` up to the rounding of the
    // charts, not exactly, with `_at` (along the line) strictly between its ends.
    auto edge_near_line = [&](double _line, int _across, double _at) {
        for (int k = 0; k < 3; ++k) {
            const Vec2 &a = corners[k], &b = corners[(k + 1) % 3];
            if (a[_across] != b[_across] && same_up_to_chart_rounding(a[_across], _line) &&
                same_up_to_chart_rounding(b[_across], _line) && std::min(a[1 - _across], b[1 - _across]) < _at &&
                _at < std::max(a[1 - _across], b[1 - _across]))
                return true;
        }
        return false;
    };
    // A continuation crosses the trace it went on across at its start node, on a mesh edge the two lines
    // meet on: the trace's piece in the triangle beyond the edge meets it again at that node (both parts
    // of the split trace touch the node). Not a second crossing.
    auto crosses_at_own_start = [&](const TraceSegment& _w, const Vec2& _p) {
        const int from = t.from_node(M->tmesh_halfedge);
        const int o = motorcycles_[_w.motorcycle]->tmesh_halfedge;
        if (from < 0 || o < 0 || (t.to_node(o) != from && t.from_node(o) != from))
            return false;
        const HH h0 = m.halfedge_handle(FH(F));
        const double scale = m.calc_edge_length(h0);
        const auto& x = t.position(from);
        return (surface_point(F, _p) - Vec3(x[0], x[1], x[2])).norm() <= 1e-9 * scale;
    };
    // Candidates: head-on partners first, then crossings by their position along the direction of travel.
    std::vector<std::pair<double, int>> candidates;
    for (int idx = 0; idx < int(list.size()); ++idx) {
        const TraceSegment& W = *list[idx];
        if (M->time == 0.0 && motorcycles_[W.motorcycle]->start == M->start)
            continue; // siblings from the same source
        const Vec2 dW = W.dir;
        const double lw = W.line;
        if (dW == -dS) {
            // A line carried through cuts keeps its value only up to rounding: the same line either way.
            if (!W.has_end && (std::fabs(lw - u) <= _tolerance || same_up_to_chart_rounding(lw, u)))
                candidates.emplace_back(-double(FLT_MAX), idx);
            continue;
        }
        if (dW != turned_ccw(dS) && dW != turned_cw(dS))
            continue;
        const int sW = W.sign;
        // W ended on this trace, at the node where its current edge starts (reached from across an edge).
        // A retired piece has no T-mesh edge (and bounds that keep it out below).
        const int wh = motorcycles_[W.motorcycle]->tmesh_halfedge;
        if (W.has_end && same_up_to_chart_rounding(W.end_bound, u) && wh >= 0 &&
            t.from_node(M->tmesh_halfedge) >= 0 && t.to_node(wh) == t.from_node(M->tmesh_halfedge))
            continue;
        if (W.has_start && !(sW * u + _tolerance >= sW * W.start_bound))
            continue;
        if (W.has_end && !(sW * W.end_bound >= sW * u - _tolerance))
            continue;
        if (S->has_start && !(sS * lw > sS * S->start_bound))
            continue;
        // A line carried through cuts (or handed over in a head-on merge) may stand off a mesh edge or
        // vertex on it by the rounding of the charts: its crossing is taken on that edge or vertex.
        const Vec2 P = crossing_point(u, lw);
        const double lw_here = S_along_u ? P[0] : P[1], u_here = S_along_u ? P[1] : P[0];
        // An edge lying on either line only up to that rounding (its two corners a hair apart across the
        // line) leaves P, at one corner's value, on either side of it: a crossing between the edge's ends is
        // on the edge, and the trace along it lies in this face only.
        bool counted = edge_near_line(lw, W.along_u ? 1 : 0, u_here) || edge_near_line(u, S_along_u ? 1 : 0, lw_here) ||
                       point_inside_face(F, P);
        if (!counted && point_on_face_border(F, P)) {
            // A point on a mesh edge belongs to one of its two faces, as both traces pass through both. A
            // trace running along that edge lies in this face only: the crossing is met here or never.
            const int g = face_edge_at_point(F, P);
            counted = g >= 0 && (g % 2 == 0 || edge_on_line(g, S_along_u, u_here) || edge_on_line(g, W.along_u, lw_here));
        }
        if (counted && crosses_at_own_start(W, P))
            continue;
        if (counted)
            candidates.emplace_back(sS * lw_here, idx);
    }
    // A line along a mesh edge: a partner running the other way along the same edge may have been traced
    // through the triangle on the other side, where the segments of this face never meet it. Across a cut
    // the edge lies on the line in either chart only up to the rounding of the charts' transition (the
    // partner then runs through slivers beside the edge, touching its vertices within that rounding).
    TraceSegment* across_partner = nullptr;
    std::pair<int, int> across_ref {-1, -1}; // its face and slot
    int across_edge = -1;                    // the shared edge's halfedge in F
    // A trace that ran the other way along the shared edge in the triangle across and ended on it at a
    // T-junction: this line runs into that node (its owner, the node, the halfedges of the straight run of
    // the hit trace through it on this side).
    struct EndAcross
    {
        int node = -1, into = -1, out = -1;
    } end_across;
    const bool head_on_here = std::any_of(candidates.begin(), candidates.end(),
                                          [](const auto& _c) { return _c.first == -double(FLT_MAX); });
    for (const HH g : m.fh_range(FH(F))) {
        if (head_on_here || across_partner)
            break;
        const Vec2 gb = acc_->uv_value(g), ga = acc_->uv_value(m.prev_halfedge_handle(g));
        const int across_axis = S_along_u ? 1 : 0;
        const HH go = m.opposite_halfedge_handle(g);
        if (!same_up_to_chart_rounding(ga[across_axis], u) || !same_up_to_chart_rounding(gb[across_axis], u) ||
            !m.face_handle(go).is_valid())
            continue;
        // The edge in the other face's chart, and that chart turned into this one.
        const Vec2 ob = acc_->uv_value(go), oa = acc_->uv_value(m.prev_halfedge_handle(go));
        TransitionFunction into;
        acc_->transition(into, go);
        const int G = m.face_handle(go).idx();
        for (int slot = 0; slot < int(face_segments_[G].size()); ++slot) {
            const auto& w = face_segments_[G][slot];
            const Motorcycle& N = *motorcycles_[w->motorcycle];
            if (M->time == 0.0 && N.start == M->start)
                continue;
            if (w->has_end) {
                if (end_across.node >= 0 || N.outcome != 3 || N.segments.back() != std::make_pair(G, slot))
                    continue;
                const int wa = w->along_u ? 1 : 0;
                const double lw = w->line;
                if (!same_up_to_chart_rounding(oa[wa], ob[wa]) || !same_up_to_chart_rounding(lw, oa[wa]))
                    continue;
                double du = w->dir[0], dv = w->dir[1];
                into.rotate(du, dv);
                if (Vec2(du, dv) != -dS)
                    continue;
                // Its end, carried into F's chart: strictly inside the shared edge and ahead of this piece.
                double pu = wa == 1 ? w->end_bound : lw, pv = wa == 1 ? lw : w->end_bound;
                into.apply(pu, pv);
                const int axis = S_along_u ? 0 : 1;
                const double b = S_along_u ? pu : pv;
                if (!(std::min(ga[axis], gb[axis]) < b && b < std::max(ga[axis], gb[axis])) ||
                    (S->has_start && !(sS * b > sS * S->start_bound)))
                    continue;
                // The node it ended at, with the hit trace running straight through on this side.
                const int oh = N.tmesh_halfedge, X = t.to_node(oh), L = t.next(oh), A = t.prev(oh ^ 1);
                if (X < 0 || L < 0 || A < 0 || t.next(L ^ 1) != (A ^ 1) || t.corner(L ^ 1) != 0 || t.to_node(L ^ 1) != X)
                    continue;
                end_across = {X, L ^ 1, A ^ 1};
                candidates.emplace_back(sS * b, -2);
                continue;
            }
            // A partner still coming: this is its last piece and it has stepped on into the next triangle.
            if (N.finished || N.segments.empty() || N.segments.back() != std::make_pair(G, slot) ||
                N.crossed_halfedges.size() != N.segments.size())
                continue;
            const Vec2 dW = w->dir;
            const int wa = w->along_u ? 1 : 0;
            if (!same_up_to_chart_rounding(oa[wa], ob[wa]) || !same_up_to_chart_rounding(w->line, oa[wa]))
                continue; // not along the shared edge
            double du = dW[0], dv = dW[1];
            into.rotate(du, dv);
            if (Vec2(du, dv) == -dS) {
                across_partner = w.get();
                across_ref = {G, slot};
                across_edge = g.idx();
                candidates.emplace_back(-double(FLT_MAX), -1);
                break;
            }
        }
    }
    std::sort(candidates.begin(), candidates.end());

    auto list_owner = [&](int _index, const TraceSegment* _across) {
        return _index >= 0 ? list[_index]->motorcycle : _across ? _across->motorcycle : -1;
    };
    size_t ci = 0;
    while (ci < candidates.size()) {
        const auto first = candidates[ci++];
        if (first.second == -2) {
            // The end of a trace that came the other way across the shared edge: this line ends at its node,
            // on the far side of the trace it stopped at (pieces of that trace here meet at the same node).
            while (ci < candidates.size() && candidates[ci].first == first.first)
                ++ci;
            const double b = sS * first.first;
            M->axis_coordinate = b;
            S->has_end = true;
            S->end_bound = b;
            append_polyline(*M, surface_point(F, S_along_u ? Vec2(b, u) : Vec2(u, b)));
            const int mh = M->tmesh_halfedge;
            t.link(end_across.into, mh ^ 1);
            t.set_corner(end_across.into, 1);
            t.link(mh, end_across.out);
            t.set_corner(mh, 1);
            t.set_to_node(mh, end_across.node);
            append_S();
            M->finished = true;
            M->outcome = 1;
            return;
        }
        int second = -1;
        if (ci < candidates.size() && candidates[ci].first == first.first) {
            second = candidates[ci++].second;
            if (ci < candidates.size() && candidates[ci].first == first.first)
                throw Error(1); // three traces at one point
        }
        const double b = sS * first.first;
        M->axis_coordinate = b;
        const Vec2 P = crossing_point(u, b);
        const int mh = M->tmesh_halfedge;
        // A line that comes back onto its own trace (crossing it, or running into it head-on): the splits
        // and merges below take two records, and this record's open edge is the edge they would cut.
        if (list_owner(first.second, across_partner) == mi || (second >= 0 && list[second]->motorcycle == mi))
            throw Error(1);

        if (second >= 0) {
            // Node hit: the line runs through the crossing of two traces.
            S->has_end = true;
            S->end_bound = b;
            append_polyline(*M, surface_point(F, P));
            int leaving = -1, arriving = -1;
            for (int idx : {first.second, second}) {
                const TraceSegment& Q = *list[idx];
                const int q = motorcycles_[Q.motorcycle]->tmesh_halfedge;
                const bool starts_here = Q.has_start && Q.start_bound == u;
                if (segment_direction(Q) == turned_ccw(dS))
                    (starts_here ? leaving : arriving) = q;
                else
                    (starts_here ? arriving : leaving) = q ^ 1;
            }
            if (leaving < 0 || arriving < 0)
                throw Error(1);
            t.link(mh, leaving);
            t.set_corner(mh, 1);
            t.set_to_node(mh, t.to_node(arriving));
            t.link(arriving, mh ^ 1);
            t.set_corner(arriving, 1);
            append_S();
            M->finished = true;
            M->outcome = 1;
            return;
        }

        TraceSegment& W = first.second >= 0 ? *list[first.second] : *across_partner;
        // Head-on partners carry the lowest key. One found across a mesh edge runs the opposite way in its
        // own face's chart, which may be turned against F's across a cut: its direction here is not -dS.
        if (first.first == -double(FLT_MAX)) {
            // Head-on: M's trace joins its partner N's, which now ends at M's start node.
            const int ni = W.motorcycle;
            Motorcycle* N = motorcycles_[ni].get();
            N->finished = true;
            const int nh = N->tmesh_halfedge;
            const int s = t.to_node(mh ^ 1);
            const int old_next = t.next(mh ^ 1);
            t.set_to_node(nh, s);
            t.set_next(nh, old_next);
            if (old_next >= 0)
                t.set_prev(old_next, nh);
            t.set_corner(nh, t.corner(mh ^ 1));
            const int p = t.prev(mh);
            if (p >= 0)
                t.link(p, nh ^ 1);
            else {
                if (!t.mapped(s))
                    throw Error(1);
                for (int sp : spokes(s))
                    if (t.next(sp ^ 1) == mh)
                        t.link(sp ^ 1, nh ^ 1);
            }
            if (t.out_halfedge(s) == mh)
                t.set_out_halfedge(s, nh ^ 1);
            for (int& sp : spokes(s))
                if (sp == mh)
                    sp = nh ^ 1;
            if (const auto ray = source_rays_.find(mh); ray != source_rays_.end()) {
                const SourceRay r = ray->second;
                source_rays_.erase(ray);
                source_rays_[nh ^ 1] = r;
            }
            t.set_deleted(mh >> 1, true);
            N->time += M->run_length;
            N->run_length += M->run_length;

            const int k = int(M->segments.size());
            const auto& mp = t.edge_progenitors(mh >> 1);
            std::vector<MappedProgenitor> np = t.halfedge_progenitors(nh);
            // The partner's trace crosses from the triangle across the shared edge into F, with a piece of
            // its own there ending at M's start.
            auto cross_into_F = [&]() {
                TransitionFunction tr;
                acc_->transition(tr, m.opposite_halfedge_handle(HH(across_edge)));
                append_transition(N->transition, tr);
                N->crossed_halfedges.push_back(across_edge);
                N->line_halfedges.push_back(across_edge);
                // The partner runs along the shared edge (against M) on both sides of it: its step across
                // lies nowhere in particular along the edge, and neither end of the edge is on its way there
                // (it may have started inside the edge, or nodes may be made inside it later). The step
                // gets no point, which keeps the points in step with the crossings; the point remembers the
                // edge for the paths' tidying, which makes it a crossing where the path would jump there.
                np.push_back(step_across(across_edge >> 1));
                auto piece = std::make_unique<TraceSegment>();
                piece->motorcycle = ni;
                piece->transition = N->transition;
                piece->has_end = S->has_start;
                piece->end_bound = S->start_bound;
                derive(*piece);
                N->segments.emplace_back(F, int(list.size()));
                list.push_back(std::move(piece));
            };
            // The partner's trace leaves F into the triangle M came from, through M's entry.
            auto carry_into_entry = [&]() {
                TransitionFunction tr;
                const int entry = M->crossed_halfedges.back();
                acc_->transition(tr, HH(entry));
                append_transition(N->transition, tr);
                N->crossed_halfedges.push_back(entry ^ 1);
                N->line_halfedges.push_back(entry ^ 1);
                append_polyline(*N, M->polyline.back());
                np.push_back(mp.back());
            };
            if (k == 0) {
                // M meets its partner in its first triangle: the partner's trace ends at M's start there. Its
                // step out of that triangle (or out of the one across the shared edge) is taken back.
                if (N->crossed_halfedges.size() == N->segments.size() && !N->crossed_halfedges.empty()) {
                    N->crossed_halfedges.pop_back();
                    N->line_halfedges.pop_back();
                    if (N->polyline.size() > 1) {
                        N->polyline.pop_back();
                        N->times.pop_back();
                    }
                    if (!np.empty())
                        np.pop_back();
                }
                N->transition = W.transition;
                if (first.second >= 0) {
                    W.has_end = S->has_start;
                    W.end_bound = S->start_bound;
                } else {
                    // Its piece across the edge ends at M's start too, where the line meets the edge's end
                    // (up to rounding it may pass beside that corner, beyond which it would cross traces
                    // leaving the node).
                    const MappedProgenitor& at = t.node_progenitor(s);
                    if (at.kind == 1)
                        for (const HH g : m.fh_range(FH(across_ref.first)))
                            if (m.to_vertex_handle(g).idx() == at.index()) {
                                W.has_end = true;
                                W.end_bound = acc_->uv_value(g)[runs_along_u(W) ? 0 : 1];
                            }
                    cross_into_F();
                }
                append_polyline(*N, M->polyline.back());
            } else if (first.second >= 0 && !mp.empty()) {
                // The partner may have gone on beyond F through other triangles than those M came through (a
                // line through a vertex or along an edge up to rounding): its trace is cut back to its piece
                // in F and carried into the triangle M came from. Its pieces beyond F are retired.
                const auto at = std::find(N->segments.begin(), N->segments.end(), std::make_pair(F, first.second));
                if (at == N->segments.end())
                    throw Error(1);
                const size_t w = size_t(at - N->segments.begin());
                const size_t beyond = N->crossed_halfedges.size() - std::min(N->crossed_halfedges.size(), w);
                if (N->line_halfedges.size() < beyond || N->polyline.size() < w + 1 || N->times.size() < w + 1)
                    throw Error(1);
                if (w + 1 < N->segments.size())
                    retire_pieces(ni, w + 1);
                N->crossed_halfedges.resize(N->crossed_halfedges.size() - beyond);
                N->line_halfedges.resize(N->line_halfedges.size() - beyond);
                N->polyline.resize(w + 1);
                N->times.resize(w + 1);
                np.resize(std::min(np.size(), w));
                N->transition = W.transition;
                carry_into_entry();
            } else if (first.second < 0 && !mp.empty()) {
                // The partner ran along the shared edge in the triangle G across it and left G through the
                // vertex at which M entered F. Its trace is carried from G across the edge into F (a piece of
                // its own along the edge there) and on into the triangle M came from, so that its segments,
                // crossings, points and charts follow one another as along any trace.
                N->crossed_halfedges.pop_back(); // its step beyond G: it crosses into F instead
                N->line_halfedges.pop_back();
                if (np.size() > N->crossed_halfedges.size())
                    np.pop_back();
                N->transition = W.transition;
                cross_into_F();
                carry_into_entry();
            }

            // M's segments from last to first, its crossings and points but the entry into this face.
            for (int i = k - 1; i >= 0; --i) {
                TraceSegment& sg = segment(M->segments[i]);
                sg.motorcycle = ni;
                sg.transition = N->transition;
                derive(sg);
                std::swap(sg.start_bound, sg.end_bound);
                std::swap(sg.has_start, sg.has_end);
                N->segments.push_back(M->segments[i]);
                if (i >= 1 && i - 1 < int(M->crossed_halfedges.size())) {
                    const int c = M->crossed_halfedges[i - 1];
                    TransitionFunction tr;
                    acc_->transition(tr, HH(c));
                    append_transition(N->transition, tr);
                    N->crossed_halfedges.push_back(c ^ 1);
                    N->line_halfedges.push_back(c ^ 1);
                }
            }
            for (int i = int(M->polyline.size()) - 2; i >= 0; --i)
                append_polyline(*N, M->polyline[i]);
            for (int i = int(mp.size()) - 2; i >= 0; --i)
                np.push_back(mp[i]);
            t.set_halfedge_progenitors(nh, std::move(np));
            N->merge_halfedge = M->start_halfedge;
            M->segments.clear();
            M->finished = true;
            M->outcome = 2;
            return;
        }

        // T-junction: M hits the trace of J, which is split at the hit point.
        TraceSegment& Q = W;
        const int ji = Q.motorcycle;
        Motorcycle* J = motorcycles_[ji].get();
        S->has_end = true;
        S->end_bound = b;
        const Vec3 hit = surface_point(F, P);
        append_polyline(*M, hit);
        const auto found = std::find(J->segments.begin(), J->segments.end(), std::make_pair(F, first.second));
        if (found == J->segments.end())
            throw Error(1);
        const int L = int(found - J->segments.begin());
        const int copy_slot = int(list.size());
        list.push_back(std::make_unique<TraceSegment>(Q));
        TraceSegment& Qc = *list.back();

        const int ki = int(motorcycles_.size());
        auto K = std::make_unique<Motorcycle>(*J);
        K->segments.assign(J->segments.begin(), J->segments.begin() + L);
        K->segments.emplace_back(F, copy_slot);
        for (const auto& r : K->segments)
            segment(r).motorcycle = ki;
        K->crossed_halfedges.assign(J->crossed_halfedges.begin(), J->crossed_halfedges.begin() + L);
        // The line halfedges up to the hit: those before this record's own crossings, then its first L.
        const size_t line_keep = J->line_halfedges.size() - J->crossed_halfedges.size() + size_t(L);
        K->line_halfedges.assign(J->line_halfedges.begin(), J->line_halfedges.begin() + line_keep);
        K->polyline.assign(J->polyline.begin(), J->polyline.begin() + L + 1);
        K->polyline.push_back(hit);
        K->times.assign(J->times.begin(), J->times.begin() + L + 1);
        {
            double su = J->start[0], sv = J->start[1];
            Q.transition.apply(su, sv);
            K->time = std::fabs(runs_along_u(Q) ? P[0] - su : P[1] - sv);
        }
        K->times.push_back(K->time);
        K->transition = Q.transition;
        K->current_halfedge = L > 0 ? J->crossed_halfedges[L - 1] : J->start_halfedge;
        K->finished = true;
        K->outcome = 5;
        motorcycles_.push_back(std::move(K));

        const Vec3 old_first = J->polyline[L];
        J->segments.erase(J->segments.begin(), J->segments.begin() + L);
        J->crossed_halfedges.erase(J->crossed_halfedges.begin(), J->crossed_halfedges.begin() + L);
        J->polyline.erase(J->polyline.begin(), J->polyline.begin() + L);
        J->times.erase(J->times.begin(), J->times.begin() + L);
        J->polyline[0] = hit;
        J->times[0] += (old_first - hit).norm();
        Qc.end_bound = u;
        Qc.has_end = true;
        Q.start_bound = u;
        Q.has_start = true;

        const int X = t.add_node(-1);
        // One of the two lines may run along an edge of F up to the rounding of the charts (the edge a hair
        // off the iso-line): the node is on that edge, where the traces beside it in the other triangle
        // meet it too.
        int along_edge = -1;
        ExactNumber along_t;
        for (const HH g : m.fh_range(FH(F))) {
            const Vec2 a = acc_->uv_value(m.prev_halfedge_handle(g)), bb = acc_->uv_value(g);
            for (const auto& [line, c] : {std::make_pair(u, S_along_u ? 1 : 0), std::make_pair(b, S_along_u ? 0 : 1)})
                if (along_edge < 0 && same_up_to_chart_rounding(a[c], line) && same_up_to_chart_rounding(bb[c], line)) {
                    const ExactNumber r = exact_ratio(P[1 - c], a[1 - c], bb[1 - c]);
                    if (r.value > 0 && r.value < 1) {
                        along_edge = g.idx();
                        along_t = r;
                    }
                }
        }
        int node_edge = along_edge;
        if (along_edge >= 0)
            t.set_node_progenitor(X, MappedProgenitor::from_edge(along_edge >> 1, along_t, along_edge, &m));
        else if (point_inside_face(F, P)) {
            const HH h0 = m.halfedge_handle(FH(F));
            Vec2 tri[3];
            acc_->face_uvs(tri, h0);
            std::array<double, 3> w;
            barycentric_2d(tri[0], tri[1], tri[2], P, w[0], w[1], w[2]);
            t.set_node_progenitor(X, MappedProgenitor::from_face(F, w, h0.idx(), &m));
        } else {
            const int g = face_edge_at_point(F, P);
            if (g < 0)
                throw Error(1);
            const Vec2 a = acc_->uv_value(m.prev_halfedge_handle(HH(g))), bb = acc_->uv_value(HH(g));
            const int c = std::fabs(bb[0] - a[0]) >= std::fabs(bb[1] - a[1]) ? 0 : 1;
            t.set_node_progenitor(X, MappedProgenitor::from_edge(g >> 1, exact_ratio(P[c], a[c], bb[c]), g, &m));
            node_edge = g;
        }
        t.set_position(X, {hit[0], hit[1], hit[2]});
        if (node_edge >= 0)
            cut_pieces_across(ji, ki, node_edge, P);

        const TraceSegment* recorded = S.get();
        append_S();
        int leaving = -1;
        const int side = join_t_junction(mh, ji, ki, X, segment_direction(Qc), dS, size_t(L), size_t(L), leaving, node_edge);

        if (!t.boundary(leaving ^ 1) && continues_through(*M, *motorcycles_[ki], _limit, side)) {
            Progress::tick("IGM::MotorcycleGraphGenerator::trace_motorcycle");
            std::unique_ptr<TraceSegment> from = std::make_unique<TraceSegment>(*recorded);
            mi = spawn_continuation(mi, from, F);
            S = std::move(from);
            M = motorcycles_[mi].get();
            continue;
        }
        M->finished = true;
        M->outcome = 3;
        return;
    }

    // Nothing in the way: record the piece and move on.
    append_S();
    const TransitionFunction old_transition = M->transition;
    int out_h = -1;
    TransitionFunction out_t;
    const int status = M->tracer.step(out_h, out_t);
    if (status != UVTracer::ARRIVED && status != UVTracer::LEFT_MESH)
        throw Error(1);
    const HH x = status == UVTracer::ARRIVED ? m.opposite_halfedge_handle(HH(out_h)) : HH(out_h);
    const Vec2 bc = acc_->uv_value(x), ac = acc_->uv_value(m.prev_halfedge_handle(x));
    const double cb = S_along_u ? bc[1] : bc[0], ca = S_along_u ? ac[1] : ac[0];
    // tt weighs the corner a. An edge parallel to the line (a trace along feature edges on iso-lines)
    // is left at its end farther along the direction of travel.
    const bool parallel = ca == cb;
    double tt = parallel ? (sS * (S_along_u ? ac[0] : ac[1]) > sS * (S_along_u ? bc[0] : bc[1]) ? 1.0 : 0.0)
                         : std::clamp((u - cb) / (ca - cb), 0.0, 1.0);
    // Where the line leaves through the crossed edge, decided exactly by comparing u with the corners'
    // coordinates: at its start vertex (-1), at its end vertex (1) or inside it (0, at the exact parameter
    // (u - ca) / (cb - ca)).
    int exit_end = parallel ? (tt == 1.0 ? -1 : 1)
                            : cb > ca ? (u <= ca ? -1 : u >= cb ? 1 : 0) : (u >= ca ? -1 : u <= cb ? 1 : 0);
    // A line leaving beside a corner that carries a node, within the rounding of the charts, runs into that
    // node: a line along mesh edges that lie on it only up to that rounding would otherwise pass a source
    // a hair away and wrap round its singular vertex onto another line.
    if (exit_end == 0 && status == UVTracer::ARRIVED)
        for (const int end : {-1, 1}) {
            const int v = (end < 0 ? m.from_vertex_handle(x) : m.to_vertex_handle(x)).idx();
            if (source_nodes_[v] >= 0 && same_up_to_chart_rounding(u, end < 0 ? ca : cb)) {
                exit_end = end;
                tt = end < 0 ? 1.0 : 0.0;
                break;
            }
        }
    const Vec3 p3 = tt * m.point(m.from_vertex_handle(x)) + (1.0 - tt) * m.point(m.to_vertex_handle(x));
    const ExactNumber exit_t = exit_end == 0 ? exact_ratio(u, ca, cb) : ExactNumber {CGAL::Gmpq(exit_end < 0 ? 0 : 1)};
    const VH exit_vertex = exit_end < 0 ? m.from_vertex_handle(x) : m.to_vertex_handle(x);
    M->polyline.push_back(p3);
    const Vec2 exit = tt * ac + (1.0 - tt) * bc;
    double su = M->start[0], sv = M->start[1];
    old_transition.apply(su, sv);
    const double time = std::fabs(S_along_u ? exit[0] - su : exit[1] - sv);
    M->run_length += time - M->time;
    M->time = time;
    M->times.push_back(time);
    M->current_halfedge = out_h;
    M->transition = out_t;
    const int mh = M->tmesh_halfedge;

    if (status == UVTracer::LEFT_MESH) {
        Progress::tick("IGM::MotorcycleGraphGenerator::trace_motorcycle");
        int w = x.idx();
        int X;
        if (exit_end != 0) {
            // The line leaves through a boundary vertex: the node stands on the vertex and is listed on the
            // vertex's outgoing boundary halfedge.
            const VH v = exit_vertex;
            if (!t.vertex_nodes(v.idx()).empty())
                throw Error(1);
            X = t.add_vertex_node(v.idx());
            w = m.halfedge_handle(v).idx();
        } else {
            for (int n : boundary_nodes(w))
                if (t.node_progenitor(n).kind == 2 && t.node_progenitor(n).edge_coordinate().parameter(w).value == exit_t.value)
                    throw Error(1);
            X = t.add_edge_node(w, exit_t);
        }
        t.set_to_node(mh, X);
        t.set_out_halfedge(X, mh ^ 1);
        boundary_nodes(w).push_back(X);
        spokes(X) = {mh ^ 1};
        t.set_position(X, {p3[0], p3[1], p3[2]});
        M->outcome = 4;
        return;
    }
    if (!parallel || tt == 0.0 || tt == 1.0) {
        if (exit_end != 0) {
            // The line leaves F through a vertex. Through a source vertex it ends at its node: running on,
            // it would share the line with the vertex's own trace in the same direction (or circle a closed
            // line for ever). Where another trace ran straight through the vertex across the line, the two
            // cross there: the segments of the two faces never meet at a corner.
            const int through = exit_vertex.idx();
            if (end_at_source(mi, F, through, -dS) || cross_at_vertex(mi, F, through, _queue, _limit))
                return;
            vertex_segments_[through].push_back(M->segments.back());
        }
    }
    M->crossed_halfedges.push_back(out_h);
    M->line_halfedges.push_back(out_h);
    if (exit_end != 0) // the line runs through a vertex of the crossed edge
        t.append_halfedge_progenitor(mh, MappedProgenitor::from_vertex(exit_vertex.idx(), &m));
    else
        t.append_halfedge_progenitor(mh, MappedProgenitor::from_edge(x.idx() >> 1, exit_t, x.idx(), &m));
    queue(_queue, mi);
}

void MotorcycleGraphGenerator::end_piece_at_vertex(Motorcycle& _m, int _face, int _v)
{
    const TriMesh& m = mesh();
    TraceSegment& piece = segment(_m.segments.back());
    if (_m.segments.back().first != _face)
        throw Error(1);
    for (const HH h : m.fh_range(FH(_face)))
        if (m.to_vertex_handle(h).idx() == _v) {
            piece.has_end = true;
            piece.end_bound = acc_->uv_value(h)[runs_along_u(piece) ? 0 : 1];
            _m.axis_coordinate = piece.end_bound;
            return;
        }
    throw Error(1);
}

bool MotorcycleGraphGenerator::cross_at_vertex(int _m, int _face, int _v, EventQueue& _queue, double _limit)
{
    TriMesh& m = mesh();
    MappedTMesh& t = *tmesh_;
    const VH v(_v);
    // A node at the vertex is the source rule's; crossings on the boundary are left to the boundary rules.
    if (source_nodes_[_v] >= 0 || !is_interior(m, v))
        return false;
    Motorcycle* M = motorcycles_[_m].get();
    const TraceSegment& S = segment(M->segments.back());
    const Vec2 dS = segment_direction(S);
    auto corner = [&](int _f) {
        for (const HH h : m.fh_range(FH(_f)))
            if (m.to_vertex_handle(h) == v)
                return acc_->uv_value(h);
        throw Error(1);
    };

    // The hit trace: one that left its triangle through the vertex across this line and ran on.
    const auto& here = vertex_segments_[_v];
    auto listed = [&](const std::pair<int, int>& _ref) { return std::find(here.begin(), here.end(), _ref) != here.end(); };
    std::pair<int, int> hit {-1, -1};
    Vec2 dQ(0.0, 0.0);
    for (const auto& ref : here) {
        const TraceSegment& W = segment(ref);
        TransitionFunction into;
        if (W.has_end || !carry_around_vertex(v, FH(ref.first), FH(_face), into))
            continue;
        double du = segment_direction(W)[0], dv = segment_direction(W)[1];
        into.rotate(du, dv);
        if (Vec2(du, dv) != turned_ccw(dS) && Vec2(du, dv) != turned_cw(dS))
            continue;
        if (W.motorcycle == _m)
            throw Error(1); // the line comes back across its own trace
        hit = ref;
        dQ = Vec2(du, dv);
        break;
    }
    if (hit.first < 0)
        return false;

    // Its trace is split at the vertex: the first part keeps its pieces up to the vertex, with the pieces
    // of the triangles around the vertex that it passed on the way (a line through a vertex visits them).
    const int ji = segment(hit).motorcycle;
    Motorcycle* J = motorcycles_[ji].get();
    const auto found = std::find(J->segments.begin(), J->segments.end(), hit);
    if (found == J->segments.end())
        throw Error(1);
    size_t first = size_t(found - J->segments.begin()), s = first + 1;
    while (first > 0 && listed(J->segments[first - 1]))
        --first;
    while (s < J->segments.size() && listed(J->segments[s]))
        ++s;
    if (J->crossed_halfedges.size() < s || J->polyline.size() < s + 1 || J->times.size() < s + 1 ||
        J->line_halfedges.size() < J->crossed_halfedges.size())
        throw Error(1);

    const int ki = int(motorcycles_.size());
    auto K = std::make_unique<Motorcycle>(*J);
    K->segments.assign(J->segments.begin(), J->segments.begin() + long(s));
    K->crossed_halfedges.assign(J->crossed_halfedges.begin(), J->crossed_halfedges.begin() + long(s - 1));
    const size_t line_keep = J->line_halfedges.size() - J->crossed_halfedges.size() + (s - 1);
    K->line_halfedges.assign(J->line_halfedges.begin(), J->line_halfedges.begin() + long(line_keep));
    K->polyline.assign(J->polyline.begin(), J->polyline.begin() + long(s + 1));
    K->times.assign(J->times.begin(), J->times.begin() + long(s + 1));
    {
        TraceSegment& last = segment(K->segments.back());
        const int axis = runs_along_u(last) ? 0 : 1;
        const Vec2 at = corner(K->segments.back().first);
        last.has_end = true;
        last.end_bound = at[axis];
        double su = J->start[0], sv = J->start[1];
        last.transition.apply(su, sv);
        K->time = std::fabs(at[axis] - (axis == 0 ? su : sv));
        K->transition = last.transition;
    }
    K->current_halfedge = s >= 2 ? J->crossed_halfedges[s - 2] : J->start_halfedge;
    K->finished = true;
    K->outcome = 5;
    for (const auto& r : K->segments)
        segment(r).motorcycle = ki;
    motorcycles_.push_back(std::move(K));
    J = motorcycles_[ji].get();

    J->segments.erase(J->segments.begin(), J->segments.begin() + long(s));
    J->crossed_halfedges.erase(J->crossed_halfedges.begin(), J->crossed_halfedges.begin() + long(s));
    J->polyline.erase(J->polyline.begin(), J->polyline.begin() + long(s));
    J->times.erase(J->times.begin(), J->times.begin() + long(s));
    if (!J->segments.empty()) {
        TraceSegment& next = segment(J->segments.front());
        next.has_start = true;
        next.start_bound = corner(J->segments.front().first)[runs_along_u(next) ? 0 : 1];
    } else {
        // Still in a triangle beyond the vertex: its next piece there starts at the vertex.
        if (J->finished)
            throw Error(1);
        double du = J->direction[0], dv = J->direction[1];
        J->transition.rotate(du, dv);
        J->run_length = 0.0;
        J->axis_coordinate = corner(m.face_handle(HH(J->current_halfedge)).idx())[du != 0.0 ? 0 : 1];
    }

    // The node at the vertex; traces reaching it later end there, as at a source.
    const int X = t.add_node(-1);
    t.set_node_progenitor(X, MappedProgenitor::from_vertex(_v, &m));
    const Vec3 p = m.point(v);
    t.set_position(X, {p[0], p[1], p[2]});
    end_piece_at_vertex(*M, _face, _v);
    const TraceSegment& piece = segment(M->segments.back());
    const int mh = M->tmesh_halfedge;
    const int o = J->tmesh_halfedge;
    int leaving = -1;
    const int side = join_t_junction(mh, ji, ki, X, dQ, dS, first, s, leaving);
    source_nodes_[_v] = X;
    source_rays_[mh ^ 1] = ray_at_vertex(_v, _face, -dS);
    source_rays_[o ^ 1] = ray_at_vertex(_v, _face, -dQ);
    source_rays_[J->tmesh_halfedge] = ray_at_vertex(_v, _face, dQ);

    if (!t.boundary(leaving ^ 1) && continues_through(*M, *motorcycles_[ki], _limit, side)) {
        Progress::tick("IGM::MotorcycleGraphGenerator::trace_motorcycle");
        // The motorcycle has already stepped into a triangle beyond the vertex: the continuation starts
        // there, at the vertex.
        std::unique_ptr<TraceSegment> unused = std::make_unique<TraceSegment>(piece);
        const int ci = spawn_continuation(_m, unused, _face);
        Motorcycle& C = *motorcycles_[ci];
        C.line_halfedges.push_back(C.current_halfedge);
        double du = C.direction[0], dv = C.direction[1];
        C.transition.rotate(du, dv);
        C.axis_coordinate = corner(m.face_handle(HH(C.current_halfedge)).idx())[du != 0.0 ? 0 : 1];
        source_rays_[C.tmesh_halfedge] = ray_at_vertex(_v, _face, dS);
        queue(_queue, ci);
        return true;
    }
    M->finished = true;
    M->outcome = 3;
    return true;
}

bool MotorcycleGraphGenerator::end_at_source(int _m, int _face, int _v, const Vec2& _d)
{
    const int X = _v < int(source_nodes_.size()) ? source_nodes_[_v] : -1;
    if (X < 0)
        return false;
    TriMesh& m = mesh();
    MappedTMesh& t = *tmesh_;
    const VH v(_v);
    // A trace that left the node at the vertex, still passing the triangles around it.
    const int own = motorcycles_[_m]->tmesh_halfedge;
    if (t.from_node(own) == X) {
        const auto points = t.halfedge_progenitors(own);
        if (std::all_of(points.begin(), points.end(), [&](const MappedProgenitor& _p) { return _p.kind == 1 && _p.index() == _v; }))
            return false;
    }

    // Position of every triangle around v in the order the source's rays were found.
    std::unordered_map<int, int> order;
    {
        const HH out = m.halfedge_handle(v);
        HH h = out;
        int k = 0;
        do {
            if (m.face_handle(h).is_valid())
                order[m.prev_halfedge_handle(h).idx()] = k++;
            h = m.next_halfedge_handle(m.opposite_halfedge_handle(h));
        } while (h != out);
    }
    // The arriving ray, in the triangle that owns it: a ray along the closing edge of its triangle belongs
    // to the triangle beyond that edge.
    SourceRay ray;
    {
        HH h = m.halfedge_handle(FH(_face));
        while (m.from_vertex_handle(h) != v)
            h = m.next_halfedge_handle(h);
        const HH closing = m.prev_halfedge_handle(h);
        const Vec2 M = acc_->uv_value(closing), B = acc_->uv_value(m.next_halfedge_handle(h));
        ray = {closing.idx(), _d};
        if (cross(_d, B - M) == 0.0 && has_two_faces(m, m.edge_handle(closing))) {
            TransitionFunction across;
            acc_->transition(across, closing);
            double du = _d[0], dv = _d[1];
            across.rotate(du, dv);
            ray = {m.prev_halfedge_handle(m.opposite_halfedge_handle(closing)).idx(), Vec2(du, dv)};
        }
    }
    // Clockwise order of rays: by triangle, then clockwise within the triangle's chart.
    auto before = [&](const SourceRay& _a, const SourceRay& _b) {
        const int ta = order.at(_a.closing), tb = order.at(_b.closing);
        if (ta != tb)
            return ta < tb;
        return cross(_a.direction, _b.direction) < 0.0;
    };
    // The mesh edge at v a ray runs along up to the rounding of the charts, or -1. Such an edge lies on the
    // line in each of its triangles' charts only up to that rounding, so the triangle a ray along it falls
    // in depends on the chart it was read in: two rays along one edge are one ray.
    auto edge_along = [&](const SourceRay& _r) {
        const HH closing(_r.closing), out = m.next_halfedge_handle(closing);
        const Vec2 M = acc_->uv_value(closing);
        const int across = _r.direction[0] != 0.0 ? 1 : 0;
        for (const auto& [far, edge] : {std::make_pair(acc_->uv_value(m.prev_halfedge_handle(closing)), closing),
                                        std::make_pair(acc_->uv_value(out), out)})
            if (same_up_to_chart_rounding(far[across], M[across]) && ((far - M) | _r.direction) > 0.0)
                return m.edge_handle(edge).idx();
        return -1;
    };

    // The node's rays: its fan (closed nodes) or its boundary spokes.
    std::vector<int> rays;
    const bool closed = !t.mapped(X);
    if (closed) {
        const int first = t.out_halfedge(X);
        int h = first;
        do {
            rays.push_back(h);
            h = t.next(h ^ 1);
            if (h < 0 || rays.size() > size_t(t.n_halfedges()))
                throw Error(1);
        } while (h != first);
    } else
        rays = spokes(X);
    const int arriving_edge = edge_along(ray);
    int a = -1, b = -1;
    for (int h : rays) {
        const auto found = source_rays_.find(h);
        if (found == source_rays_.end())
            throw Error(1);
        const SourceRay& r = found->second;
        if ((!before(r, ray) && !before(ray, r)) || (arriving_edge >= 0 && edge_along(r) == arriving_edge)) {
            // The arriving trace runs along the ray's line. Its motorcycle has not left the node yet (a
            // served-first motorcycle came round a closed line), or it is still on its way along the line
            // towards the arriving trace's start, the two having passed each other on either side of the
            // mesh edges the line runs along up to the rounding of the charts: they are head-on partners.
            // The arriving trace takes the ray's place; the other one is dropped and its pieces retired.
            int owner = -1;
            for (int i = 0; i < int(motorcycles_.size()); ++i) {
                const Motorcycle& O = *motorcycles_[i];
                if (O.tmesh_halfedge == h && !O.finished && O.outcome == 0 && t.to_node(h) < 0)
                    owner = i;
            }
            if (owner < 0)
                throw Error(1); // an existing trace runs along the arriving line
            Motorcycle& M = *motorcycles_[_m];
            Motorcycle& O = *motorcycles_[owner];
            const int mh = M.tmesh_halfedge;
            t.set_to_node(mh, X);
            const int p = t.prev(h), n = t.next(h ^ 1);
            if (n >= 0) {
                t.link(mh, n);
                t.set_corner(mh, t.corner(h ^ 1));
            }
            if (p >= 0)
                t.link(p, mh ^ 1);
            if (t.out_halfedge(X) == h)
                t.set_out_halfedge(X, mh ^ 1);
            if (!closed)
                std::replace(spokes(X).begin(), spokes(X).end(), h, mh ^ 1);
            t.set_deleted(h >> 1, true);
            source_rays_.erase(h);
            source_rays_[mh ^ 1] = ray;
            if (!O.segments.empty())
                retire_pieces(owner, 0);
            O.finished = true;
            O.outcome = 2;
            end_piece_at_vertex(M, _face, _v);
            M.finished = true;
            M.outcome = 1;
            return true;
        }
        if (before(r, ray) && (a < 0 || before(source_rays_.at(a), r)))
            a = h;
        if (before(ray, r) && (b < 0 || before(r, source_rays_.at(b))))
            b = h;
    }
    if (closed) {
        // Cyclically: before the first ray or after the last one.
        if (a < 0 || b < 0) {
            int lowest = rays[0], highest = rays[0];
            for (int h : rays) {
                if (before(source_rays_.at(h), source_rays_.at(lowest)))
                    lowest = h;
                if (before(source_rays_.at(highest), source_rays_.at(h)))
                    highest = h;
            }
            if (a < 0)
                a = highest;
            if (b < 0)
                b = lowest;
        }
    }

    Motorcycle& M = *motorcycles_[_m];
    const int mh = M.tmesh_halfedge;
    t.set_to_node(mh, X);
    if (b >= 0) {
        t.link(mh, b);
        t.set_corner(mh, 1);
    }
    if (a >= 0) {
        t.link(a ^ 1, mh ^ 1);
        t.set_corner(a ^ 1, 1);
    }
    if (!closed) {
        auto& sp = spokes(X);
        sp.insert(b >= 0 ? std::find(sp.begin(), sp.end(), b) : sp.end(), mh ^ 1);
    }
    source_rays_[mh ^ 1] = ray;
    end_piece_at_vertex(M, _face, _v);
    M.finished = true;
    M.outcome = 1;
    return true;
}

} // namespace IGM
