// The motorcycle graph: turns a seamless parametrization of a triangle mesh into a quad layout with
// T-junctions. From the source vertices (status FEATURE: singularities and feature corners, plus boundary
// vertices the generator adds itself) motorcycles run along the iso-lines u = const or v = const, triangle
// by triangle and across cuts (UV tracer), in a discrete-event simulation ordered by travelled distance.
// Each stops at an earlier trace (a T-junction), at a motorcycle coming head-on, at a node, or on the
// surface boundary; open ends along the boundary are then closed with auxiliary edges. Every trace becomes
// an edge of the generator's surface-bound T-mesh, whose every patch ends up with four corners.
//
// UVs and transitions come from the accessor (not owned); the generator writes the halfedge property
// "Boundary Nodes" (list of int) and FEATURE bits of the vertices it turns into sources. It owns its
// motorcycles, trace segments and T-mesh. Decisions that change topology use exact predicates; edge
// parameters of nodes are exact rationals.
//
// Failures throw IGM::Error 1 (the T-mesh is then incomplete); progress aborts raise Base::Error 2.
#pragma once

#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Core/TransitionFunction.hh"
#include "Verrix/IGM/Core/UVTracer.hh"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace IGM {

class UVMeshAccessor;

// Charts agree across a cut only up to the rounding of their transition: a vertex's UV, or a line's value
// carried through transitions, in two charts. Two coordinates equal within that rounding.
bool same_up_to_chart_rounding(double _a, double _b);

// A path between two vertices through the mesh: the halfedges pointing to its end vertices and the mesh
// halfedges crossed between them.
struct ConnectionPath
{
    int start_halfedge = -1;
    int end_halfedge = -1;
    std::vector<int> crossed;
};

class MotorcycleGraphGenerator
{
public:
    // One traced ray (a record: a trace split at a T-junction or continued across one gets new records).
    struct Motorcycle
    {
        explicit Motorcycle(const ConstUVMeshAccessor* _acc) : tracer(_acc) {}
        UVTracer tracer;
        int face = -1;              // face the ray was started in
        Vec2 start {0.0, 0.0};      // start point in that face's chart
        Vec2 direction {0.0, 0.0};  // an axis direction in the start chart
        double time = 0.0;          // distance along the line from the start (start chart)
        double run_length = 0.0;    // distance since this record was started
        double axis_coordinate = 0.0;
        bool finished = false;
        int tmesh_halfedge = -1;    // the open halfedge of the current T-mesh edge
        TransitionFunction transition; // start chart into the current face's chart
        int current_halfedge = -1;  // mesh halfedge through which the current face was entered (or left)
        int start_halfedge = -1;    // mesh halfedge of the start corner
        int merge_halfedge = -1;    // start halfedge of a motorcycle merged into this one head-on
        std::vector<std::pair<int, int>> segments; // (face, slot in that face's segment list)
        std::vector<int> crossed_halfedges;
        std::vector<int> line_halfedges; // crossed since the line's source vertex
        std::vector<Vec3> polyline;
        std::vector<double> times;
        int group = -1;
        bool priority = false; // launched along a feature edge: served first
        bool connects = false; // runs exactly into the other end of a connection path
        // How the record ended: 0 not (running, or replaced by a continuation), 1 at a node, 2 merged
        // head-on, 3 at a trace (T-junction), 4 on the boundary, 5 split off as the first part of a trace,
        // 6 pieces retired from a merged trace (bounds that nothing crosses; no T-mesh edge).
        int outcome = 0;
    };

    // The part of one motorcycle's line inside one triangle; bounds are axis coordinates in the face chart.
    struct TraceSegment
    {
        int motorcycle = -1;
        TransitionFunction transition; // the owner's start chart into this face's chart
        double start_bound = 0.0, end_bound = 0.0;
        bool has_start = false, has_end = false;
        // The derived values below, kept with the segment for the collision scans (`derive` sets them
        // whenever the owner's line or the transition changes): direction, sign along its axis, axis, line.
        Vec2 dir {0.0, 0.0};
        int sign = 0;
        bool along_u = false;
        double line = 0.0;
    };

    struct Event
    {
        int motorcycle;
        bool priority;
        double time;
    };
    // Served first: priority, then the smaller time, then the smaller motorcycle index.
    struct EventOrder
    {
        bool operator()(const Event& _a, const Event& _b) const;
    };
    class EventQueue
    {
    public:
        void push(const Event& _e);
        Event pop();
        bool empty() const { return heap_.empty(); }
        size_t size() const { return heap_.size(); }

    private:
        std::vector<Event> heap_;
    };

    // Builds the T-mesh on the accessor's mesh and gets or adds "Boundary Nodes"; extension mode 0,
    // extension angle pi/2.
    explicit MotorcycleGraphGenerator(UVMeshAccessor& _accessor);
    ~MotorcycleGraphGenerator();
    MotorcycleGraphGenerator(const MotorcycleGraphGenerator&) = delete;
    MotorcycleGraphGenerator& operator=(const MotorcycleGraphGenerator&) = delete;

    // The whole construction: first pass from the FEATURE vertices, sources on free boundary loops, sources
    // at boundary turns, boundary completion, link and four-corner patch checks. `_tolerance` widens the
    // collision tests (the map computation passes 0); `_new_sources` receives every vertex the generator
    // turned into a source. IGM::Error 1 on failure; the T-mesh is then incomplete.
    void generate_motorcycle_graph(const std::vector<ConnectionPath>& _paths, double _tolerance,
                                   std::vector<int>& _new_sources);
    // Direction and reference halfedge of both halfedges of every traced edge and its parametric length.
    void compute_halfedge_directions();
    // Removes "Boundary Nodes" from the mesh (24 bytes a halfedge, 10.9 MB of bunny00's grown copy) once
    // the graph and its directions are made; the T-mesh does not read it. The next generation adds it again.
    void release_boundary_nodes();
    void compute_edge_directions(int _e);

    // The line of a traced edge whose end nodes are not on the boundary, from the source corner it starts at
    // to the one it ends at.
    struct LinePath
    {
        std::vector<int> halfedges; // mesh halfedges entered, from the start corner's face to the end corner's
        std::vector<int> edges;     // the layout edges along the line
        int start_corner = -1;      // mesh halfedge of the start corner; -1: no path (see edge_line_path)
        int end_corner = -1;        // mesh halfedge of the end corner
        bool along_u = false;       // the line runs along u in the end corner's chart
    };
    // For layout edge `_e`: when the line runs straight on through the end node into an edge of larger index,
    // no path (that edge carries the line); otherwise the path from the start corner (the source corner of
    // a singular start node, else of the motorcycle leaving the start node along the line) to the end
    // corner (the merge corner of a singular end node, else the start corner of the motorcycle leaving the
    // end node along the line). IGM::Error 1 for a line that runs straight through its start node, a
    // leaving halfedge that is odd or missing, or a missing corner.
    LinePath edge_line_path(int _e);
    // A mesh face touched by the progenitors of both nodes (two vertices: the first face around the first
    // that has the second as a corner; two edges: a face of the first holding the second; a face and an
    // edge or vertex: the face when it holds it; a vertex and an edge: a face around the vertex holding the
    // edge; two faces: the face when they agree). IGM::Error 1 when there is none.
    int common_face(int _a, int _b) const;
    // The same for two mesh points; -1 when there is none or either is no point (kind 0).
    int shared_face(const MappedProgenitor& _a, const MappedProgenitor& _b) const;

    MappedTMesh& tmesh() { return *tmesh_; }
    const MappedTMesh& tmesh() const { return *tmesh_; }
    TriMesh& mesh() const;

    // 0: stop at the first trace; 2: cross a trace when the crossing angle exceeds 5 degrees; 3 to 9: the
    // per-group angle rule with `extension_angle` (radians).
    int extension_mode = 0;
    double extension_angle = 1.5707963267948966;

    // Records of the last run (read by tests and the later stages).
    const std::vector<std::unique_ptr<Motorcycle>>& motorcycles() const { return motorcycles_; }
    const std::vector<std::vector<std::unique_ptr<TraceSegment>>>& face_segments() const { return face_segments_; }
    const std::vector<std::vector<int>>& edge_groups() const { return edge_groups_; }
    const std::vector<std::vector<Vec3>>& failed_loops() const { return failed_loops_; }
    const std::vector<int>& boundary_spokes(int _node) const;

    // Debugging and tests: called after every served event with the motorcycle index of the event (the
    // records may be inspected, not changed). Empty by default.
    std::function<void(int)> after_event;
    // Debugging and tests: every segment of a face list is owned by a motorcycle that lists it exactly
    // once, and every motorcycle lists only segments it owns; the values kept with every segment are its
    // derived ones. One line per fault; empty when consistent.
    std::string segment_ownership_errors() const;

    // Derived values of a segment (face chart): its direction, whether it runs along u, its sign along
    // its axis and the constant coordinate of its line. `derive` stores them in the segment.
    void derive(TraceSegment& _s) const;
    Vec2 segment_direction(const TraceSegment& _s) const;
    bool runs_along_u(const TraceSegment& _s) const;
    int segment_sign(const TraceSegment& _s) const;
    double line_value(const TraceSegment& _s) const;

    // Launching (first pass, or later pass for generated boundary sources).
    void spawn_motorcycles(const std::vector<ConnectionPath>& _paths, const std::vector<int>& _vertices,
                           EventQueue& _queue, bool _later_pass);
    double connection_length(const ConnectionPath& _path) const;
    bool reaches_vertex(const Motorcycle& _m, int _v, double _length) const;

    // One event: advances motorcycle `_m` through its current triangle.
    void trace_motorcycle(int _m, EventQueue& _queue, double _tolerance, double _limit);
    bool continues_through(Motorcycle& _m, const Motorcycle& _k, double _limit, int _side);

    // Boundary sources.
    std::vector<int> sources_on_free_boundary_loops();
    std::vector<int> sources_on_boundary_turns();
    bool is_boundary_corner(int _v) const;
    // Appends up to four candidates (smallest u, smallest v, largest u, largest v); IGM::Error 1 when empty.
    void pick_extreme_vertices(const std::vector<int>& _candidates, std::vector<int>& _result) const;
    double boundary_turning_angle(int _h, int _s);

    // Boundary completion and its helpers.
    void complete_boundary();
    std::vector<int> boundary_path(int _h, int _s);
    int boundary_turns(int _h, int _s, const std::vector<int>& _path);
    Vec2 boundary_gap(int _h, int _s, const std::vector<int>& _path, const std::vector<int>& _walk);
    // Axis direction of a layout halfedge at its start or end, with the face of the segment it comes from.
    Vec2 halfedge_direction(int _h, bool _at_start, int& _face) const;
    Vec2 node_uv(int _n, int _mesh_halfedge) const;
    Vec2 mapped_node_uv(int _n, int _mesh_halfedge) const;
    Vec2 vertex_node_uv(int _n, int _mesh_halfedge) const;

    // Geometry in a face's chart.
    Vec3 surface_point(int _face, const Vec2& _p) const;
    bool point_inside_face(int _face, const Vec2& _p) const;
    bool point_on_face_border(int _face, const Vec2& _p) const;
    int face_edge_at_point(int _face, const Vec2& _p) const;

private:
    // An open end and what closing it needs: its node d, the next boundary node g along the boundary (the
    // mesh halfedges walked), g's first spoke s, the crossings between them, the turns and the UV gap.
    struct OpenEnd
    {
        int d = -1, g = -1, s = -1, turns = 0;
        std::vector<int> walk, path;
        Vec2 gap {0.0, 0.0};
    };
    OpenEnd open_end(int _h);
    TraceSegment& segment(const std::pair<int, int>& _ref) { return *face_segments_[_ref.first][_ref.second]; }
    const TraceSegment& segment(const std::pair<int, int>& _ref) const { return *face_segments_[_ref.first][_ref.second]; }
    void queue(EventQueue& _queue, int _m);
    std::vector<int>& spokes(int _node);
    std::vector<int>& boundary_nodes(int _h);
    void append_polyline(Motorcycle& _m, const Vec3& _p) const;
    int spawn_continuation(int _m, std::unique_ptr<TraceSegment>& _s, int _face);
    // Where layout halfedge `_h`'s motorcycle line meets its start or end node, in the chart of `_face`.
    Vec2 trace_end_point(int _h, bool _at_start, int& _face) const;
    bool is_boundary_vertex(int _v) const;
    // Ends motorcycle `_m` (in face `_face`, direction `_d` in that face's chart) at the node of source
    // vertex `_v`, its ray joining the node's fan between its neighbours; false when `_v` is no source.
    bool end_at_source(int _m, int _face, int _v, const Vec2& _d);
    // After a T-junction at point `_p` (chart of the face of mesh halfedge `_g`) on that edge: when the hit
    // trace runs along the edge up to the rounding of the charts, its pieces beside the node in the triangle
    // across the edge are cut there too (the first part `_ki`'s end there, the rest `_ji`'s start).
    void cut_pieces_across(int _ji, int _ki, int _g, const Vec2& _p);
    // Hands the pieces of motorcycle `_m` from its `_from`-th segment on to a new finished record whose
    // pieces nothing crosses or meets.
    void retire_pieces(int _m, size_t _from);
    // The points of every live edge's path, once: a line through a mesh vertex passes the triangles around
    // it and records the vertex at each step; points on an end node's vertex are the node itself; a step
    // with no point of its own (kind 0) is dropped. A step across a mesh edge that a head-on merge's two
    // traces run along on either side (kind 0 with that edge's index, see step_across) becomes a crossing
    // of the edge at 1/2 where the points before and after it lie in no common triangle (each trace kept
    // off the edge's ends by the rounding of the charts), so that the path never jumps between triangles.
    void tidy_edge_points();
    // The step of a trace across mesh edge `_e` that it runs along: no point of its own (kind 0) that
    // remembers the edge (index `_e`, the crossing at 1/2 were it made one).
    MappedProgenitor step_across(int _e) const;
    // The last piece of motorcycle `_m` (in face `_face`) ends at that face's corner at vertex `_v`.
    void end_piece_at_vertex(Motorcycle& _m, int _face, int _v);

    // The ray of a trace at a source vertex: the closing halfedge of its triangle and its axis direction in
    // that triangle's chart.
    struct SourceRay
    {
        int closing = -1;
        Vec2 direction {0.0, 0.0};
    };
    // Whether direction `_d` (chart of the face of `_out`, a halfedge leaving the sector's vertex) lies in
    // that face's sector: from the edge of `_out` included to the closing edge excluded (included when the
    // closing edge is a boundary feature edge).
    bool sector_holds(HH _out, const Vec2& _d) const;
    // The transition from the chart of face `_from` into that of face `_to`, turning around vertex `_v`
    // either way without crossing the boundary; false when `_to` is not reached.
    bool carry_around_vertex(VH _v, FH _from, FH _to, TransitionFunction& _out) const;
    // The ray from interior vertex `_v` in direction `_d` (chart of face `_face`, which has `_v` as a
    // corner): the triangle around `_v` whose sector holds it; IGM::Error 1 when none does.
    SourceRay ray_at_vertex(int _v, int _face, const Vec2& _d) const;
    // The T-mesh side of a T-junction at new node `_x`: motorcycle `_ji`'s open edge is cut there (its first
    // part becomes the edge of the finished record `_ki`, a new edge from `_x` carries `_ji` on, its edge
    // points from `_rest` on; the first part keeps the first `_keep`), and `_mh` ends at `_x` between
    // the two parts. `_dq` is the hit trace's direction in the chart where `_ds` is the arriving one.
    // Returns the side (1: the hit trace runs to the left of the arriving one) and the halfedge leaving
    // `_x` along the hit trace after the arriving one. `_edge` (or -1): the halfedge of the face of that
    // chart whose mesh edge holds the node inside it.
    int join_t_junction(int _mh, int _ji, int _ki, int _x, const Vec2& _dq, const Vec2& _ds, size_t _keep,
                        size_t _rest, int& _leaving, int _edge = -1);
    // A line leaving face `_face` through interior vertex `_v` where another trace passes straight through
    // it across the line: the T-junction at the vertex (a node bound to it, the hit trace split at its
    // piece that ends there). Motorcycle `_m` (its piece in `_face` the last of its segments) then stops,
    // or a continuation goes on from the node and is queued. False when no trace crosses there.
    bool cross_at_vertex(int _m, int _face, int _v, EventQueue& _queue, double _limit);

    UVMeshAccessor* acc_;
    std::vector<std::unique_ptr<Motorcycle>> motorcycles_;
    std::vector<std::vector<int>> edge_groups_;
    std::vector<std::pair<double, double>> group_angles_;
    std::vector<std::vector<std::unique_ptr<TraceSegment>>> face_segments_;
    std::vector<std::vector<Vec3>> failed_loops_;
    std::unique_ptr<MappedTMesh> tmesh_;
    OpenMesh::HPropHandleT<std::vector<int>> boundary_nodes_;
    std::vector<std::vector<int>> boundary_spokes_;
    std::vector<int> source_nodes_;             // per mesh vertex: the node of its motorcycles or of a crossing there, or -1
    std::unordered_map<int, SourceRay> source_rays_; // T-mesh halfedges leaving a source node
    // Per mesh vertex: the segments (face, slot) of traces that left their face through it.
    std::vector<std::vector<std::pair<int, int>>> vertex_segments_;
};

} // namespace IGM
