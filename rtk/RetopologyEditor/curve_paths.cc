// Guide-curve paths on the surface and the face regions that closed retopology curves enclose.
#include "RetopologyEditor/curve_paths.hh"

#include "Foundation/Geometry/polygon_interpolant.hh"
#include "Foundation/Mesh/mesh_topology.hh"
#include "Foundation/message.hh"
#include "GeodesicDistance/geodesic_edge_distance.hh"
#include "MeshPathUtils/smooth_curve.hh"
#include "RetopologyEditor/cross_field.hh"

#include <algorithm>
#include <deque>

namespace RTK {

namespace {

// Fan positions of a vertex: entries in one list, fan after fan, each fan ending with an end entry; the
// face of entry i has the corners (centre, entry i's neighbour, the next entry's neighbour).
struct Fan
{
    const std::vector<MeshTopology::NeighbourInfo>& entries;

    explicit Fan(const MeshTopology& mesh, int v) : entries(mesh.vertex_neighbours(v)) {}

    int find(int w) const
    {
        for (int i = 0; i < int(entries.size()); ++i)
            if (entries[size_t(i)].vertex == w)
                return i;
        return -1;
    }
    int fan_start(int i) const
    {
        while (i > 0 && entries[size_t(i - 1)].kind == MeshTopology::FAN_INNER)
            --i;
        return i;
    }
    int fan_end(int i) const
    {
        while (i + 1 < int(entries.size()) && entries[size_t(i)].kind == MeshTopology::FAN_INNER)
            ++i;
        return i;
    }
    // The entry after i in its fan; -1 after the last entry of an open fan.
    int next(int i) const
    {
        switch (entries[size_t(i)].kind) {
        case MeshTopology::FAN_INNER:
            return i + 1 < int(entries.size()) ? i + 1 : -1;
        case MeshTopology::FAN_CLOSED_END:
            return fan_start(i);
        default:
            return -1;
        }
    }
    // The entry before i in its fan; -1 before the first entry of an open fan.
    int previous(int i) const
    {
        if (i > 0 && entries[size_t(i - 1)].kind == MeshTopology::FAN_INNER)
            return i - 1;
        const int end = fan_end(i);
        return entries[size_t(end)].kind == MeshTopology::FAN_CLOSED_END && end != i ? end : -1;
    }
    // Whether y comes right after x.
    bool follows(int x, int y) const
    {
        const int i = find(x);
        if (i < 0)
            return false;
        const int j = next(i);
        return j >= 0 && entries[size_t(j)].vertex == y;
    }
    // The face between w and the neighbour after it, and the face between the neighbour before w and w.
    int face_after(int w) const
    {
        const int i = find(w);
        return i < 0 ? -1 : entries[size_t(i)].face;
    }
    int face_before(int w) const
    {
        const int i = find(w);
        if (i < 0)
            return -1;
        const int j = previous(i);
        return j < 0 ? -1 : entries[size_t(j)].face;
    }
};

bool valid_for_walk(const TriangleInterpolant& p)
{
    return p.is_vertex() || (p.is_edge() && p.edge_alpha() >= 0.0 && p.edge_alpha() <= 1.0);
}

} // namespace

std::vector<GePoint3<float>> path_positions(const MeshTopology& mesh, const MeshPath& path)
{
    std::vector<GePoint3<float>> points;
    points.reserve(path.size());
    for (const TriangleInterpolant& position : path) {
        switch (position.type()) {
        case TriangleInterpolant::VERTEX:
            points.push_back(mesh.vertex(position.vertex()));
            break;
        case TriangleInterpolant::EDGE: {
            const float t = float(position.edge_alpha());
            const GePoint3<float>& a = mesh.vertex(position.edge_vertex_0());
            const GePoint3<float>& b = mesh.vertex(position.edge_vertex_1());
            points.push_back(b * t + a * (1.0f - t));
            break;
        }
        case TriangleInterpolant::TRIANGLE: {
            const std::vector<int>& face = mesh.face(position.face());
            points.push_back(interpolate_triangle_point(mesh.vertex(face[0]), mesh.vertex(face[1]),
                                                        mesh.vertex(face[2]), position.face_u(), position.face_v()));
            break;
        }
        default:
            RTK_CHECK(false, "false");
            points.emplace_back(0.0f, 0.0f, 0.0f);
            break;
        }
    }
    return points;
}


void compute_geodesic_curve_path(const MeshTopology& mesh, const std::vector<GePoint3<float>>& control_points,
                                 bool closed, double parameter, std::vector<GePoint3<float>>& polyline,
                                 MeshPath& path)
{
    polyline.clear();
    path.clear();
    const int n = int(control_points.size());
    if (n == 0 || mesh.num_faces() == 0)
        return;
    const MeshTopology::Triangulations none;
    GeodesicEdgeDistance distance(mesh, false, &none);
    if (n == 1) {
        for (int v : distance.vertex_path_at_point(control_points[0], parameter))
            path.push_back(TriangleInterpolant::make_vertex(v));
    } else {
        distance.set_angle_limits(parameter, parameter, 10.0);
        const int segments = closed ? n : n - 1;
        for (int e = 0; e < segments; ++e) {
            distance.set_start_point(control_points[size_t(e)]);
            const GeodesicEdgeDistance::Path segment = distance.path_to_point(control_points[size_t((e + 1) % n)]);
            if (segment.start.face() < 0 || segment.end.face() < 0)
                continue; // no edge path joins the two points: the curve is partial
            path.push_back(segment.start.to_triangle_interpolant(mesh));
            for (int v : segment.path)
                path.push_back(TriangleInterpolant::make_vertex(v));
            if (!closed && e == segments - 1)
                path.push_back(segment.end.to_triangle_interpolant(mesh));
        }
    }
    polyline = path_positions(mesh, path);
}

void compute_smoothed_curve_path(const MeshTopology& mesh, const std::vector<GePoint3<float>>& control_points,
                                 bool closed, double sampling_length, std::vector<GePoint3<float>>& polyline,
                                 MeshPath& path)
{
    polyline.clear();
    path.clear();
    if (control_points.empty() || mesh.num_faces() == 0)
        return;
    const std::vector<CurvePoints> smoothed =
        smooth_curve(mesh, {control_points}, {closed}, 100000, 8, 16.0 * sampling_length, sampling_length);
    if (smoothed.empty() || smoothed[0].empty())
        return;
    path = MeshPathTools::curve_points_to_mesh_path(mesh, smoothed[0], closed);
    polyline = path_positions(mesh, path);
}

void compute_curve_path(const MeshTopology& mesh, const std::vector<GePoint3<float>>& control_points, bool closed,
                        bool geodesic_mode, double parameter, double sampling_length,
                        std::vector<GePoint3<float>>& polyline, MeshPath& path)
{
    if (geodesic_mode)
        compute_geodesic_curve_path(mesh, control_points, closed, parameter, polyline, path);
    else
        compute_smoothed_curve_path(mesh, control_points, closed, sampling_length, polyline, path);
}

// ---- face regions

namespace {

// The faces a VERTEX or EDGE position lies on (an edge position: the one or two faces of its edge).
std::vector<int> faces_at(const MeshTopology& mesh, const TriangleInterpolant& p)
{
    std::vector<int> faces;
    if (p.is_vertex()) {
        for (const MeshTopology::NeighbourInfo& entry : mesh.vertex_neighbours(p.vertex()))
            if (entry.face >= 0)
                faces.push_back(entry.face);
    } else if (p.is_edge()) {
        const Fan fan(mesh, p.edge_vertex_0());
        for (int face : {fan.face_after(p.edge_vertex_1()), fan.face_before(p.edge_vertex_1())})
            if (face >= 0)
                faces.push_back(face);
    }
    return faces;
}

bool share_a_face(const std::vector<int>& a, const std::vector<int>& b, const std::vector<int>& c)
{
    for (int f : a)
        if (std::find(b.begin(), b.end(), f) != b.end() && std::find(c.begin(), c.end(), f) != c.end())
            return true;
    return false;
}

// One touch removed: a position whose valid neighbours lie on one face with it, the curve only touching
// the border of that face and coming back into it. Walked as it is, a touch flips which corners of that face
// lie on which side and leaves a gap in the barrier, so the flood leaks across it. Three VERTEX positions in
// a row are a curve along two edges of a face and stay. False when the walk has no touch.
bool remove_a_touch(const MeshTopology& mesh, std::vector<TriangleInterpolant>& walk)
{
    const size_t n = walk.size();
    if (n <= 3)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const TriangleInterpolant& previous = walk[(i + n - 1) % n];
        const TriangleInterpolant& position = walk[i];
        const TriangleInterpolant& next = walk[(i + 1) % n];
        if (!valid_for_walk(previous) || !valid_for_walk(position) || !valid_for_walk(next))
            continue;
        if (previous.is_vertex() && position.is_vertex() && next.is_vertex())
            continue;
        if (!share_a_face(faces_at(mesh, previous), faces_at(mesh, position), faces_at(mesh, next)))
            continue;
        walk.erase(walk.begin() + std::ptrdiff_t(i));
        return true;
    }
    return false;
}

// The closed walk of a path: its VERTEX and EDGE positions without touches (see above), so that the
// barrier one side of it leaves is a closed chain of edges. A closed walk also looks across its start.
std::vector<TriangleInterpolant> walk_without_touches(const MeshTopology& mesh, const MeshPath& path)
{
    std::vector<TriangleInterpolant> walk;
    for (const TriangleInterpolant& position : path)
        if (!position.is_triangle())
            walk.push_back(position);
    while (remove_a_touch(mesh, walk)) {
    }
    return walk;
}

} // namespace

CurveFaceRegion::CurveFaceRegion(const MeshTopology& mesh, const MeshPath& path, bool side_flag)
    : _mesh(mesh), _side_flag(side_flag), _faces(size_t(mesh.num_faces()), false)
{
    const std::vector<TriangleInterpolant> walk = walk_without_touches(mesh, path);
    // The faces whose inside a step crosses (its two positions share exactly that face) lie on both sides
    // of the curve. Where the curve runs round a vertex closely, or through a vertex, the face across a
    // barrier edge is such a face; flooding from it would spill past the curve, so it is no seed.
    std::vector<int> crossed;
    auto walk_step = [&](const TriangleInterpolant& from, const TriangleInterpolant& to) {
        step(from, to);
        const std::vector<int> a = faces_at(mesh, from), b = faces_at(mesh, to);
        int shared = -1, count = 0;
        for (int f : a)
            if (std::find(b.begin(), b.end(), f) != b.end()) {
                shared = f;
                ++count;
            }
        if (count == 1)
            crossed.push_back(shared);
    };
    const TriangleInterpolant* previous = nullptr;
    const TriangleInterpolant* first_valid = nullptr;
    for (const TriangleInterpolant& position : walk) {
        if (previous && valid_for_walk(*previous) && valid_for_walk(position))
            walk_step(*previous, position);
        previous = &position;
        if (!first_valid && valid_for_walk(position))
            first_valid = &position;
    }
    if (first_valid && previous && valid_for_walk(*previous))
        walk_step(*previous, *first_valid);
    for (int f : crossed)
        _faces[size_t(f)] = false;
    flood();
}

void CurveFaceRegion::add_barrier(int a, int b) { _barrier.insert({std::min(a, b), std::max(a, b)}); }

void CurveFaceRegion::mark(int face)
{
    if (face >= 0 && face < int(_faces.size()))
        _faces[size_t(face)] = true;
}

void CurveFaceRegion::step(const TriangleInterpolant& from, const TriangleInterpolant& to)
{
    // Steps between positions that share no face or edge are outside what the fans answer: nothing is
    // recorded for them.
    if (from.is_vertex() && to.is_vertex()) {
        const int v = from.vertex(), w = to.vertex();
        const Fan fan(_mesh, v);
        if (v == w || fan.find(w) < 0)
            return;
        add_barrier(v, w);
        mark(_side_flag ? fan.face_after(w) : fan.face_before(w));
        return;
    }
    if (from.is_vertex() && to.is_edge()) {
        const int v = from.vertex();
        const int c = to.edge_vertex_0(), d = to.edge_vertex_1();
        const Fan fan(_mesh, v);
        int c1 = c, d1 = d;
        if (!fan.follows(c, d)) {
            if (!fan.follows(d, c)) {
                // A vertex on the edge shares it without a face to cross; otherwise the two share no face.
                RTK_CHECK(v != c && v != d, "false");
                return;
            }
            std::swap(c1, d1);
        }
        if (_side_flag) {
            add_barrier(v, d1);
            mark(fan.face_after(d1));
        } else {
            add_barrier(v, c1);
            mark(fan.face_before(c1));
        }
        return;
    }
    if (from.is_edge() && to.is_vertex()) {
        const int w = to.vertex();
        const int a = from.edge_vertex_0(), b = from.edge_vertex_1();
        const Fan fan(_mesh, w);
        int x = a, y = b;
        if (!fan.follows(a, b)) {
            if (!fan.follows(b, a)) {
                RTK_CHECK(w != a && w != b, "false");
                return;
            }
            std::swap(x, y);
        }
        const int z = _side_flag ? x : y;
        add_barrier(w, z);
        const Fan z_fan(_mesh, z);
        mark(_side_flag ? z_fan.face_after(w) : z_fan.face_before(w));
        return;
    }
    if (from.is_edge() && to.is_edge()) {
        const int a0 = from.edge_vertex_0(), a1 = from.edge_vertex_1();
        const int b0 = to.edge_vertex_0(), b1 = to.edge_vertex_1();
        int s = -1, p = -1, q = -1;
        if (a0 == b0 || a0 == b1)
            s = a0;
        else if (a1 == b0 || a1 == b1)
            s = a1;
        if (s < 0 || ((a0 == b0 && a1 == b1) || (a0 == b1 && a1 == b0)))
            return;
        p = a0 == s ? a1 : a0;
        q = b0 == s ? b1 : b0;
        const Fan fan(_mesh, p);
        if (!_side_flag && fan.follows(q, s)) {
            add_barrier(p, q);
            mark(fan.face_before(q));
        } else if (_side_flag && fan.follows(s, q)) {
            add_barrier(p, q);
            mark(fan.face_after(q));
        }
    }
}

void CurveFaceRegion::flood()
{
    const int nf = _mesh.num_faces();
    const bool table = int(_mesh.face_neighbours().size()) == nf;
    std::deque<int> queue;
    for (int f = 0; f < nf; ++f)
        if (_faces[size_t(f)])
            queue.push_back(f);
    while (!queue.empty()) {
        const int f = queue.front();
        queue.pop_front();
        const std::vector<int>& corners = _mesh.face(f);
        const int n = int(corners.size());
        for (int k = 0; k < n; ++k) {
            const int g = table && int(_mesh.face_neighbours()[size_t(f)].size()) == n
                              ? _mesh.face_neighbours()[size_t(f)][size_t(k)]
                              : face_across_edge(_mesh, f, k);
            if (g < 0 || _faces[size_t(g)])
                continue;
            const int a = corners[size_t(k)], b = corners[size_t((k + 1) % n)];
            if (_barrier.count({std::min(a, b), std::max(a, b)}))
                continue;
            _faces[size_t(g)] = true;
            queue.push_back(g);
        }
    }
}

std::vector<ScalePair> apply_curve_face_scale_factors(const MeshTopology& mesh,
                                                      const std::vector<ScalePair>& face_scale_factors,
                                                      const std::vector<MeshPath>& curves,
                                                      const std::vector<bool>& closed,
                                                      const std::vector<bool>& side_is_zero,
                                                      const std::vector<ScalePair>& curve_scale_pairs)
{
    const int num_faces = mesh.num_faces();
    std::vector<ScalePair> result;
    if (face_scale_factors.empty()) {
        result.assign(size_t(num_faces), ScalePair(1.0f, 1.0f));
    } else {
        RTK_CHECK(int(face_scale_factors.size()) == num_faces, "size(face_scale_factors) == num_faces");
        result = face_scale_factors;
        result.resize(size_t(num_faces), ScalePair(1.0f, 1.0f));
    }
    const size_t count = std::min({curves.size(), closed.size(), side_is_zero.size(), curve_scale_pairs.size()});
    RTK_CHECK(count == curves.size(), "curve lists of equal size");
    for (size_t i = 0; i < count; ++i) {
        if (!closed[i])
            continue;
        const CurveFaceRegion region(mesh, curves[i], !side_is_zero[i]);
        for (int f = 0; f < num_faces; ++f)
            if (region.contains(f))
                result[size_t(f)] = curve_scale_pairs[i];
    }
    return result;
}

} // namespace RTK
