// Straight lines over a triangle mesh: every triangle the line enters is unfolded into the plane of the
// start triangle across the edge it was entered by, so the walk follows the geodesic straight line.
#include "MeshPathUtils/mesh_path_tools.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/Mesh/mesh_topology.hh"
#include "Foundation/message.hh"

#include <algorithm>
#include <cmath>

namespace RTK {

namespace {

using P2 = GePoint2<double>;

constexpr int kMaxSteps = 10000;

int next3(int i) { return i == 2 ? 0 : i + 1; }

// The point of triangle q closest to t, as a TRIANGLE position of `face`.
TriangleInterpolant closest_in_triangle(int face, const P2 q[3], const P2& t)
{
    double u = 0, v = 0;
    GeomUtils::closest_point_on_triangle(q[0], q[1], q[2], t, u, v);
    return TriangleInterpolant::make_triangle(face, u, v);
}

} // namespace

TriangleInterpolant trace_surface_path(const MeshTopology& mesh, const TriangleInterpolant& triangle_origin, double dx,
                                       double dy, double length)
{
    const TriangleInterpolant origin = triangle_origin.to_triangle(mesh);
    RTK_CHECK(origin.type() == TriangleInterpolant::TRIANGLE, "triangle_origin.type() == TriangleInterpolant::TRIANGLE");
    if (origin.type() != TriangleInterpolant::TRIANGLE)
        return {};
    int current_face = origin.face();
    RTK_CHECK(mesh.face_size(current_face) == 3, "mesh.face_size(current_face) == 3");
    if (mesh.face_size(current_face) < 3)
        return {};
    // A zero direction makes no progress: the walk ends where it starts.
    if (dx == 0.0 && dy == 0.0)
        return origin;

    auto corner = [&](int face, int c) -> const GePoint3<float>& { return mesh.vertex(mesh.face_vertex_index(face, c)); };

    // Lay the start face out: corner 0 at the origin, corner 1 on the positive x axis, corner 2 above.
    P2 q[3];
    {
        const GePoint3<float>&p0 = corner(current_face, 0), &p1 = corner(current_face, 1), &p2 = corner(current_face, 2);
        const GePoint3<float> e1 = p1 - p0, e2 = p2 - p0;
        const float edge_length2 = e1.length2(), dot = e1.dot(e2);
        // Corner 1 on corner 0 (an edge of no length): corner 2 goes on the y axis.
        const double x2 = edge_length2 > 0.0f ? double(dot) * double(dot) / double(edge_length2) : 0.0;
        const double y2 = double(e2.length2()) - x2;
        RTK_CHECK(y2 > -1.0e-6 * std::max(double(edge_length2), 1.0), "y2 > -1.0e-6 * std::max(edge_length2, 1.0)");
        q[0] = P2(0, 0);
        q[1] = P2(std::sqrt(double(edge_length2)), 0);
        q[2] = P2(dot < 0 ? -std::sqrt(x2) : std::sqrt(x2), std::sqrt(std::max(0.0, y2)));
    }
    const P2 s = q[1] * origin.face_u() + q[2] * origin.face_v();
    const P2 target(s.x + length * dx, s.y + length * dy);

    // Entry edge: the first edge toward whose inside the direction points (or which it parallels). An edge
    // of no length would give the next step no frame to place the third corner in: it is passed over
    // while another edge qualifies.
    int entry = -1;
    for (const bool skip_points : {true, false})
        for (int i = 0; i < 3 && entry < 0; ++i) {
            const P2 &a = q[i], &b = q[next3(i)];
            if (skip_points && a.x == b.x && a.y == b.y)
                continue;
            if ((b.y - a.y) * dx - (b.x - a.x) * dy <= 0)
                entry = i;
        }
    if (entry < 0)
        entry = 0;

    for (int step = 1;; ++step) {
        RTK_CHECK(mesh.face_size(current_face) == 3, "mesh.face_size(current_face) == 3");
        const int d0 = entry, d1 = next3(entry), d2 = next3(d1);
        const P2 a = q[d0], b = q[d1];
        // The third corner afresh from the 3D triangle, to the left of a -> b.
        const GePoint3<float>& pa = corner(current_face, d0);
        const GePoint3<float> e = corner(current_face, d1) - pa, f = corner(current_face, d2) - pa;
        const double ee = double(e.length2()), fe = double(f.dot(e)), ff = double(f.length2());
        const double o = ee == 0.0 ? 0.0 : fe / ee;
        // An entry edge of no length (the line passes through that point) leaves no direction to place the
        // third corner off it: it goes onto the edge's point rather than to 0 / 0.
        const double k = ee == 0.0 ? 0.0 : std::sqrt(std::max(0.0, ff * ee - fe * fe)) / ee;
        const P2 r(a.x + o * (b.x - a.x) + k * (a.y - b.y), a.y + o * (b.y - a.y) + k * (b.x - a.x));

        // Crossings of the line with b -> r and r -> a (parameters along the line, from s).
        const P2 m12 = (b + r) * 0.5, m20 = (r + a) * 0.5;
        const double denom_12 = dx * (r.y - b.y) - dy * (r.x - b.x);
        const double num_12 = (m12.x - s.x) * (r.y - b.y) - (m12.y - s.y) * (r.x - b.x);
        const double denom_20 = dx * (a.y - r.y) - dy * (a.x - r.x);
        const double num_20 = (m20.x - s.x) * (a.y - r.y) - (m20.y - s.y) * (a.x - r.x);
        bool exit_12 = true;
        double t = 0;
        if (denom_12 == 0.0 && denom_20 == 0.0) {
            const double pa_ = (a.x - s.x) * dx + (a.y - s.y) * dy;
            const double pb_ = (b.x - s.x) * dx + (b.y - s.y) * dy;
            const double pr_ = (r.x - s.x) * dx + (r.y - s.y) * dy;
            t = std::max({pa_, pb_, pr_});
            if (pa_ == t) {
                exit_12 = false;
            } else if (pb_ != t) {
                RTK_CHECK(pr_ == t, "t2 == t");
            }
        } else {
            RTK_CHECK(denom_12 > 0.0 || denom_20 > 0.0, "denom_12 > 0.0 || denom_20 > 0.0");
            if (denom_20 <= 0.0) {
                t = num_12 / denom_12;
            } else if (denom_12 <= 0.0) {
                exit_12 = false;
                t = num_20 / denom_20;
            } else if (num_20 * denom_12 >= num_12 * denom_20) {
                t = num_12 / denom_12;
            } else {
                exit_12 = false;
                t = num_20 / denom_20;
            }
        }
        q[d0] = a;
        q[d1] = b;
        q[d2] = r;
        const int y = exit_12 ? d1 : d2;
        const int va = mesh.face_vertex_index(current_face, y), vb = mesh.face_vertex_index(current_face, next3(y));
        const P2 a2 = q[y], b2 = q[next3(y)];
        const int across = mesh.opposite_face(current_face, y);
        if (t >= length || across < 0)
            break;
        // The step limit ends the walk as a boundary would.
        if (step >= kMaxSteps) {
            RTK_CHECK(false, "false");
            break;
        }
        int entry_across = -1;
        bool holds_b = true;
        const int n_across = mesh.face_size(across);
        for (int c = 0; c < std::min(3, n_across); ++c) {
            const int u0 = mesh.face_vertex_index(across, c), u1 = mesh.face_vertex_index(across, next3(c));
            if ((u0 == va && u1 == vb) || (u0 == vb && u1 == va)) {
                entry_across = c;
                holds_b = u0 == vb;
                break;
            }
        }
        // A face across that does not hold the exit edge (inconsistent fans): end as at a boundary.
        if (entry_across < 0) {
            RTK_CHECK(false, "false");
            break;
        }
        current_face = across;
        entry = entry_across;
        q[entry] = holds_b ? b2 : a2;
        q[next3(entry)] = holds_b ? a2 : b2;
    }
    return closest_in_triangle(current_face, q, target);
}

} // namespace RTK
