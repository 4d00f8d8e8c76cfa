// The working state of IGM::QuadMesh::SimpleExtractor and its three stages: grid vertices with their ports
// (QuadMeshGridVertices.cc, QuadMeshGridPorts.cc), linking of ports by tracing unit steps through the
// triangles (QuadMeshPortLinking.cc), and walking the faces into the quad mesh (QuadMeshFaceBuilding.cc).
// Internal to the extractor: include only from its sources and tests.
//
// Every decision about points, segments and triangles of the parameter domain is made with exact
// predicates, so a point on a shared edge or vertex is classified the same way from every side.
#pragma once

#include "Verrix/IGM/Core/Map.hh"
#include "Verrix/IGM/Layout/MappedProgenitor.hh"
#include "Verrix/IGM/Extraction/QuadMeshExtractor.hh"

#include <memory>
#include <utility>
#include <vector>

namespace IGM::QuadMesh {

// One outgoing step of a grid vertex, in the chart of `face`.
struct GridPort
{
    int face = -1;
    Vec2 start {0.0, 0.0};
    Vec2 end {0.0, 0.0}; // start plus a unit direction (or the part of it to the grid), start for a boundary port
    int target_vertex = -1; // -1 unlinked, -3 met an invalid triangle or edge, -4 tracing failed
    int target_port = -1;   // the target's port that leads back
    bool used = false;      // consumed by a face walk
    bool reverse = false;   // runs backwards along the boundary
    bool boundary = false;  // stands for following the boundary to the next boundary grid vertex
};

enum GridVertexKind : int
{
    ON_VERTEX = 0,
    ON_EDGE = 1,
    ON_FACE = 2
};

// A future quad vertex; its index is the handle of the quad vertex made from it.
struct GridVertex
{
    int kind = ON_FACE;
    int halfedge = -1; // chart: the face's halfedge, the edge's interior halfedge, the vertex's incoming one
    double u = 0.0, v = 0.0;
    Vec3 position {0.0, 0.0, 0.0};
    std::vector<GridPort> ports; // counter-clockwise
    bool boundary = false;

    Vec2 uv() const { return Vec2(u, v); }
};

// The quad mesh's vertex property "Progenitor", looked up by name or added; never removed by the holder.
struct ProgenitorProperty
{
    ProgenitorProperty(PolyMesh& _mesh);

    PolyMesh* mesh;
    OpenMesh::VPropHandleT<MappedProgenitor> handle;
    bool retain = true;
    static constexpr const char* NAME = "Progenitor";
};

// The unit directions in counter-clockwise order: +u, +v, -u, -v.
extern const Vec2 DIRECTIONS[4];
// 0..3 of an axis-aligned step; IGM::Error 1 when both components are non-zero.
int direction_index(const Vec2& _step);

// Exact tests in the parameter plane (signs: +1 counter-clockwise, 0 collinear, -1 clockwise).
int orientation(const Vec2& _a, const Vec2& _b, const Vec2& _c);
bool on_segment(const Vec2& _p, const Vec2& _a, const Vec2& _b);
bool segments_intersect(const Vec2& _a, const Vec2& _b, const Vec2& _c, const Vec2& _d);
// Points in the closed triangle (any orientation; a degenerate triangle holds its segments).
bool in_closed_triangle(const Vec2& _p, const Vec2& _a, const Vec2& _b, const Vec2& _c);
// Points strictly inside a non-degenerate triangle (any orientation).
bool strictly_inside(const Vec2& _p, const Vec2& _a, const Vec2& _b, const Vec2& _c);

bool integral(double _x);
double round_half_away(double _x);
Vec2 apply(const IntegerTransition& _t, const Vec2& _p);

class SimpleExtractor::Impl
{
public:
    explicit Impl(const Map& _map);

    // A whole run (the three stages in order, with the status requests around them).
    void extract(PolyMesh& _quad_mesh, int _parameter_property);

    // Stage 1.
    void generate_grid_vertices();
    void add_face_grid_vertices();
    void add_edge_grid_vertices();
    void add_vertex_grid_vertices();
    void add_boundary_edge_crossings();
    void add_boundary_vertex_crossings();
    // Asks for the map point of parameter (u, v) in face `_f` as the position of a grid vertex; the
    // evaluations run in `evaluate_pending_points` (which rethrows the failure of the earliest one).
    void ask_map_point(int _grid_vertex, FH _f, double _u, double _v);
    void evaluate_pending_points();
    void make_face_ports(GridVertex& _g) const;
    void make_edge_ports(GridVertex& _g) const;
    void make_crossing_ports(GridVertex& _g) const;
    void make_vertex_ports(GridVertex& _g) const;
    void make_boundary_vertex_ports(GridVertex& _g) const;

    // Stage 2.
    void connect_ports();
    int next_boundary_grid_vertex(int _i) const;
    int next_grid_vertex_on_edge(HH _a, double _x) const;
    std::pair<int, int> find_path(int _i, int _j) const;
    std::pair<int, int> find_target(Vec2 _s, Vec2 _t, const Vec2 _T[3], HH _a, HH _b, HH _c) const;
    std::pair<int, int> find_edge_target(const Vec2& _s, const Vec2& _t, HH _h) const;
    std::pair<int, int> find_vertex_target(const Vec2& _s, const Vec2& _t, HH _a, const Vec2 _q[3]) const;
    std::pair<int, int> find_boundary_target(HH _a, const Vec2& _s, const Vec2& _t) const;

    // Stage 3.
    void build_quad_mesh(PolyMesh& _quad_mesh, int _parameter_property);
    void trace_face(PolyMesh& _quad_mesh, int _i, int _j);
    bool is_feature_port(int _owner, const GridPort& _t) const;
    void set_vertex_progenitor(VH _v, VH _w);
    void set_edge_progenitor(VH _v, HH _h, const Vec2& _p);
    void set_face_progenitor(VH _v, FH _f, const Vec2& _p);

    Vec2 uv(HH _h) const
    {
        Vec2 p;
        map->uv(p, _h);
        return p;
    }
    IntegerTransition int_transition(HH _h) const
    {
        IntegerTransition t;
        map->int_transition(t, _h);
        return t;
    }
    bool has_face(HH _h) const { return _h.is_valid() && mesh->face_handle(_h).is_valid(); }
    bool is_boundary_edge(EH _e) const { return !has_two_faces(*mesh, _e); }
    // A vertex whose stored outgoing halfedge is missing or has no face.
    bool is_boundary_vertex(VH _v) const { return !has_face(mesh->halfedge_handle(_v)); }
    // The UV of mesh vertex `_w` in the chart of face `_f` (IGM::Error 1 when `_w` is no corner of it).
    Vec2 vertex_uv_in_face(VH _w, FH _f) const;
    GridPort boundary_port(const GridVertex& _g, FH _f, bool _reverse) const;

    std::unique_ptr<Map> map;
    const TriMesh* mesh;
    std::vector<int> incoming;
    std::vector<int> interior;
    std::vector<bool> face_valid;
    std::vector<bool> edge_valid;
    std::vector<std::vector<int>> face_lists;
    std::vector<std::vector<int>> edge_lists;
    std::vector<std::vector<int>> vertex_lists;
    std::vector<std::vector<int>> crossing_lists;
    std::vector<std::vector<int>> boundary_vertex_lists;
    std::vector<GridVertex> grid_vertices;
    struct PendingPoint
    {
        int grid_vertex;
        int face;
        double u, v;
    };
    std::vector<PendingPoint> pending_points;
    std::vector<Error> errors;
    std::unique_ptr<ProgenitorProperty> progenitor;
};

} // namespace IGM::QuadMesh
