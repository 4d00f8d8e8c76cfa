// The T-mesh bound to the triangle mesh it was traced on: every mapped node has a progenitor (a mesh vertex,
// an exact point on a mesh edge or a point in a triangle), every layout halfedge a path of mesh halfedges
// (the opposite halfedge holds the reversed path), every edge the mesh points its path passes through,
// and every mesh vertex, edge and triangle the nodes lying on it (in the properties
// "MappedTMesh::Boundary Nodes Vertices", "... Edges", "... Faces", which stay on the mesh). The parametric
// direction of each layout halfedge is derived from its neighbours through the chart transitions of
// "IGM:uv", or of a frame field when one is set. The mesh is not owned.
// Failures: IGM::Error 1 as listed per operation.
#pragma once

#include "Verrix/IGM/Layout/MappedProgenitor.hh"
#include "Verrix/IGM/Layout/TMesh.hh"
#include "Verrix/IGM/Core/TransitionFunction.hh"

#include <memory>

namespace IGM {

class FrameField;
struct ExactNumber;

class MappedTMesh : public TMesh
{
public:
    explicit MappedTMesh(TriMesh& _mesh);
    ~MappedTMesh() override;
    MappedTMesh(const MappedTMesh&) = delete;
    // Copies the layout arrays, the mesh, the validity flag and the property handles; moves the progenitor
    // lists, the pending halfedges and the frame field.
    MappedTMesh& operator=(MappedTMesh&& _other);

    // Keeps the opposite path (reversed, every element's opposite), the edge's points and the pending list.
    void set_halfedge_path(int _h, std::vector<int>& _path) override;
    // Also queues the halfedge for update_directions.
    void invalidate_halfedge(int _h) override;
    // Moves the node to mesh vertex `_v` (its position and a vertex progenitor); IGM::Error 1 for a node
    // without progenitor.
    void set_node_vertex(int _n, int _v) override;
    int add_node(int _mark) override;
    int add_mapped_node() override;
    int add_free_node() override;
    int add_edge(int _from, int _to, int _source_trace) override;
    // The split, then the new node moves to the mesh vertex where the first part's path ends and the
    // directions are derived again. IGM::Error 1 for a path position outside the path.
    void subdivide_edge(int _h, int _k, int _i) override;
    void subdivide_edge_at(int _h, int _k) override;
    void clear() override;

    // A mapped node at exact parameter `_t` along mesh halfedge `_h`.
    virtual int add_edge_node(int _h, const ExactNumber& _t);
    // A mapped node at mesh vertex `_v` (vertex(n) is not set; node_position finds it).
    virtual int add_vertex_node(int _v);
    // The 3D polyline of edge `_e` in the direction of its even halfedge.
    virtual std::vector<Vec3> edge_polyline(int _e) const;
    virtual Vec3 node_position(int _n) const;

    TriMesh& mesh() const { return *mesh_; }
    // IGM::Error 1 for an index out of range.
    const MappedProgenitor& node_progenitor(int _n) const;
    // Binds node `_n` to the point `_p` (IGM::Error 1 for an index out of range); the node lists follow.
    void set_node_progenitor(int _n, const MappedProgenitor& _p);
    const std::vector<int>& vertex_nodes(int _v);
    const std::vector<int>& edge_nodes(int _e);
    const std::vector<int>& face_nodes(int _f);
    // IGM::Error 1 for an edge out of range.
    const std::vector<MappedProgenitor>& edge_progenitors(int _e) const;
    std::vector<MappedProgenitor> halfedge_progenitors(int _h) const;
    void set_halfedge_progenitors(int _h, std::vector<MappedProgenitor> _list);
    // Adds `_p` at the end of halfedge `_h`'s list without copying the list (a trace grows its path point by
    // point); IGM::Error 1 for an edge out of range.
    void append_halfedge_progenitor(int _h, MappedProgenitor _p);

    void set_frame_field(bool _on);
    const std::shared_ptr<FrameField>& frame_field() const { return frame_field_; }
    // The transition across mesh halfedge `_g` from its triangle's chart to the opposite one.
    TransitionFunction mesh_transition(int _g) const;
    // Derives the direction of every queued halfedge with a path from its neighbours, spreading over the
    // layout.
    void update_directions();
    bool derive_edge_directions(int _e);

    // The node on mesh edge g / 2 with the smallest parameter (seen from `_g`) above `_t`; -1 when none.
    // IGM::Error 1 for a listed node that is not an edge node.
    int next_edge_node(int _g, const ExactNumber& _t);
    // The next node along the mesh boundary from mapped node `_n`, with the mesh halfedges walked in `_path`
    // (with `_collect_fan` the interior halfedges turned over instead). IGM::Error 1 for an unmapped start or
    // a vertex with several nodes.
    int next_boundary_node(int _n, bool _collect_fan, std::vector<int>& _path);
    // The pairs of zero_reach as (progenitor index of a singular node or -1, the same for the other),
    // sorted and unique; true when a pair was found. Without `_out` only any_zero_reach().
    bool zero_distance_pairs(std::vector<std::pair<int, int>>* _out);

private:
    void clear_node_lists();
    void rebuild_node_lists();
    void after_split(int _h);
    bool direction_from_opposite_loop(int _a);
    bool direction_from_own_loop(int _a);
    bool direction_from_opposite(int _a);

    TriMesh* mesh_;
    bool node_lists_valid_ = false;
    OpenMesh::VPropHandleT<std::vector<int>> vertex_nodes_;
    OpenMesh::EPropHandleT<std::vector<int>> edge_nodes_;
    OpenMesh::FPropHandleT<std::vector<int>> face_nodes_;
    std::vector<MappedProgenitor> progenitors_;
    std::vector<std::vector<MappedProgenitor>> edge_progenitors_;
    std::vector<int> modified_halfedges_;
    std::shared_ptr<FrameField> frame_field_;
};

} // namespace IGM
