/*
 * Follows a straight UV segment from face to face across the mesh, unfolding each entered triangle
 * into the chart of the start face so that the segment itself never changes. trace() sets up the
 * state and calls step() until the target lies in the current triangle. step() picks an exit edge,
 * records the piece just passed, crosses the edge and extends accumulated_, which maps the current
 * chart to the start chart. Throughout the walk triangle_[k] is the carried UV at the target of
 * halfedge_at(k), and edge k joins corners k and k + 1. Exits are chosen by exact predicates;
 * constructed points serve for records and the remaining vector.
 */
#include "Verrix/IGM/Core/UVTracer.hh"

#include "Verrix/IGM/Core/BarycentricCoordinate.hh"
#include "Verrix/IGM/Core/TransitionComposition.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Progress/Context.hh"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/intersections.h>

#include <cfloat>
#include <cmath>

namespace IGM {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using P2 = Kernel::Point_2;
using S2 = Kernel::Segment_2;
using T2 = Kernel::Triangle_2;

P2 pt(const Vec2& _v) { return P2(_v[0], _v[1]); }

// Exact position of `_p` against the triangle a, b, c of either orientation: 1 strictly inside, 0 on its
// border, -1 strictly outside. A degenerate triangle has no inside.
int side_of(const Vec2& _a, const Vec2& _b, const Vec2& _c, const Vec2& _p)
{
    // Comparing with the triangle's own orientation makes clockwise triangles work too.
    // boundary_vertex_walk relies on this, as its fan triangles come out clockwise when it turns
    // the second way.
    const P2 a = pt(_a), b = pt(_b), c = pt(_c), p = pt(_p);
    const CGAL::Orientation o = CGAL::orientation(a, b, c);
    if (o == CGAL::COLLINEAR) {
        const P2 q[3] = {a, b, c};
        for (int i = 0; i < 3; ++i)
            if (CGAL::collinear(q[i], q[(i + 1) % 3], p) && CGAL::collinear_are_ordered_along_line(q[i], p, q[(i + 1) % 3]))
                return 0;
        return -1;
    }
    const CGAL::Orientation s0 = CGAL::orientation(a, b, p), s1 = CGAL::orientation(b, c, p), s2 = CGAL::orientation(c, a, p);
    const CGAL::Orientation out = CGAL::Orientation(-int(o));
    // Outside is tested before collinear: a point on the extension of an edge is collinear with
    // that edge but still outside.
    if (s0 == out || s1 == out || s2 == out)
        return -1;
    if (s0 == CGAL::COLLINEAR || s1 == CGAL::COLLINEAR || s2 == CGAL::COLLINEAR)
        return 0;
    return 1;
}

int side_of(const std::array<Vec2, 3>& _t, const Vec2& _p) { return side_of(_t[0], _t[1], _t[2], _p); }

// Whether `_p` lies on the closed segment [a, b].
bool on_segment(const Vec2& _a, const Vec2& _b, const Vec2& _p)
{
    const P2 a = pt(_a), b = pt(_b), p = pt(_p);
    return CGAL::collinear(a, b, p) && CGAL::collinear_are_ordered_along_line(a, p, b);
}

// Whether the closed segments [a, b] and [c, d] share a point.
bool segments_meet(const Vec2& _a, const Vec2& _b, const Vec2& _c, const Vec2& _d)
{
    // A segment shrunk to a point is handled as a point on the other segment.
    if (_a == _b)
        return on_segment(_c, _d, _a);
    if (_c == _d)
        return on_segment(_a, _b, _c);
    return CGAL::do_intersect(S2(pt(_a), pt(_b)), S2(pt(_c), pt(_d)));
}

Vec2 carried(const TransitionFunction& _t, const Vec2& _p)
{
    double u = _p[0], v = _p[1];
    _t.apply(u, v);
    return Vec2(u, v);
}

// The part of segment [s, t] inside the triangle as two distinct points, nearer to s first.
bool clip_segment(const std::array<Vec2, 3>& _tri, const Vec2& _s, const Vec2& _t, Vec2& _near, Vec2& _far)
{
    if (CGAL::collinear(pt(_tri[0]), pt(_tri[1]), pt(_tri[2])) || _s == _t)
        return false;
    const auto r = CGAL::intersection(S2(pt(_s), pt(_t)), T2(pt(_tri[0]), pt(_tri[1]), pt(_tri[2])));
    if (!r)
        return false;
    const S2* seg = boost::get<S2>(&*r);
    if (!seg)
        return false;
    Vec2 a(seg->source().x(), seg->source().y()), b(seg->target().x(), seg->target().y());
    if (a == b)
        return false;
    // The order of the endpoints is settled by distance, so callers can rely on _far being where
    // the segment leaves the triangle.
    if ((a - _s).sqrnorm() > (b - _s).sqrnorm())
        std::swap(a, b);
    _near = a;
    _far = b;
    return true;
}

} // namespace

bool ClosestSegmentPoint::offer(const Vec2& _a, const Vec2& _b)
{
    Vec2 candidate = _a;
    if (_a != _b) {
        const Vec2 ab = _b - _a;
        // s is the projection parameter, clamped to the ends. For a = (0,0), b = (4,0), p = (1,3)
        // it is 0.25, giving (1,0) and a squared distance of 9; for p = (6,0) it is 1.5, giving b.
        const double s = ((p - _a) | ab) / ab.sqrnorm();
        if (s <= 0.0)
            candidate = _a;
        else if (s >= 1.0)
            candidate = _b;
        else
            candidate = _a + s * ab;
    }
    const double e = (p - candidate).sqrnorm();
    // On a tie the earlier candidate stays, so the order of the offers matters.
    if (d <= e)
        return false;
    d = e;
    q = candidate;
    return true;
}

// The accessor is kept by pointer and must be non-null and outlive the tracer.
UVTracer::UVTracer(const ConstUVMeshAccessor* _accessor) : acc_(_accessor), mesh_(&_accessor->mesh()) {}

int UVTracer::halfedge_at(int _k) const
{
    int h = current_;
    for (int i = 0; i < _k; ++i)
        h = mesh_->next_halfedge_handle(HH(h)).idx();
    return h;
}

bool UVTracer::vertex_is_interior(int _corner) const
{
    return is_interior(*mesh_, mesh_->to_vertex_handle(HH(halfedge_at(_corner))));
}

int UVTracer::trace(int _face, const Vec2& _start, const Vec2& _target, int& _out_face,
                    TransitionFunction& _out_transition, bool _init_only, std::vector<Progenitor>* _records)
{
    // The pointer is kept for later steps, so after a call with _init_only the vector must live as
    // long as step() is used.
    records_ = _records;
    const TriMesh& m = *mesh_;
    HH h;
    if (_face >= 0 && _face < int(m.n_faces()))
        h = m.halfedge_handle(FH(_face));
    Progress::checkpoint();
    remaining_ = _target - _start;
    _out_face = -1;
    if (!h.is_valid())
        return BAD_START;

    accumulated_ = TransitionFunction();
    _out_transition = TransitionFunction();
    int final_halfedge = h.idx();
    crossed_.clear();
    current_ = h.idx();
    for (int k = 0; k < 3; ++k)
        acc_->uv(triangle_[k], HH(halfedge_at(k)));
    auto finish = [&](int _status) {
        _out_face = m.face_handle(HH(final_halfedge)).idx();
        return _status;
    };

    // The exit rules assume counter-clockwise corners, so a flipped or flat start triangle is
    // refused. Triangles entered later are not tested.
    if (CGAL::orientation(pt(triangle_[0]), pt(triangle_[1]), pt(triangle_[2])) != CGAL::LEFT_TURN)
        return finish(START_NOT_CCW);
    Vec2 start = _start;
    if (side_of(triangle_, start) < 0) {
        ClosestSegmentPoint closest(start, DBL_MAX);
        for (int k = 0; k < 3; ++k)
            closest.offer(triangle_[k], triangle_[(k + 1) % 3]);
        // d is a squared distance, so a start up to 1e-4 outside is accepted. 0.00005 outside
        // gives 2.5e-9 and passes, 0.001 gives 1e-6 and fails. The accepted point is then moved
        // slightly towards the centroid, so that rounding does not leave it just outside again.
        if (closest.d > 1e-8)
            return finish(BAD_START);
        const Vec2 centroid = (triangle_[0] + triangle_[1] + triangle_[2]) / 3.0;
        start = closest.q + 1e-8 * (centroid - closest.q);
    }
    segment_ = {start, _target};
    first_step_ = true;
    remaining_ = _target - start;
    if (_init_only)
        return finish(ARRIVED);

    // A target on the border already counts as reached. The crossing limit stops a walk that would
    // otherwise go on circling.
    while (side_of(triangle_, _target) < 0) {
        if (crossed_.size() > m.n_halfedges()) {
            set_remaining_from_piece();
            return finish(NO_EXIT);
        }
        int out_h = -1;
        const int status = step(out_h, _out_transition);
        final_halfedge = out_h;
        if (status != ARRIVED)
            return finish(status);
    }
    record_piece();
    // Edge records are converted after the walk because record_piece recognizes an edge it has
    // already recorded by kind 2 and the edge index. The loop covers the whole vector, which
    // trace() does not clear first, so earlier edge entries are converted as well.
    if (_records)
        for (Progenitor& r : *_records)
            if (r.kind == 2) {
                HH g = m.halfedge_handle(EH(r.idx), 0);
                if (!m.face_handle(g).is_valid())
                    g = m.halfedge_handle(EH(r.idx), 1);
                r = r.to_face_coordinate(m, m.face_handle(g).idx());
            }
    final_halfedge = current_;
    _out_transition = accumulated_.inverse();
    remaining_ = Vec2(0.0, 0.0);
    return finish(ARRIVED);
}

// Moves the trace across one edge. ARRIVED here means that the next face was entered, not that the
// target was reached; trace() tests for that itself.
int UVTracer::step(int& _out_halfedge, TransitionFunction& _out_transition)
{
    Progress::checkpoint();
    const TriMesh& m = *mesh_;
    // exit_in_entered_face can stop at corner 1 alone and does not set this field, while
    // corner_exit overwrites it for the start face.
    stop_corner_ = 1;
    const int e = first_step_ ? exit_in_start_face() : exit_in_entered_face();
    first_step_ = false;
    // The piece has to be recorded before current_ and triangle_ move on to the next face.
    record_piece();
    if (e == -1) {
        set_remaining_from_piece();
        _out_halfedge = current_;
        _out_transition = accumulated_.inverse();
        return NO_EXIT;
    }
    if (e == 3) {
        // Past a boundary vertex towards the outside: stop at the halfedge ending at that vertex (corner 1).
        set_remaining_from_piece();
        current_ = halfedge_at(stop_corner_);
        _out_halfedge = current_;
        _out_transition = accumulated_.inverse();
        return LEFT_MESH;
    }
    // Edge e runs from corner e to corner e + 1, so its halfedge is the one ending at corner e +
    // 1. The two halfedges of an edge differ in the lowest index bit, for example 6 and 7.
    const int exit = halfedge_at((e + 1) % 3);
    const int entered = exit ^ 1;
    crossed_.push_back(entered);
    // The boundary halfedge is already in crossed_ by now, but current_ stays inside the mesh so
    // that a face can be reported.
    if (!m.face_handle(HH(entered)).is_valid()) {
        set_remaining_from_piece();
        current_ = exit;
        _out_halfedge = exit;
        _out_transition = accumulated_.inverse();
        return LEFT_MESH;
    }
    current_ = entered;
    TransitionFunction t;
    acc_->transition(t, HH(entered));
    append_transition(t, accumulated_); // t first, then the old accumulated transition
    accumulated_ = t;
    Vec2 far;
    acc_->uv(far, m.next_halfedge_handle(HH(entered)));
    // The entered halfedge ends at old corner e, which becomes corner 0. Corner 1 is the newly
    // seen vertex and corner 2 is old corner e + 1. Hence edge 2 is the one just crossed and
    // exit_in_entered_face chooses between 0 and 1.
    triangle_ = {triangle_[e], carried(accumulated_, far), triangle_[(e + 1) % 3]};
    _out_halfedge = current_;
    _out_transition = accumulated_.inverse();
    return ARRIVED;
}

// Chooses an edge when the segment passes through corner _i. At an interior vertex either edge
// there will do, since the faces close up around it. At a boundary vertex one direction may run
// into the gap, so boundary_vertex_walk decides; its result 1 means the edge arriving at the
// corner, which is edge _i + 2.
int UVTracer::corner_exit(int _i)
{
    if (vertex_is_interior(_i))
        return _i;
    switch (boundary_vertex_walk(_i)) {
    case 0: return _i;
    case 1: return (_i + 2) % 3;
    default:
        // The segment leaves the mesh at the boundary vertex: stop there (status 1, as in an entered face).
        stop_corner_ = _i;
        return 3;
    }
}

int UVTracer::exit_in_start_face()
{
    const Vec2 &s = segment_[0], &t = segment_[1];
    const auto& c = triangle_;
    const int side = side_of(c, s);
    if (side < 0)
        return -1;
    if (side > 0) {
        // From strictly inside, the segment can pass through at most one corner.
        for (int i = 0; i < 3; ++i)
            if (on_segment(s, t, c[i]))
                return corner_exit(i);
        for (int i = 0; i < 3; ++i)
            if (segments_meet(s, t, c[i], c[(i + 1) % 3]))
                return i;
        return -1;
    }
    for (int i = 0; i < 3; ++i)
        if (s == c[i]) {
            // The start corner touches its own two edges anyway, so just the opposite edge tells
            // whether the segment crosses this triangle.
            if (segments_meet(s, t, c[(i + 1) % 3], c[(i + 2) % 3]))
                return (i + 1) % 3;
            return corner_exit(i);
        }
    for (int w = 0; w < 3; ++w)
        if (on_segment(c[w], c[(w + 1) % 3], s)) {
            // The start lies on edge w, so a test of w would succeed trivially. The other two
            // edges are tried first and w is the answer if the segment meets neither.
            if (segments_meet(s, t, c[(w + 1) % 3], c[(w + 2) % 3]))
                return (w + 1) % 3;
            if (segments_meet(s, t, c[(w + 2) % 3], c[w]))
                return (w + 2) % 3;
            return w;
        }
    return -1;
}

int UVTracer::exit_in_entered_face()
{
    const Vec2 &s = segment_[0], &t = segment_[1];
    const auto& c = triangle_;
    auto walk_at_1 = [&]() {
        switch (boundary_vertex_walk(1)) {
        case 0: return 1;
        case 1: return 0;
        default: return 3;
        }
    };
    // The segment passes through an end of the edge just crossed, so the side test at the bottom
    // is not enough. The far edge is taken if the segment also meets it, otherwise the edge at
    // this corner. Passing through corner 1 too means running along an edge, where a boundary
    // vertex needs the walk. The block for corner 2 mirrors this.
    if (on_segment(s, t, c[0])) {
        if (!segments_meet(s, t, c[1], c[2]))
            return 0;
        if (!on_segment(s, t, c[1]) || vertex_is_interior(1))
            return 1;
        return walk_at_1();
    }
    if (on_segment(s, t, c[2])) {
        if (!segments_meet(s, t, c[0], c[1]))
            return 1;
        if (!on_segment(s, t, c[1]) || vertex_is_interior(1))
            return 0;
        return walk_at_1();
    }
    // The side of the target relative to the line from the start through corner 1 decides. With
    // corners (1,0), (0.5,1), (0,0), start (0.5,-1) and target (2,3), the target is on the right
    // and the exit is edge 0.
    switch (CGAL::orientation(pt(s), pt(c[1]), pt(t))) {
    case CGAL::COLLINEAR: return vertex_is_interior(1) ? 1 : walk_at_1();
    case CGAL::RIGHT_TURN: return 0;
    default: return 1;
    }
}

// Finds out on which side of a boundary vertex the mesh continues along the segment. Returns 1
// when the fan reached across the arriving edge contains it, 0 for the fan across the leaving
// edge, and 2 when neither does, meaning that the segment leaves the mesh here. The turns work on
// a copy of accumulated_, so the trace state is untouched.
int UVTracer::boundary_vertex_walk(int _a) const
{
    const TriMesh& m = *mesh_;
    const Vec2 vertex = triangle_[_a], &target = segment_[1];
    const int ending = halfedge_at(_a); // ends at the corner's vertex
    const int limit = int(m.valence(m.to_vertex_handle(HH(ending)))) + 1;
    auto passes = [&](const Vec2& _near, const Vec2& _far) {
        return side_of(vertex, _near, _far, target) >= 0 || segments_meet(vertex, target, _near, _far);
    };
    // Turns around the vertex from halfedge `_x` of the current face, crossing its edge first, with the fan's
    // far corners carried into the start chart: true when the segment passes through a fan triangle,
    // false on meeting the boundary. Across the edges ending at the vertex (`_ending`) or starting there.
    auto turn = [&](HH _x, Vec2 _near, bool _ending) {
        TransitionFunction acc = accumulated_;
        for (int i = 0; i < limit; ++i) {
            const HH g = m.opposite_halfedge_handle(_x);
            if (!m.face_handle(g).is_valid())
                return false;
            TransitionFunction t;
            acc_->transition(t, g);
            append_transition(t, acc);
            acc = t;
            const HH n = m.next_halfedge_handle(g);
            // _near is already in the start chart and is shared by consecutive fan triangles, so
            // just the new corner needs carrying.
            const Vec2 far = carried(acc, acc_->uv_value(n));
            if (passes(_near, far))
                return true;
            _near = far;
            _x = _ending ? m.next_halfedge_handle(n) : n;
        }
        return false;
    };
    if (turn(HH(ending), triangle_[(_a + 2) % 3], true))
        return 1;
    return turn(m.next_halfedge_handle(HH(ending)), triangle_[(_a + 1) % 3], false) ? 0 : 2;
}

// Appends two records, the near and far end of the segment within the current triangle. A mere
// touch at a point adds nothing. A segment along an edge gives edge records, any other a pair of
// face records.
void UVTracer::record_piece()
{
    if (!records_)
        return;
    Vec2 near, far;
    if (!clip_segment(triangle_, segment_[0], segment_[1], near, far))
        return;
    const TriMesh& m = *mesh_;
    const P2 s = pt(segment_[0]), t = pt(segment_[1]);
    for (int k = 0; k < 3; ++k) {
        const Vec2 &from = triangle_[(k + 2) % 3], &to = triangle_[k];
        if (!CGAL::collinear(s, t, pt(from)) || !CGAL::collinear(s, t, pt(to)))
            continue;
        const int x = halfedge_at(k);
        const int e = x >> 1;
        const size_t n = records_->size();
        // A segment along an edge can meet it from both adjacent faces; the second pair would
        // repeat the first.
        if (n >= 2 && (*records_)[n - 1].kind == 2 && (*records_)[n - 1].idx == e && (*records_)[n - 2].kind == 2 &&
            (*records_)[n - 2].idx == e)
            return;
        // a is the start of halfedge 2e whichever side is current, so both sides give the same
        // weights. With a = (0,0) and b = (4,0), the point (1,0) is stored as 0.25 and 0.75.
        const Vec2 a = (x == 2 * e) ? from : to, b = (x == 2 * e) ? to : from;
        for (const Vec2& p : {near, far}) {
            const double len = (b - a).sqrnorm();
            const double tt = len > 0.0 ? ((p - a) | (b - a)) / len : 0.5;
            records_->push_back(Progenitor {2, e, tt, 1.0 - tt});
        }
        return;
    }
    const FH f = m.face_handle(HH(current_));
    const int h0 = m.halfedge_handle(f).idx();
    int shift = 0;
    // The weights are ordered from current_, which depends on where the face was entered. Shifting
    // them to the face's own first halfedge makes records comparable: with shift 1, w[2] and w[0]
    // are stored. The weight left out follows from the sum of 1.
    while (shift < 3 && halfedge_at(shift) != h0)
        ++shift;
    for (const Vec2& p : {near, far}) {
        double w[3];
        barycentric_2d(triangle_[0], triangle_[1], triangle_[2], p, w[0], w[1], w[2]);
        if (!std::isfinite(w[0]) || !std::isfinite(w[1]) || !std::isfinite(w[2]))
            w[0] = w[1] = w[2] = 1.0 / 3.0;
        records_->push_back(Progenitor {3, f.idx(), w[(shift + 1) % 3], w[(shift + 2) % 3]});
    }
}

// Sets what is still to be travelled, in the start chart, measured from where the segment leaves
// the current triangle. If there is no such piece but the start lies in the triangle, the whole
// segment remains; otherwise the previous value stays.
void UVTracer::set_remaining_from_piece()
{
    Vec2 near, far;
    if (clip_segment(triangle_, segment_[0], segment_[1], near, far))
        remaining_ = segment_[1] - far;
    else if (side_of(triangle_, segment_[0]) >= 0)
        remaining_ = segment_[1] - segment_[0];
}

} // namespace IGM
