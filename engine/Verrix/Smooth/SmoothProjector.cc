/*
 * Moves one quad vertex a smoothing step over the work mesh and reports where on the surface it
 * lands. Construction caches the quad mesh's connectivity and an anisotropy per work-mesh face;
 * projections read the quad positions afresh, so positions may change between calls but
 * connectivity may not. A projection computes a smoothing target, lays a tangent frame at the
 * current location and turns the move into a 2D step. The step is looked up in a flattened piece
 * of surface: the one-ring around a work-mesh vertex, or triangles unfolded one after another from
 * a face. Steps that miss the surface or get no nearer to the target are halved.
 */
#include "Verrix/Smooth/SmoothProjector.hh"

#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Base/WorkMesh.hh"
#include "Verrix/Map/MapData.hh"
#include "Verrix/Progress/Context.hh"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Verrix::Smooth {

using Point = TriMesh::Point;
using HH = TriMesh::HalfedgeHandle;
using VH = TriMesh::VertexHandle;
using FH = TriMesh::FaceHandle;
using EH = TriMesh::EdgeHandle;
using Vec2 = OpenMesh::Vec2d;

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using CPoint = Kernel::Point_2;

constexpr double TWO_PI = 6.283185307179586;
// Slack for rounding: a point on an edge shared by two triangles may get a coordinate of about
// -1e-17 in both, and a strict test against 0 would then find it in neither.
constexpr double INSIDE = -1e-10;

CPoint cgal(const Vec2& _p) { return CPoint(_p[0], _p[1]); }

// Positive when `_b` lies counterclockwise of `_a`, negative when clockwise.
double cross(const Vec2& _a, const Vec2& _b) { return _a[0] * _b[1] - _a[1] * _b[0]; }

// Barycentric coordinates of `_x` in the 2D triangle (each the signed area opposite a corner over the
// triangle's signed area); false for a triangle of zero signed area.
bool barycentric(const Vec2& _p0, const Vec2& _p1, const Vec2& _p2, const Vec2& _x, double _l[3])
{
    // The sign of the area cancels in the quotients, so clockwise triangles work too. For corners
    // (0,0), (1,0), (0,1) and x = (0.25, 0.25) the area term is 1 and the coordinates are 0.5,
    // 0.25, 0.25.
    const double area = cross(_p1 - _p0, _p2 - _p0);
    if (area == 0.0)
        return false;
    _l[0] = cross(_p1 - _x, _p2 - _x) / area;
    _l[1] = cross(_p2 - _x, _p0 - _x) / area;
    _l[2] = cross(_p0 - _x, _p1 - _x) / area;
    return true;
}

bool inside(const double _l[3]) { return _l[0] >= INSIDE && _l[1] >= INSIDE && _l[2] >= INSIDE; }

// acos of the cosine between two vectors, the cosine clamped into [-1, 1].
double angle_between(const Point& _a, const Point& _b)
{
    const double l = _a.norm() * _b.norm();
    // A vector of zero length gives the cosine 1 and so the angle 0; the clamp keeps a quotient
    // rounded just above 1 from turning acos into NaN.
    const double c = l > 0.0 ? std::clamp((_a | _b) / l, -1.0, 1.0) : 1.0;
    return std::acos(c);
}

// The closest point of segment [a, b] to p (parameter clamped to [0, 1]).
Vec2 closest_on_segment(const Vec2& _a, const Vec2& _b, const Vec2& _p)
{
    const Vec2 d = _b - _a;
    const double l2 = d.sqrnorm();
    // For a = (0,0), b = (4,0), p = (1,3) t is 4/16 = 0.25 and the result (1,0); a segment of zero
    // length gives its end a.
    const double t = l2 > 0.0 ? std::clamp(((_p - _a) | d) / l2, 0.0, 1.0) : 0.0;
    return _a + t * d;
}

} // namespace

Projector::Workspace::Workspace() { ring.reserve(12); }

// Without map data all anisotropies stay 0, and `smoothing_target` then returns the plain centroid
// for every vertex.
Projector::Projector(const WorkMesh& _work, const Curve::FeatureGraph& _graph, const PolyMesh& _quads,
                     std::vector<SurfaceLocation>& _locations, int _factor)
    : work_(_work), mesh_(_work.mesh), graph_(_graph), quads_(_quads), locations_(_locations), factor_(_factor),
      anisotropy_(_work.mesh.n_faces(), 0.0)
{
    build_fans();
    if (_work.map_data == nullptr)
        return;
    for (FH f : mesh_.all_faces()) {
        if (mesh_.has_face_status() && (mesh_.status(f).deleted() || mesh_.status(f).hidden()))
            continue;
        const auto [mu, mv] = _work.map_data->metric(f.idx());
        // The relative difference of the two metric values: 2 and 1 give 0.5, equal values 0, and
        // a single zero value 1.
        const double larger = std::max(mu, mv);
        // A face without a metric is isotropic.
        anisotropy_[std::size_t(f.idx())] = larger > 0.0 ? std::fabs(mu - mv) / larger : 0.0;
    }
}

void Projector::build_fans()
{
    // Each vertex's fan in the order of the circulation from its halfedge, as the targets walk it.
    const PolyMesh& q = quads_;
    // The entries of vertex i are `fans_[fan_offsets_[i]]` up to, not including,
    // `fans_[fan_offsets_[i + 1]]`. Offsets are written for deleted and isolated vertices as well,
    // which gives them an empty range.
    fan_offsets_.assign(q.n_vertices() + 1, 0);
    valences_.assign(q.n_vertices(), 0);
    fans_.clear();
    fans_.reserve(q.n_halfedges());
    for (PolyMesh::VertexHandle v : q.all_vertices()) {
        const std::size_t i = std::size_t(v.idx());
        fan_offsets_[i] = int(fans_.size());
        if (q.has_vertex_status() && q.status(v).deleted())
            continue;
        valences_[i] = int(q.valence(v));
        const PolyMesh::HalfedgeHandle start = q.halfedge_handle(v);
        if (!start.is_valid())
            continue;
        PolyMesh::HalfedgeHandle c = start;
        std::size_t steps = 0;
        do {
            // `back` returns to v and `next` leaves v again, so the face of `back` lies between
            // the neighbours at the ends of `c` and `next`. If that side is a boundary there is no
            // triangle, but the neighbour is still recorded with third = -1 because the spring
            // term needs it.
            const PolyMesh::HalfedgeHandle back = q.opposite_halfedge_handle(c);
            const PolyMesh::HalfedgeHandle next = q.next_halfedge_handle(back);
            fans_.push_back(FanEntry {q.to_vertex_handle(c).idx(),
                                      q.face_handle(back).is_valid() ? q.to_vertex_handle(next).idx() : -1});
            c = next;
        } while (c != start && c.is_valid() && ++steps < q.n_halfedges());
    }
    // Closes the range of the last vertex.
    fan_offsets_[q.n_vertices()] = int(fans_.size());
}

Projector::~Projector() = default;

// With a counter attached the work is only counted, which leaves progress reporting to the caller;
// otherwise the progress checkpoint runs here, on the calling thread.
void Projector::tick(const W& _w)
{
    if (_w.ticks != nullptr)
        ++*_w.ticks;
    else
        ::Progress::checkpoint();
}

// Uses the projector's own workspace, so calls of this overload must not overlap on one projector.
bool Projector::project(int _vertex, Point& _target, SurfaceLocation& _location)
{
    workspace_.ticks = nullptr;
    return project_with(_vertex, _target, _location, workspace_);
}

bool Projector::project(int _vertex, Point& _target, SurfaceLocation& _location, Workspace& _workspace,
                        std::uint64_t& _ticks) const
{
    _workspace.ticks = &_ticks;
    // Unhooks the caller's counter on every way out, exceptions included; otherwise the workspace
    // would keep a pointer to a counter that may be gone.
    struct Detach
    {
        Workspace& w;
        ~Detach() { w.ticks = nullptr; }
    } detach {_workspace};
    return project_with(_vertex, _target, _location, _workspace);
}

// On success `_target` and `_location` hold the new position and its place on the surface; on
// false both are as the caller passed them.
bool Projector::project_with(int _vertex, Point& _target, SurfaceLocation& _location, W& _w) const
{
    tick(_w);
    _w.vertex = _vertex;
    // The smoothing target depends on the location before the move, so a copy is kept apart from
    // the caller's `_location`, which is also the output.
    _w.location = _location;
    switch (_location.kind) {
    case SurfaceLocation::FACE:
        return project_in_face(_w, _location.index, _target, _location);
    case SurfaceLocation::EDGE: {
        // An edge location is handled in the face of the edge's first halfedge, index 2 * edge. If
        // that side has no face the projection fails, even when the other side has one.
        const FH f = mesh_.face_handle(HH(2 * _location.index));
        return f.is_valid() && project_in_face(_w, f.idx(), _target, _location);
    }
    case SurfaceLocation::VERTEX:
        return project_at_vertex(_w, _location.index, _target, _location);
    default:
        return false;
    }
}

// Blends the area-weighted centroid of the fan triangles with a spring point, the latter by the
// face's anisotropy x. With p at the origin and neighbours (1,0), (0,1), (-3,0), (0,-1) the
// centroid is (-2/3, 0), pulled by the long edge, while the unit directions cancel and the spring
// point is p; x = 0.5 gives (-1/3, 0).
Point Projector::smoothing_target(int _vertex, const SurfaceLocation& _location) const
{
    const PolyMesh& q = quads_;
    const PolyMesh::VertexHandle v(_vertex);
    const Point p = q.point(v);
    Point weighted(0.0, 0.0, 0.0);
    double total = 0.0;
    Point spring(0.0, 0.0, 0.0);
    double shortest = std::numeric_limits<double>::max();
    int neighbours = 0;
    const std::size_t i = std::size_t(_vertex);
    for (int k = fan_offsets_[i]; k < fan_offsets_[i + 1]; ++k) {
        const FanEntry& entry = fans_[std::size_t(k)];
        const Point q1 = q.point(PolyMesh::VertexHandle(entry.to));
        if (entry.third >= 0) {
            const Point q2 = q.point(PolyMesh::VertexHandle(entry.third));
            const double area = 0.5 * ((q1 - p) % (q2 - p)).norm();
            weighted += area * (p + q1 + q2) / 3.0;
            total += area;
        }
        const double e = (q1 - p).norm();
        // A neighbour on the same position has no direction; it is left out of both the sum and
        // the count.
        if (e != 0.0) {
            spring += (q1 - p) / e;
            shortest = std::min(shortest, e);
            ++neighbours;
        }
    }
    // A fan without area, or an empty one, leaves the vertex where it is.
    const Point centroid = total > 0.0 ? Point(weighted / total) : p;
    if (_location.kind != SurfaceLocation::FACE || valences_[i] != 4)
        return centroid;
    const double x = anisotropy_[std::size_t(_location.index)];
    if (!(x > 0.0))
        return centroid;
    // The mean unit direction scaled by the shortest edge, so this point lies no farther from p
    // than the nearest distinct neighbour.
    const Point s = neighbours > 0 ? Point(p + (shortest / neighbours) * spring) : p;
    return (1.0 - x) * centroid + x * s;
}

// Needs `_w.vertex` and `_w.location` set beforehand and a normal of unit length, since the normal
// part is removed by a single product. `_direction` becomes the first axis of the 2D coordinates,
// and callers must lay out their flattened triangles to match it.
void Projector::make_frame(W& _w, const Point& _normal, const Point& _direction) const
{
    _w.normal = _normal;
    _w.t1 = _direction - (_direction | _normal) * _normal;
    const double l = _w.t1.norm();
    // `_direction` is zero or parallel to the normal, so it spans no tangent axis.
    if (l == 0.0)
        throw Error(1);
    _w.t1 /= l;
    _w.t2 = _normal % _w.t1;
    _w.origin = quads_.point(PolyMesh::VertexHandle(_w.vertex));
    _w.target = smoothing_target(_w.vertex, _w.location);
    const Point d = _w.target - _w.origin;
    const Point tangent = d - (d | _normal) * _normal;
    // Only the tangential part of the move is kept, in frame coordinates relative to the vertex's
    // present position.
    _w.step = Vec2(tangent | _w.t1, tangent | _w.t2);
}

// ---------------------------------------------------------------------------------------------------------
// At a work-mesh vertex: the one-ring flattened to a full turn

void Projector::build_ring(W& _w, int _vertex) const
{
    _w.ring.clear();
    const VH w(_vertex);
    const HH own = mesh_.halfedge_handle(w);
    if (!own.is_valid())
        return;
    const Point pw = mesh_.point(w);
    // Next outgoing halfedge counterclockwise. The face of a ring entry's halfedge therefore lies
    // between that entry and the following one, which `find_in_ring` relies on.
    auto ccw = [&](HH _h) { return mesh_.opposite_halfedge_handle(mesh_.prev_halfedge_handle(_h)); };
    std::vector<double>& angles = _w.angles;
    std::vector<Point>& vectors = _w.vectors;
    angles.clear();
    vectors.clear();
    const HH first = ccw(own);
    HH h = first;
    do {
        const Point pk = mesh_.point(mesh_.to_vertex_handle(h));
        _w.ring.push_back(W::RingEntry {h.idx(), pk, 0.0, 0.0});
        vectors.push_back(pk - pw);
        angles.push_back(vectors.size() == 1 ? 0.0 : angle_between(vectors.back(), vectors[vectors.size() - 2]));
        h = ccw(h);
    } while (h != first && _w.ring.size() <= mesh_.n_halfedges());
    // The angle from the last neighbour back to the first closes the turn; on a boundary this is
    // the gap.
    double total = angle_between(vectors.front(), vectors.back());
    for (double a : angles)
        total += a;
    double theta = 0.0;
    for (std::size_t k = 0; k < _w.ring.size(); ++k) {
        // Angles are scaled to fill a full turn while edge lengths stay. Three right angles, as at
        // a cube corner, sum to 270 degrees, so each becomes 120 and the neighbours lie at 0, 120
        // and 240 degrees.
        if (k > 0)
            theta += total > 0.0 ? TWO_PI / total * angles[k] : 0.0;
        const double r = vectors[k].norm();
        _w.ring[k].x = std::cos(theta) * r;
        _w.ring[k].y = std::sin(theta) * r;
    }
}

bool Projector::find_in_ring(const W& _w, int _vertex, const Vec2& _s, Point& _point, SurfaceLocation& _location) const
{
    const Point pw = mesh_.point(VH(_vertex));
    for (std::size_t i = 0; i < _w.ring.size(); ++i) {
        const W::RingEntry& a = _w.ring[i];
        const W::RingEntry& b = _w.ring[(i + 1) % _w.ring.size()];
        const FH f = mesh_.face_handle(HH(a.halfedge));
        if (!f.is_valid())
            continue;
        double l[3];
        if (!barycentric(Vec2(0.0, 0.0), Vec2(a.x, a.y), Vec2(b.x, b.y), _s, l) || !inside(l))
            continue;
        // Scaling the angles changes the triangle's shape, so the point is carried back by its
        // barycentric weights on the 3D corners rather than by its distances.
        _point = l[0] * pw + l[1] * a.point + l[2] * b.point;
        _location = SurfaceLocation {SurfaceLocation::FACE, f.idx(), 0.5, 0.5};
        return true;
    }
    return false;
}

bool Projector::project_at_vertex(W& _w, int _vertex, Point& _target, SurfaceLocation& _location) const
{
    build_ring(_w, _vertex);
    if (_w.ring.empty())
        return false;
    // The first ring entry was laid at angle 0, so it must also give the first frame axis; with
    // another direction the step would be looked up rotated. This is why the ring is built before
    // the frame.
    make_frame(_w, mesh_.normal(VH(_vertex)), _w.ring.front().point - mesh_.point(VH(_vertex)));
    return halving_tries(
        _w, [&](const Vec2& _s, Point& _x, SurfaceLocation& _l) { return find_in_ring(_w, _vertex, _s, _x, _l); },
        _target, _location);
}

template <typename TryT>
bool Projector::halving_tries(W& _w, TryT&& _try, Point& _target, SurfaceLocation& _location) const
{
    // Squared distances. A try ends the loop only if it is strictly nearer to the unprojected
    // target than the vertex is now; with the vertex already on its target none is, and all tries
    // run.
    const double reach = (_w.origin - _w.target).sqrnorm();
    Vec2 s = _w.step;
    bool found = false;
    Point x;
    SurfaceLocation l;
    for (int attempt = 0; attempt < MAX_TRIES; ++attempt) {
        found = _try(s, x, l);
        if (found) {
            if ((x - _w.target).sqrnorm() < reach)
                break;
            tick(_w);
        }
        s *= 0.5;
    }
    // The last try decides; the caller's location changes only with the position.
    if (found) {
        _target = x;
        _location = l;
    }
    return found;
}

// ---------------------------------------------------------------------------------------------------------
// In a face: a walk over triangles unfolded into the tangent plane

void Projector::start_walk(W& _w, int _face) const
{
    const FH f(_face);
    HH h = mesh_.halfedge_handle(f);
    for (int k = 0; k < 3; ++k) {
        // Halfedge k ends at corner k, so edge k runs from corner (k + 2) % 3 to corner k.
        // `step_across` keeps this pairing for each triangle it unfolds.
        _w.walk_halfedges[k] = h.idx();
        const Point d = mesh_.point(mesh_.to_vertex_handle(h)) - _w.origin;
        _w.walk_corners[k] = Vec2(d | _w.t1, d | _w.t2);
        h = mesh_.next_halfedge_handle(h);
    }
    // The frame's origin is the vertex itself, hence (0, 0).
    _w.walk_start = Vec2(0.0, 0.0);
    const Vec2* corners = _w.walk_corners;
    const Kernel::Triangle_2 t(cgal(corners[0]), cgal(corners[1]), cgal(corners[2]));
    // Degenerate: its corners collinear (the orientation test is the exact one with the cheaper filter).
    if (CGAL::orientation(t[0], t[1], t[2]) == CGAL::COLLINEAR ||
        t.bounded_side(cgal(_w.walk_start)) != CGAL::ON_UNBOUNDED_SIDE)
        return;
    Vec2 best = corners[0];
    double best_distance = std::numeric_limits<double>::max();
    for (int k = 0; k < 3; ++k) {
        const Vec2 c = closest_on_segment(corners[(k + 2) % 3], corners[k], _w.walk_start);
        const double d = c.sqrnorm();
        if (d < best_distance) {
            best_distance = d;
            best = c;
        }
    }
    const Vec2 centroid = (corners[0] + corners[1] + corners[2]) / 3.0;
    // The vertex projects outside its triangle, for instance by rounding. The walk then starts at
    // the nearest boundary point, moved a little towards the centroid so that it begins inside and
    // not on an edge.
    _w.walk_start = best + 1e-8 * (centroid - best);
}

bool Projector::triangle_contains(const W& _w, const Vec2& _s, Point& _point, SurfaceLocation& _location) const
{
    double l[3];
    if (!barycentric(_w.walk_corners[0], _w.walk_corners[1], _w.walk_corners[2], _s, l) || !inside(l))
        return false;
    _point = Point(0.0, 0.0, 0.0);
    for (int k = 0; k < 3; ++k)
        _point += l[k] * mesh_.point(mesh_.to_vertex_handle(HH(_w.walk_halfedges[k])));
    _location = SurfaceLocation {SurfaceLocation::FACE, mesh_.face_handle(HH(_w.walk_halfedges[0])).idx(), 0.5, 0.5};
    return true;
}

bool Projector::step_across(W& _w, const Vec2& _s, bool _first) const
{
    Vec2* corners = _w.walk_corners;
    const Kernel::Segment_2 path(cgal(_w.walk_start), cgal(_s));
    // After the first step edge 0 is the one just crossed; testing it again would send the walk
    // straight back.
    for (int k = _first ? 0 : 1; k < 3; ++k) {
        const int before = (k + 2) % 3;
        const Kernel::Segment_2 edge(cgal(corners[before]), cgal(corners[k]));
        if (edge.is_degenerate() || !CGAL::do_intersect(path, edge))
            continue;
        const HH d(_w.walk_halfedges[k]);
        const HH across = mesh_.opposite_halfedge_handle(d);
        // The path leaves the surface through a boundary edge, so this try fails and a shorter
        // step follows.
        if (!mesh_.face_handle(across).is_valid())
            return false;
        const Point from = mesh_.point(mesh_.from_vertex_handle(d));
        const Point to = mesh_.point(mesh_.to_vertex_handle(d));
        const Point third = mesh_.point(mesh_.to_vertex_handle(mesh_.next_halfedge_handle(across)));
        const Point e3 = to - from, a3 = third - from;
        const double lengths = a3.norm() * e3.norm();
        const Vec2 u2 = corners[k] - corners[before];
        const double l2 = u2.norm();
        if (lengths == 0.0 || l2 == 0.0)
            throw Error(1);
        // Cosine and sine of the angle at `from` between the shared edge and the edge to the third
        // corner, measured in 3D; the bend between the two faces does not enter.
        const double cos_phi = (a3 | e3) / lengths;
        const double sin_phi = (a3 % e3).norm() / lengths;
        const Vec2 u = u2 / l2;
        // `u` turned clockwise by 90 degrees, pointing away from the current triangle, which lies
        // to the left of its edges. For a shared edge from (0,0) to (1,0) and a third corner 2
        // away at a right angle, the new corner is (0,-2).
        const Vec2 u_turned(u[1], -u[0]);
        const Vec2 corner = corners[before] + a3.norm() * (cos_phi * u + sin_phi * u_turned);
        // Copied first because the assignments below overwrite the corners they come from. The new
        // order puts the crossed edge at index 0 and keeps the triangle counterclockwise.
        const Vec2 start = corners[before], end = corners[k];
        corners[0] = start;
        corners[1] = corner;
        corners[2] = end;
        _w.walk_halfedges[0] = across.idx();
        _w.walk_halfedges[1] = mesh_.next_halfedge_handle(across).idx();
        _w.walk_halfedges[2] = mesh_.next_halfedge_handle(HH(_w.walk_halfedges[1])).idx();
        return true;
    }
    return false;
}

bool Projector::project_in_face(W& _w, int _face, Point& _target, SurfaceLocation& _location) const
{
    const FH f(_face);
    const HH h = mesh_.halfedge_handle(f);
    make_frame(_w, mesh_.normal(f),
               mesh_.point(mesh_.to_vertex_handle(h)) - mesh_.point(mesh_.from_vertex_handle(h)));
    // Every try starts from the same triangle and point.
    start_walk(_w, _face);
    // The walk overwrites the triangle in the workspace, so the first one is saved here and
    // restored at the start of each try.
    int halfedges[3];
    Vec2 corners[3];
    std::copy(_w.walk_halfedges, _w.walk_halfedges + 3, halfedges);
    std::copy(_w.walk_corners, _w.walk_corners + 3, corners);
    return halving_tries(
        _w,
        [&](const Vec2& _s, Point& _x, SurfaceLocation& _l) {
            std::copy(halfedges, halfedges + 3, _w.walk_halfedges);
            std::copy(corners, corners + 3, _w.walk_corners);
            // Crosses at most MAX_STEPS edges; a path that needs more counts as a miss, as does
            // one for which no edge to cross is found.
            for (int steps = 0; !triangle_contains(_w, _s, _x, _l); ++steps)
                if (steps == MAX_STEPS || !step_across(_w, _s, steps == 0))
                    return false;
            return true;
        },
        _target, _location);
}

} // namespace Verrix::Smooth
