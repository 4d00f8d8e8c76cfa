/*
 * Converts a position on a polygon mesh between its vertex, edge and triangle forms, moves it to
 * another face that also holds it, and tests whether two positions lie on one face. Positions
 * store local corner numbers of a single face, so neighbourhood queries first turn them into mesh
 * vertex indices. Snapping in from_barycentric picks the smallest element that carries the point,
 * while to_triangle_form pads it back to three corners with zero weights. move_to_face undoes such
 * padding before it looks for the point in another face.
 */
#include "Foundation/Geometry/polygon_interpolant.hh"

#include "Foundation/Mesh/mesh_topology.hh"
#include "Foundation/message.hh"

#include <algorithm>
#include <cmath>

namespace RTK {

namespace {
bool near(double w, double x, double tol) { return std::abs(w - x) <= tol; }
// Returns the lowest of corners 0 to 2 that is neither a nor b: (0, 2) gives 1, and (2, 3) on a
// quad gives 0. Two exclusions leave at least one of three candidates, so the loop finds one each
// time.
int third_corner(int a, int b)
{
    for (int m = 0; m < 3; ++m)
        if (m != a && m != b)
            return m;
    return 0;
}
bool face_has(const MeshTopology& mesh, int face, int v) { return mesh.lookup_face_vertex_index(face, v) >= 0; }
} // namespace

// u weighs c[1] and v weighs c[2]. Vertices are tested ahead of the edges they end, because a
// point near a vertex is near two edges as well. Unused corners become -1, which type() reads to
// tell the forms apart.
PolygonInterpolant PolygonInterpolant::from_barycentric(int face, const int c[3], double u, double v, double tol)
{
    if (near(u, 0, tol) && near(v, 0, tol))
        return {face, c[0], -1, -1, 0, 0};
    if (near(u, 1, tol) && near(v, 0, tol))
        return {face, c[1], -1, -1, 0, 0};
    if (near(u, 0, tol)) {
        if (near(v, 1, tol))
            return {face, c[2], -1, -1, 0, 0};
        return {face, c[0], c[2], -1, float(v), 0};
    }
    if (near(v, 0, tol))
        return {face, c[0], c[1], -1, float(u), 0};
    // On the side opposite c[0], v is the share of c[2]: (0.25, 0.75) becomes the edge c[1]-c[2]
    // with weight 0.75.
    if (near(u + v, 1, tol))
        return {face, c[1], c[2], -1, float(v), 0};
    return {face, c[0], c[1], c[2], float(u), float(v)};
}

// Mesh index of the first corner, which is the position itself only for a VERTEX; for an EDGE it
// is the end the weight starts from.
int PolygonInterpolant::vertex(const MeshTopology& mesh) const { return mesh.face_vertex_index(_face, _corners[0]); }

GePoint3<float> PolygonInterpolant::position(const MeshTopology& mesh) const
{
    if (_face == -1) {
        RTK_CHECK(false, "false");
        return GePoint3<float>(0, 0, 0);
    }
    auto q = [&](int i) { return mesh.vertex(mesh.face_vertex_index(_face, _corners[i])); };
    switch (type()) {
    case VERTEX:
        return q(0);
    case EDGE:
        // The third point has weight 0, so q(1) merely fills the slot; _u = 0.25 gives 0.75 q(0) +
        // 0.25 q(1).
        return interpolate_triangle_point(q(0), q(1), q(1), _u, 0.0);
    default:
        return interpolate_triangle_point(q(0), q(1), q(2), _u, _v);
    }
}

PolygonInterpolant PolygonInterpolant::to_triangle_form() const
{
    switch (type()) {
    case TRIANGLE:
        return *this;
    case VERTEX: {
        // Which other corners are added does not change the point, since their weights are 0.
        // Corner 2 gives (2, 0, 1) and corner 4 gives (4, 2, 0), three different corners in both
        // cases.
        const int c = _corners[0];
        return {_face, c, (c + 1) % 3, (c + 2) % 3, 0, 0};
    }
    default:
        RTK_CHECK(is_edge(), "is_edge()");
        return {_face, _corners[0], _corners[1], third_corner(_corners[0], _corners[1]), _u, 0};
    }
}

bool PolygonInterpolant::move_to_face(const MeshTopology& mesh, int neigh_face, PolygonInterpolant& adjusted_pos) const
{
    // A vertex or edge padded to three corners has type TRIANGLE and would be held to its own
    // face. Snapping it again recovers the smaller element, which other faces can share.
    const PolygonInterpolant promoted =
        is_triangle_form() ? from_barycentric(_face, _corners.data(), _u, _v, 1.0e-6) : *this;
    switch (promoted.type()) {
    case TRIANGLE:
        // A point strictly inside a triangle belongs to no other face.
        if (promoted._face != neigh_face)
            return false;
        adjusted_pos = promoted;
        return true;
    case VERTEX: {
        const int i = mesh.lookup_face_vertex_index(neigh_face, promoted.vertex(mesh));
        if (i < 0)
            return false;
        adjusted_pos = PolygonInterpolant(neigh_face, i, (i + 1) % 3, (i + 2) % 3, 0, 0);
        return true;
    }
    default: {
        RTK_CHECK(promoted.is_edge(), "promoted.is_edge()");
        if (!promoted.is_edge())
            return false;
        const int g = mesh.face_vertex_index(promoted._face, promoted._corners[0]);
        const int h = mesh.face_vertex_index(promoted._face, promoted._corners[1]);
        // Corner numbers differ between faces, so the edge is matched by mesh vertex. n stays the
        // corner of g even if the neighbour runs the edge the other way, so the weight measured
        // from g carries over unchanged.
        const int n = mesh.lookup_face_vertex_index(neigh_face, g);
        const int m = mesh.lookup_face_vertex_index(neigh_face, h);
        if (n < 0 || m < 0)
            return false;
        adjusted_pos = PolygonInterpolant(neigh_face, n, m, third_corner(n, m), promoted._u, 0);
        return true;
    }
    }
}

// Finds a face that holds both this position and the two given vertices, and returns the position
// there in triangle form. A TRIANGLE cannot change face, so its own face must already have both
// vertices.
PolygonInterpolant PolygonInterpolant::move_to_edge_face(const MeshTopology& mesh, int edge_v0, int edge_v1) const
{
    if (is_triangle()) {
        RTK_CHECK(mesh.lookup_face_vertex_index(face(), edge_v0) >= 0, "mesh.lookup_face_vertex_index(face(), edge_v0) >= 0");
        RTK_CHECK(mesh.lookup_face_vertex_index(face(), edge_v1) >= 0, "mesh.lookup_face_vertex_index(face(), edge_v1) >= 0");
        return *this;
    }
    int target = -1;
    if (is_vertex()) {
        for (const auto& e : mesh.vertex_neighbours(vertex(mesh)))
            if (e.face >= 0 && face_has(mesh, e.face, edge_v0) && face_has(mesh, e.face, edge_v1)) {
                target = e.face;
                break;
            }
    } else if (is_edge()) {
        const int a = mesh.face_vertex_index(_face, _corners[0]), b = mesh.face_vertex_index(_face, _corners[1]);
        std::vector<int> faces(8);
        int count = mesh.edge_faces(a, b, faces.data(), int(faces.size()));
        // A count above the capacity means the buffer was too small; the second call then has room
        // for all of them.
        if (count > int(faces.size())) {
            faces.resize(count);
            count = mesh.edge_faces(a, b, faces.data(), count);
        }
        for (int i = 0; i < count; ++i)
            if (face_has(mesh, faces[i], edge_v0) && face_has(mesh, faces[i], edge_v1)) {
                target = faces[i];
                break;
            }
    }
    if (target < 0) {
        RTK_CHECK(false, "false");
        return *this;
    }
    // Starting from a copy means that a failed move still returns this position, padded in its own
    // face.
    PolygonInterpolant adjusted_pos = *this;
    const bool moved = move_to_face(mesh, target, adjusted_pos);
    RTK_CHECK(moved, "move_to_face(mesh, neigh_face, adjusted_pos)");
    return adjusted_pos.to_triangle_form();
}

std::vector<int> PolygonInterpolant::adjacent_faces(const MeshTopology& mesh) const
{
    std::vector<int> result;
    if (is_triangle()) {
        result.push_back(_face);
    } else if (is_vertex()) {
        for (const auto& e : mesh.vertex_neighbours(vertex(mesh)))
            if (e.face >= 0)
                result.push_back(e.face);
    } else {
        RTK_CHECK(is_edge(), "is_edge()");
        if (!is_edge())
            return result;
        const int a = mesh.face_vertex_index(_face, _corners[0]), b = mesh.face_vertex_index(_face, _corners[1]);
        result.resize(8);
        int count = mesh.edge_faces(a, b, result.data(), int(result.size()));
        if (count > int(result.size())) {
            result.resize(count);
            count = mesh.edge_faces(a, b, result.data(), count);
        }
        result.resize(count);
        // The edge may be a diagonal of the triangulation, such as (0, 2) of a quad split into
        // 0-1-2 and 0-2-3, and not a side of the face. The position's own face is therefore added
        // if the lookup did not report it.
        if (std::find(result.begin(), result.end(), _face) == result.end())
            result.push_back(_face);
    }
    return result;
}

// Rebuilds the 3D point from the padded form and lets from_triangle_point snap it by distance, so
// a VERTEX or EDGE comes out as such despite the padding. The position must be valid, as its face
// and corners are looked up directly.
TriangleInterpolant PolygonInterpolant::to_triangle_interpolant(const MeshTopology& mesh) const
{
    const PolygonInterpolant t = to_triangle_form();
    const int w0 = mesh.face_vertex_index(t._face, t._corners[0]);
    const int w1 = mesh.face_vertex_index(t._face, t._corners[1]);
    const int w2 = mesh.face_vertex_index(t._face, t._corners[2]);
    const GePoint3<float>&p0 = mesh.vertex(w0), &p1 = mesh.vertex(w1), &p2 = mesh.vertex(w2);
    const GePoint3<float> x = interpolate_triangle_point(p0, p1, p2, t._u, t._v);
    return TriangleInterpolant::from_triangle_point(w0, w1, w2, p0, p1, p2, t._face, t._u, t._v, x, 1.0e-4);
}

bool positions_share_face(const MeshTopology& mesh, const PolygonInterpolant& a, const PolygonInterpolant& b)
{
    if (a._face == b._face)
        return true;
    const PolygonInterpolant* p = &a;
    const PolygonInterpolant* q = &b;
    // Orders the pair so that p is the smaller element (vertex, then edge, then triangle), which
    // halves the cases below.
    if ((!a.is_vertex() && b.is_vertex()) || (a.is_triangle() && !b.is_triangle()))
        std::swap(p, q);
    // True when one face around x holds all of vs. Testing whole faces rather than neighbouring
    // vertices also accepts opposite corners of a quad.
    auto fan_face_has = [&](int x, std::initializer_list<int> vs) {
        for (const auto& e : mesh.vertex_neighbours(x)) {
            if (e.face < 0)
                continue;
            bool all = true;
            for (int v : vs)
                all = all && face_has(mesh, e.face, v);
            if (all)
                return true;
        }
        return false;
    };
    auto corner_vertex = [&](const PolygonInterpolant& s, int i) { return mesh.face_vertex_index(s._face, s._corners[i]); };
    if (p->is_vertex()) {
        if (q->_face == -1 || q->_corners[0] == -1) {
            RTK_CHECK(false, "false");
            return false;
        }
        const int x = corner_vertex(*p, 0);
        if (q->is_vertex()) {
            const int y = corner_vertex(*q, 0);
            return x == y || fan_face_has(x, {y});
        }
        if (q->is_triangle())
            return face_has(mesh, q->_face, x);
        const int e = corner_vertex(*q, 0), f = corner_vertex(*q, 1);
        return x == e || x == f || fan_face_has(x, {e, f});
    }
    if (p->is_edge()) {
        if (q->_face == -1 || q->_corners[0] == -1) {
            RTK_CHECK(false, "false");
            return false;
        }
        const int c = corner_vertex(*p, 0), d = corner_vertex(*p, 1);
        if (q->is_edge()) {
            const int e = corner_vertex(*q, 0), f = corner_vertex(*q, 1);
            return (c == e && d == f) || (c == f && d == e) || fan_face_has(c, {d, e, f});
        }
        if (q->is_triangle())
            return face_has(mesh, q->_face, c) && face_has(mesh, q->_face, d);
        RTK_CHECK(false, "false");
        return false;
    }
    RTK_CHECK(a.is_triangle() && b.is_triangle(), "a.is_triangle() && b.is_triangle()");
    // Equal faces returned at the top, so two TRIANGLE positions that get here share none.
    return a._face == b._face;
}

PolygonInterpolant closest_polygon_interpolant(const MeshTopology& mesh,
                                               const std::vector<std::vector<std::array<int, 3>>>& triangulations,
                                               const GePoint3<float>& point, double tol)
{
    int face = -1, sub = -1;
    GePoint3<float> closest, normal;
    float uv[2] = {0, 0};
    if (mesh.find_closest_point(point, 1.0e30, face, sub, closest, normal, uv, triangulations) < 0 || face < 0)
        return PolygonInterpolant();
    // An n-sided face needs n - 2 triangles. With fewer listed, sub is read as a triangle of the
    // fan around corner 0: sub = 1 means corners (0, 2, 3). The corners must follow the
    // triangulation that sub was counted in, or the weights would apply to the wrong points.
    const bool listed = face < int(triangulations.size()) && int(triangulations[face].size()) >= mesh.face_size(face) - 2;
    const int corners[3] = {listed ? triangulations[face][sub][0] : 0, listed ? triangulations[face][sub][1] : sub + 1,
                            listed ? triangulations[face][sub][2] : sub + 2};
    return PolygonInterpolant::from_barycentric(face, corners, uv[0], uv[1], tol);
}

} // namespace RTK
