/*
 * Rebuilds the path from the finished distance data by walking backwards from the target.
 * trace_back picks the segment with the smallest distance on the edges around the target, then
 * trace_back_step finds where the line toward that segment's source crosses its edge and which
 * segment of the earlier edge the line came through. Each crossing is the point from which the
 * next step starts, so one segment and one point are all that is carried along. The walk normally
 * ends at a START segment, and the crossings are reversed before they are returned.
 */
#include "GeodesicDistance/geodesic_trace_back.hh"

#include "Foundation/message.hh"

#include <algorithm>
#include <cmath>

namespace RTK {
namespace GeodesicDistanceLocal {

namespace {

double length3(const GePoint3<float>& a, const GePoint3<float>& b)
{
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Result of one step back: the crossing as a surface position, the same place in 3D, and the
// segment to go on with. A null next ends the walk.
struct Step
{
    TriangleInterpolant crossing;
    GePoint3<float> point;
    Segment* next = nullptr;
};

Step trace_back_step(const MeshTopology& mesh, Edges& edges, const Segment& s, const GePoint3<float>& current)
{
    Step step;
    const GePoint3<float>&a = mesh.vertex(s.edge_v0), &b = mesh.vertex(s.edge_v1);
    const double lf = double((b - a).length());
    // The current point is unfolded to y >= 0 while the source has y <= 0, so the line between
    // them passes through the edge.
    double x = s.distance_to(unfold_to_edge_frame(current, a, b, 0), lf).x;
    // Crossings within 1e-4 of an end snap to the vertex. On edges shorter than 2e-4 the limit is
    // half the length, so the two snapping ranges meet in the middle and do not overlap.
    if (x <= std::min(lf / 2, 1.0e-4)) {
        x = 0;
        step.crossing = TriangleInterpolant::make_vertex(s.edge_v0);
        step.point = a;
    } else if (x >= std::max(lf / 2, lf - 1.0e-4)) {
        x = lf;
        step.crossing = TriangleInterpolant::make_vertex(s.edge_v1);
        step.point = b;
    } else {
        const double alpha = x / lf;
        step.crossing = TriangleInterpolant::make_edge(s.edge_v0, s.edge_v1, alpha);
        step.point = interpolate_triangle_point(a, b, b, alpha, 0.0);
    }
    if (s.type == START)
        return step;

    RTK_CHECK(s.prev_edge_vertex_0 >= 0, "prev_edge_vertex_0 >= 0");
    RTK_CHECK(s.prev_edge_vertex_1 >= 0, "prev_edge_vertex_1 >= 0");
    const bool is_common_0 = s.prev_edge_vertex_0 == s.edge_v0 || s.prev_edge_vertex_0 == s.edge_v1;
    const bool is_common_1 = s.prev_edge_vertex_1 == s.edge_v0 || s.prev_edge_vertex_1 == s.edge_v1;
    RTK_CHECK(is_common_0 != is_common_1, "is_common_0 != is_common_1");
    RTK_CHECK(edges.exists(s.prev_edge_vertex_0, s.prev_edge_vertex_1),
              "edges.exists(prev_edge_vertex_0, prev_edge_vertex_1)");
    // If the link to the earlier edge is broken, next stays null; the crossing found so far is
    // kept and trace_back closes the path with the start.
    if (s.prev_edge_vertex_0 < 0 || s.prev_edge_vertex_1 < 0 || is_common_0 == is_common_1 ||
        !edges.exists(s.prev_edge_vertex_0, s.prev_edge_vertex_1))
        return step;
    const int pivot = is_common_0 ? s.prev_edge_vertex_1 : s.prev_edge_vertex_0;
    const GePoint3<float>& pc = mesh.vertex(pivot);
    // The pivot is the corner of the crossed triangle that is not on this edge. It is unfolded to
    // the source's side, y <= 0, so that the line can be followed through the triangle.
    const P2 cp = unfold_to_edge_frame(pc, a, b, 1);
    RTK_CHECK(s.pos.y < 1.0e-6, "to_pivot.y() < 1.0e-6");
    // Cross product of source - X and q - X, where X is the crossing (x, 0). It is zero on the
    // line, not positive at edge_v0 and not negative at edge_v1, which is why meet has to be
    // called with the edge_v0 side first.
    auto value = [&](const P2& q) { return (s.pos.x - x) * q.y - s.pos.y * (q.x - x); };
    const double v0_value = value(P2(0, 0)), v1_value = value(P2(lf, 0));
    RTK_CHECK(v0_value <= 1.0e-6, "v0_value <= 1.0e-6");
    RTK_CHECK(v1_value >= -1.0e-6, "v1_value >= -1.0e-6");

    // Parameter along from -> to where the line from the source through X meets it.
    auto meet = [&](const P2& from, const P2& to) {
        // Values of -1 at from and 3 at to give 1 / 4. Clamping both against zero keeps the result
        // in [0, 1] when rounding puts the two ends on the same side. If no span is left, the
        // source is projected onto the side instead.
        const double lo = std::min(0.0, value(from));
        const double span = std::max(0.0, value(to)) - lo;
        if (span != 0.0)
            return -lo / span;
        const P2 dir = to - from;
        const double dd = dir.dot(dir);
        return dd > 0 ? (s.pos - from).dot(dir) / dd : 0.0;
    };
    double xp = 0;
    bool from_front = true;
    const double alpha_tol = 0.01;
    if (s.type == WINDOW_V0 || s.type == WINDOW_V1) {
        if (s.type == WINDOW_V0) {
            // r runs from edge_v0 to the pivot, but xp is measured from prev_edge_vertex_0. On a
            // side of length 2, r = 0.25 gives 0.5, or 1.5 when the pivot is the origin of that
            // edge.
            const double r = meet(P2(0, 0), cp);
            xp = length3(pc, a) * (pivot == s.prev_edge_vertex_0 ? 1 - r : r);
        } else {
            const double r = meet(cp, P2(lf, 0));
            xp = length3(pc, b) * (s.edge_v1 == s.prev_edge_vertex_0 ? 1 - r : r);
        }
        RTK_CHECK(s.prev_edge_x0 - alpha_tol <= xp && xp <= s.prev_edge_x1 + alpha_tol,
                  "prev_edge_x0 - alpha_tol <= x && x <= prev_edge_x1 + alpha_tol");
        // xp is held inside the stretch of the earlier edge that this segment came from. At its
        // lower end the search runs from the back and at its upper end from the front, so that
        // where two segments meet the one inside the stretch is found.
        if (xp < s.prev_edge_x0) {
            xp = s.prev_edge_x0;
            from_front = false;
        } else {
            xp = std::min(s.prev_edge_x1, xp);
            from_front = xp > s.prev_edge_x0;
        }
    } else {
        // The remaining types come from a single point of the earlier edge, so there is no line to
        // intersect. At 0 the first segment is wanted, otherwise the last one that holds the
        // point.
        RTK_CHECK(s.prev_edge_x0 == s.prev_edge_x1, "prev_edge_x0 == prev_edge_x1");
        xp = s.prev_edge_x0;
        from_front = xp == 0;
    }
    Edge* prev = edges.existing(s.prev_edge_vertex_0, s.prev_edge_vertex_1);
    step.next = prev ? find_segment_at(prev->_segments, xp, from_front) : nullptr;
    return step;
}

} // namespace

Segment* find_segment_at(const std::vector<std::unique_ptr<Segment>>& segments, double x, bool from_front)
{
    const int n = int(segments.size());
    for (int i = 0; i < n; ++i) {
        Segment* s = segments[from_front ? i : n - 1 - i].get();
        // Both ends are inclusive, so neighbours share their common end, and from_front decides
        // which of them is returned there.
        if (s->is_valid() && s->x0 <= x && x <= s->x1)
            return s;
    }
    return nullptr;
}

std::vector<TriangleInterpolant> trace_back(const MeshTopology& mesh, Edges& edges, const TriangleInterpolant& start,
                                            const TriangleInterpolant& target)
{
    if (positions_share_face(mesh, start, target))
        return {start, target};
    const GePoint3<float> target_point = target.position(mesh);
    double best = 1.0e30;
    Segment* current = nullptr;
    for (int tf : target.adjacent_faces(mesh)) {
        for (int i = 0; i < 3; ++i) {
            const int a = mesh.face_vertex_index(tf, i), b = mesh.face_vertex_index(tf, (i + 1) % 3);
            // Edges that contain the target are left out; the path has to enter the face through
            // one of the others.
            if (target.is_vertex() && (a == target.vertex() || b == target.vertex()))
                continue;
            if (target.is_edge() && std::min(a, b) == target.edge_vertex_0() && std::max(a, b) == target.edge_vertex_1())
                continue;
            Edge* e = edges.existing(a, b);
            if (!e)
                continue;
            for (const auto& s : e->_segments) {
                if (!s->is_valid())
                    continue;
                const GePoint3<float>&p0 = mesh.vertex(s->edge_v0), &p1 = mesh.vertex(s->edge_v1);
                const double d = s->distance_to(unfold_to_edge_frame(target_point, p0, p1, 0), double((p1 - p0).length())).d;
                if (d < best) {
                    best = d;
                    current = s.get();
                }
            }
        }
    }
    RTK_CHECK(current != nullptr, "current_segment != nullptr");
    if (!current)
        return {start, target};

    const std::vector<int> start_faces = start.adjacent_faces(mesh);
    std::vector<TriangleInterpolant> reversed_path{target};
    GePoint3<float> point = target_point;
    std::vector<int> faces_visited;
    int repeats = 0;
    while (current) {
        const int f = current->arrival_face(mesh, start_faces);
        // A path should not come back to a face it has left, so that ends the walk at once.
        // Staying in the latest face is allowed for up to 20 steps in a row, since steps through a
        // vertex may not change the face.
        if (!faces_visited.empty() && faces_visited.back() == f) {
            if (++repeats > 20) {
                // The walk is stuck in one face: end it here rather than loop.
                RTK_CHECK(false, "false");
                break;
            }
        } else if (std::find(faces_visited.begin(), faces_visited.end(), f) != faces_visited.end()) {
            RTK_CHECK(false, "false");
            break;
        } else {
            faces_visited.push_back(f);
            repeats = 0;
        }
        const Step step = trace_back_step(mesh, edges, *current, point);
        // Successive steps can snap to the same vertex. It is stored once, but point and current
        // still move on below.
        if (step.crossing == reversed_path.back()) {
            const double segment_length = length3(point, step.point);
            RTK_CHECK(segment_length < 1.0e-3, "segment_length < 1.0e-3");
        } else {
            reversed_path.push_back(step.crossing);
        }
        point = step.point;
        current = step.next;
    }
    // Also reached after an early break, so the result runs from start to target in that case too.
    if (!(start == reversed_path.back()))
        reversed_path.push_back(start);
    std::reverse(reversed_path.begin(), reversed_path.end());
    return reversed_path;
}

} // namespace GeodesicDistanceLocal
} // namespace RTK
