/*
 * Does the plane geometry used to carry distances across a mesh. A segment keeps its source point
 * in the 2D frame of its edge, and the distance of a point is the straight line to that source
 * plus the source's own distance from the start. unfold_to_edge_frame brings 3D points into such a
 * frame, and make_edge_transform leads from one frame to the next, so distance_to and
 * distance_crossings can work on plain 2D coordinates. Edges owns the segment lists and keeps one
 * entry per undirected edge.
 */
#include "GeodesicDistance/geodesic_segments.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/Math/numeric_utils.hh"
#include "Foundation/message.hh"

#include <algorithm>
#include <cmath>

namespace RTK {
namespace GeodesicDistanceLocal {

namespace {
double length(const P2& p) { return std::sqrt(p.x * p.x + p.y * p.y); }
// The length is computed in float and then widened. distance_to compares x1 with the edge length
// by ==, so a caller has to obtain the length it passes in this same way.
double edge_length_of(const GePoint3<float>& a, const GePoint3<float>& b) { return double((b - a).length()); }
} // namespace

double Segment::distance_at(double x) const
{
    const double dx = x - pos.x;
    return std::sqrt(dx * dx + pos.y * pos.y) + initial_distance;
}

Reach Segment::distance_to(const P2& p, double edge_len) const
{
    Reach r;
    switch (type) {
    case EMPTY:
        return r;
    // For the two AT types the crossing is fixed at a vertex, and the interval x0..x1 is not
    // looked at.
    case AT_V0:
        r.reached = true;
        r.x = 0;
        r.d = length(pos - p) + initial_distance;
        return r;
    case AT_V1:
        r.reached = true;
        r.x = edge_len;
        r.d = length(pos - p) + initial_distance;
        return r;
    default:
        break;
    }
    // The line from pos to p meets the edge line at num / dy. With pos = (1, -1) and p = (3, 1),
    // dy = 2 and num = 4, so the crossing is at x = 2. Making dy positive lets the interval test
    // multiply instead of divide; dy == 0 fails that test, so the division below never sees zero.
    double dy = p.y - pos.y;
    double num = dy * pos.x - (p.x - pos.x) * pos.y;
    if (dy < 0) {
        dy = -dy;
        num = -num;
    }
    if (x0 * dy < num && num < x1 * dy) {
        r.reached = true;
        r.x = std::clamp(num / dy, x0, x1);
        r.d = length(pos - p) + initial_distance;
        return r;
    }
    // The straight line misses the interval, so the path bends at the nearer end, which adds a
    // second leg. x and d are filled in even when reached stays false, and trace_back uses them
    // without looking at reached.
    const P2 e0(x0, 0), e1(x1, 0);
    const double d0 = length(pos - e0) + initial_distance + length(e0 - p);
    const double d1 = length(pos - e1) + initial_distance + length(e1 - p);
    if (d0 <= d1) {
        r.x = x0;
        r.d = d0;
        // Only an interval end that is also an end of the whole edge counts as reached, because a
        // path may bend at a mesh vertex but not in the middle of an edge.
        r.reached = x0 == 0;
    } else {
        r.x = x1;
        r.d = d1;
        r.reached = x1 == edge_len;
    }
    return r;
}

std::pair<double, double> Segment::distance_range(double a, double b) const
{
    auto at = [&](double x) {
        RTK_CHECK(x0 <= x && x <= x1, "x0 <= x && x <= x1");
        return distance_at(x);
    };
    // D falls until x = pos.x and rises after it, so the extremes are at the ends unless pos.x
    // lies strictly between a and b. Then the minimum is at pos.x and the maximum at the end
    // farther from it: for pos.x = 2, a = 0 and b = 3 that is a.
    if (a >= pos.x)
        return {at(a), at(b)};
    if (b <= pos.x)
        return {at(b), at(a)};
    const double lowest = std::abs(pos.y) + initial_distance;
    return {lowest, pos.x - a > b - pos.x ? at(a) : at(b)};
}

double Segment::edge_length(const MeshTopology& mesh) const
{
    return edge_length_of(mesh.vertex(edge_v0), mesh.vertex(edge_v1));
}

int Segment::arrival_face(const MeshTopology& mesh, const std::vector<int>& start_faces) const
{
    if (type == START) {
        for (int f : start_faces)
            if (mesh.lookup_face_vertex_index(f, edge_v0) >= 0 && mesh.lookup_face_vertex_index(f, edge_v1) >= 0)
                return f;
        RTK_CHECK(false, "false");
        return -1;
    }
    // The earlier edge shares exactly one vertex with this one. Its other vertex completes the
    // triangle that the path came through.
    int other = -1;
    if (edge_v0 == prev_edge_vertex_0) {
        RTK_CHECK(prev_edge_vertex_1 != edge_v1, "src_edge.v1 != v1");
        other = prev_edge_vertex_1;
    } else if (edge_v1 == prev_edge_vertex_0) {
        RTK_CHECK(prev_edge_vertex_1 != edge_v0, "src_edge.v1 != v0");
        other = prev_edge_vertex_1;
    } else if (edge_v0 == prev_edge_vertex_1 || edge_v1 == prev_edge_vertex_1) {
        other = prev_edge_vertex_0;
    } else {
        RTK_CHECK(false, "false");
        return -1;
    }
    return mesh.find_face(other, edge_v0, edge_v1);
}

Edge& Edges::edge(const MeshTopology& mesh, int first, int other)
{
    // References to the values of an unordered_map survive rehashing, so the pointers kept in
    // _order stay valid as edges are added.
    auto [it, inserted] = _edges.try_emplace(key(first, other));
    Edge& e = it->second;
    if (inserted) {
        _order.push_back(&e);
        const auto& fan = mesh.vertex_neighbours(first);
        const int n = int(fan.size());
        for (int k = 0; k < n; ++k) {
            if (fan[k].vertex != other)
                continue;
            if (fan[k].face >= 0)
                e._faces.push_back(fan[k].face);
            // The two faces beside the edge are the one stored with this fan entry and the one
            // stored with the entry before it, wrapping round from the first entry to the last. A
            // negative face means there is none on that side.
            const int before = fan[k == 0 ? n - 1 : k - 1].face;
            if (before >= 0)
                e._faces.push_back(before);
        }
        RTK_CHECK(e._faces.size() <= 2, "_faces.size() <= 2");
    }
    return e;
}

Edge* Edges::existing(int a, int b)
{
    auto it = _edges.find(key(a, b));
    RTK_CHECK(it != _edges.end(), "_edges.find(index) != _edges.end()");
    return it == _edges.end() ? nullptr : &it->second;
}

size_t Edges::num_segments() const
{
    size_t n = 0;
    for (const Edge* e : _order)
        n += e->_segments.size();
    return n;
}

P2 unfold_to_edge_frame(const GePoint3<float>& p, const GePoint3<float>& a, const GePoint3<float>& b, int side)
{
    const GePoint3<double> e(double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z);
    const GePoint3<double> d(double(p.x) - a.x, double(p.y) - a.y, double(p.z) - a.z);
    const double edge_length2 = e.length2();
    const double el = std::sqrt(edge_length2);
    const double x = el > 0 ? d.dot(e) / el : 0.0;
    // Pythagoras gives the squared height. Rounding can push it slightly below zero for points on
    // the edge line, hence the tolerance here and the clamp before the root. For an edge of zero
    // length x is 0 and y is the full distance from a.
    const double y2 = d.length2() - x * x;
    RTK_CHECK(y2 > -1.0e-5 * std::max(edge_length2, 1.0), "y2 > -1.0e-5 * std::max(edge_length2, 1.0)");
    double y = std::sqrt(std::max(y2, 0.0));
    if (el > 0) {
        // The same coordinates from the cross product, as a consistency check.
        const double test_y = d.cross(e).length() / el;
        const double test_x = (d.dot(e) < 0 ? -1.0 : 1.0) * std::sqrt(std::max(0.0, d.length2() - test_y * test_y));
        RTK_CHECK(NumericUtils::numerically_close(x, test_x, 1.0e-4), "NumericUtils::numerically_close(x, test_x, 1.0e-4)");
        RTK_CHECK(NumericUtils::numerically_close(y, test_y, 1.0e-4), "NumericUtils::numerically_close(y, test_y, 1.0e-4)");
    }
    return P2(x, side == 1 ? -y : y);
}

Matrix4 make_edge_transform(const P2& src_v0, const P2& src_v1, bool reversed, const P2& p0, const P2& p1)
{
    RTK_CHECK(src_v0.x == 0.0, "src_v0.x() == 0.0");
    RTK_CHECK(src_v0.y == 0.0, "src_v0.y() == 0.0");
    RTK_CHECK(src_v1.y == 0.0, "src_v1.y() == 0.0");
    P2 dir = p1 - p0;
    const double len = length(dir);
    if (len != 0.0)
        dir = dir * (1.0 / len);
    // The rows are the unit vector along p0 -> p1 and its normal, with p0 moved to the origin. For
    // p0 = (1, 0) and p1 = (1, 2) the point (0, 0) maps to (0, 1), or to (0, -1) when reversed.
    const double h = reversed ? -1.0 : 1.0;
    Matrix4 m;
    m.set_identity();
    m.set(0, 0, dir.x);
    m.set(0, 1, dir.y);
    m.set(0, 3, -(dir.x * p0.x + dir.y * p0.y));
    m.set(1, 0, -h * dir.y);
    m.set(1, 1, h * dir.x);
    m.set(1, 3, h * (dir.y * p0.x - dir.x * p0.y));
    const P2 test_1 = transform(m, p0);
    RTK_CHECK(NumericUtils::numerically_close(test_1.x, 0.0, 1.0e-5), "NumericUtils::numerically_close(test_1.x(), 0.0, 1.0e-5)");
    RTK_CHECK(NumericUtils::numerically_close(test_1.y, 0.0, 1.0e-5), "NumericUtils::numerically_close(test_1.y(), 0.0, 1.0e-5)");
    return m;
}

P2 transform(const Matrix4& m, const P2& p)
{
    const double in[2] = {p.x, p.y};
    double out[2];
    m.transform_2d(in, out);
    return P2(out[0], out[1]);
}

std::vector<double> distance_crossings(double s0, double s1, const Segment& j, const Segment& c, bool& j_smaller_at_s0)
{
    const double delta = j.initial_distance - c.initial_distance;
    const double gj = j.pos.x * j.pos.x + j.pos.y * j.pos.y, gc = c.pos.x * c.pos.x + c.pos.y * c.pos.y;
    const double lj = -2 * j.pos.x, lc = -2 * c.pos.x;
    // Squaring D_J = D_C twice removes both roots; the x^4 and x^3 terms cancel and a quadratic is
    // left. Squaring also lets in false solutions, so each root must still prove itself by a sign
    // change of diff.
    const double o = -(lj + lc);
    const double tau = delta * delta - gj - gc;
    const double qa = o * o - 4 * tau - 4 * (gc + gj + lc * lj);
    const double qb = 2 * tau * o - 4 * (lc * gj + gc * lj);
    const double qc = tau * tau - 4 * gc * gj;
    double roots[2] = {0, 0};
    // Roots are wanted on the whole line, not just in [s0, s1), because the sample points below
    // have to fall between neighbouring roots for their signs to mean anything.
    const int count = GeomUtils::solve_quadratic_in_interval(qa, qb, qc, -1.0e30, 1.0e30, roots, 1.0e-6);
    auto diff = [&](double x) { return j.distance_at(x) - c.distance_at(x); };
    const double step = count == 2 ? std::max(1.0, roots[1] - roots[0]) : 1.0;
    const double w = count > 0 ? std::min(s0, roots[0] - step) : (s0 + s1) / 2;
    double h = diff(w);
    std::vector<double> crossings;
    for (int k = 0; k < count; ++k) {
        const double p = (k == 0 && count == 2) ? (roots[0] + roots[1]) / 2 : std::max(s1, roots[k] + step);
        double q = diff(p);
        // A zero tells nothing about the sign, so the previous one is carried on. For sources (0,
        // -1) and (2, -1) with equal initial distances the quadratic has a double root at 1; if it
        // comes back as two roots, their midpoint gives 0 and the second pass still finds the one
        // crossing.
        if (q == 0.0)
            q = h;
        if (((h < 0 && q > 0) || (h > 0 && q < 0)) && s0 <= roots[k] && roots[k] < s1) {
            if (crossings.empty())
                j_smaller_at_s0 = h < 0;
            crossings.push_back(roots[k]);
        }
        h = q;
    }
    // Without a crossing the order is the same all over the interval, so its middle decides, and a
    // tie goes to j.
    if (crossings.empty())
        j_smaller_at_s0 = diff((s0 + s1) / 2) <= 0;
    return crossings;
}

double snap_to_grid(double x, double l, double r)
{
    // The last cell is never shorter than r: with l = 1 and r = 0.3, x = 0.74 gives 0.6, while
    // 0.76 rounds to 0.9, which is too near the end and becomes 1. r must be positive.
    double g = std::floor(x / r + 0.5) * r;
    g = std::min(l, g);
    return g > l - r ? l : g;
}

double last_grid_step_start(double l, double r)
{
    // Gives the largest grid value below l that snap_to_grid can return, 0.6 for l = 1 and r =
    // 0.3, or 0 when the edge is shorter than one step.
    const double c = std::floor(l / r) * r;
    return c > l - r ? std::max(c - r, 0.0) : c;
}

} // namespace GeodesicDistanceLocal
} // namespace RTK
