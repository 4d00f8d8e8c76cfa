// The records and plane geometry of the exact geodesic distance: segments (intervals of an edge reached
// from one source point given in the edge's 2D frame), the per-edge segment lists, the unfolding of 3D
// points into an edge frame, the transform between the frames of two edges of one triangle, the distance
// functions of segments and their crossings, and the grid rounding of segment ends. Internal to the
// geodesic code.
//
// Edge frame of an edge (a, b), a the smaller vertex: origin at a, x along the edge toward b (x = 0 at a,
// x = edge length at b), y the distance from the edge line with a sign the caller chooses.
#pragma once

#include "Foundation/Geometry/ge_point.hh"
#include "Foundation/Math/matrix.hh"
#include "Foundation/Mesh/mesh_topology.hh"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace RTK {
namespace GeodesicDistanceLocal {

using P2 = GePoint2<double>;

enum SegmentType : std::int32_t
{
    EMPTY = 0,     // no source has reached this part of the edge
    START = 1,     // the start position
    WINDOW_V0 = 2, // a point source; the earlier edge shares edge_v0
    WINDOW_V1 = 3, // a point source; the earlier edge shares edge_v1
    AT_V0 = 4,     // the vertex edge_v0 itself (x = 0)
    VERTEX_V0 = 5, // a vertex of the earlier edge, which shares edge_v0
    AT_V1 = 6,     // the vertex edge_v1 itself (x = edge length)
    VERTEX_V1 = 7  // a vertex of the earlier edge, which shares edge_v1
};

struct Reach
{
    bool reached = false;
    double x = 0;
    double d = 0;
};

struct Segment
{
    double x0 = 0, x1 = 0;
    P2 pos;                      // the source, on the side of the face the segment came through (y <= 1e-6)
    double initial_distance = 0; // geodesic distance from the start to the source
    bool in_queue = false;
    double estimate = 0;
    std::int32_t edge_v0 = -1, edge_v1 = -1;
    std::int32_t prev_edge_vertex_0 = -1, prev_edge_vertex_1 = -1;
    double prev_edge_x0 = -1.0, prev_edge_x1 = -1.0;
    std::int32_t type = EMPTY;
    std::uint64_t serial = 0; // creation order: fixes the queue order of equal estimates

    bool is_valid() const { return type != EMPTY; }
    // D(x) = |(x, 0) - pos| + initial_distance, for any x.
    double distance_at(double x) const;
    // Reach of P (in this edge's frame) through the interval; L = edge length.
    Reach distance_to(const P2& p, double length) const;
    // (minimum, maximum) of D over [a, b] inside the interval.
    std::pair<double, double> distance_range(double a, double b) const;
    double edge_length(const MeshTopology& mesh) const;
    // The face through which the segment was reached (a start face for START), -1 when none.
    int arrival_face(const MeshTopology& mesh, const std::vector<int>& start_faces) const;
};

struct Edge
{
    std::vector<std::unique_ptr<Segment>> _segments; // a partition of [0, length] once reached
    std::vector<int> _faces;                         // the faces on both sides, at most two
};

class Edges
{
public:
    static std::uint64_t key(int a, int b)
    {
        const std::uint32_t lo = std::uint32_t(a < b ? a : b), hi = std::uint32_t(a < b ? b : a);
        return (std::uint64_t(lo) << 32) | hi;
    }
    bool exists(int a, int b) const { return _edges.count(key(a, b)) != 0; }
    // The entry of edge (first, other), created on first use with its faces taken from first's fan.
    Edge& edge(const MeshTopology& mesh, int first, int other);
    // An entry that must exist (checked); null when it does not.
    Edge* existing(int a, int b);
    // Entries in creation order.
    const std::vector<Edge*>& entries() const { return _order; }
    std::unique_ptr<Segment> make_segment() { auto s = std::make_unique<Segment>(); s->serial = _next_serial++; return s; }
    size_t num_segments() const;

private:
    std::unordered_map<std::uint64_t, Edge> _edges;
    std::vector<Edge*> _order;
    std::uint64_t _next_serial = 0;
};

// P unfolded into the frame of edge (a, b): side 0 gives y >= 0, side 1 y <= 0.
P2 unfold_to_edge_frame(const GePoint3<float>& p, const GePoint3<float>& a, const GePoint3<float>& b, int side);
// Rigid plane transform from the current edge frame (its edge from src_v0 = (0, 0) along the x axis to
// src_v1) into the frame of the edge whose smaller vertex is at p0 and larger at p1; `reversed` flips y.
Matrix4 make_edge_transform(const P2& src_v0, const P2& src_v1, bool reversed, const P2& p0, const P2& p1);
P2 transform(const Matrix4& m, const P2& p);
// Crossings of D_J and D_C inside [s0, s1) (up to two) and whether J is the smaller at s0.
std::vector<double> distance_crossings(double s0, double s1, const Segment& j, const Segment& c, bool& j_smaller_at_s0);
double snap_to_grid(double x, double length, double resolution);
double last_grid_step_start(double length, double resolution);

} // namespace GeodesicDistanceLocal
} // namespace RTK
