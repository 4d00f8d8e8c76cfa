// The generator's records, event queue, launching of motorcycles at source vertices and the driver.
#include "Verrix/IGM/Layout/MotorcycleGraphGenerator.hh"

#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/IGM/Core/BarycentricCoordinate.hh"
#include "Verrix/IGM/Core/ExactNumber.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/TransitionComposition.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/Progress/Context.hh"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <sstream>

namespace IGM {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using P2 = Kernel::Point_2;

// Hands UV coordinates to CGAL, whose orientation and collinearity predicates on this kernel
// return the exact sign for the given doubles, with no tolerance.
P2 pt(const Vec2& _v) { return P2(_v[0], _v[1]); }

// Plain floating-point z component: positive where _b lies counterclockwise of _a, zero where they
// are parallel. For (1, 0) and (0, 1) it is 1.
double cross(const Vec2& _a, const Vec2& _b) { return _a[0] * _b[1] - _a[1] * _b[0]; }

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Records

bool MotorcycleGraphGenerator::EventOrder::operator()(const Event& _a, const Event& _b) const
{
    // A heap keeps its largest element in front: "larger" means served later.
    if (_a.priority != _b.priority)
        return !_a.priority;
    // Time decides only within one priority class: a priority event at time 9 is still served
    // before an ordinary one at time 1.
    if (_a.time != _b.time)
        return _a.time > _b.time;
    // The index breaks ties, so events of equal priority and time come out in a reproducible
    // order, lowest motorcycle first.
    return _a.motorcycle > _b.motorcycle;
}

void MotorcycleGraphGenerator::EventQueue::push(const Event& _e)
{
    heap_.push_back(_e);
    std::push_heap(heap_.begin(), heap_.end(), EventOrder());
}

// Precondition: the queue is not empty. pop_heap moves the first event to serve to the back of the
// array, from where it can be removed cheaply.
MotorcycleGraphGenerator::Event MotorcycleGraphGenerator::EventQueue::pop()
{
    std::pop_heap(heap_.begin(), heap_.end(), EventOrder());
    const Event e = heap_.back();
    heap_.pop_back();
    return e;
}

// The accessor is kept by address and not owned, so it has to outlive the generator.
MotorcycleGraphGenerator::MotorcycleGraphGenerator(UVMeshAccessor& _accessor)
    : acc_(&_accessor), tmesh_(std::make_unique<MappedTMesh>(_accessor.mesh()))
{
    get_or_add_property(_accessor.mesh(), boundary_nodes_, "Boundary Nodes");
}

MotorcycleGraphGenerator::~MotorcycleGraphGenerator() = default;

TriMesh& MotorcycleGraphGenerator::mesh() const { return acc_->mesh(); }

// The handle is reset after the property is removed, so a second call does nothing.
// boundary_nodes() must not be used again until generate_motorcycle_graph() has created the
// property anew.
void MotorcycleGraphGenerator::release_boundary_nodes()
{
    if (boundary_nodes_.is_valid())
        mesh().remove_property(boundary_nodes_);
    boundary_nodes_.reset();
}

// Nodes with no entry share one static empty list, so callers may ask about any index, negative
// ones included, without growing the table.
const std::vector<int>& MotorcycleGraphGenerator::boundary_spokes(int _node) const
{
    static const std::vector<int> none;
    return _node >= 0 && _node < int(boundary_spokes_.size()) ? boundary_spokes_[_node] : none;
}

// Grows the table on demand and expects a node index of at least 0. A later call that resizes the
// table invalidates references handed out earlier.
std::vector<int>& MotorcycleGraphGenerator::spokes(int _node)
{
    if (_node >= int(boundary_spokes_.size()))
        boundary_spokes_.resize(_node + 1);
    return boundary_spokes_[_node];
}

std::vector<int>& MotorcycleGraphGenerator::boundary_nodes(int _h) { return mesh().property(boundary_nodes_, HH(_h)); }

// A motorcycle keeps its direction in the chart of its start face; the segment's transition turns
// it into the chart of the face it crosses. A direction takes just the rotation, whereas
// line_value() applies the whole transition to a point.
Vec2 MotorcycleGraphGenerator::segment_direction(const TraceSegment& _s) const
{
    double u = motorcycles_[_s.motorcycle]->direction[0], v = motorcycles_[_s.motorcycle]->direction[1];
    _s.transition.rotate(u, v);
    return Vec2(u, v);
}

// The test against exactly 0.0 relies on directions being axis-aligned: launches use (1, 0), (0,
// 1) and their negatives, and the rotation must keep the other component at exact zero.
bool MotorcycleGraphGenerator::runs_along_u(const TraceSegment& _s) const { return segment_direction(_s)[0] != 0.0; }

int MotorcycleGraphGenerator::segment_sign(const TraceSegment& _s) const
{
    const Vec2 d = segment_direction(_s);
    return (d[0] != 0.0 ? d[0] : d[1]) > 0.0 ? 1 : -1;
}

// The coordinate that stays constant along the segment, in its face's chart. With start (2, 5),
// direction (1, 0) and an identity transition the segment runs along u and the result is 5.
double MotorcycleGraphGenerator::line_value(const TraceSegment& _s) const
{
    double u = motorcycles_[_s.motorcycle]->start[0], v = motorcycles_[_s.motorcycle]->start[1];
    _s.transition.apply(u, v);
    return runs_along_u(_s) ? v : u;
}

// Caches in the segment what segment_direction(), runs_along_u(), segment_sign() and line_value()
// compute. It has to be run again whenever the motorcycle's start or direction or the segment's
// transition changes; segment_ownership_errors() reports values left stale.
void MotorcycleGraphGenerator::derive(TraceSegment& _s) const
{
    _s.dir = segment_direction(_s);
    _s.along_u = _s.dir[0] != 0.0;
    _s.sign = (_s.along_u ? _s.dir[0] : _s.dir[1]) > 0.0 ? 1 : -1;
    double u = motorcycles_[_s.motorcycle]->start[0], v = motorcycles_[_s.motorcycle]->start[1];
    _s.transition.apply(u, v);
    _s.line = _s.along_u ? v : u;
}

// Consistency check between the motorcycles' segment lists and the per-face slots, made in both
// directions: first from the lists to the slots, then from the slots back to their owners. An
// empty string means that no mismatch was found.
std::string MotorcycleGraphGenerator::segment_ownership_errors() const
{
    std::ostringstream out;
    // Per segment, how often its owner lists it; listed by another motorcycle is a fault of its own.
    std::vector<std::vector<int>> listed(face_segments_.size());
    for (size_t f = 0; f < face_segments_.size(); ++f)
        listed[f].assign(face_segments_[f].size(), 0);
    for (size_t mi = 0; mi < motorcycles_.size(); ++mi)
        for (const auto& [f, slot] : motorcycles_[mi]->segments) {
            // The bounds are tested before the slot is read, and the entry is skipped, since the
            // lookups below would index outside the tables.
            if (f < 0 || f >= int(face_segments_.size()) || slot < 0 || slot >= int(face_segments_[f].size())) {
                out << "motorcycle " << mi << " lists missing segment (" << f << ", " << slot << ")\n";
                continue;
            }
            if (face_segments_[f][slot]->motorcycle != int(mi))
                out << "motorcycle " << mi << " lists segment (" << f << ", " << slot << ") of motorcycle "
                    << face_segments_[f][slot]->motorcycle << "\n";
            else
                ++listed[f][slot];
        }
    for (size_t f = 0; f < face_segments_.size(); ++f)
        for (size_t slot = 0; slot < face_segments_[f].size(); ++slot) {
            const int owner = face_segments_[f][slot]->motorcycle;
            // The owner index must be known to be valid before derive(), which uses it to look up
            // the motorcycle.
            if (owner < 0 || owner >= int(motorcycles_.size()))
                out << "segment (" << f << ", " << slot << ") has no motorcycle " << owner << "\n";
            else if (listed[f][slot] != 1)
                out << "segment (" << f << ", " << slot << ") listed " << listed[f][slot] << " times by its motorcycle "
                    << owner << "\n";
            else {
                TraceSegment fresh = *face_segments_[f][slot];
                derive(fresh);
                const TraceSegment& kept = *face_segments_[f][slot];
                // Exact comparison is right here: derive() repeats the same arithmetic on the same
                // inputs, so a difference means that an input changed after the values were
                // stored.
                if (fresh.dir != kept.dir || fresh.sign != kept.sign || fresh.along_u != kept.along_u || fresh.line != kept.line)
                    out << "segment (" << f << ", " << slot << ") keeps stale derived values\n";
            }
        }
    return out.str();
}

// The event carries a copy of priority and time as they are now. Changing the motorcycle
// afterwards does not move an event already queued, so update it first and queue it second.
void MotorcycleGraphGenerator::queue(EventQueue& _queue, int _m)
{
    _queue.push(Event {_m, motorcycles_[_m]->priority, motorcycles_[_m]->time});
}

// Keeps polyline and times the same length. Time grows by the 3D length of the new piece: after a
// last time of 3, a point 2 away gets time 5. The first point adds no length.
void MotorcycleGraphGenerator::append_polyline(Motorcycle& _m, const Vec3& _p) const
{
    const double last = _m.times.empty() ? 0.0 : _m.times.back();
    const double piece = _m.polyline.empty() ? 0.0 : (_p - _m.polyline.back()).norm();
    _m.polyline.push_back(_p);
    _m.times.push_back(last + piece);
}

// Relies on the OpenMesh convention that a boundary vertex stores a boundary halfedge as its
// outgoing one, so a single lookup is enough. An isolated vertex, which has no halfedge, counts as
// boundary too.
bool MotorcycleGraphGenerator::is_boundary_vertex(int _v) const
{
    const HH h = mesh().halfedge_handle(VH(_v));
    return !h.is_valid() || !mesh().face_handle(h).is_valid();
}

// ---------------------------------------------------------------------------------------------------------
// Geometry in a face's chart

Vec3 MotorcycleGraphGenerator::surface_point(int _face, const Vec2& _p) const
{
    const TriMesh& m = mesh();
    const HH h0 = m.halfedge_handle(FH(_face)), h1 = m.next_halfedge_handle(h0), h2 = m.next_halfedge_handle(h1);
    // uv_value(h) is the UV at the vertex h points to, read in the chart of h's face; hence the
    // pairing with to_vertex_handle below.
    const Vec2 a = acc_->uv_value(h0), b = acc_->uv_value(h1), c = acc_->uv_value(h2);
    const double area = cross(b - a, c - a);
    // A triangle flat in UV has no barycentric coordinates, so its 3D centroid stands in for the
    // point and the division is avoided.
    if (area == 0.0 || !std::isfinite(area))
        return (m.point(m.to_vertex_handle(h0)) + m.point(m.to_vertex_handle(h1)) + m.point(m.to_vertex_handle(h2))) / 3.0;
    // Barycentric weights from signed areas; the sign cancels, so a flipped chart works as well.
    // With corners (0,0), (1,0), (0,1) and point (0.25, 0.25) the weights are 0.5, 0.25 and 0.25.
    // A point outside gives a negative weight and is extrapolated in the triangle's plane.
    const double wa = cross(b - _p, c - _p) / area, wb = cross(c - _p, a - _p) / area, wc = 1.0 - wa - wb;
    return wa * m.point(m.to_vertex_handle(h0)) + wb * m.point(m.to_vertex_handle(h1)) + wc * m.point(m.to_vertex_handle(h2));
}

// Strict interior test: a point on an edge or corner gives false, as does any point for a triangle
// flat in UV. Comparing with the triangle's own orientation makes it hold for flipped charts too.
bool MotorcycleGraphGenerator::point_inside_face(int _face, const Vec2& _p) const
{
    Vec2 t[3];
    acc_->face_uvs(t, mesh().halfedge_handle(FH(_face)));
    const CGAL::Orientation o = CGAL::orientation(pt(t[0]), pt(t[1]), pt(t[2]));
    if (o == CGAL::COLLINEAR)
        return false;
    for (int k = 0; k < 3; ++k)
        if (CGAL::orientation(pt(t[k]), pt(t[(k + 1) % 3]), pt(_p)) != o)
            return false;
    return true;
}

// Counts corners as border, unlike face_edge_at_point(), which returns -1 for them.
bool MotorcycleGraphGenerator::point_on_face_border(int _face, const Vec2& _p) const
{
    Vec2 t[3];
    acc_->face_uvs(t, mesh().halfedge_handle(FH(_face)));
    for (int k = 0; k < 3; ++k) {
        const P2 a = pt(t[k]), b = pt(t[(k + 1) % 3]), p = pt(_p);
        // The collinearity test has to come first, because the ordering predicate requires three
        // collinear points.
        if (CGAL::collinear(a, b, p) && CGAL::collinear_are_ordered_along_line(a, p, b))
            return true;
    }
    return false;
}

// Returns the face's halfedge whose edge holds the point between its ends, or -1 for a corner, an
// interior point or one outside.
int MotorcycleGraphGenerator::face_edge_at_point(int _face, const Vec2& _p) const
{
    const TriMesh& m = mesh();
    // Corners are ruled out in a loop of their own: a corner lies on two edges, and the search
    // below would otherwise return whichever of them came first.
    for (HH h : m.fh_range(FH(_face))) {
        const Vec2 b = acc_->uv_value(h), a = acc_->uv_value(m.prev_halfedge_handle(h));
        if (_p == a || _p == b)
            return -1;
    }
    for (HH h : m.fh_range(FH(_face))) {
        const Vec2 b = acc_->uv_value(h), a = acc_->uv_value(m.prev_halfedge_handle(h));
        if (CGAL::collinear(pt(a), pt(b), pt(_p)) && CGAL::collinear_are_ordered_along_line(pt(a), pt(_p), pt(b)))
            return h.idx();
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------------------
// Launching

double MotorcycleGraphGenerator::connection_length(const ConnectionPath& _path) const
{
    // UV length of the path drawn as straight pieces: start vertex, centroid of the first face,
    // centroid of each face entered, end vertex. spawn_motorcycles() uses it as the distance
    // within which a ray has to meet the other end.
    const TriMesh& m = mesh();
    auto centroid = [&](HH _h) {
        Vec2 c;
        acc_->face_uv_center(c, m.face_handle(_h));
        return c;
    };
    HH h(_path.start_halfedge);
    Vec2 c = centroid(h);
    double length = (c - acc_->uv_value(h)).norm();
    // A crossed halfedge belongs to the face being entered, and its transition leads from that
    // face's chart back to the one being left. The new centroid is therefore carried back before
    // measuring, while c keeps the uncarried value, which suits the next crossing.
    for (int x : _path.crossed) {
        TransitionFunction t;
        acc_->transition(t, HH(x));
        Vec2 next = centroid(HH(x));
        double u = next[0], v = next[1];
        t.apply(u, v);
        length += (Vec2(u, v) - c).norm();
        c = next;
    }
    return length + (acc_->uv_value(HH(_path.end_halfedge)) - c).norm();
}

// Runs a trial trace on a copy, so the motorcycle about to be queued keeps its state. It succeeds
// if the ray's iso-line passes exactly through _v at a corner of a face it enters, before the
// travelled distance exceeds _length.
bool MotorcycleGraphGenerator::reaches_vertex(const Motorcycle& _m, int _v, double _length) const
{
    const TriMesh& m = mesh();
    Motorcycle copy = _m;
    for (;;) {
        // Written as a negated comparison so that a time that is not a number also ends the loop.
        if (!(copy.time <= _length))
            return false;
        double su = copy.start[0], sv = copy.start[1];
        copy.transition.apply(su, sv);
        double du = copy.direction[0], dv = copy.direction[1];
        copy.transition.rotate(du, dv);
        const bool along_u = du != 0.0;
        const double line = along_u ? sv : su;
        const HH cur(copy.current_halfedge);
        // A path may lead back to its own source. At time 0 the ray still stands on that vertex,
        // so the corner test is skipped once; otherwise it would succeed without having moved.
        const bool at_start = copy.time == 0.0 && m.to_vertex_handle(HH(copy.start_halfedge)).idx() == _v;
        if (!at_start) {
            HH h = cur;
            for (int k = 0; k < 3; ++k, h = m.next_halfedge_handle(h))
                if (m.to_vertex_handle(h).idx() == _v) {
                    const Vec2 c = acc_->uv_value(h);
                    if ((along_u ? c[1] : c[0]) == line)
                        return true;
                }
        }
        int out_h = -1;
        TransitionFunction out_t;
        const int status = copy.tracer.step(out_h, out_t);
        if (status != UVTracer::ARRIVED)
            return false;
        // The exit point on the crossed edge, in the face just left.
        const HH x = m.opposite_halfedge_handle(HH(out_h));
        // a and b are the edge's ends in the chart of the face just left, the chart in which line,
        // su and sv were computed above.
        const Vec2 b = acc_->uv_value(x), a = acc_->uv_value(m.prev_halfedge_handle(x));
        const double cb = along_u ? b[1] : b[0], ca = along_u ? a[1] : a[0];
        // Solves t * ca + (1 - t) * cb = line for the exit point. With ca = 1, cb = 3 and line =
        // 1.5, t is 0.75, and 0.75 * 1 + 0.25 * 3 gives 1.5. The same t places the exit point on
        // the 3D edge.
        const double t = (line - cb) / (ca - cb);
        const Vec2 exit = t * a + (1.0 - t) * b;
        append_polyline(copy, t * m.point(m.from_vertex_handle(x)) + (1.0 - t) * m.point(m.to_vertex_handle(x)));
        // Time is the UV distance from the start along the ray's axis, measured afresh at each
        // exit instead of summed, so rounding does not build up from face to face.
        const double time = std::fabs(along_u ? exit[0] - su : exit[1] - sv);
        copy.run_length += time - copy.time;
        copy.time = time;
        // append_polyline() has just stored a time based on 3D length; here it is replaced by the
        // UV distance that the loop compares with _length.
        copy.times.back() = time;
        copy.current_halfedge = out_h;
        // The halfedge and transition move on last, since the exit point and its distance need the
        // transition of the face being left.
        copy.transition = out_t;
    }
}

bool MotorcycleGraphGenerator::sector_holds(HH _out, const Vec2& _d) const
{
    const TriMesh& m = mesh();
    const HH middle = m.next_halfedge_handle(_out), closing = m.next_halfedge_handle(middle);
    // M is the vertex the sector belongs to, A the far end of its first edge, B the far end of the
    // closing edge. With M (0,0), A (1,0) and B (0,1), direction (1,0) passes the first test with
    // a cross product of 0, while (0,1) lies on the closing edge and is left to the neighbour.
    const Vec2 M = acc_->uv_value(closing), A = acc_->uv_value(_out), B = acc_->uv_value(middle);
    // Axis directions d in the sector: cross(A - M, d) >= 0, and d strictly before the closing edge (at a
    // boundary feature edge: up to it). An interior closing edge is read in the neighbour's chart, where it
    // is the first edge, so that across a seam the two triangles beside an edge along an axis agree on
    // which one owns the ray along it.
    if (!(cross(A - M, _d) >= 0.0))
        return false;
    if (!has_two_faces(m, m.edge_handle(closing))) {
        const double c = cross(_d, B - M);
        return is_feature(m, m.edge_handle(closing)) ? c >= 0.0 : c > 0.0;
    }
    const HH g = m.opposite_halfedge_handle(closing);
    TransitionFunction across;
    acc_->transition(across, closing);
    // g runs from the same vertex along the shared edge, so this vector is the A - M that the
    // neighbour computes for itself.
    const Vec2 next_edge = acc_->uv_value(g) - acc_->uv_value(m.prev_halfedge_handle(g));
    double du = _d[0], dv = _d[1];
    across.rotate(du, dv);
    // The negation of the neighbour's own first test on the same numbers, so rounding cannot let
    // both triangles accept the ray or both refuse it at this edge.
    return cross(next_edge, Vec2(du, dv)) < 0.0;
}

// Composes the transitions met while walking around _v from _from to _to, so that _out carries
// coordinates of _from's chart into _to's. The walk across the leaving edge is tried first, and
// its result wins where both ways lead to _to. On failure _out stays the identity.
bool MotorcycleGraphGenerator::carry_around_vertex(VH _v, FH _from, FH _to, TransitionFunction& _out) const
{
    const TriMesh& m = mesh();
    _out = TransitionFunction();
    if (_from == _to)
        return true;
    HH start;
    for (HH h : m.fh_range(_from))
        if (m.from_vertex_handle(h) == _v)
            start = h;
    // _v is not a corner of _from, so there is no fan to walk.
    if (!start.is_valid())
        return false;
    // One more step than the vertex has edges: enough to go around once, and a bound on the walk
    // if _to is not in the fan.
    const int limit = int(m.valence(_v)) + 1;
    // Across the edge leaving the vertex.
    TransitionFunction t;
    HH x = start;
    for (int i = 0; i < limit; ++i) {
        const HH y = m.opposite_halfedge_handle(x);
        // A boundary blocks this way round, yet _to may still lie on the other side of _from,
        // hence break here and a second walk. In that second walk a boundary means failure.
        if (!m.face_handle(y).is_valid())
            break;
        TransitionFunction step;
        acc_->transition(step, x);
        append_transition(t, step);
        if (m.face_handle(y) == _to) {
            _out = t;
            return true;
        }
        x = m.next_halfedge_handle(y);
    }
    // Across the edge arriving at the vertex.
    t = TransitionFunction();
    // The second walk starts again from _from with a fresh transition; steps gathered in the first
    // direction must not be mixed in.
    x = start;
    for (int i = 0; i < limit; ++i) {
        const HH y = m.prev_halfedge_handle(x);
        const HH z = m.opposite_halfedge_handle(y);
        if (!m.face_handle(z).is_valid())
            return false;
        TransitionFunction step;
        acc_->transition(step, y);
        append_transition(t, step);
        if (m.face_handle(z) == _to) {
            _out = t;
            return true;
        }
        x = z;
    }
    return false;
}

// Finds the triangle around _v that owns direction _d, given in _face's chart. The result holds
// the halfedge arriving at _v in that triangle and the direction turned into its chart, the same
// form as the entries spawn_motorcycles() puts in source_rays_. It throws if no sector takes the
// direction.
MotorcycleGraphGenerator::SourceRay MotorcycleGraphGenerator::ray_at_vertex(int _v, int _face, const Vec2& _d) const
{
    const TriMesh& m = mesh();
    const VH v(_v);
    for (const HH h : m.voh_range(v)) {
        if (!m.face_handle(h).is_valid())
            continue;
        TransitionFunction into;
        if (!carry_around_vertex(v, FH(_face), m.face_handle(h), into))
            throw Error(1);
        double du = _d[0], dv = _d[1];
        into.rotate(du, dv);
        if (sector_holds(h, Vec2(du, dv)))
            return {m.prev_halfedge_handle(h).idx(), Vec2(du, dv)};
    }
    throw Error(1);
}

// Records that a trace crossed edge _e, with the edge's midpoint as its nominal place. Kind 0
// makes tidy_edge_points() treat it as a step and not as a point of the path.
MappedProgenitor MotorcycleGraphGenerator::step_across(int _e) const
{
    MappedProgenitor p = MappedProgenitor::from_edge(_e, ExactNumber {CGAL::Gmpq(1, 2)}, 2 * _e, &mesh());
    p.kind = 0;
    return p;
}

// Cleans the point list of each layout edge: steps and repeated vertices go, and an edge crossing
// is put in where two neighbouring points share no face. For a start node on vertex 7 and an end
// node on vertex 4, the list vertex 7, step 12, vertex 9, vertex 9 keeps just vertex 9, with step
// 12 remembered for the gap before it.
void MotorcycleGraphGenerator::tidy_edge_points()
{
    MappedTMesh& t = *tmesh_;
    auto at_vertex = [&](const MappedProgenitor& _p, int _v) { return _p.kind == 1 && _p.index() == _v; };
    // -1 stands for an end without a node or a node that is not on a vertex, and then matches no
    // vertex point.
    auto node_vertex = [&](int _n) {
        return _n >= 0 && t.node_progenitor(_n).kind == 1 ? t.node_progenitor(_n).index() : -1;
    };
    for (int e = 0; e < t.n_edges(); ++e) {
        if (t.deleted(e))
            continue;
        const std::vector<MappedProgenitor>& points = t.edge_progenitors(e);
        // Halfedge 2 * e runs from the node that 2 * e + 1 points to; the point list follows that
        // direction.
        const int from = node_vertex(t.to_node(2 * e + 1)), to = node_vertex(t.to_node(2 * e));
        // The points kept, each with the last step across an edge met since the point kept before it (-1
        // for none).
        std::vector<MappedProgenitor> kept;
        std::vector<int> step_before;
        int step = -1;
        for (const MappedProgenitor& p : points) {
            if (p.kind == 0) {
                if (p.index() >= 0)
                    step = p.index();
                continue;
            }
            // Drops a point that repeats the start node's vertex or the vertex kept last. The
            // pending step is not reset in that case, so it still counts for the gap before the
            // next point kept.
            if (!(kept.empty() ? at_vertex(p, from) : p.kind == 1 && at_vertex(kept.back(), p.index()))) {
                kept.push_back(p);
                step_before.push_back(step);
                step = -1;
            }
        }
        // Points on the end node's vertex are the node: a step before them lies before the node.
        while (!kept.empty() && at_vertex(kept.back(), to)) {
            // The step nearest the end node wins; the one before the removed point is taken when
            // nothing was crossed after it.
            if (step < 0)
                step = step_before.back();
            kept.pop_back();
            step_before.pop_back();
        }
        // Now there is one more entry than points kept: entry i belongs to the gap before kept[i],
        // and the last one to the gap before the end node.
        step_before.push_back(step);
        std::vector<MappedProgenitor> tidy;
        bool changed = kept.size() != points.size();
        for (size_t i = 0; i <= kept.size(); ++i) {
            const MappedProgenitor& before = i == 0 ? t.node_progenitor(t.to_node(2 * e + 1)) : kept[i - 1];
            const MappedProgenitor& after = i == kept.size() ? t.node_progenitor(t.to_node(2 * e)) : kept[i];
            if (step_before[i] >= 0 && before.kind != 0 && after.kind != 0 && shared_face(before, after) < 0) {
                MappedProgenitor crossing = step_across(step_before[i]);
                crossing.kind = 2;
                // The crossing goes in only if it shares a face with both neighbours, so that
                // consecutive points on either side of it lie in a common triangle.
                if (shared_face(before, crossing) >= 0 && shared_face(crossing, after) >= 0) {
                    tidy.push_back(crossing);
                    changed = true;
                }
            }
            if (i < kept.size())
                tidy.push_back(kept[i]);
        }
        if (changed)
            t.set_halfedge_progenitors(2 * e, std::move(tidy));
    }
}

// Per feature vertex: collects the axis rays clockwise, adds the node and one open edge per ray,
// links the edges around the node, then launches a motorcycle on each. In the later pass the
// outermost rays beside boundary edges that are not features are left out.
void MotorcycleGraphGenerator::spawn_motorcycles(const std::vector<ConnectionPath>& _paths, const std::vector<int>& _vertices,
                                                 EventQueue& _queue, bool _later_pass)
{
    TriMesh& m = mesh();
    MappedTMesh& t = *tmesh_;
    double launch_time = 0.0;
    for (const auto& mc : motorcycles_)
        launch_time = std::max(launch_time, mc->time);
    int singular_count = 0;
    for (int n = 0; n < t.n_nodes(); ++n)
        singular_count += t.singular(n);

    struct Ray
    {
        Vec2 direction;
        HH closing;
    };
    for (int vi : _vertices) {
        const VH v(vi);
        // Callers have to mark new sources as features before passing them in, or they are skipped
        // here.
        if (!is_feature(m, v))
            continue;
        Progress::checkpoint();
        const HH out = m.halfedge_handle(v);
        // On a boundary vertex, out is the boundary halfedge leaving it and its predecessor the
        // one arriving, which is how the two feature flags below are read.
        const bool boundary = !out.is_valid() || !m.face_handle(out).is_valid();
        const bool outgoing_feature = boundary && out.is_valid() && is_feature(m, m.edge_handle(out));
        const bool incoming_feature = boundary && out.is_valid() && is_feature(m, m.edge_handle(m.prev_halfedge_handle(out)));
        const bool fully_bounded = outgoing_feature && incoming_feature;

        std::vector<Ray> rays;
        if (out.is_valid()) {
            HH h = out;
            bool first = true;
            do {
                if (m.face_handle(h).is_valid()) {
                    const HH closing = m.prev_halfedge_handle(h);
                    const bool inclusive = !has_two_faces(m, m.edge_handle(closing)) && is_feature(m, m.edge_handle(closing));
                    // The clockwise walk from a boundary halfedge meets the triangle beside out
                    // first, and that is the one whose closing edge can be a boundary edge.
                    // Finding one later contradicts this order.
                    if (inclusive && !first)
                        throw Error(1);
                    // Listed clockwise from +v, so the rays of a sector come out clockwise as
                    // well, except where it spans the wrap from -u to +v, which the swap below
                    // handles.
                    const Vec2 order[4] = {Vec2(0, 1), Vec2(1, 0), Vec2(0, -1), Vec2(-1, 0)};
                    std::vector<Vec2> found;
                    for (const Vec2& d : order)
                        if (sector_holds(h, d))
                            found.push_back(d);
                    if (found.size() == 2 && found[0] == order[0] && found[1] == order[3])
                        std::swap(found[0], found[1]); // -u then +v keeps the clockwise order
                    for (const Vec2& d : found)
                        rays.push_back({d, closing});
                    first = false;
                }
                // Turns clockwise to the next outgoing halfedge. The ray order, the links and the
                // choice of first and last ray as the outer ones depend on this direction.
                h = m.next_halfedge_handle(m.opposite_halfedge_handle(h));
            } while (h != out);
        }
        if (_later_pass) {
            // With three rays or more, at least one is left even after both outer ones are
            // dropped.
            if (rays.size() < 3)
                throw Error(1);
            if (!incoming_feature)
                rays.pop_back();
            if (!outgoing_feature)
                rays.erase(rays.begin());
        }

        // The fan closes on itself around an interior vertex, and also at a boundary vertex with
        // feature edges on both sides, where the first and last rays are the two boundary sides.
        const bool closed_fan = !boundary || fully_bounded;
        int node;
        if (closed_fan) {
            node = t.add_node(singular_count++);
            t.set_node_progenitor(node, MappedProgenitor::from_vertex(vi, &m));
        } else
            node = t.add_vertex_node(vi);
        const Vec3 p = m.point(v);
        t.set_position(node, {p[0], p[1], p[2]});

        const int n = int(rays.size());
        const int first_index = int(motorcycles_.size());
        std::vector<int> edges(n);
        for (int k = 0; k < n; ++k) {
            // The end node is not known yet, hence -1. The index given is the one this motorcycle
            // will get when it is pushed below, so both loops must run in the same order and
            // nothing else may add motorcycles in between.
            const int e = t.add_edge(node, -1, first_index + k);
            edges[k] = e;
            // Halfedge 2 * e leaves the node and 2 * e + 1 arrives at it; the arriving one carries
            // the corner mark counted in the final patch check.
            t.set_corner(2 * e + 1, 1);
            // The outer side of the first ray is its leaving halfedge, that of the last ray its
            // arriving one. In a closed boundary fan the link below joins these two.
            if (k == 0 && outgoing_feature)
                t.set_boundary(2 * e, true);
            if (k == n - 1 && incoming_feature)
                t.set_boundary(2 * e + 1, true);
            // Arriving along one ray continues on the next ray clockwise, so the pair bounds the
            // patch between them.
            if (k > 0)
                t.link(2 * edges[k - 1] + 1, 2 * e);
        }
        if (n > 0) {
            // An open fan leaves the last arriving halfedge without a successor here; the driver
            // throws if one is still missing after complete_boundary().
            if (closed_fan)
                t.link(2 * edges[n - 1] + 1, 2 * edges[0]);
            t.set_out_halfedge(node, 2 * edges[n - 1]);
        }
        if (boundary)
            for (int k = 0; k < n; ++k)
                spokes(node).push_back(2 * edges[k]);
        source_nodes_[vi] = node;
        // Keyed by the leaving layout halfedge, with the direction given in the chart of the
        // closing halfedge's face.
        for (int k = 0; k < n; ++k)
            source_rays_[2 * edges[k]] = {rays[k].closing.idx(), rays[k].direction};

        for (int k = 0; k < n; ++k) {
            auto mc = std::make_unique<Motorcycle>(acc_);
            const HH closing = rays[k].closing;
            mc->face = m.face_handle(closing).idx();
            mc->start_halfedge = mc->current_halfedge = closing.idx();
            mc->start = acc_->uv_value(closing);
            mc->direction = rays[k].direction;
            mc->tmesh_halfedge = 2 * edges[k];
            // The start coordinate on the axis the ray moves along, the counterpart of the
            // constant one in line_value().
            mc->axis_coordinate = mc->direction[0] != 0.0 ? mc->start[0] : mc->start[1];
            int out_face = -1;
            TransitionFunction out_t;
            // The target only has to lie far beyond the chart. FLT_MAX as a double is far from
            // overflowing, so the end point stays finite where DBL_MAX would leave no room.
            if (mc->tracer.trace(mc->face, mc->start, mc->start + double(FLT_MAX) * mc->direction, out_face, out_t, true) != 0)
                throw Error(1);
            mc->polyline.push_back(p);
            mc->times.push_back(launch_time);

            // Launched along a feature edge: the closing edge or the first edge of its triangle, more along
            // the ray's axis than across it. The trace lies on the feature curve (its edge a feature arc) only
            // where that edge lies on the ray's line: a ray leaving a feature edge that is off the iso-line
            // crosses the triangle. "On the line" is up to the rounding of the charts: the sanitized charts
            // move every vertex inside a curve by half a grid step off the curve's line, so a curve is never
            // exactly on it past its first vertex. (Without its feature arcs the layout does not know the
            // curve: the quantization may put another curve's corner onto its line, and the snapped map then
            // holds flat triangles there.)
            const HH first_edge = m.next_halfedge_handle(closing);
            bool on_feature = false;
            // Takes the UV of the edge's far end. With start (2, 5), direction (1, 0) and far end
            // (6, 5), the offsets are 4 along and 0 across: the edge goes with the ray and lies on
            // its line. With far end (6, 7) it still goes with the ray, but is off the line.
            auto along = [&](const Vec2& _d) {
                const Vec2 dd = _d - mc->start;
                const int across = mc->direction[0] != 0.0 ? 1 : 0;
                const double a = std::fabs(dd[1 - across]);
                const double c = std::fabs(dd[across]);
                on_feature = on_feature || (a > c && same_up_to_chart_rounding(_d[across], mc->start[across]));
                return a > c;
            };
            // The feature test comes first and short-circuits, so an ordinary edge cannot set
            // on_feature through the lambda.
            const bool along_closing = is_feature(m, m.edge_handle(closing)) && along(acc_->uv_value(m.next_halfedge_handle(first_edge)));
            const bool along_first = is_feature(m, m.edge_handle(first_edge)) && along(acc_->uv_value(first_edge));
            if (along_closing || along_first) {
                // Priority follows from the edge's direction alone, so such rays are served before
                // ordinary ones even when the arc is not marked as a feature.
                mc->priority = true;
                t.set_feature(edges[k], on_feature);
            }
            for (const ConnectionPath& path : _paths) {
                const bool at_start = m.to_vertex_handle(HH(path.start_halfedge)) == v;
                const bool at_end = m.to_vertex_handle(HH(path.end_halfedge)) == v;
                if (!at_start && !at_end)
                    continue;
                // The vertex at the other end of the path; for a path that returns to its source
                // it is the source itself.
                const int other = at_start && at_end ? vi
                                  : at_start       ? m.to_vertex_handle(HH(path.end_halfedge)).idx()
                                                   : m.to_vertex_handle(HH(path.start_halfedge)).idx();
                if (reaches_vertex(*mc, other, connection_length(path))) {
                    mc->connects = true;
                    break;
                }
            }
            const int index = int(motorcycles_.size());
            // Every launched motorcycle opens a group of its own. The group number is the size
            // before the push, and group_angles_ and edge_groups_ must grow together to share that
            // index.
            mc->group = int(edge_groups_.size());
            group_angles_.emplace_back(M_PI / 2.0, M_PI / 2.0);
            edge_groups_.push_back({edges[k]});
            motorcycles_.push_back(std::move(mc));
            // Comes after the push, because queue() looks the motorcycle up by index; mc itself is
            // empty once moved.
            queue(_queue, index);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Driver

void MotorcycleGraphGenerator::generate_motorcycle_graph(const std::vector<ConnectionPath>& _paths, double _tolerance,
                                                         std::vector<int>& _new_sources)
{
    Base::ScopeTimer timer("IGM::MotorcycleGraphGenerator::generate_motorcycle_graph", 1);
    TriMesh& m = mesh();
    MappedTMesh& t = *tmesh_;

    double area = 0.0;
    for (FH f : m.faces())
        if (!skipped(m, f))
            area += acc_->uv_face_area(f);
    // A limit that is not a number would switch the distance test off: refuse the parametrization.
    if (!(area > 0.0) || !std::isfinite(area))
        throw Error(1);
    // A thousand times the side of a square with the map's area: a total area of 4 gives a limit
    // of 2000.
    const double limit = 1000.0 * std::sqrt(area);

    std::vector<int> vertices;
    for (VH v : m.vertices())
        if (!skipped(m, v))
            vertices.push_back(v.idx());

    // The results of an earlier run are dropped first, so a generator can be run again; tables
    // indexed by face or vertex are sized to the current mesh.
    t.clear();
    motorcycles_.clear();
    failed_loops_.clear();
    edge_groups_.clear();
    face_segments_.clear();
    face_segments_.resize(m.n_faces());
    // Every run starts from empty spokes, group angles and boundary-node lists.
    group_angles_.clear();
    boundary_spokes_.clear();
    source_nodes_.assign(m.n_vertices(), -1);
    source_rays_.clear();
    vertex_segments_.assign(m.n_vertices(), {});
    get_or_add_property(m, boundary_nodes_, "Boundary Nodes"); // gone after release_boundary_nodes
    for (HH h : m.halfedges())
        m.property(boundary_nodes_, h).clear();

    // Serves events until the queue is empty. Tracing receives the queue too, so it can add events
    // while the loop runs.
    auto serve = [&](EventQueue& _queue) {
        while (!_queue.empty()) {
            const Event e = _queue.pop();
            // Events left over from a motorcycle that has finished meanwhile are discarded here
            // instead of being searched for in the heap.
            if (motorcycles_[e.motorcycle]->finished)
                continue;
            // A motorcycle circling a closed iso-line would never stop.
            if (motorcycles_[e.motorcycle]->times.size() > 1000000)
                throw Error(1);
            trace_motorcycle(e.motorcycle, _queue, _tolerance, limit);
            if (after_event)
                after_event(e.motorcycle);
        }
    };

    {
        // The queue is served to the end before the next pass looks for sources, so that search
        // sees the finished traces of this one.
        EventQueue queue;
        spawn_motorcycles(_paths, vertices, queue, false);
        serve(queue);
    }
    {
        std::vector<int> sources = sources_on_free_boundary_loops();
        for (int v : sources) {
            // The flag has to be set before spawning, which skips vertices that are not features.
            // It stays on the mesh, and _new_sources tells the caller which vertices were added.
            m.status(VH(v)).set_feature(true);
            _new_sources.push_back(v);
        }
        EventQueue queue;
        spawn_motorcycles(_paths, sources, queue, true);
        serve(queue);
    }
    {
        EventQueue queue;
        std::vector<int> sources = sources_on_boundary_turns();
        // New traces can change which boundary turns need a source, so the search is repeated
        // after each round until it returns none.
        while (!sources.empty()) {
            for (int v : sources) {
                m.status(VH(v)).set_feature(true);
                _new_sources.push_back(v);
            }
            spawn_motorcycles(_paths, sources, queue, true);
            serve(queue);
            sources = sources_on_boundary_turns();
        }
    }
    complete_boundary();
    tidy_edge_points();

    // The patch walk below follows next(), so missing links are refused beforehand.
    for (int h : t.halfedges())
        if (t.next(h) < 0)
            throw Error(1);
    // Walks each inner loop once and requires exactly four corners, so that every patch is a
    // quadrilateral; boundary halfedges lie outside the patches and are not starting points.
    std::vector<char> visited(t.n_halfedges(), 0);
    for (int h : t.halfedges()) {
        if (t.boundary(h) || visited[h])
            continue;
        int corners = 0, x = h;
        do {
            // An inner loop that runs into a deleted or boundary halfedge is not the outline of a
            // patch.
            if (x < 0 || t.deleted(x >> 1) || t.boundary(x))
                throw Error(1);
            visited[x] = 1;
            corners += t.corner(x) != 0;
            if (corners > 100)
                throw Error(1);
            x = t.next(x);
        } while (x != h);
        // The corner positions are stored in failed_loops_ before throwing, so they can still be
        // looked at after the error. The first bad loop ends the run, and the list is cleared when
        // the next one starts.
        if (corners != 4) {
            std::vector<Vec3> loop;
            x = h;
            do {
                if (t.corner(x)) {
                    Progress::tick("IGM::MotorcycleGraphGenerator::generate_motorcycle_graph");
                    const auto& p = t.position(t.to_node(x));
                    loop.emplace_back(p[0], p[1], p[2]);
                }
                x = t.next(x);
            } while (x >= 0 && !t.deleted(x >> 1) && x != h);
            failed_loops_.push_back(std::move(loop));
            throw Error(1);
        }
    }
}

} // namespace IGM
