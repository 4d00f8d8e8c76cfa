// The back-trace of the exact geodesic distance: from the segment that reaches the target best, follow
// straight lines back toward each segment's source and collect the edge crossings as surface positions.
// Internal to the geodesic code; reads the propagation state and the mesh only.
#pragma once

#include "Foundation/Geometry/triangle_interpolant.hh"
#include "GeodesicDistance/geodesic_segments.hh"

#include <vector>

namespace RTK {
namespace GeodesicDistanceLocal {

// The path from `start` to `target`; [start, target] when they share a face or when no segment reaches
// the target.
std::vector<TriangleInterpolant> trace_back(const MeshTopology& mesh, Edges& edges, const TriangleInterpolant& start,
                                            const TriangleInterpolant& target);

// The first (from the front) or last non-EMPTY segment whose interval holds x; null when none.
Segment* find_segment_at(const std::vector<std::unique_ptr<Segment>>& segments, double x, bool from_front);

} // namespace GeodesicDistanceLocal
} // namespace RTK
