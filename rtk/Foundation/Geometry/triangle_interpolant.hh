// TriangleInterpolant: an exact position on a triangle mesh, by the element that carries it: a vertex,
// a point on an edge (two vertices, smaller first, and the parameter from the smaller one), or a point
// inside a face (barycentric weights of its second and third corner). Compared exactly; a plain value.
#pragma once

#include "Foundation/Geometry/ge_point.hh"

#include <utility>
#include <vector>

namespace RTK {
class MeshTopology;

class TriangleInterpolant
{
public:
    enum Type
    {
        INVALID = 0,
        TRIANGLE = 1,
        EDGE = 2,
        VERTEX = 3
    };

    TriangleInterpolant() = default;
    TriangleInterpolant(int index_0, int index_1, double param_0, double param_1)
        : _index_0(index_0), _index_1(index_1), _param_0(param_0), _param_1(param_1)
    {
    }

    static TriangleInterpolant make_vertex(int v) { return {-1, v, -1.0, -1.0}; }
    static TriangleInterpolant make_triangle(int face, double u, double v) { return {face, -1, u, v}; }
    // alpha is measured from a; stored from the smaller index.
    static TriangleInterpolant make_edge(int a, int b, double alpha);
    // Snaps barycentric (u, v) in the triangle of `vertices` to a vertex or edge within tol.
    static TriangleInterpolant from_barycentric(int face, const int vertices[3], double u, double v, double tol);
    // Snaps a point known both in 3D and as (u, v) in face (v0, v1, v2) at (p0, p1, p2): vertices within an
    // absolute tolerance, edges within tol scaled by max(1, longest edge).
    static TriangleInterpolant from_triangle_point(int v0, int v1, int v2, const GePoint3<float>& p0,
                                                   const GePoint3<float>& p1, const GePoint3<float>& p2, int face,
                                                   double u, double v, const GePoint3<float>& point, double tol);

    Type type() const
    {
        if (_index_0 >= 0)
            return _index_1 < 0 ? TRIANGLE : EDGE;
        return _index_1 >= 0 ? VERTEX : INVALID;
    }
    bool is_valid() const { return type() != INVALID; }
    bool is_vertex() const { return type() == VERTEX; }
    bool is_edge() const { return type() == EDGE; }
    bool is_triangle() const { return type() == TRIANGLE; }

    int vertex() const { return _index_1; }
    int face() const { return _index_0; }
    double face_u() const { return _param_0; }
    double face_v() const { return _param_1; }
    int edge_vertex_0() const { return _index_0; }
    int edge_vertex_1() const { return _index_1; }
    double edge_alpha() const { return _param_0; }

    // Exact comparison; two INVALID positions report an assertion and are unequal.
    bool operator==(const TriangleInterpolant& o) const;
    bool operator!=(const TriangleInterpolant& o) const { return !(*this == o); }

    TriangleInterpolant to_triangle(const MeshTopology& mesh) const;
    GePoint3<float> position(const MeshTopology& mesh) const;
    // On an explicit triangle (three vertex indices) and point array.
    GePoint3<float> position(const int triangle[3], const std::vector<GePoint3<float>>& points) const;
    std::pair<double, double> barycentric_in(int triangle, int a, int b, int c) const;
    std::pair<double, double> barycentric_in_face(const MeshTopology& mesh, int f) const;
    int support_vertices(const MeshTopology& mesh, int out[3]) const;
    std::vector<int> adjacent_faces(const MeshTopology& mesh) const;

    int _index_0 = -1;
    int _index_1 = -1;
    double _param_0 = -1.0;
    double _param_1 = -1.0;
};

// (1 - u - v) p0 + u p1 + v p2 with double weights.
GePoint3<float> interpolate_triangle_point(const GePoint3<float>& p0, const GePoint3<float>& p1, const GePoint3<float>& p2,
                                           double u, double v);
// (u, v) in triangle (a, b, c) of the point at alpha (from d) on edge (d, e).
std::pair<double, double> edge_to_triangle_barycentric(int a, int b, int c, int d, int e, double alpha);
bool positions_share_face(const MeshTopology& mesh, const TriangleInterpolant& a, const TriangleInterpolant& b);
// The face holding a VERTEX and an EDGE position, or two EDGE positions of one triangle; -1 when none.
int common_face(const MeshTopology& mesh, const TriangleInterpolant& a, const TriangleInterpolant& b);

// The TRIANGLE position {face, -1, u, v} of the mesh point closest to `point` (no distance limit, (u, v)
// over the face's first three corners). INVALID on a mesh without faces.
TriangleInterpolant closest_triangle_interpolant(const MeshTopology& mesh, const GePoint3<float>& point);

} // namespace RTK
