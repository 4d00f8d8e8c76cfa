// RTK::MeshGeodesicClipping: from a surface position toward a target, where does one stop when the way
// along the surface may not cross a seam? Seams are the edges a caller's predicate names plus every
// boundary edge. The way is the plain edge path between the two positions; the answer is the first
// vertex where that path leaves the sector of seams it came in through (or, on request, the nearest point
// on a bounding seam edge of that sector), else the target's point. Results are in triangle form (three
// corners set) so that per-corner attributes interpolate with the weights (1 - u - v, u, v).
#pragma once

#include "Foundation/Geometry/polygon_interpolant.hh"
#include "Foundation/Mesh/mesh_topology.hh"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace RTK {
class GeodesicEdgeDistance;

class MeshGeodesicClipping
{
public:
    // Called with (vertex, neighbour) for every fan entry; true names a seam. Must answer alike for (a, b)
    // and (b, a).
    using SeamPredicate = std::function<bool(int vertex, int neighbour)>;

    MeshGeodesicClipping();
    ~MeshGeodesicClipping();
    MeshGeodesicClipping(const MeshGeodesicClipping&) = delete;
    MeshGeodesicClipping& operator=(const MeshGeodesicClipping&) = delete;

    // Binds the mesh (borrowed; up-to-date fans and a tree; unchanged while the object is used) and builds
    // the triangulations, the edge distance and the seam flags. May be called again.
    void initialize(const MeshTopology& mesh, bool connect_polygon_corners, const SeamPredicate& is_seam);
    bool is_initialized() const;
    // The position reached from position_0 toward position_1, in triangle form. An unreachable target, or
    // a start cut off by a seam, gives position_0. Changes the start held by the edge distance, so one
    // object serves one thread at a time.
    PolygonInterpolant clip(const PolygonInterpolant& position_0, const PolygonInterpolant& position_1,
                            bool refine_to_seam_edge);

    // Seam flag of edge k (fan entry k) of vertex v.
    bool is_seam(int v, int k) const { return _vertex_neighbour_is_seam[v][k] != 0; }

private:
    struct Exit
    {
        double parameter = 0;
        int best_edge_index = -1;
        int shared_vertex = -1;
    };

    int neighbour_index_of_face(int v, int f) const;
    int neighbour_index_of_vertex(int v, int w) const;
    int neighbour_index_towards(int v, int w) const;
    Exit find_exit_toward_vertex(const GePoint3<float>& p, int t, int face) const;
    PolygonInterpolant position_across_edge(int face, int corner, int w, int k, double t) const;
    bool attach_path_ends(const PolygonInterpolant& s, const PolygonInterpolant& e, const std::vector<int>& path,
                          PolygonInterpolant& x, std::vector<int>& path2, PolygonInterpolant& y) const;
    PolygonInterpolant find_seam_crossing(const PolygonInterpolant& y, const std::vector<int>& path,
                                          const PolygonInterpolant& x) const;
    void seam_sector_bounds(int v, int in, int a, int b, bool right_open, bool left_open, int& left, int& right) const;
    PolygonInterpolant clip_to_seam_edge(const GePoint3<float>& p0, const GePoint3<float>& p1,
                                         const PolygonInterpolant& clipped) const;

    const MeshTopology* _mesh = nullptr;
    bool _connect_polygon_corners = false;
    MeshTopology::Triangulations _face_triangulations;
    std::unique_ptr<GeodesicEdgeDistance> _edge_distance;
    std::vector<std::vector<std::uint8_t>> _vertex_neighbour_is_seam;
};

} // namespace RTK
