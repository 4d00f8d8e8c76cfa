// The patch mesh's implementation: the overlay records, the location lists on the triangle mesh, the
// placement primitives and move tests (PMesh.cc), construction (PMeshConstruction.cc), the splits under
// overlay vertices (PMeshSplit.cc) and the refinement with its write-back (PMeshRefinement.cc). Included by
// those sources and by tests; it pulls in CGAL's rationals through ExactNumber.
#pragma once

#include "Verrix/IGM/Core/BarycentricCoordinate.hh"
#include "Verrix/IGM/Core/ExactNumber.hh"
#include "Verrix/IGM/Core/IndexProperties.hh"
#include "Verrix/IGM/Layout/MappedTMesh.hh"
#include "Verrix/IGM/Layout/PMesh.hh"

#include <array>
#include <set>
#include <vector>

namespace IGM {

class Splitter;
class UVMeshAccessor;

using OVH = OpenMesh::VertexHandle; // overlay vertex
using OHH = OpenMesh::HalfedgeHandle;
using OEH = OpenMesh::EdgeHandle;

// The value of "PMesh:PathVertex": where an overlay vertex comes from and where it lies (kind 0 not located,
// 1 at mesh vertex `element`, 2 on mesh edge `element`, 3 in triangle `element`).
struct PVertex
{
    const PMesh::Impl* owner = nullptr;
    int vertex = -1;
    int node = -1;
    int arc = -1;
    int kind = 0;
    int element = -1;

    void set_on_vertex(int _v)
    {
        kind = 1;
        element = _v;
    }
    void set_on_edge(int _e)
    {
        kind = 2;
        element = _e;
    }
    void set_in_face(int _f)
    {
        kind = 3;
        element = _f;
    }
};

// A face coordinate with the invalid default (-1, -2, -3), halfedge -1, no mesh, so it can live in a property.
struct PFaceCoordinate : BarycentricFaceCoordinate
{
    PFaceCoordinate() : BarycentricFaceCoordinate(-1.0, -2.0, -3.0, -1, nullptr) {}
    PFaceCoordinate(const BarycentricFaceCoordinate& _c) : BarycentricFaceCoordinate(_c) {}
};

class PMesh::Impl : public IPMesh
{
public:
    using Coords = std::array<double, 3>;

    Impl(TriMesh& _mesh, MappedTMesh& _t_mesh, UVMeshAccessor& _uv, Splitter& _splitter,
         OpenMesh::FPropHandleT<Progenitor> _face_property, bool _exact_only);
    ~Impl() override;

    const TriMesh& mesh() const override { return *mesh_; }
    MappedTMesh& t_mesh() override { return *t_mesh_; }
    const PolyMesh& patch_mesh() const override { return overlay_; }
    PolyMesh& overlay() { return overlay_; }

    // Refinement and write-back.
    void initialize();

    // Records.
    PVertex& pv(OVH _p) { return overlay_.property(path_vertex_, _p); }
    const PVertex& pv(OVH _p) const { return overlay_.property(path_vertex_, _p); }
    int halfarc(OHH _g) const { return overlay_.property(halfarcs_, _g); }
    const BarycentricEdgeCoordinate& edge_coordinate(OVH _p) const { return overlay_.property(edge_coordinate_.handle(), _p); }
    const BarycentricFaceCoordinate& face_coordinate(OVH _p) const { return overlay_.property(face_coordinate_.handle(), _p); }
    bool vertex_used(int _v) const { return mesh_->property(vertex_used_.handle(), VH(_v)); }
    int vertex_arc(int _v) const { return mesh_->property(vertex_arc_.handle(), VH(_v)); }
    const std::vector<int>& points_at_vertex(int _v) const { return mesh_->property(points_at_vertex_.handle(), VH(_v)); }
    const std::vector<int>& points_on_edge(int _e) const { return mesh_->property(points_on_edge_.handle(), EH(_e)); }
    const std::vector<int>& points_in_face(int _f) const { return mesh_->property(points_in_face_.handle(), FH(_f)); }
    bool exact_only() const { return exact_only_; }
    double split_snap_tolerance() const { return split_snap_tolerance_; }

    // Placement primitives (each keeps the location lists; all but unplace merge coincident neighbours).
    void unplace(OVH _p);
    void place_on_vertex(OVH _p, int _v);
    // IGM::Error 1 when the mesh edge is already covered by one overlay edge, or for t outside (0, 1).
    void place_on_edge(OVH _p, int _h, const ExactNumber& _t);
    void place_in_face(OVH _p, int _h, const Coords& _c);
    void merge_coincident(OVH _p);
    void merge_edge(OEH _e);

    // Queries.
    double squared_distance(OVH _p, int _v) const;
    // Coordinates of `_p` relative to mesh halfedge `_h` (targets of h, next(h), then the source of h).
    void barycentric_in_face(OVH _p, int _h, Coords& _out) const;
    int mesh_halfedge_under(OHH _g) const;
    bool has_neighbour_at_vertex(OVH _p, int _v) const;
    bool all_at_vertices() const;
    std::vector<OHH> points_across_edges(int _e, int _f) const;
    std::vector<OHH> points_across_corner(int _v, int _f) const;
    // The exact parameter of an edge point seen from mesh halfedge `_g` of its edge.
    ExactNumber parameter(OVH _p, int _g) const;

    // Move tests.
    std::vector<int> cluster(OVH _q, OVH _excluded) const;
    // The mesh vertices of the cluster's kind 1 members and the mesh edges of its kind 2 members, `_excluded`
    // left out, added to the sets.
    void cluster_elements(OVH _q, OVH _excluded, std::set<int>& _vertices, std::set<int>& _edges) const;
    // Whether the mesh elements of a cluster span at most one mesh edge: no edge and at most two vertices,
    // or one edge whose ends are the only vertices.
    bool cluster_degenerate(const std::set<int>& _vertices, const std::set<int>& _edges) const;
    bool vertex_move_conflict(OVH _p, int _v) const;
    bool edge_move_conflict(OVH _p, int _h, const ExactNumber& _t) const;

    void store_progenitors();
    bool check_topology() const;

    // Construction stages.
    void initialize_v2();
    void snap_to_corner(OVH _p, int _v);
    int nearest_feature_halfedge(OVH _p) const;
    int nearest_feature_corner(OVH _p) const;
    int node_edge_halfedge(OVH _p) const;
    void check_adjacency() const;

    // Refinement stages.
    void snap_crossings_to_vertices();
    void snap_nodes_to_corners();
    bool snap_nodes_to_crossings();
    // The points on mesh edge `_e` from the start of its halfedge 2e to its end: by exact parameter, except
    // that points joined by overlay edges along the mesh edge keep the order of those links (see the source).
    std::vector<int> order_along_edge(int _e) const;
    void space_crossings();
    void smooth_face_points();
    void store_paths();
    void refresh_halfedge_frames();
    int split_passes() const { return split_passes_; }

    // Splits.
    bool split_lone_face_points();
    bool split_face_at_point(int _f);
    bool split_crossing_edges();
    int split_priority(OVH _p) const;
    void split_edge_at_crossing(OVH _p);
    OVH split_overlay_edge(OHH _h);

private:
    std::vector<int>& points_at_vertex_ref(int _v) { return mesh_->property(points_at_vertex_.handle(), VH(_v)); }
    std::vector<int>& points_on_edge_ref(int _e) { return mesh_->property(points_on_edge_.handle(), EH(_e)); }
    std::vector<int>& points_in_face_ref(int _f) { return mesh_->property(points_in_face_.handle(), FH(_f)); }
    std::vector<OVH> neighbours(OVH _p) const;
    // The overlay halfedges from the listed overlay vertices to a vertex on mesh edge `_f`.
    std::vector<OHH> halfedges_onto_edge(const std::vector<int>& _from, int _f) const;
    // The mesh halfedge of edge `_e` whose face is `_f` (-1 when none).
    int halfedge_in_face(int _e, int _f) const;
    MappedProgenitor progenitor_of(OVH _p) const;
    OVH new_overlay_vertex(const Vec3& _point, int _node, int _arc);
    OHH new_overlay_edge(OVH _from, OVH _to, int _arc);
    void set_edge_coordinate(OVH _p, const BarycentricEdgeCoordinate& _c);
    void set_face_coordinate(OVH _p, const BarycentricFaceCoordinate& _c);
    // Runs a split; a failure becomes IGM::Error 1 unless an abort was requested.
    template <typename F> void guarded_split(F _split);

    TriMesh* mesh_;
    MappedTMesh* t_mesh_;
    UVMeshAccessor* uv_accessor_;
    Splitter* splitter_;
    PolyMesh overlay_;
    // The temporary properties: removed with the patch mesh on every path out, construction failures included.
    ScopedProperty<OpenMesh::VPropHandleT<bool>> vertex_used_;
    ScopedProperty<OpenMesh::VPropHandleT<int>> vertex_arc_;
    ScopedProperty<OpenMesh::VPropHandleT<std::vector<int>>> points_at_vertex_;
    ScopedProperty<OpenMesh::EPropHandleT<std::vector<int>>> points_on_edge_;
    ScopedProperty<OpenMesh::FPropHandleT<std::vector<int>>> points_in_face_;
    OpenMesh::VPropHandleT<PVertex> path_vertex_;
    ScopedProperty<OpenMesh::VPropHandleT<PFaceCoordinate>, PolyMesh> face_coordinate_;
    ScopedProperty<OpenMesh::VPropHandleT<BarycentricEdgeCoordinate>, PolyMesh> edge_coordinate_;
    OpenMesh::HPropHandleT<int> halfarcs_;
    double split_snap_tolerance_ = 0.0001;
    bool exact_only_;
    OpenMesh::FPropHandleT<Progenitor> face_property_; // the caller's, held, never read or removed
    int split_passes_ = 0;
};

} // namespace IGM
