// Verrix::Smooth::Projector: moves one quad-mesh vertex that sits at a work-mesh vertex, on an edge or in
// a face towards its smoothing target while keeping it on the work-mesh surface. The displacement towards
// the target becomes a step in the tangent plane at the vertex's location; the step is walked over the
// work-mesh triangles unfolded into that plane (or, at a vertex, over its one-ring flattened to a full
// turn). Steps that bring the vertex no closer to the target are halved, up to 10 tries.
//
// Everything is in work-mesh coordinates. The work mesh needs vertex and face normals.
#pragma once

#include "Verrix/Base/TriMesh.hh"
#include "Verrix/Curve/FeatureGraph.hh"

#include <OpenMesh/Core/Geometry/VectorT.hh>
#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

#include <vector>

namespace Verrix {
class WorkMesh;
}

namespace Verrix::Smooth {

// Where a quad-mesh vertex lies on the work mesh (kinds 0 fixed ... 5 feature vertex).
using SurfaceLocation = Curve::FeatureLocation;
// The quad mesh being smoothed.
using PolyMesh = OpenMesh::PolyMesh_ArrayKernelT<OpenMesh::DefaultTraitsDouble>;

class Projector
{
public:
    static constexpr int MAX_TRIES = 10;
    static constexpr int MAX_STEPS = 50;

    // Keeps the references; the anisotropy of every live face comes from the map data's metric (0 where
    // the mesh has no map data or the metric is zero). The graph and the factor are kept for the caller.
    Projector(const WorkMesh& _work, const Curve::FeatureGraph& _graph, const PolyMesh& _quads,
              std::vector<SurfaceLocation>& _locations, int _factor);
    ~Projector();
    Projector(const Projector&) = delete;
    Projector& operator=(const Projector&) = delete;

    // Computes the smoothing target of quad vertex `_vertex` and walks towards it from `_location`
    // (kinds 1, 2 and 3). True when a new position was found: it is written to `_target` and `_location`
    // becomes a face location (kind 3, coordinates 0.5, 0.5). False for other kinds, a walk that found
    // nothing or an edge location without a face. Verrix::Error 1 for a degenerate frame or unfolding.
    bool project(int _vertex, TriMesh::Point& _target, SurfaceLocation& _location);

    // The target of a vertex from its neighbourhood: the area-weighted centroid of its fan triangles,
    // blended with the spring target on anisotropic faces at a valence-4 vertex located in a face.
    TriMesh::Point smoothing_target(int _vertex, const SurfaceLocation& _location) const;
    double anisotropy(int _face) const { return anisotropy_[std::size_t(_face)]; }

private:
    using Vec2 = OpenMesh::Vec2d;

    struct RingEntry
    {
        int halfedge;
        TriMesh::Point point;
        double x, y;
    };

    void make_frame(const TriMesh::Point& _normal, const TriMesh::Point& _direction);
    bool project_at_vertex(int _vertex, TriMesh::Point& _target, SurfaceLocation& _location);
    bool project_in_face(int _face, TriMesh::Point& _target, SurfaceLocation& _location);
    void build_ring(int _vertex);
    bool find_in_ring(int _vertex, const Vec2& _s, TriMesh::Point& _point, SurfaceLocation& _location) const;
    void start_walk(int _face);
    bool triangle_contains(const Vec2& _s, TriMesh::Point& _point, SurfaceLocation& _location) const;
    bool step_across(const Vec2& _s, bool _first);
    // Up to MAX_TRIES tries of `_try` (2D step -> point and location), the step halved after each try
    // that found no point closer to the target; the last try decides.
    template <typename TryT> bool halving_tries(TryT&& _try, TriMesh::Point& _target, SurfaceLocation& _location);

    const WorkMesh& work_;
    const TriMesh& mesh_;
    const Curve::FeatureGraph& graph_;
    const PolyMesh& quads_;
    std::vector<SurfaceLocation>& locations_;
    int factor_;
    std::vector<double> anisotropy_;

    // The current call: the vertex, the frame, the target and the step.
    int vertex_ = -1;
    SurfaceLocation location_;
    TriMesh::Point origin_, t1_, t2_, normal_, target_;
    Vec2 step_;
    std::vector<RingEntry> ring_;
    // The walk: the current triangle's halfedges and 2D corners, and the start point.
    int walk_halfedges_[3] = {-1, -1, -1};
    Vec2 walk_corners_[3];
    Vec2 walk_start_;
};

} // namespace Verrix::Smooth
