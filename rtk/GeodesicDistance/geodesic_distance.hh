// RTK::GeodesicDistance: exact shortest paths over the surface of a triangle mesh by window propagation.
// Every reached edge carries segments: intervals whose points are reached by straight lines, in the
// surface unfolded into a plane, from one source point. Segments are carried across faces best-first by
// an estimate of the whole path through them to the target; the path is rebuilt backwards from the
// target. The propagation belongs to the start point and is resumed by later queries from it.
#pragma once

#include "Foundation/Geometry/ge_point.hh"
#include "Foundation/Geometry/triangle_interpolant.hh"

#include <memory>
#include <vector>

namespace RTK {
class MeshTopology;

namespace GeodesicDistanceLocal {
class Edges;
}

class GeodesicDistance
{
public:
    // Borrows the mesh: a triangle mesh with up-to-date neighbour fans and a tree, unchanged while the
    // object is used. `resolution` (mesh units) is the grid step of segment ends.
    GeodesicDistance(const MeshTopology& mesh, double resolution);
    ~GeodesicDistance();
    GeodesicDistance(const GeodesicDistance&) = delete;
    GeodesicDistance& operator=(const GeodesicDistance&) = delete;

    // Projects the point onto the surface as the new start and drops the propagation of the old one.
    void set_start_point(const GePoint3<float>& point);
    // The path from the start to the target as surface positions: the start, every edge crossing or
    // vertex passed, the target; consecutive entries lie on a common triangle. Empty when the start or
    // the target is not on the surface (no start set, an empty mesh). When the back-trace finds no
    // segment reaching the target (another piece of the mesh), the result is [start, target].
    std::vector<TriangleInterpolant> path_to_point(const GePoint3<float>& point);
    std::vector<TriangleInterpolant> path_to_position(const TriangleInterpolant& target);
    // The closest surface position, snapped to a vertex or edge within 1e-4; INVALID on an empty mesh.
    TriangleInterpolant project_to_surface(const GePoint3<float>& point) const;

    const TriangleInterpolant& start_position() const { return _starting_pos; }
    // Number of segments the propagation state holds (0 without state).
    size_t num_segments() const;

private:
    const MeshTopology* _mesh;
    double _resolution;
    std::unique_ptr<GeodesicDistanceLocal::Edges> _state;
    GePoint3<float> _start_point;
    TriangleInterpolant _starting_pos;
};

// Length of a path of surface positions (sum of the 3D distances between consecutive entries).
double path_length(const MeshTopology& mesh, const std::vector<TriangleInterpolant>& path);

} // namespace RTK
