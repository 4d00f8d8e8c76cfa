// RTK::CrossFieldTracer: the quad preview. Field lines of a per-face cross field are traced across the
// triangles of a mesh and grown, from one seed, into a graph of nodes joined by lines of roughly one
// spacing that closes quads one corner at a time; the traced lines come back as two lists of 3D polylines
// (directions 0/2 and 1/3 of their storing node).
//
// Directions of a face cross: 0 the first vector, 1 the second, 2 minus the first, 3 minus the second;
// direction k + 1 lies to the side of direction k. Lengths are in mesh units.
//
// Failed consistency checks are toolkit assertions (they throw inside a task). A line that reaches a
// boundary, a zero or degenerate field direction or a singularity simply ends there: callers judge a
// line by its returned length. A field of zero crosses therefore gives an empty preview.
#pragma once

#include "Foundation/Geometry/ge_point.hh"
#include "Foundation/Geometry/triangle_interpolant.hh"
#include "Foundation/Mesh/mesh_topology.hh"
#include "RetopologyEngines/retopology_engine_base.hh"
#include "Velund/rand15.hh"

#include <array>
#include <vector>

namespace RTK {

class Interrupter;

// Fills the mesh's face-neighbour table after updating its vertex fans: per face and corner k the face
// across the edge from corner k to corner k + 1 (cyclic), or -1 on a boundary, a non-manifold edge seen
// from the wrong fan, or a degenerate edge. The table is resized to the face count.
void update_face_neighbours(MeshTopology& mesh);

// The face across the edge from corner `corner` of `face` to the next corner, read from the vertex fans
// (each of a vertex's fans taken on its own); -1 on a boundary or when the fans do not hold the edge.
int face_across_edge(const MeshTopology& mesh, int face, int corner);

// The first corner j of `face` whose edge (j, j + 1) joins the vertices a and b (either order); -1 if none.
int face_edge_corner(const MeshTopology& mesh, int face, int a, int b);

class CrossFieldTracer
{
public:
    static constexpr int NONE = -1;

    // A field line: TRIANGLE positions; the first is the start, each further one except the last is where
    // the line entered a face (expressed in that face), the last is the end. Segment i lies in the face of
    // position i.
    using Path = std::vector<TriangleInterpolant>;
    using Polyline = std::vector<GePoint3<float>>;

    // One connection slot of a node. A path is stored once per connection, in the edge of the lower-index
    // node, running from it to the other node. A path in an edge without neighbour is a dangling side
    // path; hit_node tells whose path it crossed.
    struct Edge
    {
        int neighbour = NONE;
        Path path;
        int hit_node = NONE;
    };

    struct Node
    {
        TriangleInterpolant position;
        std::array<Edge, 4> edges;

        int neighbour(int direction) const { return edges[direction].neighbour; }
        const Path& path(int direction) const { return edges[direction].path; }
    };

    // Segment `segment` of the path stored in node `node`'s edge `direction` lies in a face.
    struct SegmentEntry
    {
        int node = NONE;
        int direction = NONE;
        int segment = 0;
    };
    // Per face, one entry list per direction 0 to 3 of the storing edge.
    using FaceSegments = std::array<std::vector<SegmentEntry>, 4>;

    // A (node, direction) pair: ignore-list entries and work-list entries.
    struct NodeDirection
    {
        int node = NONE;
        int direction = NONE;
        bool operator==(const NodeDirection& o) const { return node == o.node && direction == o.direction; }
    };

    // What trace_line reports besides the path and the length.
    struct LineEnd
    {
        int arrival_direction = NONE; // direction index in which the line arrived at its end
        int crossed_node = NONE;      // NONE when the line crossed nothing
        int crossed_direction = NONE;
        double crossed_parameter = -1.0; // fractional position index on the crossed path
    };

    // One step across a face (step_across_face).
    struct Step
    {
        GePoint3<double> exit_point;
        TriangleInterpolant exit_position;  // in the current face
        TriangleInterpolant next_position;  // the same point in the face across the exit edge
        GePoint3<double> next_point;
        GePoint3<double> next_direction;    // field direction in the next face, unit (or zero)
        int next_direction_index = NONE;
        int next_entry_edge = -1;           // corner j of the next face: its edge (j, j + 1) was crossed
    };

    // Copies the mesh (a triangle mesh) and builds its tree (leaf size 5) and face-neighbour table.
    explicit CrossFieldTracer(const MeshTopology& mesh);

    // One cross per face of the mesh (assertion otherwise; the field is then left unchanged).
    void set_cross_field(const std::vector<RetopologyEngineBase::FaceCross>& field);
    // Stores each record with the position of its vertex (records naming no vertex of the mesh are dropped).
    void set_singularities(const std::vector<RetopologyEngineBase::Singularity>& singularities);
    // Lines end within this distance of a singularity; 0 switches the test off (the default).
    void set_singularity_radius(double radius) { _singularity_radius = radius; }

    // Builds the layout graph from the seed with lines of about `spacing` and returns its lines. Polls the
    // interrupter (may be null) every 100 closing steps; an interruption returns the lines traced so far.
    void trace_quad_lines(double spacing, Interrupter* interrupter, std::vector<Polyline>& first_lines,
                          std::vector<Polyline>& second_lines);

    // The vertex position from which four lines of 10 average edge lengths run straightest (smallest summed
    // deviation; the earlier vertex on ties), among 1000 vertices drawn from the tracer's own 15-bit
    // generator reseeded with 987654321 on every call; (0, 0, 0) when no drawn vertex qualifies or the
    // mesh has no vertex.
    GePoint3<float> find_seed_position();

    // Traces one field line from `start` (a TRIANGLE position) in direction `direction` of its face, up to
    // `max_length`, stopping at the first crossing with a path registered in `face_segments` (both lists
    // may be empty) other than those in `ignore` (honoured only while the traced length is below 0.001).
    // Returns the traced length; fills `path` and `end`.
    double trace_line(const std::vector<Node>& nodes, const std::vector<FaceSegments>& face_segments,
                      double singularity_radius, const TriangleInterpolant& start, int direction, double max_length,
                      const std::vector<NodeDirection>& ignore, Path& path, LineEnd& end) const;

    // One step of a line across the face of `position` (point `point`, unit field direction `direction`,
    // `entry_edge` the corner index of the edge it entered by, or -1). False when the line cannot go on
    // (boundary, no exit edge, zero direction).
    bool step_across_face(const TriangleInterpolant& position, const GePoint3<double>& point,
                          const GePoint3<double>& direction, int entry_edge, Step& step) const;

    // Carries `direction` from `face` over its edge (corner, corner + 1) into the face across it: the part
    // along the edge is kept, the in-plane part across it is turned into the other plane, the normal part
    // is dropped; unit length (zero when nothing is left).
    GePoint3<double> transport_direction(int face, int corner, const GePoint3<double>& direction) const;

    // Direction k of a face's cross (zero vector with an assertion for k outside 0..3).
    GePoint3<double> field_direction(int face, int k) const;

    // 3D point of a TRIANGLE position.
    GePoint3<double> position_point(const TriangleInterpolant& position) const;
    // Sum of the segments' lengths (each in single precision, summed in double).
    double path_length(const Path& path) const;
    // Sum over interior positions of the squared distance to the segment joining their neighbours.
    double path_deviation(const Path& path) const;
    // The point between positions floor(t) and floor(t) + 1 at the fraction of t, as a TRIANGLE position
    // of the face of position floor(t).
    TriangleInterpolant path_point_at(const Path& path, double t) const;

    const MeshTopology& mesh() const { return _mesh; }
    // The graph of the last trace_quad_lines call.
    const std::vector<Node>& layout_nodes() const { return _nodes; }

private:
    // Reaches the layout graph's single steps in the unit tests.
    friend struct CrossFieldTracerTestAccess;

    struct SingularityPoint
    {
        RetopologyEngineBase::Singularity record;
        GePoint3<float> position;
    };

    // Crossing of the step segment s0 -> s1 in `face` with the registered segments.
    bool find_line_crossing(const std::vector<Node>& nodes, const std::vector<FaceSegments>& face_segments, int face,
                            const GePoint3<double>& s0, const GePoint3<double>& s1,
                            const std::vector<NodeDirection>& ignore, LineEnd& end, GePoint3<double>& point) const;
    bool near_singularity(const GePoint3<double>& p, double radius) const;
    TriangleInterpolant clamped_position(int face, const GePoint3<double>& p) const;

    // ---- the layout graph
    void build_layout(const GePoint3<float>& seed, Interrupter* interrupter);
    void collect_lines(std::vector<Polyline>& first_lines, std::vector<Polyline>& second_lines) const;
    int add_node(const TriangleInterpolant& position);
    void connect(int a, int direction_a, int b, int direction_b);
    void register_path(int node, int direction, const Path& path);
    void unregister_path(int node, int direction);
    void drop_side_path(int node, int direction);
    int direction_to(int a, int b) const;
    double edge_length(int a, int direction) const;
    std::vector<NodeDirection> incident_paths(int a) const;
    double trace_from_node(int a, int direction, double max_length, Path& path, LineEnd& end) const;
    bool trace_side(int a, int direction, double max_length);
    // False (and no node) when the line cannot leave node a.
    bool extend_side(int a, int direction, int& new_node, double& length);
    void insert_crossing_node(bool flag, int b, int k, const Path& line, int c, int j, double clip_point, int e, int f);
    bool corner_is_open(int a, int k) const;
    bool l_shape_is_open(int a, int k) const;
    bool close_l_shape_behind(int a, int k);
    bool close_l_shape_ahead(int a, int k);
    bool close_corner(int a, int k);
    bool direction_free(int node, int direction) const;
    void remove_open_edge(const NodeDirection& entry, std::size_t& selected);
    void add_open_edge_if_long(const NodeDirection& entry, double length);

    MeshTopology _mesh;
    std::vector<RetopologyEngineBase::FaceCross> _field;
    std::vector<SingularityPoint> _singularities;
    double _singularity_radius = 0.0;
    velcore::Rand15 _random;

    std::vector<Node> _nodes;
    std::vector<FaceSegments> _face_segments;
    std::vector<NodeDirection> _open_edges;
    double _spacing = 0.0;
};

} // namespace RTK
