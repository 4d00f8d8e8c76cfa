/*
 * Keeps per-corner UVs consistent while a delegate changes the connectivity. A collapse logs its
 * edge and the two apexes beside it, rewrites the corners around the vanishing vertex, then calls
 * the delegate; an undo takes the newest log entry. The undo order is fixed: prepare() reads the
 * ring while the mesh is still collapsed, the delegate splits the vertex, and place() picks a
 * point and writes the corners of the new faces. The placement functions share one SplitRing,
 * accept a point only when contains() does, and write their output only on success.
 */
#include "Verrix/IGM/Core/MapCollapser.hh"

#include "Verrix/IGM/Core/CollapseTests.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/SymmetricDirichletEnergy.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"
#include "Verrix/IGM/Core/UVOrientation.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Tavis/NewtonSolver.hh"
#include "Verrix/Tavis/SymmetricDirichletOneRingProblem.hh"
#include "Verrix/Test/Options.hh"

#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>

namespace IGM {

namespace {

constexpr double kSin60 = 0.8660254037844386;

// Apex of the triangle at `_h`. A boundary halfedge gives the invalid handle, whose index -1 goes
// into the undo record and later tells build_ring that this side is open.
VH third_vertex(const TriMesh& _m, HH _h)
{
    return _m.face_handle(_h).is_valid() ? _m.to_vertex_handle(_m.next_halfedge_handle(_h)) : VH();
}

// Carries `_uv` from the chart of the face of `_h` into the chart across its edge.
void carry(const UVMeshAccessor& _acc, HH _h, Vec2& _uv)
{
    TransitionFunction t;
    _acc.transition(t, _h);
    t.apply(_uv[0], _uv[1]);
}

// The largest symmetric Dirichlet energy of the ring triangles at P against an equilateral triangle of
// side `_a`.
double ring_energy(const MapCollapser::SplitRing& _ring, const Vec2& _p, double _a)
{
    const int n = int(_ring.points.size());
    double worst = -1.0;
    for (int i = 0; i < n; ++i) {
        // Edge i joins point i to point i + 1 and the last one wraps to point 0, so edges 0 and n
        // - 1 touch the kept vertex. On an open side no face lies behind that edge.
        if ((i == 0 && !_ring.left_closed) || (i == n - 1 && !_ring.right_closed))
            continue;
        const Vec2& a = _ring.points[i];
        const Vec2& b = _ring.points[(i + 1) % n];
        worst = std::max(worst, triangle_energy(_p[0], _p[1], a[0], a[1], b[0], b[1], 0.0, 0.0, _a, 0.0, 0.5 * _a,
                                                kSin60 * _a));
    }
    return worst;
}

} // namespace

// ------------------------------------------------------------------------------------------- split ring

int MapCollapser::SplitRing::edge_count() const
{
    const int n = int(points.size());
    if (n < 2)
        return 0;
    // Each closed side adds the edge that joins it to the kept vertex: 5 points with one open side
    // give 3 + 1 = 4 edges, which is also the number of faces write_ring fills.
    return n - 2 + int(left_closed) + int(right_closed);
}

// The point must see every tested edge from its inner side, which is stricter than lying inside
// the polygon when the ring is not convex. A point on the line of an edge fails.
bool MapCollapser::SplitRing::contains(const Vec2& _p) const
{
    const int n = int(points.size());
    if (n < 3)
        return false;
    for (int i = 0; i < n; ++i) {
        if ((i == 0 && !left_closed) || (i == n - 1 && !right_closed))
            continue;
        if (!is_ccw(_p, points[i], points[(i + 1) % n]))
            return false;
    }
    return true;
}

// Divides the whole closed perimeter by n, so the edges at the kept vertex count even on an open
// side, unlike in contains().
double MapCollapser::SplitRing::mean_edge_length() const
{
    const int n = int(points.size());
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (points[(i + 1) % n] - points[i]).norm();
    return n > 0 ? sum / n : 0.0;
}

// Tries the fractions 0.8, 0.64, 0.512 and so on, down to about 5e-8, and takes the first point
// inside, hence the tried one farthest from the start. Neither end is tried itself.
bool shrink_toward(const MapCollapser::SplitRing& _ring, const Vec2& _start, const Vec2& _target, Vec2& _p)
{
    double f = 1.0;
    for (int k = 1; k <= 75; ++k) {
        f *= 0.8;
        Vec2 p = _start;
        for (int c = 0; c < 2; ++c)
            if (_start[c] != _target[c])
                p[c] = _start[c] + f * (_target[c] - _start[c]);
        if (_ring.contains(p)) {
            _p = p;
            return true;
        }
    }
    return false;
}

// Clips the segment from the kept vertex C to the fixed point F against the ring edges that do not
// touch C, then takes the middle of what is left. For C = (0, 0), F = (4, 0) and an edge from (2,
// -1) to (2, 1), t becomes 0.5 and the point (1, 0). `_ring.fixed` must be a valid index.
bool slide_toward_fixed(const MapCollapser::SplitRing& _ring, Vec2& _p)
{
    const int n = int(_ring.points.size());
    const Vec2 c = _ring.points[0], f = _ring.points[_ring.fixed];
    // The varying coordinate: the other one must agree (up to the rounding of a solve that put both
    // points on one parameter line: 1e-12 relative to their size and distance).
    const double size = std::max({std::fabs(c[0]), std::fabs(c[1]), std::fabs(f[0]), std::fabs(f[1]), (f - c).norm()});
    const auto same = [&](int _k) { return std::fabs(c[_k] - f[_k]) <= 1e-12 * size; };
    int axis;
    if (c == f)
        return false; // nowhere to slide
    if (same(0) && !same(1))
        axis = 1;
    else if (same(1) && !same(0))
        axis = 0;
    else
        throw Error(1);
    // t is the fraction of the way to F still allowed and E its far end; each later edge is tested
    // against the shortened segment.
    double t = 1.0;
    Vec2 e = f;
    for (int i = 1; i <= n - 2; ++i) {
        const Vec2& a = _ring.points[i];
        const Vec2& b = _ring.points[i + 1];
        if (uv_orientation(e, a, b) >= 0)
            continue;
        // E lies beyond the line of this edge, C (the kept vertex, a corner of a valid triangle with this
        // edge) before it: the segment crosses the line, possibly outside the edge itself, and the part
        // beyond the crossing is outside the ring's kernel.
        if (uv_orientation(c, a, b) <= 0)
            throw Error(1);
        // Intersects the segment with the edge's line by cross products, s = (w x q) / (r x q). In
        // the example above s = -4 / -8 = 0.5 and x = (2, 0).
        const Vec2 r = c - e, q = b - a, w = a - e;
        const double den = r[0] * q[1] - r[1] * q[0];
        const Vec2 x = e + r * ((w[0] * q[1] - w[1] * q[0]) / den);
        const double ti = (x[axis] - c[axis]) / (f[axis] - c[axis]);
        if (!(ti > 0.0 && ti <= 1.0))
            throw Error(1);
        t = std::min(t, ti);
        e[axis] = c[axis] + t * (f[axis] - c[axis]);
    }
    // Only the varying coordinate changes, so the other keeps C's exact value. The edges at C were
    // not clipped against, so contains() still has to decide.
    Vec2 p = c;
    p[axis] = c[axis] + 0.5 * t * (f[axis] - c[axis]);
    if (!_ring.contains(p))
        return false;
    _p = p;
    return true;
}

// Shrinks all candidates toward the kept vertex by the same factor and stops at the first factor
// where at least one lies inside; only among those does the smallest worst energy decide. Distance
// from C thus goes before triangle shape.
bool search_candidates(const MapCollapser::SplitRing& _ring, Vec2& _p)
{
    const int n = int(_ring.points.size());
    const std::vector<Vec2>& p = _ring.points;
    std::vector<Vec2> candidates;
    for (int i = 1; i <= n - 2; ++i)
        candidates.push_back(0.5 * (p[i] + p[i + 1]));
    // Points 1 and n - 1 are left out: a move from C toward them runs along the ring's own edge at
    // C, where the triangle over a closed side has no area. For n = 5 points 2 and 3 join the
    // three midpoints.
    for (int i = 2; i <= n - 2; ++i)
        candidates.push_back(p[i]);
    const double a = _ring.mean_edge_length();
    const Vec2 c = p[0];
    double d = 1.0;
    for (int k = 1; k <= 75; ++k) {
        d *= 0.8;
        bool found = false;
        double best = 0.0;
        for (const Vec2& q : candidates) {
            const Vec2 x = (1.0 - d) * c + d * q;
            if (!_ring.contains(x))
                continue;
            const double cost = ring_energy(_ring, x, a);
            if (!found || cost < best) {
                found = true;
                best = cost;
                _p = x;
            }
        }
        if (found)
            return true;
    }
    return false;
}

// Aims from the kept vertex into the middle of the sector that opens counter-clockwise from the
// first ring point to the last, and lets shrink_toward pull the target back inside.
bool bisector_placement(const MapCollapser::SplitRing& _ring, Vec2& _p)
{
    const std::vector<Vec2>& p = _ring.points;
    const int n = int(p.size());
    if (n < 3)
        return false;
    const Vec2 c = p[0], a = p[1], b = p[n - 1];
    const Vec2 d1 = (a - c).normalized(), d2 = (b - c).normalized();
    Vec2 dir;
    // Below 45 degrees between the directions their difference becomes too short to give a stable
    // normal, so the sum is used, reversed when the sector is the large one. Otherwise the
    // difference turned by -90 degrees points into the sector, even for opposite directions whose
    // sum vanishes: (1, 0) and (-1, 0) give (0, 2) before scaling.
    if ((d1 | d2) > 0.7071067811865476) {
        dir = (d1 + d2).normalized();
        if (!is_ccw(c, a, b))
            dir = -dir;
    }
    else
        dir = Vec2(d2[1] - d1[1], d1[0] - d2[0]).normalized();
    double rho = 0.0;
    for (const Vec2& q : p)
        rho = std::max(rho, (q - c).norm());
    return shrink_toward(_ring, c, c + rho * dir, _p);
}

// ------------------------------------------------------------------------------------------------ placer

MapCollapser::SplitRing MapCollapser::UncollapsePlacer::build_ring(VH _v, int _left, int _right) const
{
    const TriMesh& m = uv_->mesh();
    HH left = _left >= 0 ? m.find_halfedge(_v, VH(_left)) : HH();
    HH right = _right >= 0 ? m.find_halfedge(_v, VH(_right)) : HH();
    // Bounds the steps of each walk, so that it ends even if the connectivity never closes the
    // ring.
    const size_t guard_max = m.n_halfedges();
    if (!left.is_valid() && right.is_valid()) {
        // Clockwise from the right halfedge (itself excluded) to the next boundary edge.
        left = right;
        for (size_t guard = 0; guard <= guard_max; ++guard) {
            if (!m.face_handle(m.opposite_halfedge_handle(left)).is_valid())
                break;
            left = m.next_halfedge_handle(m.opposite_halfedge_handle(left));
            if (m.is_boundary(m.edge_handle(left)))
                break;
        }
    }
    if (!right.is_valid() && left.is_valid()) {
        right = left;
        for (size_t guard = 0; guard <= guard_max; ++guard) {
            if (right != left && m.is_boundary(m.edge_handle(right)))
                break;
            if (!m.face_handle(right).is_valid())
                break;
            right = m.opposite_halfedge_handle(m.prev_halfedge_handle(right));
        }
    }
    SplitRing ring;
    if (!left.is_valid() || !m.face_handle(left).is_valid())
        return ring;
    // A corner's UV is kept on the halfedge that points at its vertex: the one before `left` ends
    // at `_v`, and `left` itself at the first neighbour.
    ring.points.push_back(uv_->uv_value(m.prev_halfedge_handle(left)));
    ring.points.push_back(uv_->uv_value(left));
    // Transitions crossed so far, each taking the chart of the next face back into the previous one.
    std::vector<TransitionFunction> back;
    HH x = left;
    for (size_t guard = 0; guard <= guard_max && m.face_handle(x).is_valid(); ++guard) {
        Vec2 q = uv_->uv_value(m.next_halfedge_handle(x));
        // Newest transition first: a point of the third face passes through the second chart
        // before it reaches the first. Transitions with rotations do not commute, so the other
        // order would misplace it.
        for (auto it = back.rbegin(); it != back.rend(); ++it)
            it->apply(q[0], q[1]);
        ring.points.push_back(q);
        const HH p = m.prev_halfedge_handle(x);
        const HH nx = m.opposite_halfedge_handle(p);
        if (nx == right)
            break;
        // A feature edge strictly between the two sides gives the point to slide toward; with
        // several, the last one wins.
        if (is_feature(m, m.edge_handle(p)))
            ring.fixed = int(ring.points.size()) - 1;
        TransitionFunction t;
        uv_->transition(t, nx);
        back.push_back(t);
        x = nx;
    }
    ring.left_closed = _left >= 0;
    ring.right_closed = _right >= 0;
    // With one open side the vertex belongs to the boundary line, so the boundary neighbour
    // replaces any feature point found above.
    if (!ring.left_closed && ring.right_closed)
        ring.fixed = 1;
    else if (ring.left_closed && !ring.right_closed)
        ring.fixed = int(ring.points.size()) - 1;
    return ring;
}

// Reads the fan around K as the collapse left it, so it must run before the split. When the roles
// are reversed, D takes K's old position and K itself is placed anew, in the ring on its other
// side; this is tried only if the first ring's corner at K is not convex and K is free of
// features.
void MapCollapser::UncollapsePlacer::prepare(int _k, int _l, int _r)
{
    const TriMesh& m = uv_->mesh();
    vertex_ = _k;
    two_rings_ = false;
    ring_ = build_ring(VH(_k), _l, _r);
    const int n = int(ring_.points.size());
    if (!Options::ffhr_allow_role_reversed_uncollapses || n < 3)
        return;
    if (is_ccw(ring_.points[0], ring_.points[1], ring_.points[n - 1]) || is_feature(m, VH(_k)))
        return;
    for (HH d : m.voh_range(VH(_k)))
        if (is_feature(m, m.edge_handle(d)))
            return;
    // K's other side must close around it: a boundary K (whose boundary edges are not flagged) has no
    // reversed ring, and keeps the first one.
    SplitRing reversed = build_ring(VH(_k), _r, _l);
    if (reversed.points.size() < 3 || m.is_boundary(VH(_k)))
        return;
    second_ = std::move(ring_);
    two_rings_ = true;
    ring_ = std::move(reversed);
}

// Fills the faces around `_x` counter-clockwise from the edge to `_other`, which must already
// exist again. All corners are written in the one chart the ring was unrolled into.
void MapCollapser::UncollapsePlacer::write_ring(const SplitRing& _ring, VH _x, VH _other, const Vec2& _position,
                                                bool _second) const
{
    TriMesh& m = uv_->mesh();
    HH y = m.find_halfedge(_x, _other);
    if (!y.is_valid())
        return;
    // Without a face on this side the fan begins one edge further on, at ring point 1, and s = 1
    // shifts the points to match: 5 points with an open left side fill the pairs (1, 2), (2, 3),
    // (3, 4) and (4, 0).
    if (!m.face_handle(y).is_valid())
        y = m.opposite_halfedge_handle(m.prev_halfedge_handle(y));
    const int n = int(_ring.points.size());
    const int s = _ring.left_closed ? 0 : 1;
    const int faces = _ring.edge_count();
    for (int i = 0; i < faces && m.face_handle(y).is_valid(); ++i) {
        // The faces beside the edge between D and K belong to both rings; the pass around D leaves
        // them to the pass around K, which knows K's new position.
        const bool skip = _second && ((i == 0 && _ring.left_closed) || (i == faces - 1 && _ring.right_closed));
        if (!skip) {
            uv_->uv_ref(m.prev_halfedge_handle(y)) = _position;
            uv_->uv_ref(y) = _ring.points[(i + s) % n];
            uv_->uv_ref(m.next_halfedge_handle(y)) = _ring.points[(i + s + 1) % n];
        }
        y = m.opposite_halfedge_handle(m.prev_halfedge_handle(y));
    }
}

// Needs the ring from prepare() and the mesh after the split. When it answers false, no UV has
// been written.
bool MapCollapser::UncollapsePlacer::place(int _d)
{
    Progress::checkpoint();
    Progress::checkpoint();
    const SplitRing& ring = ring_;
    if (ring.points.size() < 3)
        return false;
    const Vec2 c = ring.points[0];
    Vec2 p;
    if (ring.fixed >= 0) {
        if (!slide_toward_fixed(ring, p)) {
            Progress::checkpoint();
            if (!shrink_toward(ring, c, ring.points[ring.fixed], p))
                return false;
        }
    }
    else {
        Vec2 mean(0.0, 0.0);
        for (const Vec2& q : ring.points)
            mean += q;
        mean /= double(ring.points.size());
        if (ring.contains(mean))
            p = mean;
        else if (!search_candidates(ring, p) && !bisector_placement(ring, p)) {
            Progress::checkpoint();
            return false;
        }
    }
    // The solve starts at `p`, which lies inside the ring, so no triangle is flipped at the start;
    // the energy grows without bound as an area goes to zero.
    if (Options::ffhr_uncollapse_max_local_relaxation_iters > 0) {
        const double a = ring.mean_edge_length();
        Eigen::Matrix<double, 3, 2> rest;
        rest << 0.0, 0.0, a, 0.0, 0.5 * a, kSin60 * a;
        TAVIS::SymmetricDirichletOneRingProblem problem;
        const int n = int(ring.points.size());
        for (int i = 0; i < n; ++i) {
            if ((i == 0 && !ring.left_closed) || (i == n - 1 && !ring.right_closed))
                continue;
            Eigen::Matrix<double, 3, 2> target;
            const Vec2& q1 = ring.points[i];
            const Vec2& q2 = ring.points[(i + 1) % n];
            target << p[0], p[1], q1[0], q1[1], q2[0], q2[1];
            problem.setup(target, rest);
        }
        problem.x() = {p[0], p[1]};
        int fixed_axis = -1;
        Eigen::SparseMatrix<double> rows(0, 3);
        if (ring.fixed >= 0) {
            const Vec2 f = ring.points[ring.fixed];
            fixed_axis = f[0] == c[0] ? 0 : 1;
            // The row reads x[axis] - f[axis] = 0 with the constant in the last column: f = (3, 7)
            // on axis 0 gives (1, 0, -3).
            rows.resize(1, 3);
            rows.insert(0, fixed_axis) = 1.0;
            rows.insert(0, 2) = -f[fixed_axis];
        }
        TAVIS::NewtonSolver newton(1e-6, 1e-9, Options::ffhr_uncollapse_max_local_relaxation_iters, 0.2, 0.6);
        newton.solve(&problem, rows);
        Vec2 relaxed(problem.x()[0], problem.x()[1]);
        // Set exactly, as rounding in the solve could move the vertex off its parameter line.
        if (fixed_axis >= 0)
            relaxed[fixed_axis] = ring.points[ring.fixed][fixed_axis];
        if (ring.contains(relaxed))
            p = relaxed;
        Progress::checkpoint();
    }
    const VH d(_d), k(vertex_);
    if (two_rings_) {
        write_ring(second_, d, k, second_.points[0], true);
        write_ring(ring_, k, d, p, false);
    }
    else
        write_ring(ring_, d, k, p, false);
    return true;
}

// --------------------------------------------------------------------------------------------- collapser

MapCollapser::MapCollapser(UVMeshAccessor& _uv, Collapser& _delegate)
    : uv_(&_uv), delegate_(&_delegate), placer_(std::make_unique<UncollapsePlacer>(_uv))
{}

MapCollapser::~MapCollapser() = default;

// Does nothing here. An override can still read the old value of the corner, because collapse()
// calls it before the write.
void MapCollapser::corner_changed(HH, const Vec2&) {}

bool MapCollapser::is_collapse_ok(HH _h)
{
    const TriMesh& m = uv_->mesh();
    if (refuse_feature_vertices && is_feature(m, m.to_vertex_handle(_h)))
        return false;
    return is_uv_collapse_ok(m, _h, *uv_) && delegate_->is_collapse_ok(_h);
}

// Merges D, the start of `_h`, into K, its end. The steps depend on their order: corners around D,
// then the values beside the vanishing triangles, then the delegate, then those values again on
// the merged edges.
void MapCollapser::collapse(HH _h)
{
    TriMesh& m = uv_->mesh();
    UVMeshAccessor& acc = *uv_;
    Progress::checkpoint();
    const HH o = m.opposite_halfedge_handle(_h);
    const VH d = m.from_vertex_handle(_h), k = m.to_vertex_handle(_h);
    const VH l = third_vertex(m, _h), r = third_vertex(m, o);
    undo_.push_back({d.idx(), k.idx(), l.idx(), r.idx()});
    // K's UV carried into every chart around D.
    std::vector<std::pair<HH, Vec2>> corners;
    const size_t guard_max = m.n_halfedges();
    // The walk turns about D from the face of `_h`, crossing one edge a step, until the boundary
    // or the face on the other side. The two faces beside `_h` get no entry, as the collapse
    // removes them.
    if (m.face_handle(_h).is_valid()) {
        Vec2 uv = acc.uv_value(_h);
        const FH stop = m.face_handle(o);
        HH p = m.prev_halfedge_handle(_h);
        for (size_t guard = 0; guard <= guard_max; ++guard) {
            carry(acc, p, uv);
            const HH x = m.opposite_halfedge_handle(p);
            if (!m.face_handle(x).is_valid() || (stop.is_valid() && m.face_handle(x) == stop))
                break;
            const HH corner = m.prev_halfedge_handle(x);
            corners.emplace_back(corner, uv);
            p = corner;
        }
    }
    else if (m.face_handle(o).is_valid()) {
        // With no face at `_h` the walk starts in the face of `o` and turns the other way, ending
        // at the last edge before the boundary, beyond which there is no chart.
        Vec2 uv = acc.uv_value(m.prev_halfedge_handle(o));
        const HH last = m.opposite_halfedge_handle(m.prev_halfedge_handle(_h)); // D -> w
        HH e = m.next_halfedge_handle(o);
        for (size_t guard = 0; guard <= guard_max && e != last; ++guard) {
            carry(acc, e, uv);
            const HH x = m.opposite_halfedge_handle(e);
            if (!m.face_handle(x).is_valid())
                break;
            corners.emplace_back(x, uv);
            e = m.next_halfedge_handle(x);
        }
    }
    // The writes wait for the end of the walk, so every transition was taken while the corners
    // still had their old values.
    for (const auto& [corner, uv] : corners) {
        corner_changed(corner, uv);
        acc.uv_ref(corner) = uv;
        Progress::checkpoint();
    }
    struct Side
    {
        VH w;
        Vec2 uv_w, uv_end;
    };
    std::vector<Side> sides;
    for (HH x : {_h, o}) {
        if (!m.face_handle(x).is_valid())
            continue;
        const HH nx = m.next_halfedge_handle(x), px = m.prev_halfedge_handle(x);
        // Read from the neighbours across the triangle's two edges, since the triangle itself
        // vanishes. This must follow the corner writes: for `o` the end corner is one at D, which
        // by now holds K's carried UV.
        sides.push_back({m.to_vertex_handle(nx), acc.uv_value(m.opposite_halfedge_handle(px)),
                         acc.uv_value(m.opposite_halfedge_handle(nx))});
    }
    delegate_->collapse(_h);
    for (const Side& s : sides) {
        // The two edges of the removed triangle are now one. Looking it up by its end vertices
        // makes the result independent of which halfedges survived.
        const HH kw = m.find_halfedge(k, s.w);
        if (!kw.is_valid())
            continue;
        if (m.face_handle(kw).is_valid())
            acc.uv_ref(kw) = s.uv_w;
        const HH wk = m.opposite_halfedge_handle(kw);
        if (m.face_handle(wk).is_valid())
            acc.uv_ref(wk) = s.uv_end;
    }
}

bool MapCollapser::undo()
{
    if (undo_.empty())
        return false;
    // The delegate must hold the same collapses in the same order, since its undo() is not told
    // which vertex to split. The record is used up even if a later step fails.
    const Record r = undo_.back();
    undo_.pop_back();
    placer_->prepare(r.k, r.l, r.r);
    if (!delegate_->undo())
        return false;
    return placer_->place(r.d);
}

} // namespace IGM
