// The quad preview's field-line tracer: the face-neighbour table, the tracer's set-up, one line's walk
// across the triangles and the seed search. The layout graph that joins lines into quads is in
// cross_field_layout.cc.
#include "RetopologyEditor/cross_field.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/message.hh"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace RTK {

namespace {

using Vec = GePoint3<double>;

Vec to_double(const GePoint3<float>& p) { return Vec(p); }

// Callers need unit length: step_across_face flattens a direction with n * n.dot(direction), which
// removes the normal part only for a unit n. The order of the corners sets the sign, and
// transport_direction makes use of that.
Vec unit_normal(const Vec& a, const Vec& b, const Vec& c)
{
    Vec n;
    GeomUtils::triangle_normal(n, a, b, c);
    return n;
}

// Length tests alone would let a NaN through, because comparisons such as NaN <= 1e-24 are false.
// step_across_face therefore asks this as well before it uses a direction.
bool finite(const Vec& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

constexpr double kUvTolerance = 0.01;

} // namespace

// Edge number `corner` runs from that corner to the next one. The method looks in the fan of the
// edge's first vertex for the entry with the second vertex and this face; the entry before it,
// going round the fan, holds the face on the other side. It returns -1 when no such entry exists.
int face_across_edge(const MeshTopology& mesh, int face, int corner)
{
    const std::vector<int>& corners = mesh.face(face);
    const int n = int(corners.size());
    const int a = corners[size_t(corner)];
    const int b = corners[size_t((corner + 1) % n)];
    // A repeated corner, as in a triangle stored as (a, b, c, c), makes an edge without length,
    // which has no face across it.
    if (a == b)
        return -1;
    const std::vector<MeshTopology::NeighbourInfo>& fan = mesh.vertex_neighbours(a);
    const int m = int(fan.size());
    for (int i = 0; i < m; ++i) {
        if (fan[size_t(i)].vertex != b || fan[size_t(i)].face != face)
            continue;
        // The face of the entry before it in its own fan: a vertex may hold several fans one after the
        // other, each ending with an end entry; the first entry of a closed fan follows its end entry.
        int before = i - 1;
        // Take a fan in entries 0 to 3 and a second one in 4 to 6, with 3 and 6 as end entries.
        // Entry 2 looks back to 1. Entry 0 walks forward to 3, and entry 4, whose predecessor ends
        // the other fan, walks forward to 6.
        if (i == 0 || fan[size_t(i - 1)].kind != MeshTopology::FAN_INNER) {
            before = i;
            while (before + 1 < m && fan[size_t(before)].kind == MeshTopology::FAN_INNER)
                ++before;
        }
        return fan[size_t(before)].face;
    }
    return -1;
}

void update_face_neighbours(MeshTopology& mesh)
{
    // The fans have to be current before the parallel loop starts, since face_across_edge reads
    // them there.
    mesh.update_vertex_neighbours();
    std::vector<std::vector<int>>& table = mesh.face_neighbours();
    const int nf = mesh.num_faces();
    if (int(table.size()) != nf)
        table.resize(size_t(nf));
    // Rows are independent: each reads the fans and writes its own face's row.
    const MeshTopology& shape = mesh;
    tbb::parallel_for(tbb::blocked_range<int>(0, nf, 2048), [&](const tbb::blocked_range<int>& range) {
        for (int f = range.begin(); f != range.end(); ++f) {
            std::vector<int>& row = table[size_t(f)];
            const int n = shape.face_size(f);
            // Slot k belongs to the edge from corner k to corner k + 1, and -1 means no face
            // across it. step_across_face and transport_direction index the table in this way.
            row.assign(size_t(n), -1);
            for (int k = 0; k < n; ++k)
                row[size_t(k)] = face_across_edge(shape, f, k);
        }
    });
}

// Both directions are accepted, because neighbours with the same orientation run along their
// shared edge in opposite senses. In face (7, 4, 9) the edge 9-4 gives 1, the corner where 4-9
// starts. The result is -1 if the face lacks the edge.
int face_edge_corner(const MeshTopology& mesh, int face, int a, int b)
{
    const std::vector<int>& corners = mesh.face(face);
    const int n = int(corners.size());
    for (int j = 0; j < n; ++j) {
        const int p = corners[size_t(j)];
        const int q = corners[size_t((j + 1) % n)];
        if ((p == a && q == b) || (p == b && q == a))
            return j;
    }
    return -1;
}


CrossFieldTracer::CrossFieldTracer(const MeshTopology& mesh) : _mesh(mesh)
{
    _mesh.update_vertex_neighbours();
    _mesh.build_bvh(5);
    // The walk takes its neighbours from this table and falls back on searching the fans only
    // while the table is empty.
    update_face_neighbours(_mesh);
    // One default cross per face keeps field_direction within bounds even before set_cross_field
    // is called.
    _field.assign(size_t(_mesh.num_faces()), RetopologyEngineBase::FaceCross());
}

void CrossFieldTracer::set_cross_field(const std::vector<RetopologyEngineBase::FaceCross>& field)
{
    const bool sizes_match = static_cast<int>(field.size()) == _mesh.num_faces();
    RTK_CHECK(sizes_match, "static_cast< int >(field.size()) == _mesh.num_faces()");
    // A field of the wrong size is refused and the former one stays, so _field keeps one entry per
    // face of the mesh.
    if (sizes_match)
        _field = field;
}

void CrossFieldTracer::set_singularities(const std::vector<RetopologyEngineBase::Singularity>& singularities)
{
    _singularities.clear();
    for (const RetopologyEngineBase::Singularity& record : singularities)
        if (record.vertex >= 0 && record.vertex < _mesh.num_vertices())
            _singularities.push_back({record, _mesh.vertex(record.vertex)});
}

// k counts quarter turns: 0 and 1 are the two stored vectors, 2 and 3 their opposites, so k and k
// + 2 point opposite ways. The same number labels path directions in trace_line and
// find_line_crossing. A face outside the field gives a default vector.
GePoint3<double> CrossFieldTracer::field_direction(int face, int k) const
{
    if (face < 0 || face >= int(_field.size()))
        return Vec();
    const RetopologyEngineBase::FaceCross& cross = _field[size_t(face)];
    const Vec first(cross.first[0], cross.first[1], cross.first[2]);
    const Vec second(cross.second[0], cross.second[1], cross.second[2]);
    switch (k) {
    case 0:
        return first;
    case 1:
        return second;
    case 2:
        return -first;
    case 3:
        return -second;
    default:
        RTK_CHECK(false, "false");
        return Vec();
    }
}

GePoint3<double> CrossFieldTracer::position_point(const TriangleInterpolant& position) const
{
    const std::vector<int>& face = _mesh.face(position.face());
    const Vec c0 = to_double(_mesh.vertex(face[0]));
    const Vec c1 = to_double(_mesh.vertex(face[1]));
    const Vec c2 = to_double(_mesh.vertex(face[2]));
    const double u = position.face_u();
    const double v = position.face_v();
    // u weighs the second corner, v the third, and the first gets the rest. With u = 0.25 and v =
    // 0.5 the corners count 0.25, 0.25 and 0.5.
    return c0 * (1.0 - u - v) + c1 * u + c2 * v;
}

// The point is moved to the nearest place on the face, so the result can differ from p. Callers
// that go on from the result take its point again with position_point.
TriangleInterpolant CrossFieldTracer::clamped_position(int face, const GePoint3<double>& p) const
{
    const std::vector<int>& corners = _mesh.face(face);
    double u = 0.0, v = 0.0;
    GeomUtils::closest_point_on_triangle(to_double(_mesh.vertex(corners[0])), to_double(_mesh.vertex(corners[1])),
                                         to_double(_mesh.vertex(corners[2])), p, u, v);
    const double uv_tol = kUvTolerance;
    RTK_CHECK(-uv_tol <= u && u <= 1.0 + uv_tol, "-uv_tol <= u && u <= 1.0+uv_tol");
    RTK_CHECK(-uv_tol <= v && v <= 1.0 + uv_tol, "-uv_tol <= v && v <= 1.0+uv_tol");
    RTK_CHECK(-uv_tol <= u + v && u + v <= 1.0 + uv_tol, "-uv_tol <= u+v && u+v <= 1.0+uv_tol");
    // u is clamped first and v then gets what is left, which keeps u + v at or below 1. For u =
    // 1.004 and v = 0.003 the result is u = 1 and v = 0.
    u = std::clamp(u, 0.0, 1.0);
    v = std::clamp(v, 0.0, 1.0 - u);
    return TriangleInterpolant::make_triangle(face, u, v);
}

// Distance is measured straight through space, not along the surface, and a point exactly at the
// radius counts as near.
bool CrossFieldTracer::near_singularity(const GePoint3<double>& p, double radius) const
{
    const double r2 = radius * radius;
    for (const SingularityPoint& s : _singularities)
        if ((p - to_double(s.position)).length2() <= r2)
            return true;
    return false;
}

double CrossFieldTracer::path_length(const Path& path) const
{
    double length = 0.0;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        const GePoint3<float> a(position_point(path[i]));
        const GePoint3<float> b(position_point(path[i + 1]));
        length += double((b - a).length());
    }
    return length;
}

// Adds up the squared distance of each inner point from the segment between its two neighbours, so
// a straight path scores 0. For (0, 0), (1, 1), (2, 0) the middle point lies 1 away and the sum is
// 1. Paths of fewer than three points score 0.
double CrossFieldTracer::path_deviation(const Path& path) const
{
    double deviation = 0.0;
    for (size_t i = 1; i + 1 < path.size(); ++i) {
        GePoint3<float> closest;
        deviation += GeomUtils::point_segment_distance2(GePoint3<float>(position_point(path[i])),
                                                        GePoint3<float>(position_point(path[i - 1])),
                                                        GePoint3<float>(position_point(path[i + 1])), closest);
    }
    return deviation;
}

TriangleInterpolant CrossFieldTracer::path_point_at(const Path& path, double t) const
{
    if (path.empty())
        return TriangleInterpolant();
    const double last = double(path.size() - 1);
    t = std::clamp(t, 0.0, last);
    const size_t h = size_t(std::floor(t));
    const double fraction = t - double(h);
    if (h + 1 >= path.size() || fraction <= 0.0)
        return path[h];
    const Vec a = position_point(path[h]);
    const Vec b = position_point(path[h + 1]);
    // A segment lies in the face of its first point; the next point may already be expressed in
    // the neighbour, on the shared edge.
    return clamped_position(path[h].face(), a + (b - a) * fraction);
}

// Turns a direction into the plane of the neighbour as if the two faces were unfolded flat about
// their shared edge. Returns a default vector when there is no neighbour or the neighbour has no
// third corner.
GePoint3<double> CrossFieldTracer::transport_direction(int face, int corner, const GePoint3<double>& direction) const
{
    const std::vector<int>& corners = _mesh.face(face);
    const int a = corners[size_t(corner)];
    const int b = corners[size_t((corner + 1) % 3)];
    const int opposite = corners[size_t((corner + 2) % 3)];
    const int g = _mesh.face_neighbours().empty() ? face_across_edge(_mesh, face, corner)
                                                  : _mesh.face_neighbours()[size_t(face)][size_t(corner)];
    if (g < 0)
        return Vec();
    int g_third = -1;
    for (int v : _mesh.face(g))
        if (v != a && v != b)
            g_third = v;
    if (g_third < 0)
        return Vec();
    const Vec pa = to_double(_mesh.vertex(a));
    const Vec pb = to_double(_mesh.vertex(b));
    const Vec nF = unit_normal(pa, pb, to_double(_mesh.vertex(opposite)));
    // The edge is passed the other way round, so both normals point to the same side of the
    // unfolded surface, however the neighbour's own corners are ordered.
    const Vec nG = unit_normal(pb, pa, to_double(_mesh.vertex(g_third)));
    Vec t = pa - pb;
    GeomUtils::normalize(t);
    // The direction is split into a part along the edge t and a part across it, nF x t. The first
    // is kept and the second is laid along nG x t, so the angle to the edge stays the same.
    // Between coplanar faces the direction comes out unchanged apart from its length.
    Vec result = nG.cross(t) * direction.dot(nF.cross(t)) + t * direction.dot(t);
    GeomUtils::normalize(result);
    return result;
}

// Follows the direction from the point to the edge where it leaves the face, then sets up
// position, direction and entry edge in the neighbour. `step` is written only after the last test
// that can return false, so a failed call leaves it as it was.
bool CrossFieldTracer::step_across_face(const TriangleInterpolant& position, const GePoint3<double>& point,
                                        const GePoint3<double>& direction, int entry_edge, Step& step) const
{
    const bool is_triangle = position.type() == TriangleInterpolant::TRIANGLE;
    RTK_CHECK(is_triangle, "position.type() == TriangleInterpolant::TRIANGLE");
    if (!is_triangle)
        return false;
    const int face = position.face();
    const bool three_corners = _mesh.face_size(face) == 3;
    RTK_CHECK(three_corners, "mesh.face_size(face) == 3");
    if (!three_corners)
        return false;
    {
        const double tol = 0.001;
        const double u = position.face_u(), v = position.face_v();
        RTK_CHECK(-tol <= u && u <= 1.0 + tol, "-tol <= uv_start.x() && uv_start.x() <= 1.0+tol");
        RTK_CHECK(-tol <= v && v <= 1.0 + tol, "-tol <= uv_start.y() && uv_start.y() <= 1.0+tol");
        RTK_CHECK(-tol <= u + v && u + v <= 1.0 + tol,
                  "-tol <= uv_start.x() + uv_start.y() && uv_start.x() + uv_start.y() <= 1.0+tol");
    }
    const std::vector<int>& corners = _mesh.face(face);
    const Vec c[3] = {to_double(_mesh.vertex(corners[0])), to_double(_mesh.vertex(corners[1])),
                      to_double(_mesh.vertex(corners[2]))};
    const Vec n = unit_normal(c[0], c[1], c[2]);
    const Vec d = direction - n * n.dot(direction);
    // A zero or degenerate field direction (or a degenerate face) ends the line quietly.
    if (n.length2() == 0.0 || !finite(d) || d.length2() <= 1e-24)
        return false;

    double num[3], den[3], far[3];
    double largest = 0.0;
    for (int e = 0; e < 3; ++e) {
        const Vec& a = c[e];
        const Vec& b = c[(e + 1) % 3];
        // ce lies in the face and points inwards from edge e, so den is positive when the line
        // heads out through that edge, and num / den is the step at which it gets there. In the
        // triangle (0, 0), (1, 0), (0, 1), from (0.25, 0.25) along (0, -1), edge 0 has den 1 and
        // num 0.25 and is reached at t = 0.25.
        const Vec ce = n.cross(b - a);
        den[e] = -d.dot(ce);
        num[e] = (point - (a + b) * 0.5).dot(ce);
        // The farther of the two edge ends, as a squared distance from the line. It is close to
        // zero when the line runs along the edge, where num / den tells little.
        far[e] = std::max(GeomUtils::point_line_distance2(a, point, d), GeomUtils::point_line_distance2(b, point, d));
        largest = std::max(largest, ce.length2());
    }
    // ce is as long as its edge, so this threshold corresponds to a thousandth of the longest
    // edge.
    const double eps = 1e-6 * largest;
    // Written as a negation so that NaN values also end the line here.
    if (!(den[0] > 0.0 || den[1] > 0.0 || den[2] > 0.0))
        return false;
    bool candidate[3] = {false, false, false};
    bool any = false;
    for (int e = 0; e < 3; ++e) {
        // The edge just crossed is left out because the point still lies on it and would leave
        // again at t near 0. On the first step entry_edge is -1 and excludes nothing.
        candidate[e] = den[e] > 0.0 && e != entry_edge && far[e] > eps;
        any = any || candidate[e];
    }
    if (!any) {
        // The line runs through a corner or along an edge: take the exit edge whose far corner lies
        // farthest from the line.
        int best_edge = -1;
        for (int e = 0; e < 3; ++e)
            if (e != entry_edge && den[e] > 0.0 && far[e] > 0.0 && (best_edge < 0 || far[e] > far[best_edge]))
                best_edge = e;
        RTK_CHECK(best_edge >= 0, "best_edge >= 0");
        if (best_edge < 0)
            return false;
        candidate[best_edge] = true;
    }
    int exit_edge = -1;
    double t = 0.0;
    // The smallest t is the edge reached first. Candidates have den above zero, so the division is
    // defined.
    for (int e = 0; e < 3; ++e)
        if (candidate[e] && (exit_edge < 0 || num[e] / den[e] < t)) {
            exit_edge = e;
            t = num[e] / den[e];
        }
    RTK_CHECK(exit_edge >= 0, "exit_edge >= 0");
    if (exit_edge < 0)
        return false;
    if (t <= -0.01) {
        RTK_CHECK(false, "false");
        return false;
    }
    // A slightly negative t means the point sits just past the edge through rounding. It is
    // treated as 0, so the line does not step backwards.
    const Vec q = point + d * std::max(0.0, t);
    const int g = _mesh.face_neighbours().empty() ? face_across_edge(_mesh, face, exit_edge)
                                                  : _mesh.face_neighbours()[size_t(face)][size_t(exit_edge)];
    if (g < 0 || _mesh.face_size(g) != 3)
        return false;

    step.exit_point = q;
    step.exit_position = clamped_position(face, q);
    const Vec carried = transport_direction(face, exit_edge, direction);
    const int ea = corners[size_t(exit_edge)];
    const int eb = corners[size_t((exit_edge + 1) % 3)];
    const int j = face_edge_corner(_mesh, g, ea, eb);
    const std::vector<int>& g_corners = _mesh.face(g);
    const Vec gc[3] = {to_double(_mesh.vertex(g_corners[0])), to_double(_mesh.vertex(g_corners[1])),
                       to_double(_mesh.vertex(g_corners[2]))};
    const Vec next_normal = unit_normal(gc[0], gc[1], gc[2]);
    RTK_CHECK(std::abs(carried.dot(next_normal)) < 1.0e-4, "std::abs(target_dir * next_normal) < 1.0e-4");
    step.next_entry_edge = j;
    // q is expressed in the neighbour and the 3D point is taken again from that position, so both
    // describe the same place when the next step starts.
    step.next_position = clamped_position(g, q);
    step.next_point = position_point(step.next_position);

    int best_k = NONE;
    double best_dot = 0.0;
    // The neighbour's cross may be numbered differently, so the arm closest to the carried
    // direction is chosen. With carried (1, 0, 0), first (0, 1, 0) and second (-1, 0, 0), the dot
    // products are 0, -1, 0 and 1, and k becomes 3. A NaN cannot win either comparison.
    for (int k = 0; k < 4; ++k) {
        const double dot = field_direction(g, k).dot(carried);
        if (best_k == NONE ? std::isfinite(dot) : dot > best_dot) {
            best_k = k;
            best_dot = dot;
        }
    }
    if (best_k == NONE) {
        // A field that is not a number: the next step ends the line.
        step.next_direction_index = 0;
        step.next_direction = Vec();
        return true;
    }
    RTK_CHECK(best_dot >= 0.0, "best_dot >= 0.0");
    Vec next = field_direction(g, best_k);
    if (j >= 0) {
        // cj points from the entry edge into the neighbour. If the chosen arm leans back over that
        // edge, its backward part is removed and the line runs along the edge instead of returning
        // to the face it left. For cj = (0, 1) and next = (0.8, -0.6) this leaves (0.8, 0).
        const Vec cj = next_normal.cross(gc[(j + 1) % 3] - gc[j]);
        const double along = next.dot(cj);
        if (along < 0.0 && cj.length2() > 0.0)
            next = next - cj * (along / cj.length2());
    }
    GeomUtils::normalize(next);
    step.next_direction_index = best_k;
    step.next_direction = next;
    return true;
}

// Looks for the place nearest to s0 where the segment s0-s1 meets a line already recorded in this
// face. `end` and `point` change only when a crossing is found.
bool CrossFieldTracer::find_line_crossing(const std::vector<Node>& nodes, const std::vector<FaceSegments>& face_segments,
                                          int face, const GePoint3<double>& s0, const GePoint3<double>& s1,
                                          const std::vector<NodeDirection>& ignore, LineEnd& end,
                                          GePoint3<double>& point) const
{
    if (face < 0 || face >= int(face_segments.size()))
        return false;
    const std::vector<int>& corners = _mesh.face(face);
    const Vec n = unit_normal(to_double(_mesh.vertex(corners[0])), to_double(_mesh.vertex(corners[1])),
                              to_double(_mesh.vertex(corners[2])));
    const Vec m_s = n.cross(s1 - s0);
    double best = 1e30;
    bool found = false;
    for (int direction = 0; direction < 4; ++direction) {
        for (const SegmentEntry& entry : face_segments[size_t(face)][size_t(direction)]) {
            if (std::find(ignore.begin(), ignore.end(), NodeDirection{entry.node, direction}) != ignore.end())
                continue;
            if (entry.node < 0 || entry.node >= int(nodes.size()))
                continue;
            const Path& other = nodes[size_t(entry.node)].path(direction);
            const bool in_range = entry.segment >= 0 && size_t(entry.segment) + 1 < other.size();
            RTK_CHECK(in_range, "segment + 1 < path.size()");
            if (!in_range)
                continue;
            const Vec e0 = position_point(other[size_t(entry.segment)]);
            const Vec e1 = position_point(other[size_t(entry.segment) + 1]);
            // m_s is perpendicular to the new segment within the face, so num / den tells how far
            // along the stored segment the two lines meet. Making den positive allows the range
            // test without dividing: den -4 and num -1 become 4 and 1, a quarter of the way.
            // Parallel segments have den 0 and are passed over.
            double den = m_s.dot(e1 - e0);
            double num = m_s.dot((s0 + s1) * 0.5 - e0);
            if (den < 0.0) {
                den = -den;
                num = -num;
            }
            // A thousandth of slack at both ends keeps a crossing at the joint of two segments
            // from slipping between them. The clamps below bring the result back to 0..1.
            if (!(den > 0.0 && -0.001 * den <= num && num <= 1.001 * den))
                continue;
            const double te = num / den;
            // The same test with the roles exchanged gives the place along the new segment, which
            // decides the nearest crossing.
            const Vec m_e = n.cross(e1 - e0);
            double den2 = m_e.dot(s1 - s0);
            double num2 = m_e.dot((e0 + e1) * 0.5 - s0);
            if (den2 < 0.0) {
                den2 = -den2;
                num2 = -num2;
            }
            if (!(den2 > 0.0 && -0.001 * den2 <= num2 && num2 <= 1.001 * den2))
                continue;
            const double value = std::clamp(num2 / den2, 0.0, 1.0);
            if (value < best) {
                best = value;
                found = true;
                end.crossed_node = entry.node;
                end.crossed_direction = direction;
                // Segment 3 crossed at 0.4 is recorded as 3.4, which path_point_at can turn back
                // into a position.
                end.crossed_parameter = double(entry.segment) + std::clamp(te, 0.0, 1.0);
                point = s0 + (s1 - s0) * value;
            }
        }
    }
    return found;
}

// Walks from face to face until the line meets a recorded one, reaches max_length, comes near a
// singularity or cannot go on, and returns the length covered. The path holds the start, one
// position per face entered and, for the first two endings, the exact end point.
double CrossFieldTracer::trace_line(const std::vector<Node>& nodes, const std::vector<FaceSegments>& face_segments,
                                    double singularity_radius, const TriangleInterpolant& start, int direction,
                                    double max_length, const std::vector<NodeDirection>& ignore, Path& path,
                                    LineEnd& end) const
{
    path.clear();
    end = LineEnd();
    end.arrival_direction = direction;
    const bool is_triangle = start.type() == TriangleInterpolant::TRIANGLE;
    const bool usable = is_triangle && start.face() < _mesh.num_faces() && _mesh.face_size(start.face()) == 3;
    // A start inside the radius gives length 0 and an empty path.
    if (usable && singularity_radius > 0.0 && near_singularity(position_point(start), singularity_radius))
        return 0.0;
    RTK_CHECK(is_triangle, "start_position.type() == TriangleInterpolant::TRIANGLE");
    if (!usable)
        return 0.0;

    const std::vector<NodeDirection> no_ignore;
    TriangleInterpolant position = start;
    Vec point = position_point(start);
    Vec current = field_direction(start.face(), direction);
    int entry_edge = -1;
    double length = 0.0;
    Step step;
    // Each step crosses one face; the bound only guards against a field that circles forever short of
    // the maximum length (a line of non-zero length crosses finitely many faces before it).
    const long max_steps = 64L * std::max(1, _mesh.num_faces()) + 1024;
    for (long count = 0; count < max_steps; ++count) {
        path.push_back(position);
        if (!step_across_face(position, point, current, entry_edge, step))
            break;
        const int face = position.face();
        Vec crossing;
        LineEnd crossed = end;
        // The ignored lines count again once 0.001 has been covered, so a line that comes back to
        // them later can end there.
        if (find_line_crossing(nodes, face_segments, face, point, step.exit_point, length < 0.001 ? ignore : no_ignore,
                               crossed, crossing)) {
            end.crossed_node = crossed.crossed_node;
            end.crossed_direction = crossed.crossed_direction;
            end.crossed_parameter = crossed.crossed_parameter;
            const double d = (crossing - point).length();
            // Taken before length grows, since it says how much of this last piece still fits.
            // With max_length 10, length 9 and a crossing 4 away, the end point lies a quarter of
            // the way to the crossing.
            const double remaining = max_length - length;
            length += d;
            Vec end_point = crossing;
            if (length >= max_length) {
                end_point = d > 0.0 ? point + (crossing - point) * (remaining / d) : point;
                length = max_length;
            }
            path.push_back(clamped_position(face, end_point));
            break;
        }
        const double s = (step.exit_point - point).length();
        if (length + s >= max_length) {
            const double fraction = s > 0.0 ? (max_length - length) / s : 0.0;
            // Both positions belong to the same face, so interpolating u and v follows the
            // straight segment. At length 9.5 with a step of 2 and a limit of 10, the fraction is
            // 0.25.
            const double u = position.face_u() + (step.exit_position.face_u() - position.face_u()) * fraction;
            const double v = position.face_v() + (step.exit_position.face_v() - position.face_v()) * fraction;
            path.push_back(TriangleInterpolant::make_triangle(face, u, v));
            // Set to the exact limit rather than summed, so that callers can compare the result
            // with max_length without rounding trouble.
            length = max_length;
            break;
        }
        // Updated only when the line would go on into the next face; a line that ends inside a
        // face keeps the direction it had there.
        end.arrival_direction = step.next_direction_index;
        // The step into the singularity's surroundings is dropped from both path and length, so
        // the line ends where it entered this face.
        if (singularity_radius > 0.0 && near_singularity(step.exit_point, singularity_radius))
            break;
        position = step.next_position;
        point = step.next_point;
        current = step.next_direction;
        entry_edge = step.next_entry_edge;
        length += s;
    }
    return length;
}

// Tries 1000 random vertices and keeps the one whose four field lines, each ten average edges
// long, bend least. The origin is returned for an empty mesh or when no vertex qualifies.
GePoint3<float> CrossFieldTracer::find_seed_position()
{
    GePoint3<float> result(0.0f, 0.0f, 0.0f);
    const int nv = _mesh.num_vertices();
    if (nv == 0 || _mesh.num_faces() == 0)
        return result;
    const double reach = 10.0 * _mesh.average_edge_length();
    // A fixed seed makes the same mesh and field give the same position on each call.
    _random.seed(987654321u);
    double best = 1e30;
    // With no recorded segments find_line_crossing returns at once, so these trial lines do not
    // stop at other lines.
    const std::vector<Node> no_nodes;
    const std::vector<FaceSegments> no_segments;
    const std::vector<NodeDirection> no_ignore;
    Path path;
    LineEnd end;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const double draw = double(_random.next()) * (1.0 / 32768.0);
        // The index is capped at the last vertex in case the product rounds up to nv.
        const int vertex = std::min(nv - 1, int(draw * double(nv)));
        const GePoint3<float> p = _mesh.vertex(vertex);
        const TriangleInterpolant start = closest_triangle_interpolant(_mesh, p);
        if (!start.is_triangle())
            continue;
        double sum = 0.0;
        bool all_reached = true;
        for (int k = 0; k < 4 && all_reached; ++k) {
            const double length =
                trace_line(no_nodes, no_segments, _singularity_radius, start, k, reach, no_ignore, path, end);
            // A line cut short by a border or a singularity rules the vertex out, and the
            // remaining directions are not traced.
            if (length < reach)
                all_reached = false;
            else
                sum += path_deviation(path);
        }
        if (all_reached && sum < best) {
            best = sum;
            result = p;
        }
    }
    return result;
}

} // namespace RTK
