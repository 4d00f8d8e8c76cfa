// An exact point on the triangle mesh: kind 1 a vertex, 2 a point on an edge at an exact rational parameter,
// 3 a point in a triangle with barycentric coordinates, 0 none. The surface-bound T-mesh keeps one per node
// and a list per layout edge; OpenMesh properties store it by value. The mesh is not owned.
// Failures: IGM::Error 1 for a coordinate asked of the wrong kind and for the position of an empty one.
#pragma once

#include "Verrix/IGM/Core/BarycentricCoordinate.hh"

namespace IGM {

class MappedProgenitor
{
public:
    // Kind 0: no point.
    MappedProgenitor();

    static MappedProgenitor from_vertex(int _v, const TriMesh* _mesh);
    // The point at exact parameter `_t` along mesh halfedge `_h` of edge `_e` (0 < t < 1).
    static MappedProgenitor from_edge(int _e, const ExactNumber& _t, int _h, const TriMesh* _mesh);
    // Barycentric coordinates taken as given, relative to mesh halfedge `_h` of triangle `_f`.
    static MappedProgenitor from_face(int _f, const std::array<double, 3>& _b, int _h, const TriMesh* _mesh);

    // Kind 1 at `_v`; the coordinates stay as they are and are no longer consulted.
    void set_vertex(int _v)
    {
        kind = 1;
        idx_ = _v;
    }
    const BarycentricEdgeCoordinate& edge_coordinate() const;
    const BarycentricFaceCoordinate& face_coordinate() const;
    Vec3 position() const;
    int index() const { return idx_; }
    const TriMesh* mesh() const { return mesh_; }

    int kind = 0;

private:
    int idx_ = -1;
    BarycentricFaceCoordinate face_;
    BarycentricEdgeCoordinate edge_;
    const TriMesh* mesh_ = nullptr;
};

} // namespace IGM
