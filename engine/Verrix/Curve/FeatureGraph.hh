// Verrix::Curve::FeatureGraph: the FEATURE edges of a work mesh cut into arcs, maximal chains of feature
// edges from one terminal vertex to another, or closed loops. Terminal vertices: vertices with the
// FEATURE bit, sharp vertices of the cross field, vertices where three or more feature edges meet and the
// ends of dangling chains. Each arc is a Verrix::Curve::Path. The quad extraction reads which quad edges
// follow an arc (PathSpan) and the smoothing classifies quad vertices against the graph
// (FeatureLocation). The same graph serves as the work mesh's set of feature-curve paths.
#pragma once

#include "Verrix/Base/TriMesh.hh"
#include "Verrix/Curve/CurvePath.hh"

#include <memory>
#include <vector>

namespace Verrix {
class WorkMesh;
}

namespace Verrix::Curve {

// Where a point of a quad mesh sits on the work mesh. Kinds made by the graph: 1 at an ordinary vertex
// (index: the vertex), 4 on an arc (index: the arc, parameter: the path parameter), 5 at a feature vertex
// (index: the vertex). The smoothing also uses 0 (fixed, index -1), 2 on an edge (index: the edge) and 3
// in a face (index: the face; parameter and second: two coordinates of the point in that face).
struct FeatureLocation
{
    static constexpr int FIXED = 0;
    static constexpr int VERTEX = 1;
    static constexpr int EDGE = 2;
    static constexpr int FACE = 3;
    static constexpr int ARC = 4;
    static constexpr int FEATURE_VERTEX = 5;

    int kind = FIXED;
    int index = -1;
    double parameter = 0.0;
    double second = 0.0;
};

// A stretch of an arc followed by one quad edge: the path parameters of k + 1 samples along the edge, in
// the edge's direction (on a kind 2 path consecutive values may differ by more than half a period; they
// are unwrapped on use). Positions x along the edge run from 0 to 1.
struct PathSpan
{
    const Path* path = nullptr; // not owned
    std::vector<double> parameters;

    // The parameters of interval j; on a kind 2 path the second is moved within half a period of the first.
    std::pair<double, double> interval(int _j) const;
    // (j, f) with j = floor(k x), f = k x - j; (k - 1, 1) for x = 1 (x is clamped into [0, 1]).
    std::pair<int, double> position(double _x) const;
    // The work-mesh halfedge of the path at x, turned round where the quad edge runs against the path.
    int halfedge_at(double _x) const;
    // The point at x, interpolated by arc length between the two samples of its interval.
    TriMesh::Point point(double _x) const;
    int symmetry_cut() const { return path->symmetry_cut(); }
};

class FeatureGraph
{
public:
    // An edge's arc (-1: none) and the position of its halfedge within that arc.
    struct EdgeRecord
    {
        int arc = -1;
        int position = 0;
    };

    // Builds the graph of the mesh's FEATURE edges. The mesh must outlive the graph and keep its edges.
    explicit FeatureGraph(const WorkMesh& _mesh);
    ~FeatureGraph();
    FeatureGraph(const FeatureGraph&) = delete;
    FeatureGraph& operator=(const FeatureGraph&) = delete;

    // Finds the arcs again from the mesh's current FEATURE edges.
    void build();

    // The location of a work-mesh vertex: 5 with the FEATURE bit, at an end of an open arc (or of a
    // closed arc through a terminal vertex) or between two arcs; 4 inside one arc (the whole parameter of
    // the vertex); 1 otherwise.
    FeatureLocation vertex_location(int _vertex) const;
    // The span of the arc that the samples of one quad edge lie on (kinds 4, and 5 at the first and last
    // sample only, at an arc's ends), or null when they do not lie on one arc. The caller owns the span.
    std::unique_ptr<PathSpan> arc_span(const std::vector<FeatureLocation>& _samples) const;

    int arc_number() const { return int(arcs_.size()); }
    // The arc of that index; null outside the range.
    const Path* arc(int _index) const;
    // The record of a work-mesh edge ({-1, 0} for an edge beyond the graph's edge count).
    EdgeRecord edge_record(int _edge) const;
    const WorkMesh& work_mesh() const { return *mesh_; }

private:
    bool extend(std::vector<int>& _chain, std::vector<bool>& _visited) const;

    const WorkMesh* mesh_;
    std::vector<EdgeRecord> edges_;
    std::vector<std::unique_ptr<Path>> arcs_;
};

} // namespace Verrix::Curve
