// Cheapest paths along mesh edges between two surface positions of a polygon mesh: a best-first (A*)
// search that grows from the end side toward the start, with the straight distance to the start point
// as its estimate, and may end on any sheet of the mesh that touches the end point.
#pragma once

#include "Foundation/Geometry/polygon_interpolant.hh"
#include "Foundation/Mesh/mesh_topology.hh"

#include <utility>
#include <vector>

namespace RTK {

// How a step between two vertices is priced. Plain: the straight length. Angle-weighted: edges whose
// dihedral angle (degrees, folded into [0, 90]) is at most min_angle cost `weight` times their length,
// edges at or above max_angle their length, linear in between.
struct EdgeCostModel
{
    bool angle_weighted = false;
    double min_angle = 0.0;
    double max_angle = 0.0;
    double weight = 1.0;
};

// Every position of the mesh at the 3D point of `position` that the faces around the position do not
// reach, found through the bounding-volume tree (needed); the first entry is the position itself.
std::vector<PolygonInterpolant> coincident_positions(const MeshTopology& mesh,
                                                     const MeshTopology::Triangulations& face_triangulations,
                                                     const PolygonInterpolant& position);

// The cheapest edge path from S to E. Returns the end position reached (E or one of its first 63
// coincident positions; further coincident positions are left out) and the vertices from the start side
// to the end side; an end position sharing a face with S gives an empty path; no path gives an INVALID
// end position {-1, -1, -1, -1, 0, 0} and an empty path. With connect_polygon_corners, any two corners of
// a face with more than three corners are joined by a straight step. Needs up-to-date fans and the tree;
// S must be valid. The result is owned by the caller.
std::pair<PolygonInterpolant, std::vector<int>> dijkstra_edge_path(const MeshTopology& mesh,
                                                                   const MeshTopology::Triangulations& face_triangulations,
                                                                   bool connect_polygon_corners,
                                                                   const PolygonInterpolant& start,
                                                                   const PolygonInterpolant& end,
                                                                   const EdgeCostModel& cost);

// Helpers of the search, exposed for tests.
std::vector<std::vector<int>> vertices_neighbouring_end_positions(const MeshTopology& mesh,
                                                                  const std::vector<PolygonInterpolant>& end_positions);

} // namespace RTK
