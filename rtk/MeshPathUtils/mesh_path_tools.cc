// Curves turned into mesh paths: positions joined by exact geodesics, cleaned of repeated and redundant
// entries; the snapping projection of points and the plain edge path between two positions.
#include "MeshPathUtils/mesh_path_tools.hh"

#include "Foundation/Mesh/mesh_topology.hh"
#include "Foundation/message.hh"
#include "GeodesicDistance/geodesic_distance.hh"
#include "GeodesicDistance/geodesic_edge_distance.hh"

namespace MeshPathTools {

using RTK::GeodesicDistance;

namespace {

bool edge_has_vertex(const TriangleInterpolant& e, int v) { return e.edge_vertex_0() == v || e.edge_vertex_1() == v; }
// Compares the vertices in stored order: (3, 7) matches (3, 7) but not (7, 3), so both entries
// must list the edge the same way round.
bool same_edge(const TriangleInterpolant& a, const TriangleInterpolant& b)
{
    return a.edge_vertex_0() == b.edge_vertex_0() && a.edge_vertex_1() == b.edge_vertex_1();
}
// x is a VERTEX of edge e, or an EDGE on the same edge.
bool touches_edge(const TriangleInterpolant& x, const TriangleInterpolant& e)
{
    return (x.is_vertex() && edge_has_vertex(e, x.vertex())) || (x.is_edge() && same_edge(x, e));
}

} // namespace

// Decides from the last kept entry alone. A vertex or edge may follow unless it repeats that
// entry; a TRIANGLE candidate is refused in each case, so connect_positions adds end points inside
// a face without asking here. An edge through the previous vertex still passes, for instance (4,
// 9) after vertex 4, and is left for simplify_mesh_path to drop.
bool accept_candidate(const TriangleInterpolant& previous, const TriangleInterpolant& candidate_to_add)
{
    using T = TriangleInterpolant;
    T::Type prev = previous.type();
    if (prev == T::INVALID) {
        RTK_CHECK(false, "previous.type() == TriangleInterpolant::TRIANGLE");
        prev = T::TRIANGLE;
    }
    const T::Type cand = candidate_to_add.type();
    if (cand == T::INVALID) {
        RTK_CHECK(false, "candidate_to_add.type() == TriangleInterpolant::TRIANGLE");
        return false;
    }
    switch (prev) {
    case T::VERTEX:
        if (cand == T::VERTEX)
            return candidate_to_add.vertex() != previous.vertex();
        return cand == T::EDGE;
    case T::EDGE:
        if (cand == T::EDGE)
            return !same_edge(candidate_to_add, previous);
        return cand == T::VERTEX;
    default:
        if (cand == T::TRIANGLE) {
            RTK_CHECK(candidate_to_add.face() == previous.face(), "candidate_to_add.face() == previous.face()");
            return false;
        }
        return true;
    }
}

// Collects the kept entries in k, because the look-ahead still reads path. An edge is compared
// with the last kept entry and the next raw one: vertex 4, edge (4, 9), edge (2, 9), vertex 2
// becomes vertex 4, vertex 2.
void simplify_mesh_path(MeshPath& path, bool closed, bool keep_triangle_positions)
{
    const size_t n = path.size();
    MeshPath k;
    k.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const TriangleInterpolant& e = path[i];
        switch (e.type()) {
        case TriangleInterpolant::TRIANGLE:
            if (keep_triangle_positions)
                k.push_back(e);
            break;
        case TriangleInterpolant::EDGE: {
            if (!k.empty() && touches_edge(k.back(), e))
                break;
            const bool has_next = i + 1 < n || closed;
            if (has_next) {
                const TriangleInterpolant& next = path[i + 1 < n ? i + 1 : 0];
                if (next.is_vertex() && edge_has_vertex(e, next.vertex()))
                    break;
            }
            k.push_back(e);
            break;
        }
        case TriangleInterpolant::VERTEX:
            // The look-ahead sees just one raw entry, so in edge (1, 2), dropped TRIANGLE, vertex
            // 2 the edge reaches k and is removed here.
            while (!k.empty() && k.back().is_edge() && edge_has_vertex(k.back(), e.vertex()))
                k.pop_back();
            k.push_back(e);
            break;
        default:
            k.push_back(e);
        }
    }
    // A front edge had no predecessor when it was read, so on a closed path it is tested against
    // the final back entry now.
    if (closed)
        while (k.size() > 1 && k.front().is_edge() && touches_edge(k.back(), k.front()))
            k.erase(k.begin());
    const size_t m = k.size();
    const size_t pairs = closed ? m : (m > 0 ? m - 1 : 0);
    // This pass reports pairs that still touch and removes nothing. A closed path with one entry
    // would pair it with itself, hence m > 1.
    for (size_t i = 0; i < pairs && m > 1; ++i) {
        const TriangleInterpolant &x = k[i], &y = k[(i + 1) % m];
        if (x.is_edge() && touches_edge(y, x))
            RTK_CHECK(false, "false");
        else if (y.is_edge() && touches_edge(x, y))
            RTK_CHECK(false, "false");
    }
    path = std::move(k);
}

TriangleInterpolant closest_position(const MeshTopology& mesh, const GePoint3<float>& point, double tolerance)
{
    int face = -1, sub = -1;
    GePoint3<float> closest, normal;
    float uv[2] = {0, 0};
    if (mesh.find_closest_point(point, 1.0e30, face, sub, closest, normal, uv) < 0 || face < 0)
        return {};
    // The face is treated as a fan around corner 0: sub 0 takes corners 0, 1, 2, and in a quad sub
    // 1 takes corners 0, 2, 3.
    const int v0 = mesh.face_vertex_index(face, 0), v1 = mesh.face_vertex_index(face, sub + 1),
              v2 = mesh.face_vertex_index(face, sub + 2);
    return TriangleInterpolant::from_triangle_point(v0, v1, v2, mesh.vertex(v0), mesh.vertex(v1), mesh.vertex(v2), face,
                                                    uv[0], uv[1], point, tolerance);
}

MeshPath edge_path_between(const MeshTopology& mesh, const TriangleInterpolant& a, const TriangleInterpolant& b)
{
    if (!a.is_valid() || !b.is_valid())
        return {};
    const MeshTopology::Triangulations none;
    RTK::GeodesicEdgeDistance distance(mesh, false, &none);
    distance.set_start_point(a.position(mesh));
    const RTK::GeodesicEdgeDistance::Path result = distance.path_to_point(b.position(mesh));
    if (result.end.face() < 0 || result.start.face() < 0)
        return {};
    MeshPath path;
    path.reserve(result.path.size() + 2);
    path.push_back(result.start.to_triangle_interpolant(mesh));
    for (int v : result.path)
        path.push_back(TriangleInterpolant::make_vertex(v));
    path.push_back(result.end.to_triangle_interpolant(mesh));
    return path;
}

MeshPath surface_path_between(const MeshTopology& mesh, GeodesicDistance& geodesic, const TriangleInterpolant& a,
                              const TriangleInterpolant& b)
{
    if (positions_share_face(mesh, a, b))
        return {a, b};
    // The start point is set anew for each segment, which is what lets connect_positions reuse one
    // geodesic object.
    geodesic.set_start_point(a.position(mesh));
    MeshPath path = geodesic.path_to_point(b.position(mesh));
    // No segment reached b (another piece of the mesh): the edge path, if any, instead of a jump.
    if (path.size() == 2 && !positions_share_face(mesh, path[0], path[1]))
        return edge_path_between(mesh, a, b);
    return path;
}

// A segment begins where the one before ended, and accept_candidate refuses that repeat. It also
// refuses positions inside a face, so a TRIANGLE entry survives only as the first entry of the
// result or as the end of an open path. A segment without a path adds nothing.
MeshPath connect_positions(const MeshTopology& mesh, const std::vector<TriangleInterpolant>& positions, bool closed)
{
    const size_t n = positions.size();
    MeshPath result;
    if (n == 0)
        return result;
    GeodesicDistance geodesic(mesh, 0.001);
    // n is at least 1 here, so n - 1 cannot wrap around. Three positions give segments 0-1 and
    // 1-2, plus 2-0 when closed.
    const size_t num_segments = closed ? n : n - 1;
    for (size_t k = 0; k < num_segments; ++k) {
        const MeshPath l = surface_path_between(mesh, geodesic, positions[k], positions[(k + 1) % n]);
        const bool closing = closed && k + 1 == num_segments;
        const bool last_open = !closed && k + 1 == num_segments;
        const size_t m = l.size();
        // The closing segment ends at the first position, which is already at the front of the
        // result, so its last entry is left out.
        const size_t count = closing ? (m > 0 ? m - 1 : 0) : m;
        for (size_t i = 0; i < count; ++i) {
            const TriangleInterpolant& x = l[i];
            if (result.empty()) {
                result.push_back(x);
            } else if (closing) {
                if (!(x == result.front()) && accept_candidate(result.back(), x))
                    result.push_back(x);
            } else if (last_open && i + 1 == m) {
                // The end of an open path bypasses accept_candidate, which would refuse it if it
                // lies inside a face.
                if (!(x == result.back()))
                    result.push_back(x);
            } else if (accept_candidate(result.back(), x)) {
                result.push_back(x);
            }
        }
    }
    return result;
}

MeshPath positions_to_mesh_path(const MeshTopology& mesh, const std::vector<TriangleInterpolant>& positions, bool closed)
{
    MeshPath path = connect_positions(mesh, positions, closed);
    simplify_mesh_path(path, closed, true);
    return path;
}

MeshPath curve_points_to_mesh_path(const MeshTopology& mesh, const std::vector<GePoint3<float>>& points, bool closed)
{
    std::vector<TriangleInterpolant> positions;
    positions.reserve(points.size());
    for (const GePoint3<float>& p : points) {
        positions.push_back(closest_position(mesh, p, 1.0e-4));
        // One point without a surface position empties the whole result instead of leaving a gap
        // in the curve.
        if (!positions.back().is_valid())
            return {};
    }
    return positions_to_mesh_path(mesh, positions, closed);
}

} // namespace MeshPathTools
