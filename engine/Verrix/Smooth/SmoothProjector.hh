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

#include <cstdint>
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
    // The quad mesh's connectivity is read here (each vertex's fan): it must not change while the
    // projector lives.
    Projector(const WorkMesh& _work, const Curve::FeatureGraph& _graph, const PolyMesh& _quads,
              std::vector<SurfaceLocation>& _locations, int _factor);
    ~Projector();
    Projector(const Projector&) = delete;
    Projector& operator=(const Projector&) = delete;

    // The state of one projection (frame, target, step, walk). Projections with workspaces of their own
    // may run on several threads at once.
    class Workspace
    {
    public:
        Workspace();

    private:
        friend class Projector;
        struct RingEntry
        {
            int halfedge;
            TriMesh::Point point;
            double x, y;
        };
        int vertex = -1;
        SurfaceLocation location;
        TriMesh::Point origin, t1, t2, normal, target;
        OpenMesh::Vec2d step;
        std::vector<RingEntry> ring;
        std::vector<double> angles;
        std::vector<TriMesh::Point> vectors;
        // The walk: the current triangle's halfedges and 2D corners, and the start point.
        int walk_halfedges[3] = {-1, -1, -1};
        OpenMesh::Vec2d walk_corners[3];
        OpenMesh::Vec2d walk_start;
        // Progress ticks counted instead of passed (null: passed at once).
        std::uint64_t* ticks = nullptr;
    };

    // Computes the smoothing target of quad vertex `_vertex` and walks towards it from `_location`
    // (kinds 1, 2 and 3). True when a new position was found: it is written to `_target` and `_location`
    // becomes a face location (kind 3, coordinates 0.5, 0.5). False for other kinds, a walk that found
    // nothing or an edge location without a face. Verrix::Error 1 for a degenerate frame or unfolding.
    // This form uses the projector's own workspace: one call at a time.
    bool project(int _vertex, TriMesh::Point& _target, SurfaceLocation& _location);
    // The same in the caller's workspace, reading only the quad positions and `_location`. The progress
    // checkpoints it would pass are added to `_ticks` instead, for the caller to pass on its own thread.
    bool project(int _vertex, TriMesh::Point& _target, SurfaceLocation& _location, Workspace& _workspace,
                 std::uint64_t& _ticks) const;

    // The target of a vertex from its neighbourhood: the area-weighted centroid of its fan triangles,
    // blended with the spring target on anisotropic faces at a valence-4 vertex located in a face.
    TriMesh::Point smoothing_target(int _vertex, const SurfaceLocation& _location) const;
    double anisotropy(int _face) const { return anisotropy_[std::size_t(_face)]; }

private:
    using Vec2 = OpenMesh::Vec2d;
    using W = Workspace;

    bool project_with(int _vertex, TriMesh::Point& _target, SurfaceLocation& _location, W& _w) const;
    void make_frame(W& _w, const TriMesh::Point& _normal, const TriMesh::Point& _direction) const;
    bool project_at_vertex(W& _w, int _vertex, TriMesh::Point& _target, SurfaceLocation& _location) const;
    bool project_in_face(W& _w, int _face, TriMesh::Point& _target, SurfaceLocation& _location) const;
    void build_ring(W& _w, int _vertex) const;
    bool find_in_ring(const W& _w, int _vertex, const Vec2& _s, TriMesh::Point& _point, SurfaceLocation& _location) const;
    void start_walk(W& _w, int _face) const;
    bool triangle_contains(const W& _w, const Vec2& _s, TriMesh::Point& _point, SurfaceLocation& _location) const;
    bool step_across(W& _w, const Vec2& _s, bool _first) const;
    // Up to MAX_TRIES tries of `_try` (2D step -> point and location), the step halved after each try
    // that found no point closer to the target; the last try decides.
    template <typename TryT>
    bool halving_tries(W& _w, TryT&& _try, TriMesh::Point& _target, SurfaceLocation& _location) const;
    static void tick(const W& _w);
    void build_fans();

    const WorkMesh& work_;
    const TriMesh& mesh_;
    const Curve::FeatureGraph& graph_;
    const PolyMesh& quads_;
    std::vector<SurfaceLocation>& locations_;
    int factor_;
    std::vector<double> anisotropy_;
    // Per quad vertex, its fan in circulation order from its halfedge: the neighbour at the end of each
    // outgoing halfedge and the next corner of the face on its far side (-1 without a face); and its valence.
    struct FanEntry
    {
        int to;
        int third;
    };
    std::vector<int> fan_offsets_;
    std::vector<FanEntry> fans_;
    std::vector<int> valences_;
    // The workspace of the single-threaded calls.
    Workspace workspace_;
};

} // namespace Verrix::Smooth
