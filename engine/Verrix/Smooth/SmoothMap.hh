// Verrix::Smooth::Map: relaxes the fine quad mesh that a quad extractor has just produced while keeping
// it on the work-mesh surface and on its feature curves. `compute` gives every quad vertex a surface
// location (a feature vertex, a point of a feature arc, a work-mesh vertex or a point in a face), snapping
// vertices within the work mesh's tolerance h onto feature vertices and arcs, then runs up to 200 passes:
// arc vertices slide along their arc towards the arc-length middle of their two arc neighbours, fixed and
// feature vertices stay, all others move towards their smoothing target through the Projector. A pass
// computes every new position from the old ones and applies them together; the passes stop once no
// vertex moved by more than 0.1.
//
// A projected vertex stays within REACH times its mean quad-edge length (as classified) of where it was
// classified: a move that would take it farther is not made in that pass. Unbounded, the passes let
// vertices drift over the surface wherever the extractor made quads of different sizes, and whole
// parts (an elephant's leg) were left without quads. The corners of a watched quad (below) that does not
// surely face the surface at the start of a pass are free of that bound in that pass: next to a pair of
// opposite singularities the map can fold a quad so far that the way back is longer than the reach (a
// singular vertex on a work-mesh vertex, whose target lay about one mean edge away, never moved and the
// quad stayed turned). A watched quad that does not surely face the surface at the start of the first
// pass (turned as extracted) and whose corners' unit normals cancel (their mean shorter than one half:
// the surface turns by more than about 120 degrees under it) keeps its corners free until it faces the
// surface at every corner: across such a turn the sum that decides "surely" can come out positive with
// one corner facing well away. On femur at 5000 faces a quad whose four singular corners the map put on
// the vertices of a spike of the input narrower than the quad was let go with the cosines between its
// normal and its corners' faces at -0.83, 0.06, 0.03 and 0.78, and stayed turned over the spike. Quads
// not turned as extracted keep the plain rule: freeing those too (every quad whose corners' normals
// cancel) let quads drift off sharp edges (tetrahedron at 5000 faces: Hausdorff distance from 0.79% to
// 1.56% of the diagonal).
//
// A quad faces the surface in two senses. On average: its normal (Newell) points along the sum of the
// unit work-mesh normals at its corners' locations (a vertex location gives the vertex normal). Surely:
// it does so for every choice of one face normal per corner among the faces the corner lies on (one in a
// face, two on an edge, all faces of a vertex); where a singular vertex sits on a vertex of a sharp bend,
// the vertex normal is not the normal of the face that the quad lies over, and the two senses differ.
//
// No pass turns a quad over: a quad that faces the surface (in either sense) before the pass and would
// no longer face it (in that sense) at the pass's new positions keeps its corners where they were, and
// so does every quad that this in turn would turn over. The quads watched are the fine quads and, around
// every inner vertex of valence 4, the quad of the far corners of its four quads: for the sample level 2
// of the export, the output quads are among them.
//
// Classification, the projections of a pass and the facing tests run on oneTBB's threads; arc vertices
// move one after another in vertex order. The results are the same bits for any thread count.
//
// Work-mesh coordinates throughout. The work mesh, the feature graph, the quad mesh and the map must
// outlive the smoother, and the quad mesh must keep its vertex count while the smoother lives.
#pragma once

#include "Verrix/Smooth/SmoothProjector.hh"

#include <array>
#include <memory>
#include <vector>

namespace IGM {
class Map;
}

namespace Verrix::Smooth {

// The chart point a quad vertex was extracted at: a halfedge of the map's mesh (its face's chart) and
// the parameter coordinates (u, v) in that chart; halfedge -1 for a vertex without one.
struct ChartPoint
{
    int halfedge = -1;
    double u = 0.0;
    double v = 0.0;
};

class Map
{
public:
    static constexpr int MAX_PASSES = 200;
    static constexpr double STILL = 0.010000000000000002; // 0.1 squared: the largest move that ends the passes
    static constexpr double REACH = 0.5; // the farthest a projected vertex moves, in mean edge lengths

    // `_parameters` names the quad mesh's vertex property of extractor parameters (any record with
    // `halfedge`, `u` and `v`); its values are read here. `_factor` is the export's refinement factor,
    // `_extractor_errors` whether the extractor reported errors.
    template <typename ParameterT>
    Map(WorkMesh& _work, const Curve::FeatureGraph& _graph, PolyMesh& _quads,
        OpenMesh::VPropHandleT<ParameterT> _parameters, const IGM::Map& _map, int _factor, bool _extractor_errors)
        : Map(_work, _graph, _quads, chart_points(_quads, _parameters), _map, _factor, _extractor_errors)
    {
    }
    Map(WorkMesh& _work, const Curve::FeatureGraph& _graph, PolyMesh& _quads, std::vector<ChartPoint> _chart_points,
        const IGM::Map& _map, int _factor, bool _extractor_errors);
    virtual ~Map();
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;

    // Classifies and smooths (see above). Verrix::Error 98 without map data, 1 without vertex or face
    // normals on the work mesh (nothing moved then). An error during the passes (a progress abort,
    // Verrix::Error 1 from the projector, 84 from arc sampling) leaves the positions as they were after
    // classification.
    void compute();

    // The location of a quad vertex after `compute`.
    const SurfaceLocation& location(int _vertex) const { return locations_[std::size_t(_vertex)]; }
    const std::vector<SurfaceLocation>& locations() const { return locations_; }
    // The number of passes the last `compute` ran.
    int pass_number() const { return passes_; }

private:
    struct Candidate
    {
        TriMesh::Point point;
        double distance;
        int halfedge;
        double t;
    };

    template <typename ParameterT>
    static std::vector<ChartPoint> chart_points(const PolyMesh& _quads, OpenMesh::VPropHandleT<ParameterT> _parameters)
    {
        std::vector<ChartPoint> points(_quads.n_vertices());
        for (auto v : _quads.all_vertices()) {
            const ParameterT& p = _quads.property(_parameters, v);
            points[std::size_t(v.idx())] = ChartPoint {int(p.halfedge), double(p.u), double(p.v)};
        }
        return points;
    }

    // Classifies every live vertex (in parallel; see the definition).
    void classify_vertices();
    void classify_vertex(int _vertex);
    // Gives every live vertex its target for the pass (and its location there); `_turned` marks the
    // corners free of the reach bound.
    void move_vertices(const std::vector<char>& _turned);
    bool curve_edge_candidate(int _vertex, int _halfedge, Candidate& _best) const;
    void snap_to_curve(int _vertex, const Candidate& _best);
    TriMesh::Point smooth_curve_vertex(int _vertex);
    double apply_targets();
    // The positions after classification and the squared distance each vertex may move from it.
    void set_reach();
    bool within_reach(int _vertex, const TriMesh::Point& _point) const;
    bool live(int _vertex) const;
    // The quads whose orientation the passes keep (see above), corner indices in face order.
    void collect_watched_quads();
    // The least dot product of `_normal` with the unit normals of the work-mesh faces a
    // location lies on (the face; the two faces of an edge or of an arc's edge; every face of a vertex);
    // 0 for a fixed vertex or a location without faces.
    double least_facing(const TriMesh::Point& _normal, const SurfaceLocation& _location) const;
    // The unit work-mesh normal at a location (a vertex location gives the vertex normal, an edge or
    // an arc's edge the sum of its faces' normals); false for a fixed vertex or a location without one.
    bool unit_normal(const SurfaceLocation& _location, TriMesh::Point& _unit) const;
    // Fills the per-face normals with their lengths and the per-vertex unit normals of the work mesh.
    void cache_normals();
    // Whether the quad with these corner points and locations faces the surface (see above).
    struct Facing
    {
        bool mean;   // its normal along the sum of the unit normals at the corners' locations
        bool surely; // the same for every choice of one face normal per corner
        // surely, and where the corners' unit normals cancel (see above) no corner facing away
        bool every = false;
    };
    Facing facing(const TriMesh::Point (&_points)[4], const SurfaceLocation* const (&_locations)[4]) const;
    // Keeps in place (target and location as before the pass) the corners of every watched quad that the
    // targets would turn against the surface; `_before` holds the locations before the pass, `_facing` how
    // each watched quad faced the surface then. Afterwards `_facing` holds how the quads face the surface
    // at the targets where that is known, the others are marked in `_stale`.
    void keep_orientation(const std::vector<SurfaceLocation>& _before, std::vector<Facing>& _facing,
                          std::vector<char>& _stale);
    // Watched quad `_quad`, facing the surface as `_was` at the pass start, at the current targets and
    // locations of its corners: how it faces the surface (when it moves and faced it in some sense) and
    // whether it is turned over.
    struct Judgement
    {
        bool turns = false;
        bool known = false;
        Facing is {false, false, false};
    };
    Judgement judge(std::size_t _quad, const Facing& _was) const;
    // Computes the entries of `_facing` marked in `_stale` at the current positions.
    void refresh_facing(std::vector<Facing>& _facing, const std::vector<char>& _stale) const;
    // Per vertex: 1 when it is a corner of a watched quad that does not surely face the surface, or of one
    // marked in `_extracted_turned` (it did not surely face the surface as extracted) that does not face it
    // at every corner.
    std::vector<char> turned_corners(const std::vector<Facing>& _facing,
                                     const std::vector<char>& _extracted_turned) const;

    WorkMesh& work_;
    const Curve::FeatureGraph& graph_;
    PolyMesh& quads_;
    std::vector<ChartPoint> chart_points_;
    const IGM::Map& map_;
    int factor_;
    bool extractor_errors_;
    double h2_;
    std::vector<SurfaceLocation> locations_;
    std::unique_ptr<Projector> projector_;
    std::vector<TriMesh::Point> targets_;
    std::vector<TriMesh::Point> anchors_;
    std::vector<double> reach2_;
    std::vector<std::array<int, 4>> watched_;
    // A work-mesh face's normal and its length, side by side for the facing tests.
    struct FaceNormal
    {
        TriMesh::Point normal {0.0, 0.0, 0.0};
        double length = 0.0;
    };
    struct VertexNormal
    {
        TriMesh::Point unit {0.0, 0.0, 0.0};
        bool valid = false;
    };
    std::vector<FaceNormal> face_normals_;
    std::vector<VertexNormal> vertex_units_;
    int passes_ = 0;
};

} // namespace Verrix::Smooth
