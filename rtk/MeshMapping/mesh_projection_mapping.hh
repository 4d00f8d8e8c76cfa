// MeshProjectionMapping: closest-point projection of 3D points onto one mesh. Each projection gives the
// face, the three local corners of the face triangle holding the foot point, the foot point's weights
// in that triangle (raw: no snapping to a vertex or an edge) and the foot point itself. The polygon
// triangulation of a non-triangle mesh is computed once, when the mapping is made.
#pragma once

#include "Foundation/Geometry/polygon_interpolant.hh"
#include "Foundation/Mesh/mesh_topology.hh"

namespace RTK {

class MeshProjectionMapping
{
public:
    struct Projection
    {
        // Triangle form {face, c0, c1, c2, u, v}; {-1, -1, -1, -1, 0, 0} when nothing was found.
        PolygonInterpolant position;
        // The foot point; the input point when nothing was found.
        GePoint3<float> point;
    };

    // Borrows `mesh` (it must outlive the mapping and stay unchanged). Build its BVH first, otherwise
    // every query scans all faces. A null mesh reports the assertion "initialized()"; every projection
    // is then not found.
    explicit MeshProjectionMapping(const MeshTopology* mesh);

    bool initialized() const { return _mesh != nullptr; }

    // The closest point of the surface (no distance limit). Safe to call from many threads at once.
    Projection project(const GePoint3<float>& point) const;

private:
    const MeshTopology* _mesh = nullptr;
    MeshTopology::Triangulations _triangulations;
};

} // namespace RTK
