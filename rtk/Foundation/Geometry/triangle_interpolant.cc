/*
 * Builds, compares and evaluates positions on a triangle mesh that are named by mesh vertex
 * indices or by a face with two weights. The factories snap a point to a vertex or edge where they
 * can, and make_edge fixes one direction per edge so that equality can compare stored values
 * directly. Queries about shared faces rely on the order of a vertex's fan: entry i pairs a
 * neighbour with the face between it and the next neighbour, cyclically, and a negative face means
 * there is none. Face weights refer to corners 0, 1 and 2 of the face, and barycentric_in_face
 * converts vertices and edges to that form.
 */
#include "Foundation/Geometry/triangle_interpolant.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/Mesh/mesh_topology.hh"
#include "Foundation/message.hh"

#include <algorithm>
#include <cmath>

namespace RTK {

namespace {
bool near(double w, double x, double tol) { return std::abs(w - x) <= tol; }

// True when two consecutive entries of v's fan (cyclically over the whole list) have the neighbours a and
// b in either order.
bool consecutive_neighbours(const MeshTopology& mesh, int v, int a, int b)
{
    const auto& fan = mesh.vertex_neighbours(v);
    const int n = int(fan.size());
    for (int i = 0; i < n; ++i) {
        const int x = fan[i].vertex, y = fan[(i + 1) % n].vertex;
        if ((x == a && y == b) || (x == b && y == a))
            return true;
    }
    return false;
}

// True when u is joined to v by an edge, as v's fan lists its neighbours.
bool in_fan(const MeshTopology& mesh, int v, int u)
{
    for (const auto& e : mesh.vertex_neighbours(v))
        if (e.vertex == u)
            return true;
    return false;
}

// Looks only at the three corners that TRIANGLE weights refer to; the minimum keeps the loop
// inside a smaller face.
bool first_three_contain(const MeshTopology& mesh, int face, int v)
{
    for (int i = 0; i < std::min(3, mesh.face_size(face)); ++i)
        if (mesh.face_vertex_index(face, i) == v)
            return true;
    return false;
}
} // namespace

// Swapping the ends turns the parameter round: make_edge(7, 3, 0.25) stores (3, 7, 0.75). The same
// point given from either end thus gets the same indices, on which operator== depends.
TriangleInterpolant TriangleInterpolant::make_edge(int a, int b, double alpha)
{
    if (a <= b)
        return {a, b, alpha, -1.0};
    return {b, a, 1.0 - alpha, -1.0};
}

TriangleInterpolant TriangleInterpolant::from_barycentric(int face, const int vertices[3], double u, double v, double tol)
{
    if (near(u, 0, tol) && near(v, 0, tol))
        return make_vertex(vertices[0]);
    if (near(u, 1, tol) && near(v, 0, tol))
        return make_vertex(vertices[1]);
    if (near(u, 0, tol))
        return near(v, 1, tol) ? make_vertex(vertices[2]) : make_edge(vertices[0], vertices[2], v);
    if (near(v, 0, tol))
        return make_edge(vertices[0], vertices[1], u);
    // Here u + v is about 1, so v alone is the parameter from vertices[1] to vertices[2]: (0.3,
    // 0.7) gives 0.7.
    if (near(u + v, 1, tol))
        return make_edge(vertices[1], vertices[2], v);
    return make_triangle(face, u, v);
}

// Tries vertices, then edges, then the interior. The vertex test has to come first, because a
// point at a vertex also has distance 0 to two edges and would otherwise become an edge position.
TriangleInterpolant TriangleInterpolant::from_triangle_point(int v0, int v1, int v2, const GePoint3<float>& p0,
                                                             const GePoint3<float>& p1, const GePoint3<float>& p2,
                                                             int face, double u, double v, const GePoint3<float>& point,
                                                             double tol)
{
    const float d0 = (point - p0).length2(), d1 = (point - p1).length2(), d2 = (point - p2).length2();
    const float min_vertex_distance = std::min({d0, d1, d2});
    if (double(min_vertex_distance) <= tol * tol) {
        // The minimum is one of these three values unchanged, so exact comparison finds its owner;
        // a tie goes to the earlier vertex.
        if (d0 == min_vertex_distance)
            return make_vertex(v0);
        if (d1 == min_vertex_distance)
            return make_vertex(v1);
        RTK_CHECK(d2 == min_vertex_distance, "distance_2 == min_vertex_distance");
        return make_vertex(v2);
    }
    const double longest = std::max({double((p1 - p0).length()), double((p2 - p1).length()), double((p0 - p2).length())});
    GePoint3<float> q;
    const double e0 = GeomUtils::point_segment_distance2(point, p0, p1, q);
    const double e1 = GeomUtils::point_segment_distance2(point, p1, p2, q);
    const double e2 = GeomUtils::point_segment_distance2(point, p2, p0, q);
    const double smallest = std::min({e0, e1, e2});
    // Edge tolerance grows with the triangle: a longest side of 50 with tol 1e-4 allows 0.005,
    // while sides below 1 keep tol itself. Distances are squared, hence the squared limit.
    const double limit = std::max(1.0, longest) * tol;
    if (smallest <= limit * limit) {
        // Each edge takes the weight of its second vertex as parameter: u towards v1, v towards
        // v2. The last edge was measured from p2 to p0 but is built from v0, so v fits without a
        // flip.
        if (e0 == smallest)
            return make_edge(v0, v1, u);
        if (e1 == smallest)
            return make_edge(v1, v2, v);
        if (e2 == smallest)
            return make_edge(v0, v2, v);
        RTK_CHECK(false, "false");
        return {};
    }
    // A NaN fails the comparison with the limit and would otherwise end up as an interior
    // position.
    if (std::isnan(smallest)) {
        RTK_CHECK(false, "false");
        return {};
    }
    return make_triangle(face, u, v);
}

// Equal indices imply equal types, so one type() decides which parameters count. The unused ones
// are left out of the comparison.
bool TriangleInterpolant::operator==(const TriangleInterpolant& o) const
{
    if (_index_0 != o._index_0 || _index_1 != o._index_1)
        return false;
    switch (type()) {
    case VERTEX:
        return true;
    case EDGE:
        return _param_0 == o._param_0;
    case TRIANGLE:
        return _param_0 == o._param_0 && _param_1 == o._param_1;
    default:
        RTK_CHECK(false, "false");
        return false;
    }
}

// Re-expresses a vertex or edge in the first face found around it, so the choice of face follows
// the mesh's own order. An element without a face gives an INVALID result.
TriangleInterpolant TriangleInterpolant::to_triangle(const MeshTopology& mesh) const
{
    int f = -1;
    switch (type()) {
    case TRIANGLE:
        return *this;
    case VERTEX:
        for (const auto& e : mesh.vertex_neighbours(vertex()))
            if (e.face >= 0) {
                f = e.face;
                break;
            }
        break;
    case EDGE: {
        int face = -1;
        // Room for one face is enough, since any face on the edge will do; the count only has to
        // be positive.
        if (mesh.edge_faces(edge_vertex_0(), edge_vertex_1(), &face, 1) > 0)
            f = face;
        break;
    }
    default:
        break;
    }
    if (f < 0) {
        RTK_CHECK(false, "false");
        return {};
    }
    const auto uv = barycentric_in_face(mesh, f);
    return make_triangle(f, uv.first, uv.second);
}

GePoint3<float> interpolate_triangle_point(const GePoint3<float>& p0, const GePoint3<float>& p1, const GePoint3<float>& p2,
                                           double u, double v)
{
    // Weights and sums stay in double and are rounded to float once per coordinate. With u = v = 0
    // the result is p0 itself for finite points.
    const double w = 1 - u - v;
    return GePoint3<float>(float(w * p0.x + u * p1.x + v * p2.x), float(w * p0.y + u * p1.y + v * p2.y),
                           float(w * p0.z + u * p1.z + v * p2.z));
}

GePoint3<float> TriangleInterpolant::position(const MeshTopology& mesh) const
{
    switch (type()) {
    case VERTEX:
        return mesh.vertex(vertex());
    case EDGE:
        // The second end fills the unused third slot, where its weight is 0.
        return interpolate_triangle_point(mesh.vertex(edge_vertex_0()), mesh.vertex(edge_vertex_1()),
                                          mesh.vertex(edge_vertex_1()), edge_alpha(), 0.0);
    case TRIANGLE:
        return interpolate_triangle_point(mesh.vertex(mesh.face_vertex_index(face(), 0)),
                                          mesh.vertex(mesh.face_vertex_index(face(), 1)),
                                          mesh.vertex(mesh.face_vertex_index(face(), 2)), face_u(), face_v());
    default:
        RTK_CHECK(false, "false");
        return GePoint3<float>(0, 0, 0);
    }
}

// Vertex and edge indices select from points directly, and triangle is read only for a TRIANGLE
// position. Its order must match the corners the weights were measured in; the stored face is not
// consulted.
GePoint3<float> TriangleInterpolant::position(const int triangle[3], const std::vector<GePoint3<float>>& points) const
{
    switch (type()) {
    case VERTEX:
        RTK_CHECK(vertex() <= int(points.size()), "vertex() <= size(vertices)");
        if (vertex() >= int(points.size()))
            return GePoint3<float>(0, 0, 0);
        return points[vertex()];
    case EDGE:
        return interpolate_triangle_point(points[edge_vertex_0()], points[edge_vertex_1()], points[edge_vertex_1()],
                                          edge_alpha(), 0.0);
    case TRIANGLE:
        return interpolate_triangle_point(points[triangle[0]], points[triangle[1]], points[triangle[2]], face_u(), face_v());
    default:
        RTK_CHECK(false, "false");
        return GePoint3<float>(0, 0, 0);
    }
}

// Covers the three sides of the triangle in both directions. The parameter is the share of e and 1
// - alpha that of d; whichever of them is b gives u, and whichever is c gives v. Edge (b, c) at
// 0.25 gives (0.75, 0.25), and (c, b) at 0.25 gives (0.25, 0.75).
std::pair<double, double> edge_to_triangle_barycentric(int a, int b, int c, int d, int e, double alpha)
{
    if (d == a && e == b)
        return {alpha, 0};
    if (d == a && e == c)
        return {0, alpha};
    if (d == b && e == c)
        return {1 - alpha, alpha};
    if (d == b && e == a)
        return {1 - alpha, 0};
    if (d == c && e == a)
        return {0, 1 - alpha};
    if (d == c && e == b)
        return {alpha, 1 - alpha};
    RTK_CHECK(false, "false");
    return {0, 0};
}

// The corners a, b and c have weights (0, 0), (1, 0) and (0, 1). The triangle number matters only
// for a TRIANGLE position, whose weights mean nothing in another face.
std::pair<double, double> TriangleInterpolant::barycentric_in(int triangle, int a, int b, int c) const
{
    switch (type()) {
    case VERTEX:
        if (vertex() == a)
            return {0, 0};
        if (vertex() == b)
            return {1, 0};
        if (vertex() == c)
            return {0, 1};
        RTK_CHECK(false, "false");
        return {0, 0};
    case TRIANGLE:
        RTK_CHECK(face() == triangle, "face() == triangle");
        return {face_u(), face_v()};
    case EDGE:
        return edge_to_triangle_barycentric(a, b, c, edge_vertex_0(), edge_vertex_1(), edge_alpha());
    default:
        RTK_CHECK(false, "false");
        return {0, 0};
    }
}

std::pair<double, double> TriangleInterpolant::barycentric_in_face(const MeshTopology& mesh, int f) const
{
    // The weights are returned without a look at f, so for a TRIANGLE position the caller must
    // pass its own face.
    if (type() == TRIANGLE)
        return {face_u(), face_v()};
    if (type() == INVALID) {
        RTK_CHECK(false, "false");
        return {0, 0};
    }
    return barycentric_in(f, mesh.face_vertex_index(f, 0), mesh.face_vertex_index(f, 1), mesh.face_vertex_index(f, 2));
}

// Writes the vertices the position depends on and returns how many; later entries of out are left
// untouched. For a TRIANGLE their order matches the weights 1 - u - v, u and v.
int TriangleInterpolant::support_vertices(const MeshTopology& mesh, int out[3]) const
{
    switch (type()) {
    case VERTEX:
        out[0] = vertex();
        return 1;
    case EDGE:
        out[0] = edge_vertex_0();
        out[1] = edge_vertex_1();
        return 2;
    case TRIANGLE:
        for (int i = 0; i < 3; ++i)
            out[i] = mesh.face_vertex_index(face(), i);
        return 3;
    default:
        RTK_CHECK(false, "false");
        return 0;
    }
}

// An interior point has one face and a vertex has those of its fan. For an edge, the fan of its
// first end is searched for the second end.
std::vector<int> TriangleInterpolant::adjacent_faces(const MeshTopology& mesh) const
{
    std::vector<int> result;
    switch (type()) {
    case VERTEX:
        for (const auto& e : mesh.vertex_neighbours(vertex()))
            if (e.face >= 0)
                result.push_back(e.face);
        break;
    case EDGE: {
        const auto& fan = mesh.vertex_neighbours(edge_vertex_0());
        const int n = int(fan.size());
        for (int i = 0; i < n; ++i)
            if (fan[i].vertex == edge_vertex_1()) {
                if (fan[i].face >= 0)
                    result.push_back(fan[i].face);
                // The faces on both sides of the edge are the one stored with this neighbour and
                // the one stored with the neighbour before it. At i = 0 in a fan of 4, the latter
                // is entry 3.
                const int before = fan[i == 0 ? n - 1 : i - 1].face;
                if (before >= 0)
                    result.push_back(before);
            }
        break;
    }
    case TRIANGLE:
        result.push_back(face());
        break;
    default:
        RTK_CHECK(false, "false");
    }
    return result;
}

bool positions_share_face(const MeshTopology& mesh, const TriangleInterpolant& a, const TriangleInterpolant& b)
{
    const TriangleInterpolant* p = &a;
    const TriangleInterpolant* q = &b;
    // After this swap p is the smaller element, so a vertex meets all types below and an edge
    // meets only edges and triangles.
    if ((!a.is_vertex() && b.is_vertex()) || (a.is_triangle() && !b.is_triangle()))
        std::swap(p, q);
    if (p->is_vertex()) {
        const int x = p->vertex();
        switch (q->type()) {
        case TriangleInterpolant::VERTEX:
            return x == q->vertex() || in_fan(mesh, x, q->vertex());
        case TriangleInterpolant::TRIANGLE:
            return first_three_contain(mesh, q->face(), x);
        case TriangleInterpolant::EDGE:
            return x == q->edge_vertex_0() || x == q->edge_vertex_1() ||
                   consecutive_neighbours(mesh, x, q->edge_vertex_0(), q->edge_vertex_1());
        default:
            RTK_CHECK(false, "false");
            return false;
        }
    }
    if (p->is_edge()) {
        const int c = p->edge_vertex_0(), d = p->edge_vertex_1();
        switch (q->type()) {
        case TriangleInterpolant::TRIANGLE:
            return first_three_contain(mesh, q->face(), c) && first_three_contain(mesh, q->face(), d);
        case TriangleInterpolant::EDGE: {
            const int e = q->edge_vertex_0(), f = q->edge_vertex_1();
            // Two different edges of one triangle meet in one vertex. Edges with both ends in
            // common are the same edge, and edges with none in common cannot lie on one triangle.
            const bool e_in = e == c || e == d, f_in = f == c || f == d;
            if (e_in && f_in)
                return true;
            if (!e_in && !f_in)
                return false;
            // The free end and the other edge must form a triangle. For (2, 5) and (5, 9),
            // vertices 2 and 5 have to follow each other around 9.
            const int unshared = e_in ? f : e;
            return consecutive_neighbours(mesh, unshared, c, d);
        }
        case TriangleInterpolant::INVALID:
            RTK_CHECK(false, "false");
            return false;
        default:
            break;
        }
    }
    RTK_CHECK(a.is_triangle() && b.is_triangle(), "a.is_triangle() && b.is_triangle()");
    return a.face() == b.face();
}

// Reduces both cases to three vertices x, e0 and e1, then looks in the fan of x for the face
// between e0 and e1.
int common_face(const MeshTopology& mesh, const TriangleInterpolant& a, const TriangleInterpolant& b)
{
    int x, e0, e1;
    if (a.is_edge() && b.is_edge()) {
        x = a.edge_vertex_0();
        e0 = a.edge_vertex_1();
        const int b0 = b.edge_vertex_0();
        // Picks the end of b that is not on a. For a = (2, 5) and b = (5, 9) this is 9, so the
        // search looks for 5 and 9 side by side around 2. The edges must be different and share a
        // vertex.
        e1 = (b0 != a.edge_vertex_0() && b0 != a.edge_vertex_1()) ? b0 : b.edge_vertex_1();
    } else {
        RTK_CHECK((a.is_vertex() && b.is_edge()) || (a.is_edge() && b.is_vertex()),
                  "a.is_vertex() && b.is_edge() || a.is_edge() && b.is_vertex()");
        const TriangleInterpolant& v = a.is_vertex() ? a : b;
        const TriangleInterpolant& e = a.is_vertex() ? b : a;
        if (!v.is_vertex() || !e.is_edge())
            return -1;
        x = v.vertex();
        e0 = e.edge_vertex_0();
        e1 = e.edge_vertex_1();
    }
    // A vertex that is an end of the edge leaves only two distinct vertices, which do not
    // determine a single face.
    RTK_CHECK(x != e0 && x != e1, "v != edge_0 && v != edge_1");
    const auto& fan = mesh.vertex_neighbours(x);
    const int n = int(fan.size());
    for (int i = 0; i < n; ++i) {
        const int u = fan[i].vertex, w = fan[(i + 1) % n].vertex;
        // Either order is accepted, as the direction of the edge says nothing about the direction
        // of the fan.
        if ((u == e0 && w == e1) || (u == e1 && w == e0))
            return fan[i].face;
    }
    RTK_CHECK(false, "false");
    return -1;
}

TriangleInterpolant closest_triangle_interpolant(const MeshTopology& mesh, const GePoint3<float>& point)
{
    int face = -1, sub = -1;
    GePoint3<float> closest, normal;
    float uv[2] = {0, 0};
    if (mesh.find_closest_point(point, 1.0e30, face, sub, closest, normal, uv) < 0 || face < 0)
        return {};
    // No snapping is done: a point closest to a vertex still comes back as a TRIANGLE, with
    // weights such as (0, 0), and adjacent_faces then reports just this one face.
    return TriangleInterpolant::make_triangle(face, uv[0], uv[1]);
}

} // namespace RTK
