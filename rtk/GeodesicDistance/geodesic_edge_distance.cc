/*
 * Answers path queries on a polygon mesh in two independent ways. For the first, a start position
 * is held and each query hands it, the target and a freshly built cost model to the Dijkstra
 * search, so a changed start or limit takes effect at the next query and no search state is kept
 * between them. For the second, the dihedral angle of each edge around a vertex picks its two
 * sharpest edges, and walks along them in both directions are joined into one crease line. The
 * same dihedral angle drives the weighted step cost, and it relies on the ordered vertex fans that
 * the constructor checks for.
 */
#include "GeodesicDistance/geodesic_edge_distance.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/message.hh"

#include <algorithm>
#include <cmath>

namespace RTK {

namespace {
// Stands in for a null list, so the member pointer can be dereferenced without a test; static
// storage lets it outlive each object that points to it.
const MeshTopology::Triangulations kNoTriangulations;
}

GeodesicEdgeDistance::GeodesicEdgeDistance(const MeshTopology& mesh, bool connect_polygon_corners,
                                           const MeshTopology::Triangulations* face_triangulations)
    : _mesh(&mesh), _connect_polygon_corners(connect_polygon_corners),
      _face_triangulations(face_triangulations ? face_triangulations : &kNoTriangulations)
{
    RTK_CHECK(mesh.vertex_neighbours_up_to_date(), "mesh.vertex_neighbours_up_to_date()");
    RTK_CHECK(mesh.has_bvh(), "mesh.has_bvh()");
}

void GeodesicEdgeDistance::set_angle_limits(double min_angle, double max_angle, double weight)
{
    RTK_CHECK(min_angle >= 0.0, "min_angle >= 0.0");
    RTK_CHECK(max_angle >= min_angle, "max_angle >= min_angle");
    _min_angle = min_angle;
    _max_angle = max_angle;
    _weight = weight;
}

void GeodesicEdgeDistance::set_start_point(const GePoint3<float>& point)
{
    _start_position = closest_polygon_interpolant(*_mesh, *_face_triangulations, point, 1.0e-6);
}

// Stored unchecked: a position with a negative face makes later path queries return an empty path.
void GeodesicEdgeDistance::set_start_position(const PolygonInterpolant& position) { _start_position = position; }

EdgeCostModel GeodesicEdgeDistance::cost_model() const
{
    EdgeCostModel model;
    // With weight 1 the blend gives the plain length at any angle, so the dihedral angles need not
    // be computed.
    model.angle_weighted = !(_weight == 1.0); // a NaN weight counts as not 1
    model.min_angle = _min_angle;
    model.max_angle = _max_angle;
    model.weight = _weight;
    return model;
}

GeodesicEdgeDistance::Path GeodesicEdgeDistance::path_to_point(const GePoint3<float>& point) const
{
    return path_to_position(closest_polygon_interpolant(*_mesh, *_face_triangulations, point, 1.0e-6));
}

GeodesicEdgeDistance::Path GeodesicEdgeDistance::path_to_position(const PolygonInterpolant& target) const
{
    Path result;
    result.start = _start_position;
    // Positions that do not exist (no start set, a point on an empty mesh) reach nothing.
    if (_start_position.face() < 0 || target.face() < 0) {
        result.end = PolygonInterpolant(-1, -1, -1, -1, 0, 0);
        return result;
    }
    auto [end, path] =
        dijkstra_edge_path(*_mesh, *_face_triangulations, _connect_polygon_corners, _start_position, target, cost_model());
    result.end = end;
    result.path = std::move(path);
    return result;
}

std::vector<int> GeodesicEdgeDistance::vertex_path_at_point(const GePoint3<float>& point, double angle) const
{
    std::vector<int> path;
    const int v = _mesh->find_closest_vertex(point);
    if (v < 0 || !sharp_edge_path(*_mesh, angle, v, path))
        path.clear();
    return path;
}

double edge_dihedral_angle(const MeshTopology& mesh, int v, int w)
{
    const auto& fan = mesh.vertex_neighbours(v);
    const int n = int(fan.size());
    for (int k = 0; k < n; ++k) {
        if (fan[k].vertex != w || fan[k].face < 0)
            continue;
        // Consecutive fan entries share an edge, so the face on the other side of edge (v, w)
        // belongs to the previous entry, wrapping round at k = 0. A negative face there marks a
        // boundary.
        const int before = fan[k == 0 ? n - 1 : k - 1].face;
        if (before < 0)
            continue;
        auto normal = [&](int f) {
            return GeomUtils::triangle_normal(mesh.vertex(mesh.face_vertex_index(f, 0)),
                                              mesh.vertex(mesh.face_vertex_index(f, 1)),
                                              mesh.vertex(mesh.face_vertex_index(f, 2)));
        };
        const GePoint3<float> na = normal(fan[k].face), nb = normal(before);
        // Rounding can push the dot product of two unit normals just past 1, where acos would give
        // NaN.
        const float c = std::clamp(na.dot(nb), -1.0f, 1.0f);
        const double a = std::acos(c) * 180.0 / 3.141592653589793;
        // Folding makes the result independent of face winding: flipping one normal turns 30 into
        // 150, and both come out as 30.
        return a > 90.0 ? 180.0 - a : a;
    }
    return 0.0;
}

double angle_weighted_edge_cost(const MeshTopology& mesh, const EdgeCostModel& model, int a, int b, double length)
{
    const double theta = edge_dihedral_angle(mesh, a, b);
    if (theta <= model.min_angle)
        return model.weight * length;
    if (theta >= model.max_angle)
        return length;
    // Here theta lies strictly between the limits, so the divisor is positive even though equal
    // limits are allowed. With limits 10 and 30, weight 0.2 and theta 15, t is 0.25 and the factor
    // is 0.2 * 0.75 + 0.25 = 0.4.
    const double t = (theta - model.min_angle) / (model.max_angle - model.min_angle);
    return (model.weight * (1.0 - t) + t) * length;
}

double angle_weighted_edge_cost(const GeodesicEdgeDistance& object, const MeshTopology& mesh, int a, int b,
                                double length)
{
    return angle_weighted_edge_cost(mesh, object.cost_model(), a, b, length);
}

bool two_sharpest_edges(const MeshTopology& mesh, int v, double angle, int& first, int& second)
{
    first = second = -1;
    double a1 = 0, a2 = 0;
    for (const auto& entry : mesh.vertex_neighbours(v)) {
        const int e = entry.vertex;
        const double f = edge_dihedral_angle(mesh, v, e);
        if (!(f >= angle))
            continue;
        if (first == -1) {
            first = e;
            a1 = f;
        } else if (second == -1) {
            second = e;
            a2 = f;
        } else if (f > std::min(a1, a2)) {
            if (a1 < a2) {
                first = e;
                a1 = f;
            } else {
                second = e;
                a2 = f;
            }
        }
    }
    return first >= 0;
}

bool trace_sharp_edges(const MeshTopology& mesh, double angle, int start, int next, std::vector<int>& path)
{
    path.assign(1, start);
    int previous = start;
    int a = next;
    while (a >= 0) {
        path.push_back(a);
        // The start has just been pushed a second time, and callers recognise a closed crease by
        // its equal first and last entries.
        if (a == start)
            break;
        int p = -1, q = -1;
        if (!two_sharpest_edges(mesh, a, angle, p, q))
            break;
        int chosen;
        // The walk goes on only if the edge it came by is one of the two sharpest here, and leaves
        // by the other. At the end of a crease q is -1, which ends the loop.
        if (previous == p)
            chosen = q;
        else if (previous == q)
            chosen = p;
        else
            break;
        previous = a;
        a = chosen;
    }
    return true;
}

bool sharp_edge_path(const MeshTopology& mesh, double angle, int v, std::vector<int>& path)
{
    path.clear();
    int p = -1, q = -1;
    if (!two_sharpest_edges(mesh, v, angle, p, q))
        return false;
    std::vector<int> path1;
    trace_sharp_edges(mesh, angle, v, p, path1);
    if (path1.back() == path1.front() || q == -1) {
        path = std::move(path1);
        return true;
    }
    std::vector<int> path2;
    trace_sharp_edges(mesh, angle, v, q, path2);
    // The first half is reversed to run towards v, and the second skips its own copy of v: 5 6 7
    // and 5 4 3 become 7 6 5 4 3.
    path.assign(path1.rbegin(), path1.rend());
    path.insert(path.end(), path2.begin() + 1, path2.end());
    return true;
}

} // namespace RTK
