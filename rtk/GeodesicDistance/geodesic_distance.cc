// Window propagation of the exact geodesic distance: the query loop, the carrying of a segment across a
// face onto the face's two other edges, and the merge of new candidates with the segments already there.
#include "GeodesicDistance/geodesic_distance.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/Math/numeric_utils.hh"
#include "Foundation/Mesh/mesh_topology.hh"
#include "Foundation/message.hh"
#include "GeodesicDistance/geodesic_segments.hh"
#include "GeodesicDistance/geodesic_trace_back.hh"

#include <algorithm>
#include <cmath>
#include <set>

namespace RTK {

using namespace GeodesicDistanceLocal;

namespace {

double plane_length(const P2& p) { return std::sqrt(p.x * p.x + p.y * p.y); }
bool contains(const std::vector<int>& list, int x) { return std::find(list.begin(), list.end(), x) != list.end(); }

// Best-first queue of segments: smaller estimate first, creation order among equal estimates.
struct QueueOrder
{
    // The serial keeps two different segments from comparing equal. Without it std::set would
    // refuse the second of two segments with the same estimate, and that one would be lost from
    // the propagation.
    bool operator()(const Segment* a, const Segment* b) const
    {
        return a->estimate < b->estimate || (a->estimate == b->estimate && a->serial < b->serial);
    }
};

// One query's propagation over the state of the current start.
class Propagation
{
public:
    Propagation(const MeshTopology& mesh, Edges& edges, double resolution, const GePoint3<float>& target)
        : _mesh(mesh), _edges(edges), _r(resolution), _target(target)
    {
    }

    // Computes the segment's estimate for this query's target and inserts it. The estimate has to
    // be set before the insert, because the set orders by it, and it must stay as it is for as
    // long as the segment is in the set.
    void enqueue(Segment* s)
    {
        RTK_CHECK(!s->in_queue, "!segment->in_queue");
        RTK_CHECK(s->is_valid(), "is_valid()");
        const GePoint3<float>&a = _mesh.vertex(s->edge_v0), &b = _mesh.vertex(s->edge_v1);
        const P2 p = unfold_to_edge_frame(_target, a, b, 0);
        s->estimate = s->distance_to(p, s->edge_length(_mesh)).d;
        _queue.insert(s);
        s->in_queue = true;
    }
    // The set finds the segment by its estimate and serial, so this must run while both still have
    // the values they had at insertion.
    void dequeue(Segment* s)
    {
        RTK_CHECK(s->in_queue, "segment->in_queue");
        _queue.erase(s);
        s->in_queue = false;
    }
    bool empty() const { return _queue.empty(); }
    // The queue must not be empty. The segment stays owned by its edge; the queue holds plain
    // pointers.
    Segment* pop()
    {
        Segment* s = *_queue.begin();
        _queue.erase(_queue.begin());
        RTK_CHECK(s->in_queue, "current_segment->in_queue");
        s->in_queue = false;
        return s;
    }

    void propagate_window(Edge& e, const Segment& c, const Matrix4& t, double l, bool origin_is_opposite, bool reversed,
                          int new_v0, int new_v1);

private:
    // What one source offers to a stretch of the new edge: its place in the edge's frame and the
    // distance already travelled to it. Where competing is false, the old segments keep the
    // stretch without any comparison.
    struct Candidate
    {
        P2 source;
        double distance;
        int id;
        bool competing;
        int type;
        // The interval on the previous edge that the path came through; both values are equal when
        // it came through a single point.
        double prev_x0, prev_x1;
    };
    // The owner of the last segment appended to the edge being rebuilt.
    struct OwnerMark
    {
        const Segment* old = nullptr; // an old segment (reused or copied)
        int candidate = 0;            // a candidate id (2, 3, 4)
        void clear() { old = nullptr; candidate = 0; }
    };

    void merge_candidate(Edge& e, std::unique_ptr<Segment>& pending, Segment* j, double s0, double s1,
                         const Candidate& cand, int new_v0, int new_v1, const Segment& c, double l, OwnerMark& mark);
    void extend_last(Edge& e, double s0, double b, bool original_was_in_queue);

    const MeshTopology& _mesh;
    Edges& _edges;
    double _r;
    GePoint3<float> _target;
    std::set<Segment*, QueueOrder> _queue;
};

// Stretches the last segment of the edge up to b when its owner also wins the next piece, which
// must begin where that segment ends.
void Propagation::extend_last(Edge& e, double s0, double b, bool original_was_in_queue)
{
    Segment* prev = e._segments.back().get();
    RTK_CHECK(NumericUtils::numerically_close(prev->x1, s0, 1.0e-4), "NumericUtils::numerically_close(prev_segment->x1, s0, tol)");
    RTK_CHECK(original_was_in_queue == prev->in_queue, "original_was_in_queue == prev_segment->in_queue");
    if (b == prev->x1)
        return;
    const bool queued = prev->in_queue;
    // The estimate depends on the interval, so a queued segment is taken out before x1 changes and
    // put back with a new estimate. One that was already propagated stays out of the queue.
    if (queued)
        dequeue(prev);
    prev->x1 = b;
    if (queued)
        enqueue(prev);
}

// Shares the stretch [s0, s1] of old segment J between J and the candidate and appends the pieces
// to the edge from left to right. pending owns J until its first piece is appended. Calls for one
// edge must come in increasing order, since each piece has to continue the last one.
void Propagation::merge_candidate(Edge& e, std::unique_ptr<Segment>& pending, Segment* j, double s0, double s1,
                                  const Candidate& cand, int new_v0, int new_v1, const Segment& c, double l,
                                  OwnerMark& mark)
{
    // Who owns which part of [s0, s1].
    bool j_first = true;
    std::vector<double> cuts;
    if (!cand.competing) {
        j_first = true;
    } else if (!j->is_valid()) {
        // An old segment that is not valid, such as the filler of a new edge, has no distance to
        // compare and gives way at once.
        j_first = false;
    } else {
        Segment cs;
        cs.x0 = s0;
        cs.x1 = s1;
        cs.pos = cand.source;
        cs.initial_distance = cand.distance;
        cs.type = cand.type;
        // J over the piece (a reused J may already be narrowed to an earlier piece).
        Segment jv = *j;
        jv.x0 = s0;
        jv.x1 = s1;
        const auto [jmin, jmax] = jv.distance_range(s0, s1);
        const auto [cmin, cmax] = cs.distance_range(s0, s1);
        // The candidate is nowhere nearer than J, so J keeps the whole stretch. This test comes
        // first, which lets J win when both ranges are one equal value.
        if (cmin >= jmax) {
            j_first = true;
        } else if (jmin >= cmax) {
            j_first = false;
        } else if (s1 > s0) {
            bool j_smaller = true;
            // The ranges overlap, so each may win somewhere. The crossings are the places where
            // the shorter distance changes hands, and j_smaller tells who leads at s0.
            const std::vector<double> crossings = distance_crossings(s0, s1, jv, cs, j_smaller);
            j_first = j_smaller;
            // Crossings go onto the grid in J's favour.
            bool owner_j = j_first;
            for (double x : crossings) {
                const bool j_after = !owner_j;
                // With r = 0.5 a crossing at 1.3 moves to 1.0 if J takes over there and to 1.5 if
                // the candidate does; in both cases J gains the difference.
                double g = j_after ? std::floor(x / _r) * _r : std::ceil(x / _r) * _r;
                // A cut in the last grid step moves to the end of the edge, so no sliver is left
                // there. With l = 2.2 and r = 0.5 a cut at 2.0 lies beyond 1.7 and becomes 2.2.
                if (g > l - _r)
                    g = l;
                cuts.push_back(g);
                owner_j = !owner_j;
            }
            // Two cuts that meet or change places after rounding leave nothing between them.
            // Dropping both is consistent, since two changes of owner cancel out.
            if (cuts.size() == 2 && !(cuts[0] < cuts[1]))
                cuts.clear();
        } else {
            j_first = !(cmin <= jmin);
        }
    }
    // Crossings at or below s0 flip the owner at the start; those at or above s1 are dropped.
    std::vector<double> inside;
    for (double x : cuts) {
        if (x <= s0)
            j_first = !j_first;
        else if (x < s1)
            inside.push_back(x);
    }

    bool owner_j = j_first;
    double a = s0;
    // n inner cuts give n + 1 pieces, and the owner changes after each one.
    for (size_t k = 0; k <= inside.size(); ++k) {
        const double b = k < inside.size() ? inside[k] : s1;
        if (owner_j) {
            // J already owns the last segment appended, so its piece is joined to that segment
            // rather than copied.
            if (mark.old == j) {
                RTK_CHECK(pending == nullptr, "previous_original_segment == nullptr");
                extend_last(e, a, b, j->in_queue);
            } else if (pending) {
                // J's first piece reuses the object itself. It is queued again only if its
                // interval really changed, and only if it was still waiting in the queue.
                const bool queued = j->in_queue;
                const bool changed = a != j->x0 || b != j->x1;
                if (queued && changed)
                    dequeue(j);
                j->x0 = a;
                j->x1 = b;
                if (queued && changed)
                    enqueue(j);
                // From here on the edge owns J again and pending is null, which tells the caller
                // that J survived.
                e._segments.push_back(std::move(pending));
            } else {
                // J lives on in an earlier piece, with the candidate in between, so this piece
                // needs an object of its own.
                auto copy = _edges.make_segment();
                const std::uint64_t serial = copy->serial;
                *copy = *j;
                // The assignment also copied J's serial and queue flag. The copy needs its own
                // serial to stay distinct in the queue, and a cleared flag because enqueue accepts
                // only segments that are not queued.
                copy->serial = serial;
                copy->in_queue = false;
                copy->x0 = a;
                copy->x1 = b;
                RTK_CHECK(copy->x0 >= 0.0, "x0 >= 0.0");
                Segment* raw = copy.get();
                e._segments.push_back(std::move(copy));
                // If J was already propagated, so was this part of it, and the copy does not enter
                // the queue.
                if (j->in_queue)
                    enqueue(raw);
            }
            mark.old = j;
            mark.candidate = 0;
        } else {
            // The same candidate can win pieces of several old segments in a row; they grow into a
            // single new segment.
            if (mark.candidate == cand.id) {
                extend_last(e, a, b, e._segments.back()->in_queue);
            } else {
                auto s = _edges.make_segment();
                s->x0 = a;
                s->x1 = b;
                s->pos = cand.source;
                s->initial_distance = cand.distance;
                s->edge_v0 = new_v0;
                s->edge_v1 = new_v1;
                // The link to the edge and interval the window came from.
                s->prev_edge_vertex_0 = c.edge_v0;
                s->prev_edge_vertex_1 = c.edge_v1;
                s->prev_edge_x0 = cand.prev_x0;
                s->prev_edge_x1 = cand.prev_x1;
                s->type = cand.type;
                RTK_CHECK(s->x0 >= 0.0, "x0 >= 0.0");
                Segment* raw = s.get();
                e._segments.push_back(std::move(s));
                // A new segment offers a shorter way to its part of the edge, so it has to be
                // carried further in turn.
                enqueue(raw);
            }
            mark.old = nullptr;
            mark.candidate = cand.id;
        }
        const Segment& last = *e._segments.back();
        RTK_CHECK(last.x1 - last.x0 >= std::min(0.0, last.x1 - last.x0), "interval_width >= std::min(0.0, x1 - x0)");
        owner_j = !owner_j;
        a = b;
    }
}

// Carries segment c over one face to edge e of length l. First it works out which part [u, w] of
// the new edge the source reaches through c's interval. Then it merges up to three candidates: the
// near interval end for [0, u], the source for [u, w] and the far interval end for [w, l]. t maps
// c's edge frame to that of the new edge.
void Propagation::propagate_window(Edge& e, const Segment& c, const Matrix4& t, double l, bool origin_is_opposite,
                                   bool reversed, int new_v0, int new_v1)
{
    const double r = _r;
    const double tol = 1.0e-6;
    const double big_l = c.edge_length(_mesh);
    // Near and far are meant along the new edge: the near end of c's interval bounds the window
    // towards 0, the far end towards l. When the frames run in opposite directions, x0 and x1
    // change roles.
    const double near_end = reversed ? c.x1 : c.x0, far_end = reversed ? c.x0 : c.x1;
    const bool near_at_vertex = reversed ? c.x1 == big_l : c.x0 == 0;
    const bool far_at_vertex = reversed ? c.x0 == 0 : c.x1 == big_l;

    P2 s = transform(t, c.pos);
    // When this end of the interval is the vertex shared by both edges, its place on the new edge
    // is known exactly, and using it avoids the rounding of the transform.
    const P2 n = (near_at_vertex && !origin_is_opposite) ? P2(0, 0) : transform(t, P2(near_end, 0));
    const P2 f = (far_at_vertex && origin_is_opposite) ? P2(l, 0) : transform(t, P2(far_end, 0));

    double d = c.initial_distance;
    double prev_x0 = c.x0, prev_x1 = c.x1;
    int type = origin_is_opposite ? WINDOW_V1 : WINDOW_V0;
    bool near_pivot = false, far_pivot = false;
    double u = 0, w = 0; // the direct window [u, w]

    // The source sits on a vertex of c's edge, so the path arrives through that single point and
    // the previous interval shrinks to it.
    if (c.type == AT_V0 || c.type == AT_V1) {
        const double xs = c.type == AT_V0 ? 0.0 : big_l;
        prev_x0 = prev_x1 = xs;
        const bool at_origin = (c.type == AT_V0 && !origin_is_opposite && !reversed) ||
                               (c.type == AT_V1 && !origin_is_opposite && reversed);
        const bool at_end = (c.type == AT_V0 && origin_is_opposite && reversed) ||
                            (c.type == AT_V1 && origin_is_opposite && !reversed);
        if (at_origin) {
            u = 0;
            // The source is the new edge's own origin and takes just the first grid step, or the
            // whole edge if less than two steps fit. With l = 1 a resolution of 0.3 gives w = 0.3,
            // while 0.6 gives w = 1. Neither pivot competes here, so the old segments keep the
            // rest.
            w = 2 * r > l ? l : r;
            s = P2(0, 0);
            type = AT_V0;
        } else if (at_end) {
            // The mirror case: the source is the vertex at l and takes the last grid step.
            u = last_grid_step_start(l, r);
            w = l;
            s = P2(l, 0);
            type = AT_V1;
        } else {
            RTK_CHECK(s.y <= tol, "src_point_transformed.y() <= tol");
            // The source vertex is the corner of the face that the new edge does not touch, so it
            // reaches the whole edge in a straight line.
            u = 0;
            w = l;
            type = origin_is_opposite ? VERTEX_V1 : VERTEX_V0;
        }
    } else {
        const double xs = origin_is_opposite ? l : 0.0;
        // q is the end of c's edge that the new edge does not share, and xs is the place of the
        // shared vertex. The sign of q.x - xs tells to which side c's edge leaves that vertex,
        // which decides the cases where a ray never meets the new edge.
        const P2 q = transform(t, P2(origin_is_opposite == reversed ? big_l : 0.0, 0));
        double lo = 0, hi = 0;
        bool done = false;
        const P2 dn = n - s;
        if (dn.y > 0) {
            // The line from the source through the near end is cut with the axis y = 0. For s =
            // (1, -2) and n = (2, -1) the numerator is 1 * 1 + 2 * 1 = 3 and dn.y is 1, so the
            // window starts at 3. A negative result is cut off to 0.
            const double num = s.x * dn.y - s.y * dn.x;
            lo = num > 0 ? num / dn.y : 0.0;
        } else if (origin_is_opposite || (dn.x < 0 && q.x - xs > 0)) {
            lo = 0;
        } else {
            lo = hi = l;
            done = true;
        }
        if (!done) {
            const P2 df = f - s;
            if (df.y > 0) {
                // The same cut for the far end, limited to the end of the edge at l.
                const double v = (s.x * df.y - s.y * df.x) / df.y;
                hi = v < l ? v : l;
            } else if (!origin_is_opposite || (df.x > 0 && q.x - xs < 0)) {
                hi = l;
            } else {
                lo = hi = 0;
                done = true;
            }
        }
        if (!done) {
            if (hi > lo) {
                lo = std::min(lo, l);
                hi = std::max(hi, 0.0);
            } else {
                // The rays leave no width on the edge. The window collapses onto the end at the
                // opposite corner, which is 0 or l depending on how the edge runs, and the cases
                // below pick it up there.
                lo = hi = origin_is_opposite ? 0.0 : l;
            }
        }
        // A path may bend around an interval end only if that end is a vertex, and here only if it
        // is not the vertex the two edges share.
        near_pivot = near_at_vertex && origin_is_opposite;
        far_pivot = far_at_vertex && !origin_is_opposite;
        // The window limits go onto the resolution grid, like the crossings in merge_candidate.
        u = snap_to_grid(lo, l, r);
        w = snap_to_grid(hi, l, r);
        // Collapsed windows become a source at the interval end they collapsed onto.
        if (u > std::max(l / 2, l - r) && !origin_is_opposite) {
            near_pivot = far_pivot = false;
            u = 0;
            if (near_at_vertex) {
                w = 2 * r > l ? l : r;
                // The way to the new source is added before s is overwritten. From s = (-3, -4)
                // with d = 2 the shared vertex at the origin gets d = 7.
                d += plane_length(s);
                s = P2(0, 0);
                type = AT_V0;
                prev_x0 = prev_x1 = reversed ? big_l : 0.0;
            } else {
                // The near end is not at a vertex of c's edge, so the path bends at that point,
                // and from there the whole new edge is offered.
                d += plane_length(n - s);
                s = n;
                w = l;
                prev_x0 = prev_x1 = near_end;
            }
        } else if (w <= std::min(r, l / 2) && origin_is_opposite) {
            // The mirror of the case above: the window ends within the first grid step, and the
            // far end takes over as source.
            near_pivot = far_pivot = false;
            if (far_at_vertex) {
                u = last_grid_step_start(l, r);
                w = l;
                d += plane_length(P2(l, 0) - s);
                s = P2(l, 0);
                type = AT_V1;
                prev_x0 = prev_x1 = reversed ? 0.0 : big_l;
            } else {
                d += plane_length(f - s);
                s = f;
                u = 0;
                w = l;
                prev_x0 = prev_x1 = far_end;
            }
        }
    }

    // An edge reached for the first time gets one filler over its full length. The merge can then
    // treat every edge alike, as a gapless row of segments.
    if (e._segments.empty()) {
        auto empty = _edges.make_segment();
        empty->x0 = 0;
        empty->x1 = l;
        empty->pos = P2(0, 0);
        empty->initial_distance = -1.0;
        e._segments.push_back(std::move(empty));
    }

    const double near_v = reversed ? big_l : 0.0, far_v = reversed ? 0.0 : big_l;
    // Each pivot's distance is the distance of the source plus the straight way from the source to
    // the pivot. This must follow the collapse handling, which may have replaced s and d.
    const Candidate cand_n{n, plane_length(s - n) + d, 2, near_pivot, VERTEX_V1, near_v, near_v};
    const Candidate cand_s{s, d, 3, true, type, prev_x0, prev_x1};
    const Candidate cand_f{f, plane_length(s - f) + d, 4, far_pivot, VERTEX_V0, far_v, far_v};

    // The list is rebuilt from left to right: the old segments are moved out one at a time, and
    // the pieces that survive are appended to the emptied list.
    std::vector<std::unique_ptr<Segment>> old = std::move(e._segments);
    e._segments.clear();
    OwnerMark mark;
    for (auto& owned : old) {
        Segment* j = owned.get();
        std::unique_ptr<Segment> pending = std::move(owned);
        // An old owner is forgotten when the next old segment begins, but a candidate is kept, so
        // its pieces can join across the border between two old segments.
        if (mark.old)
            mark.clear();
        // J's own interval as it was: a reused J is narrowed by its first piece.
        const double jx0 = j->x0, jx1 = j->x1;
        // J is cut by the three zones of the window. With J on [0.2, 0.9], u = 0.4 and w = 0.7 the
        // parts are [0.2, 0.4], [0.4, 0.7] and [0.7, 0.9]; empty parts are passed over.
        const double a0 = std::max(jx0, 0.0), a1 = std::min(jx1, u);
        if (a1 - a0 > 0) {
            RTK_CHECK(n.y <= tol, "new_pivot.y() <= tol");
            merge_candidate(e, pending, j, a0, a1, cand_n, new_v0, new_v1, c, l, mark);
        }
        const double b0 = std::max(jx0, u), b1 = std::min(jx1, w);
        if (b1 - b0 > 0) {
            RTK_CHECK(s.y <= tol, "src_point_transformed.y() <= tol");
            merge_candidate(e, pending, j, b0, b1, cand_s, new_v0, new_v1, c, l, mark);
        }
        const double c0 = std::max(jx0, w), c1 = std::min(jx1, l);
        if (c1 - c0 > 0) {
            RTK_CHECK(f.y <= tol, "new_pivot.y() <= tol");
            merge_candidate(e, pending, j, c0, c1, cand_f, new_v0, new_v1, c, l, mark);
        }
        // J won no piece and is destroyed at the end of this pass. It has to leave the queue
        // first, or the queue would keep a dangling pointer.
        if (pending) {
            for (const auto& kept : e._segments)
                RTK_CHECK(kept.get() != j, "_segments[j] != original_segment_ptr");
            if (j->in_queue)
                dequeue(j);
            if (mark.old == j)
                mark.clear();
        }
    }

    // The rule every merge must leave intact: the segments cover [0, l] from end to end without
    // gaps or overlaps, and neighbours share exactly the same border value.
    const auto& segs = e._segments;
    for (size_t i = 0; i < segs.size(); ++i) {
        if (i == 0)
            RTK_CHECK(segs[i]->x0 == 0.0, "_segments[i]->x0 == 0.0");
        else
            RTK_CHECK(segs[i]->x0 == segs[i - 1]->x1, "_segments[i]->x0 == _segments[i-1]->x1");
        if (i + 1 < segs.size())
            RTK_CHECK(segs[i]->x1 == segs[i + 1]->x0, "_segments[i]->x1 == _segments[i+1]->x0");
        else
            RTK_CHECK(segs[i]->x1 == l, "_segments[i]->x1 == dst_edge_length");
    }
}

} // namespace

// Only the address of the mesh is kept, so the mesh must outlive this object.
GeodesicDistance::GeodesicDistance(const MeshTopology& mesh, double resolution) : _mesh(&mesh), _resolution(resolution) {}

GeodesicDistance::~GeodesicDistance() = default;

size_t GeodesicDistance::num_segments() const { return _state ? _state->num_segments() : 0; }

// Returns a default-constructed position when no face is found. The point is placed in the
// triangle of corners 0, 1 and 2, so the faces are taken to be triangles.
TriangleInterpolant GeodesicDistance::project_to_surface(const GePoint3<float>& point) const
{
    const MeshTopology& mesh = *_mesh;
    int face = -1, sub = -1;
    GePoint3<float> closest, normal;
    float uv[2];
    if (mesh.find_closest_point(point, 1.0e30, face, sub, closest, normal, uv) < 0 || face < 0)
        return {};
    const int v0 = mesh.face_vertex_index(face, 0), v1 = mesh.face_vertex_index(face, 1), v2 = mesh.face_vertex_index(face, 2);
    const GePoint3<float>&p0 = mesh.vertex(v0), &p1 = mesh.vertex(v1), &p2 = mesh.vertex(v2);
    double u = 0, v = 0;
    GeomUtils::closest_point_on_triangle(p0, p1, p2, closest, u, v);
    return TriangleInterpolant::from_triangle_point(v0, v1, v2, p0, p1, p2, face, u, v, closest, 1.0e-4);
}

void GeodesicDistance::set_start_point(const GePoint3<float>& point)
{
    _starting_pos = project_to_surface(point);
    // The stored segments hold distances from the previous start and mean nothing for the new one,
    // so the next query begins afresh.
    _state.reset();
    // Distances are measured from the point on the surface, not from the point passed in, unless
    // the projection failed.
    _start_point = _starting_pos.is_valid() ? _starting_pos.position(*_mesh) : point;
}

std::vector<TriangleInterpolant> GeodesicDistance::path_to_point(const GePoint3<float>& point)
{
    return path_to_position(project_to_surface(point));
}

// Finds the path from the current start to the target. The first query seeds segments around the
// start; later ones resume with what earlier ones left. Segments are then propagated in order of
// their estimate until none can shorten the best length known, and trace_back turns them into the
// path. Without a valid start and target the result is empty.
std::vector<TriangleInterpolant> GeodesicDistance::path_to_position(const TriangleInterpolant& target)
{
    const MeshTopology& mesh = *_mesh;
    RTK_CHECK(_starting_pos.is_valid(), "_starting_pos.is_valid()");
    if (!_starting_pos.is_valid() || !target.is_valid())
        return {};
    const GePoint3<float> target_point = target.position(mesh);
    // Within one face the straight line is the shortest way, so no propagation is needed.
    if (positions_share_face(mesh, _starting_pos, target))
        return {_starting_pos, target};
    const std::vector<int> start_faces = _starting_pos.adjacent_faces(mesh);
    const std::vector<int> target_faces = target.adjacent_faces(mesh);

    // The edge state is created by the first query after set_start_point and kept for later ones.
    // The queue itself lives only as long as this call; between queries the in_queue flags stand
    // in for it.
    Propagation prop(mesh, _state ? *_state : *(_state = std::make_unique<Edges>()), _resolution, target_point);
    Edges& edges = *_state;
    if (edges.entries().empty()) {
        for (int sf : start_faces) {
            for (int i = 0; i < 3; ++i) {
                const int a = mesh.face_vertex_index(sf, i), b = mesh.face_vertex_index(sf, (i + 1) % 3);
                // Edges that touch the start vertex get no segment, and neither does the edge a
                // start lies on. What remains is the rim of the start faces, which each path has
                // to cross on its way out.
                if (_starting_pos.is_vertex() && (a == _starting_pos.vertex() || b == _starting_pos.vertex()))
                    continue;
                if (_starting_pos.is_edge() && std::min(a, b) == _starting_pos.edge_vertex_0() &&
                    std::max(a, b) == _starting_pos.edge_vertex_1())
                    continue;
                Edge& e = edges.edge(mesh, a, b);
                RTK_CHECK(e._segments.size() == 0, "_segments.size() == 0");
                if (!e._segments.empty())
                    continue;
                const int v0 = std::min(a, b), v1 = std::max(a, b);
                auto s = edges.make_segment();
                s->edge_v0 = v0;
                s->edge_v1 = v1;
                s->x0 = 0;
                s->x1 = s->edge_length(mesh);
                // The start is unfolded with side 1, while targets and opposite corners use side
                // 0, so that source and goal lie on different sides of the edge.
                s->pos = unfold_to_edge_frame(_start_point, mesh.vertex(v0), mesh.vertex(v1), 1);
                s->initial_distance = 0;
                s->type = START;
                Segment* raw = s.get();
                e._segments.push_back(std::move(s));
                prop.enqueue(raw);
            }
        }
    } else {
        // Resume: the segments still queued are re-keyed for the new target.
        for (Edge* e : edges.entries())
            for (auto& s : e->_segments)
                if (s->in_queue) {
                    // The flag comes from an earlier query whose queue is gone. It is cleared
                    // first because enqueue accepts only segments that are not marked as queued.
                    s->in_queue = false;
                    prop.enqueue(s.get());
                }
    }

    // The shortest length to the target known so far. When resuming, segments already on the edges
    // of the target's faces may provide it before anything is propagated.
    double bound = 1.0e30;
    for (int tf : target_faces)
        for (int i = 0; i < 3; ++i) {
            const int a = mesh.face_vertex_index(tf, i), b = mesh.face_vertex_index(tf, (i + 1) % 3);
            Edge& e = edges.edge(mesh, std::min(a, b), std::max(a, b));
            for (const auto& s : e._segments) {
                if (!s->is_valid())
                    continue;
                const P2 p = unfold_to_edge_frame(target_point, mesh.vertex(s->edge_v0), mesh.vertex(s->edge_v1), 0);
                const Reach reach = s->distance_to(p, s->edge_length(mesh));
                if (reach.reached)
                    bound = std::min(bound, reach.d);
            }
        }

    while (!prop.empty()) {
        Segment* c = prop.pop();
        // The queue yields the smallest estimate first, so if this segment cannot beat the bound,
        // none of those behind it can. They keep their in_queue flags too.
        if (bound <= c->estimate) {
            // Not propagated: it stays marked as queued so that a later query from this start resumes it.
            c->in_queue = true;
            break;
        }
        const int arrival = c->arrival_face(mesh, start_faces);
        const int v0 = c->edge_v0, v1 = c->edge_v1;
        Edge* own = edges.existing(v0, v1);
        if (!own)
            continue;
        // A copy, because the loop below asks the container for further edges, which may change it
        // while the faces are being walked.
        const std::vector<int> faces = own->_faces;
        for (int f : faces) {
            // A segment is not sent back over the face it came from, nor into the start faces,
            // whose points are reached from the start in a straight line.
            if (f == arrival || contains(start_faces, f))
                continue;
            const int fv0 = mesh.face_vertex_index(f, 0), fv1 = mesh.face_vertex_index(f, 1), fv2 = mesh.face_vertex_index(f, 2);
            RTK_CHECK(v0 == fv0 || v0 == fv1 || v0 == fv2, "v0 == face_v0 || v0 == face_v1 || v0 == face_v2");
            RTK_CHECK(v1 == fv0 || v1 == fv1 || v1 == fv2, "v1 == face_v0 || v1 == face_v1 || v1 == face_v2");
            // o is the corner of the face that is not on the segment's edge; the two edges to be
            // reached join it to v0 and to v1.
            const int o = (fv0 != v0 && fv0 != v1) ? fv0 : (fv1 != v0 && fv1 != v1) ? fv1 : fv2;
            const GePoint3<float>&p0 = mesh.vertex(v0), &p1 = mesh.vertex(v1), &po = mesh.vertex(o);
            const double big_l = double((p1 - p0).length());
            const P2 opp = unfold_to_edge_frame(po, p0, p1, 0);
            // The segment looks into a face that holds the target, so its distance to the target
            // is a complete path length and may lower the bound.
            if (contains(target_faces, f))
                bound = std::min(bound, c->distance_to(unfold_to_edge_frame(target_point, p0, p1, 0), big_l).d);
            for (int row : {v0, v1}) {
                const double l = double((po - mesh.vertex(row)).length());
                const int nv0 = std::min(o, row), nv1 = std::max(o, row);
                Edge& ne = edges.edge(mesh, row, o);
                RTK_CHECK(!(arrival >= 0 && mesh.lookup_face_vertex_index(arrival, row) >= 0 &&
                            mesh.lookup_face_vertex_index(arrival, o) >= 0),
                          "false");
                // Edge frames run from the smaller vertex index to the larger. For v0 = 3, v1 = 8
                // and o = 5 the new edges are 3-5, which starts at the shared vertex, and 5-8,
                // which starts at the opposite corner; neither is reversed. With o = 9 the edge
                // 8-9 starts at v1, so it is reversed.
                const bool origin_is_opposite = o < row;
                const bool reversed = row == v0 ? (o < row) : (row < o);
                const P2 row_2d = row == v0 ? P2(0, 0) : P2(big_l, 0);
                const Matrix4 t = make_edge_transform(P2(0, 0), P2(big_l, 0), reversed,
                                                      origin_is_opposite ? opp : row_2d, origin_is_opposite ? row_2d : opp);
                prop.propagate_window(ne, *c, t, l, origin_is_opposite, reversed, nv0, nv1);
            }
        }
    }
    return trace_back(mesh, edges, _starting_pos, target);
}

// Adds up the straight distances between neighbouring positions. An empty path or a single
// position gives 0; writing the test as i + 1 < size keeps it right for an empty path, where size
// - 1 would wrap around.
double path_length(const MeshTopology& mesh, const std::vector<TriangleInterpolant>& path)
{
    double total = 0;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        const GePoint3<float> a = path[i].position(mesh), b = path[i + 1].position(mesh);
        const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
        total += std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    return total;
}

} // namespace RTK
