// Verrix::Curve::Path: one arc of the feature graph, a chain of work-mesh halfedges along FEATURE edges
// with a continuous parameter (halfedge position plus fraction). Points are evaluated through the edges'
// curve segments: along the curve where a segment has a definition, along the straight edge otherwise.
//
// Parameters: with n halfedges, s in [0, n] names the point at s - floor(s) on halfedge floor(s), s = n the
// last vertex. Kind 2 paths (closed loops without a terminal vertex) are periodic: a parameter outside
// [0, n] is first brought into it by whole multiples of n. Kinds 0 (open) and 1 (closed through a terminal
// vertex) take parameters in [0, n]; values outside are clamped. Points are in work-mesh coordinates.
#pragma once

#include "Verrix/Base/TriMesh.hh"
#include "Verrix/Curve/CurveData.hh"

#include <memory>
#include <vector>

namespace Verrix::Curve {

class FeatureGraph;

class Path
{
public:
    static constexpr int OPEN = 0;
    static constexpr int CLOSED_AT_TERMINAL = 1;
    static constexpr int LOOP = 2;

    // Copies the chain (the to-vertex of each halfedge is the from-vertex of the next). The graph gives
    // the work mesh, its curve data and its symmetry data, and must outlive the path.
    Path(const FeatureGraph& _graph, std::vector<int> _halfedges, int _kind);
    ~Path();
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;

    int kind() const;
    int halfedge_number() const;
    // The halfedge at position `_i` (0 ... n - 1), its edge, its from- and to-vertex.
    int halfedge(int _i) const;
    int edge(int _i) const;
    int start_vertex(int _i) const;
    int end_vertex(int _i) const;
    // The position of the vertex at whole parameter `_i` (0 ... n).
    TriMesh::Point vertex_point(int _i) const;
    // The curve segment of halfedge `_i`'s edge, oriented along halfedge `_i` (a straight segment when
    // the mesh has no curve data).
    Segment segment(int _i) const;

    // The halfedge of parameter `_s`; the last halfedge for the last vertex.
    int halfedge_at(double _s) const;
    // The point at parameter `_s`.
    TriMesh::Point evaluate(double _s) const;
    // The closest point of the path to `_point` within the window [_a, _b] (_a <= _b), searched from
    // `_s` (clamped into the window first); `_s` receives the parameter of the point returned. On a
    // kind 2 path the parameter returned lies within half a period of the clamped start; on the other kinds
    // the window is cut to [0, n].
    TriMesh::Point project(const TriMesh::Point& _point, double& _s, double _a, double _b) const;
    // Samples the path at _a, at every whole parameter between and at _b (_a <= _b) and returns the
    // polyline length L of the samples. For each of the `_count` fractions F in [0, 1] writes the
    // parameter (and the point) at which the polyline length from _a reaches F L, interpolated linearly
    // within a sample interval; either output may be null. Verrix::Error 84 when no sample interval
    // exists (_a = _b at a whole parameter) or a fraction is negative. Not for two threads at once on one
    // path (the sample buffers are the path's own and reused).
    double sample_range(double _a, double _b, int _count, const double* _fractions, TriMesh::Point* _points,
                        double* _parameters) const;
    // The symmetry cut of the path's first edge; -1 for an empty path, a mesh without symmetry data or an
    // edge on no cut.
    int symmetry_cut() const;

    // A parameter of a kind 2 path brought into [0, n]; other kinds' parameters clamped into [0, n].
    double normalized(double _s) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace Verrix::Curve
