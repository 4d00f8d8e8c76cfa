// PolygonInterpolant: a point of a polygon face given by the face, up to three of its corners (local
// corner numbers) and two weights: VERTEX (one corner), EDGE (two corners, weight u from the first),
// TRIANGLE (three corners of one triangle of the face's triangulation, weights of the second and third).
#pragma once

#include "Foundation/Geometry/ge_point.hh"
#include "Foundation/Geometry/triangle_interpolant.hh"

#include <array>
#include <vector>

namespace RTK {
class MeshTopology;

class PolygonInterpolant
{
public:
    enum Type
    {
        INVALID = 0,
        TRIANGLE = 1,
        EDGE = 2,
        VERTEX = 3
    };

    PolygonInterpolant() = default;
    PolygonInterpolant(int face, int c0, int c1, int c2, float u, float v) : _face(face), _corners{c0, c1, c2}, _u(u), _v(v) {}

    static PolygonInterpolant from_barycentric(int face, const int corners[3], double u, double v, double tol);

    Type type() const
    {
        if (_face == -1)
            return INVALID;
        if (_corners[1] == -1)
            return VERTEX;
        if (_corners[2] == -1)
            return EDGE;
        return TRIANGLE;
    }
    bool is_vertex() const { return type() == VERTEX; }
    bool is_edge() const { return type() == EDGE; }
    bool is_triangle() const { return type() == TRIANGLE; }
    bool is_triangle_form() const { return _corners[0] >= 0 && _corners[1] >= 0 && _corners[2] >= 0; }
    int face() const { return _face; }
    int vertex(const MeshTopology& mesh) const;
    bool operator==(const PolygonInterpolant& o) const
    {
        return _face == o._face && _corners == o._corners && _u == o._u && _v == o._v;
    }

    GePoint3<float> position(const MeshTopology& mesh) const;
    PolygonInterpolant to_triangle_form() const;
    // Expresses the position in face neigh_face (triangle form); false (adjusted_pos untouched) when that
    // face does not hold it.
    bool move_to_face(const MeshTopology& mesh, int neigh_face, PolygonInterpolant& adjusted_pos) const;
    PolygonInterpolant move_to_edge_face(const MeshTopology& mesh, int edge_v0, int edge_v1) const;
    std::vector<int> adjacent_faces(const MeshTopology& mesh) const;
    TriangleInterpolant to_triangle_interpolant(const MeshTopology& mesh) const;

    int _face = -1;
    std::array<int, 3> _corners = {-1, -1, -1};
    float _u = 0;
    float _v = 0;
};

bool positions_share_face(const MeshTopology& mesh, const PolygonInterpolant& a, const PolygonInterpolant& b);

// The closest surface position (maximum distance 1e30) snapped with tol; INVALID on a mesh without faces.
PolygonInterpolant closest_polygon_interpolant(const MeshTopology& mesh,
                                               const std::vector<std::vector<std::array<int, 3>>>& triangulations,
                                               const GePoint3<float>& point, double tol);

} // namespace RTK
