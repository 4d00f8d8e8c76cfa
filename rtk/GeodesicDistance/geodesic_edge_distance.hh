// RTK::GeodesicEdgeDistance: paths along the edges of a polygon mesh from a held start position, with
// plain or angle-weighted edge costs, and crease lines (runs of sharp edges) through a vertex.
// Dihedral angles are in degrees, folded into [0, 90] (0 flat, 90 a right-angled crease).
#pragma once

#include "GeodesicDistance/dijsktra.hh"

#include <vector>

namespace RTK {

class GeodesicEdgeDistance
{
public:
    // The result of a path query: the end position reached (INVALID, face -1, when no path exists), the
    // vertices from the start side to the end side, and the start position used.
    struct Path
    {
        PolygonInterpolant end;
        std::vector<int> path;
        PolygonInterpolant start;
    };

    // Borrows the mesh and the triangulation list (may be empty; both must outlive the object and stay
    // unchanged). Checks that the mesh's fans are up to date and that it has its tree.
    GeodesicEdgeDistance(const MeshTopology& mesh, bool connect_polygon_corners,
                         const MeshTopology::Triangulations* face_triangulations);

    // Edges at or below min_angle cost `weight` times their length, edges at or above max_angle their
    // length. A weight of 1.0 (the default) selects plain lengths. Reports min < 0 or max < min and
    // stores the values all the same.
    void set_angle_limits(double min_angle, double max_angle, double weight);
    void set_start_point(const GePoint3<float>& point);
    void set_start_position(const PolygonInterpolant& position);
    Path path_to_point(const GePoint3<float>& point) const;
    Path path_to_position(const PolygonInterpolant& target) const;
    // The crease through the vertex nearest to the point: edges of at least `angle` degrees, from one end
    // of the crease through the vertex to the other; empty when no edge there is that sharp.
    std::vector<int> vertex_path_at_point(const GePoint3<float>& point, double angle) const;

    const PolygonInterpolant& start_position() const { return _start_position; }
    double min_angle() const { return _min_angle; }
    double max_angle() const { return _max_angle; }
    double weight() const { return _weight; }
    EdgeCostModel cost_model() const;

private:
    const MeshTopology* _mesh;
    bool _connect_polygon_corners;
    const MeshTopology::Triangulations* _face_triangulations;
    double _min_angle = 0.0;
    double _max_angle = 0.0;
    double _weight = 1.0;
    PolygonInterpolant _start_position{-1, -1, -1, -1, 0, 0};
};

// Dihedral angle of edge (v, w) from the normals of the first three corners of its two faces; 0 for a
// boundary edge or a pair that no edge joins.
double edge_dihedral_angle(const MeshTopology& mesh, int v, int w);
// Step cost of the angle-weighted model (see set_angle_limits).
double angle_weighted_edge_cost(const MeshTopology& mesh, const EdgeCostModel& model, int a, int b, double length);
double angle_weighted_edge_cost(const GeodesicEdgeDistance& object, const MeshTopology& mesh, int a, int b,
                                double length);
// Neighbours of the two sharpest edges of v of at least `angle` degrees (-1 where missing); false when
// there is none.
bool two_sharpest_edges(const MeshTopology& mesh, int v, double angle, int& first, int& second);
// Follows the crease from `start` through `next` until it ends, branches off or closes.
bool trace_sharp_edges(const MeshTopology& mesh, double angle, int start, int next, std::vector<int>& path);
// The crease through v, from one end to the other; false (path empty) when v has no sharp edge.
bool sharp_edge_path(const MeshTopology& mesh, double angle, int v, std::vector<int>& path);

} // namespace RTK
