// The layout simplification object on a surface-bound T-mesh and its triangle mesh. This holds the part that
// every simplification pass shares: the working parametrization "simplification uvs" (a halfedge property
// that stays on the mesh), initialised from "IGM:uv" (copy_uvs) or per triangle to (0,0), (1,0), (0,1), and
// the splitter through which every pass changes the mesh. Neither the mesh nor the T-mesh is owned.
//
// The passes edit the T-mesh and, where they need new geometry, the mesh (always through the splitter), so
// that every layout halfedge keeps a valid path of mesh halfedges. Lengths are the T-mesh's integer edge
// lengths unless a real length is named. Every failed consistency test throws IGM::Error 1 and leaves the
// mesh and the T-mesh partly edited (SELECTED / FEATURE status bits show where); progress checkpoints raise
// Base::Error 2 on an abort request.
#pragma once

#include "Verrix/IGM/Core/MeshTagger.hh"
#include "Verrix/IGM/Core/RegionPath.hh"
#include "Verrix/IGM/Core/Splitter.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace IGM {

class MappedTMesh;
struct BoundaryUV;

class TMeshSimplification
{
public:
    // A splitter that forwards every split to the caller's splitter and keeps the halfedge UVs of `_uv` (any
    // named halfedge UV property of the same mesh) consistent on the new vertex and halfedges, by linear
    // interpolation in the chart of each split triangle. Owns a vertex tag (an unnamed vertex property, all 0,
    // removed with the splitter) for the region operations of the passes. Errors of the caller's splitter
    // pass through (IGM::Error 1 for a parameter outside (0, 1)).
    class SimplificationSplitter : public Splitter
    {
    public:
        SimplificationSplitter(Splitter& _caller, UVMeshAccessor& _uv);
        ~SimplificationSplitter() override;

        // Splits the edge of `_a` at parameter `_t` from the start of `_a`.
        void split_edge(VH& _out, HH _a, double _t) override;
        void split_edge(VH& _out, const BarycentricEdgeCoordinate& _c) override;
        // Splits the coordinate's triangle into three at its point; the new vertex takes the weighted UV of
        // the triangle's corners in its chart.
        void split_face(VH& _out, const BarycentricFaceCoordinate& _c) override;
        TriMesh& mesh() override { return caller_->mesh(); }
        const TriMesh& mesh() const override { return caller_->mesh(); }

        // Every halfedge into `_v` gets `_uv`; every halfedge g leaving `_v` the UV of prev(opposite(g)) (all
        // triangles around `_v` in one chart).
        void set_vertex_uv(VH _v, const Vec2& _uv);

        VertexTagger& vertex_tag() { return tag_; }
        UVMeshAccessor& uv() { return *uv_; }

    private:
        Splitter* caller_;
        UVMeshAccessor* uv_;
        VertexTagger tag_;
    };

    // A candidate path across a patch: its polyline on the surface, its cost and whether the chosen split
    // uses it. Kept per mesh in the vector-valued mesh properties named in trace_property_names().
    struct Trace
    {
        std::vector<std::array<double, 3>> points;
        double cost = 0.0;
        bool chosen = false;
    };
    using TraceList = std::vector<Trace>;
    // "to start traces", "no_y_traces_left_right", "y_traces_left_right", "no_y_traces_top_bottom",
    // "y_traces_top_bottom".
    static const std::array<const char*, 5>& trace_property_names();
    // The trace list named `_name` on `_mesh` (a property of that name but another value type does not
    // match), added when missing.
    static TraceList& trace_list(TriMesh& _mesh, const char* _name);

    // The result of a straight UV trace inside one patch: the mesh halfedges crossed in order, the triangle
    // holding the start point and the one holding the end point.
    struct TraceCrossing
    {
        std::vector<int> crossed;
        int start_face = -1;
        int end_face = -1;
    };

    // Binds the mesh and the T-mesh, sets up "simplification uvs" (added when missing) and the splitter over
    // `_caller`. `_relaxed` is kept for the passes. IGM::Error 1 when copy_uvs is asked
    // on a mesh without "IGM:uv".
    TMeshSimplification(TriMesh& _mesh, MappedTMesh& _t_mesh, Splitter& _caller, bool _copy_uvs, bool _relaxed);
    ~TMeshSimplification();
    TMeshSimplification(const TMeshSimplification&) = delete;
    TMeshSimplification& operator=(const TMeshSimplification&) = delete;

    // The splitter for code that splits on the simplification's behalf.
    SimplificationSplitter& splitter() { return splitter_; }
    UVAccessor& simplification_uvs() { return uvs_; }
    TriMesh& mesh() { return mesh_; }
    MappedTMesh& t_mesh() { return t_mesh_; }
    bool copy_uvs() const { return copy_uvs_; }
    bool relaxed() const { return relaxed_; }
    RegionPathFinder& region_path_finder() { return finder_; }

    // Every live triangle must be strictly counter-clockwise in "IGM:uv" (when copy_uvs) and in the
    // simplification UVs (exact predicate); failing triangles get SELECTED, then IGM::Error 1.
    void check_uv_orientation();
    // The same test on the listed triangles only (deleted or skipped ones are passed over): the operations
    // check the triangles they made, changed or trace through, so a check costs the size of the operation,
    // not of the mesh. With whole-mesh checks on, every live triangle is tested instead.
    void check_uv_orientation(const std::vector<int>& _faces);
    // A debugging mode: the operations' orientation checks test the whole mesh (off by default).
    void set_whole_mesh_orientation_checks(bool _on) { whole_mesh_checks_ = _on; }
    bool whole_mesh_orientation_checks() const { return whole_mesh_checks_; }

    // Trace and path-splitting helpers.
    // The mean of the simplification UVs of the triangle's corners.
    Vec2 face_uv_centroid(int _f) const;
    // The straight UV segment from A to B (in the chart of the triangle of the first mesh halfedge of h's
    // path) inside h's patch; the trace that locates A is appended to "to start traces". IGM::Error 1 for an
    // empty path or a trace that does not arrive. With `_check_orientation`, the triangles each trace passes
    // (arrived or not) are checked by check_uv_orientation first.
    TraceCrossing trace_between(int _h, const Vec2& _a, const Vec2& _b, bool _check_orientation = false);
    // The 3D polyline of a traced segment: A, the crossings of the crossed halfedges, B.
    std::vector<Vec3> trace_path(const Vec2& _a, int _start_face, const Vec2& _b, int _end_face, const std::vector<int>& _crossed);
    // A path of mesh halfedges from the target of `_a` to the target of `_b` along the straight segment
    // between their UVs: the mesh edges it crosses are split (at 1 % to 99 % of their length) and the new
    // vertices joined. IGM::Error 1 for an inverted triangle, a trace that does not arrive exactly, or
    // vertices that end up not joined (SELECTED / FEATURE on the halfedges into them). The inverted triangles
    // it reports are those the segment passes and those its splits leave.
    std::vector<int> uv_path_between(int _a, int _b);
    // Splits the `_i`-th mesh halfedge of h's path at `_t` and puts both halves into the path.
    void split_path_halfedge(int _h, int _i, double _t);
    // The T-mesh's subdivisions, after a path of one mesh halfedge was split at its midpoint (so the new node
    // gets a mesh vertex of its own). The second returns the new node.
    void subdivide_edge_prepared(int _h, int _k, int _i);
    int subdivide_edge_at_prepared(int _h, int _k);

    // Layout editing operations.
    // Walks `_h` forwards while its edge is shorter than the offset; returns the offset left within the
    // final halfedge's edge.
    int advance_along_side(int& _h, int _k) const;
    // The halfedge that ends at offset `_k` (>= 1) from the start of h: an existing node, or a new one.
    int split_side_at_length(int _h, int _k);
    // The closed loop of mesh halfedges around h's patch from h, then `_extra`. IGM::Error 1 where two
    // consecutive mesh halfedges do not meet.
    std::vector<int> patch_loop_path(int _h, const std::vector<int>& _extra) const;
    // A mesh path inside the patch from the end of a's path to the end of b's path (empty halfedges step back
    // to the nearest earlier one with a path); the region is refined once when no path is found. May be empty.
    std::vector<int> region_path_between(int _a, int _b);
    // Cuts a's patch by a new edge from a's end node to b's end node, parallel to the side after a's side
    // (its integer and real length); the path is UV-straight or region-restricted. Returns the new halfedge
    // towards b's node, or -1 when b does not follow a in the same patch.
    int connect_halfedges(int _a, int _b, bool _straight);
    // Maps the patch whose side starts at `_h` onto the unit square counter-clockwise (sides by 3D arc length)
    // and solves its inside (mean-value weights) into the simplification UVs. IGM::Error 1 unless `_h` starts
    // a side.
    void parametrize_patch_square(int _h);
    // A mesh vertex at each point of the unit square of the patch whose side starts at `_h` (an existing
    // inner vertex within 0.01 in barycentric terms, or a split edge or triangle), marked FEATURE.
    // IGM::Error 1 for a failed trace (after writing "Debug/failed_trace_mesh.om" inside a test environment),
    // a reused vertex outside the patch or used twice, or a point on the patch boundary.
    std::vector<int> insert_vertices_at_uvs(int _h, const std::vector<Vec2>& _points);
    // The UV-straight path from the end of h's path through vertices inserted at the waypoints to the target
    // of mesh halfedge `_e`.
    std::vector<int> uv_path_through(int _h, int _e, const std::vector<Vec2>& _points);

    // Trace passes: extending T-junctions straight across their patch to the opposite side.
    // The new halfedge from h's end node to the opposite side at the same offset (the remaining length of h's
    // side), or -1 when h ends at a corner.
    int trace_t_junction(int _h);
    // Sweeps until none traces: every junction whose side lies inside the surface on both sides.
    // IGM::Error 1 after 10,000 sweeps or more added edges than 4 x integer_area() (at the start) + 1,000.
    void extend_t_junctions();
    // One pass: the junctions at singular nodes; then every node's outgoing halfedge is the opposite of the
    // last live halfedge entering it.
    void trace_from_singular_nodes();
    // One pass: every dead-end edge continues straight to the opposite side of its patch.
    void trace_from_dead_ends();

    // Valence-two node removal.
    // Removes the removable nodes, then every edge that is a whole side of both its patches next to an edge
    // of integer length 0 (merging the patches), with the nodes that this leaves removable.
    void remove_valence_two_nodes();
    // Not deleted, singular, free or mapped, and exactly two edges.
    bool removable_node(int _n) const;
    // Joins the node's two edges into one (lengths summed, paths and progenitors concatenated). IGM::Error 1
    // unless the node is removable.
    void remove_node(int _n);
    // Removes an edge between two different patches and merges them; its end nodes are removed when they
    // became removable. An edge with the same patch on both sides is left alone (false).
    bool remove_edge(int _k);

    // Edge path shortening (after update_faces): re-routes every interior edge (not feature, with a path) along
    // the shortest mesh path inside its two patches; passes repeat while one changed a path, at most 21.
    // Returns the number of passes run.
    int shorten_edge_paths();
    // True when the edge's path was replaced. IGM::Error 1 when its two patches hold no path between its
    // ends (SELECTED on the region loop, FEATURE on the edge's path).
    bool shorten_edge_path(int _e);

    // ---- Zero-length edge collapse and the advanced passes --------------------------------------------------
    // A halfedge is bound when its mesh path is not empty; the cluster of a node is the set of nodes reachable
    // through unbound halfedges (they share one mesh vertex).

    // Makes the geometry agree with the edges of integer length 0: valence-two nodes removed, clusters moved
    // onto one mesh vertex and the paths around them re-routed, degenerate patches split, digon sides aligned,
    // degenerate patches contracted and the outgoing halfedges reseated. Timing scope at level 2.
    void new_collapse_zero_edges();
    // Collapses every bound zero-length edge, then clears the paths left closed on their own; IGM::Error 1 when
    // a zero-length edge stays bound.
    void collapse_zero_edges();
    // Moves the smaller cluster of the edge's ends onto the other (or, relaxed, merges two clusters already
    // on one mesh vertex); leaves the edge bound when no move is allowed.
    void collapse_zero_edge(int _e);
    // Whether the cluster at a's start may move onto a's end: not across singular nodes (unless relaxed), not
    // across feature nodes off a feature edge, and a boundary cluster only along the boundary onto one.
    bool can_collapse(int _a, bool _relaxed) const;
    // Moves a's start cluster X onto a's end node Y: the bound halfedges entering X are re-routed to Y's
    // vertex except one, which keeps its geometry and is extended by a's path; X's nodes take Y's vertex and
    // flags. With no bound halfedge entering X besides a, a's path is only cleared and the nodes follow.
    void collapse_halfedge(int _a);
    // Relaxed: clears the paths of the zero region around a (both ends on one mesh vertex) and gives its nodes
    // the vertex, singular flag and progenitor of a's end node. IGM::Error 1 when no zero region is found.
    void merge_cluster_onto_vertex(int _a);
    // The bound halfedges entering a's start cluster in rotation order, a's own edge excluded.
    std::vector<int> cluster_exit_halfedges(int _a) const;
    // The node's cluster, sorted.
    std::vector<int> zero_cluster_nodes(int _n) const;
    // A mesh path from the end of a's path to the end of l's path inside the loop of the region's paths
    // (unbound a or l stand for the last bound halfedge of the region before them); refined once when empty.
    std::vector<int> reroute_path(int _a, int _l, const std::vector<int>& _region);
    // Clears a's edge path and goes on along zero-length halfedges left alone in their loop.
    void clear_isolated_paths(int _a);
    // Traces the bound junctions of patches with a zero-length side until a sweep traces none.
    void split_degenerate_patches();
    // Gives both bound sides of every digon one mesh path. IGM::Error 1 for a feature or boundary side that
    // would move, or a digon left unaligned.
    void align_digon_sides();
    // Rebuilds the connectivity from the bound halfedges of patches without a zero-length side (and the
    // boundary), joining the edges across contracted digons; the rest is deleted.
    void contract_degenerate_patches();
    // Every live halfedge's end node leaves through its opposite (the last in index order wins).
    void reseat_out_halfedges();

    // Moves an interior node to the inner vertex of the disk made of its patches (parametrized onto the unit
    // disk by arc length, mean-value weights) nearest the mean of its neighbours weighted by 1 / integer length,
    // and re-traces its edges, each inside the part of the region the earlier ones leave free. False, with
    // nothing changed, when a patch occurs twice around the node or the region has no inner vertex.
    // IGM::Error 1 when an edge finds no path even after refining its region.
    bool reparametrize_around_node(int _n);
    // The node's outgoing halfedges in turning order (next of opposite) from its outgoing halfedge.
    std::vector<int> node_halfedges(int _n) const;
    // The boundary loop of the node's patches (each patch's loop without the node's two halfedges), stamped.
    std::vector<int> region_boundary(int _n);
    // The stamped boundary from `_first` to `_last`, turning at nodes to the next stamped halfedge.
    std::vector<int> boundary_walk(int _first, int _last) const;
    // The disk UVs of the node's neighbours averaged with weights 1 / integer length.
    Vec2 neighbour_mean(int _n, const std::vector<BoundaryUV>& _records) const;

    // Cuts every patch along the surface boundary (entered from a boundary-side auxiliary edge that does not
    // leave a free node) whose loop has exactly two runs of auxiliary edges, each starting with a halfedge
    // that ends at a corner followed by a one-edge side.
    void simplify_boundary_patches();

    // Patch splitting into rectangles.
    // Splits every patch (of those present at the start) whose opposite sides differ into rectangles by new
    // singular nodes inside it; true when a patch was split. IGM::Error 1 for a patch of odd perimeter (before
    // anything changes), lengths a split cannot take, or a broken layout after a patch. The pass's vertex tag
    // is removed again on every way out, errors included.
    bool simplify(double _unit);
    // IGM::Error 1 unless every patch's four side lengths sum to an even number.
    void check_even_perimeters();
    // The integer lengths of the side starting at h and of the three sides after it.
    std::array<int, 4> side_lengths(int _h) const;
    // A patch whose sides from `_h` have L2 < L0 and L3 < L1, cut by a straight edge and/or a corner node or
    // a valence-five / valence-three pair at the offsets of choose_trace_offsets. Returns a halfedge of the
    // patch that is left for split_one_pair when the two differences are unequal (a rectangle otherwise).
    int split_two_pairs(int _h, double _unit);
    // L2 < L0 and L3 < L1: a new valence-three node N at (m, L1 - m) with m = min(L1 - L3, L0 - L2), joined to
    // side 0 at offset m (length L3), to side 1 at offset L1 - m (length L2) and to the corner after side 2
    // (length m). Returns the halfedge leaving the side-0 node in the patch beside the side-1 edge.
    // IGM::Error 1 for lengths that do not fit.
    int split_at_corner_node(int _h);
    // The offsets {d, f} of the steps between the short sides and the long ones: d along the side opposite h
    // (from the corner after it), f along the side before h (from h's start, at least 1), each the best
    // split of the traced candidates. IGM::Error 1 unless L2 < L0 and L3 < L1.
    std::array<int, 2> choose_trace_offsets(int _h, double _unit);
    // The mesh vertices of a valence-five node (near offsets d across, f up) and a valence-three node beside
    // it, placed where the harmonic map of a quad-grid template of the patch puts them. IGM::Error 1 unless
    // 1 <= d < L0 and 1 <= f < L3.
    std::array<int, 2> place_singularity_pair(int _h, int _d, int _f);
    // A patch whose side from `_h` (L0) is longer than the opposite one (L2), the other two sides equal
    // (L1 = L3), split by two new singular nodes A and B inside it at offsets c = (L0 - L2) / 2 and L2 + c of
    // side 0: edges from side 0 up to A and B (length L1), A-B (L2) and from the far corners to A and B (c)
    // make four rectangles. Returns {A, B}. IGM::Error 1 when the lengths do not fit or L0 - L2 is odd.
    std::array<int, 2> split_one_pair(int _h);
    // Around node `_n`: every patch closes with four corners and the side of each halfedge into the node has
    // the length of its opposite side. True, or IGM::Error 1.
    bool check_patches_around_node(int _n);
    // The cost of the straight path from `_start` to `_end` (points of the unit square of h's patch) for the
    // length `_target` in units of `_unit`: the path's 3D length l / unit gives (l - target)^2 / (l + 0.1). The
    // polyline and cost go into the list's last Trace. IGM::Error 1 for an inverted triangle the traces pass
    // or an empty polyline.
    double trace_cost(int _h, TraceList& _list, const Vec2& _start, const Vec2& _end, double _target, double _unit);
    // Of the splits k = 0 ... n of n candidates, the one with the least total cost when candidates 1 ... k
    // take their straight cost and k + 1 ... n their shifted cost; equal totals keep the smaller k.
    static int lowest_total_split(const std::vector<double>& _straight, const std::vector<double>& _shifted);
    // The split of h's patch between the side opposite h (`_top` units) and h's side (`_bottom` units):
    // candidate i = 1 ... top - 2 from (i / top) on the far side runs straight down to i / bottom (target
    // `_straight_target`) or shifted to (shift + i) / bottom (`_shifted_target`); both candidates are appended
    // to `_straight` and `_shifted` and the chosen ones flagged. Returns lowest_total_split of their costs.
    int best_split(int _h, int _top, int _bottom, int _shift, double _straight_target, double _shifted_target,
                   TraceList& _straight, TraceList& _shifted, double _unit);
    // Places a node one mesh halfedge before the end of prev(h) and one after the start of next^3(h) and joins
    // them by an edge across the patch. IGM::Error 1 for a side without a path or unexpected new nodes.
    void cut_boundary_patch(int _h);

    // Side refinement: where the width of a patch across a side (the 3D length of the straight UV line to the
    // opposite side) has maxima and minima deeper than the tolerance, a node is placed on the side and joined
    // to a new node on the opposite side by a UV-straight edge. Sweeps until one splits nothing.
    void refine_sides(double _tolerance);
    // Tries the side starting at h: true when it was split.
    bool refine_side(int _h, double _tolerance);
    struct ProfileSample
    {
        double u = 0.0;
        double width = 0.0;
    };
    // The widths at every mesh vertex along the side starting at h (its ends just inside the patch), after
    // the patch was laid out on the unit square. IGM::Error 1 for a side without a path.
    std::vector<ProfileSample> side_profile(int _h);
    // kind: 0 minimum, 1 maximum, 2 start or end; place: 0 a single sample, 1 first of a run of equal samples,
    // 2 inside it, 3 last of it.
    struct Extremum
    {
        double value = 0.0;
        std::int64_t index = 0;
        int kind = 0;
        int place = 0;
    };
    // The start, the alternating minima and maxima with hysteresis `_tolerance` (never at the first or last
    // sample) and the end.
    static std::vector<Extremum> find_extrema(const std::vector<double>& _values, double _tolerance);
    // Splits the side starting at h and its opposite side at parameter u and joins the two nodes.
    void split_side_at(int _h, double _u);
    // The layout halfedge of the side starting at h and the index in its path where the side passes u
    // (forwards: u grows along the side). IGM::Error 1 when the side does not pass u.
    std::pair<int, int> locate_on_side(int _h, double _u, bool _backwards) const;

private:
    // A generation mark per layout element: starting a generation invalidates all marks at once.
    struct Stamp
    {
        std::vector<int> marks;
        int current = 1;
        void next_generation(int _size);
        bool stamped(int _i) const { return _i >= 0 && _i < int(marks.size()) && marks[_i] == current; }
        void stamp(int _i) { marks[_i] = current; }
    };
    Stamp halfedge_stamp_, face_stamp_;

    // The last halfedge of the side starting at h (it ends at the corner).
    int side_last(int _h) const;
    // The singular mark a new singular node takes: the number of singular nodes so far.
    int next_singular_mark() const;
    // The vertex tag for region refinement: the pass's own while simplify runs, else the splitter's.
    VertexTagger& region_tag() { return pass_tag_ != nullptr ? *pass_tag_ : splitter_.vertex_tag(); }
    VertexTagger* pass_tag_ = nullptr;

    // The node flags that a moved cluster takes over.
    void copy_node_flags(int _from, int _to, bool _all);

    // A dead-end edge from the end node of `_x` to node `_n` along `_path` (mesh halfedges from the end of x's
    // path to n's vertex), linked x -> new -> reverse -> old next(x); returns the new halfedge towards n.
    int grow_dead_end(int _x, int _n, std::vector<int> _path);
    // The same edge, but joining n beside the halfedge `_into` (which ends at n): x -> new -> opposite(into)
    // and into -> reverse -> old next(x). -1 for `_into` grows a dead end.
    int grow_edge(int _x, int _n, std::vector<int> _path, int _into);

    // The orientation test of check_uv_orientation on the listed triangles.
    void check_face_orientation(const std::vector<int>& _faces);
    // The triangles on both sides of each listed halfedge, appended to `_faces`.
    void append_halfedge_faces(const std::vector<int>& _halfedges, std::vector<int>& _faces) const;
    // The triangles around `_v`, appended to `_faces`.
    void append_vertex_faces(VH _v, std::vector<int>& _faces) const;

    // The name under which a failed trace leaves the mesh for inspection.
    void write_failed_trace_mesh(int _face);

    TriMesh& mesh_;
    MappedTMesh& t_mesh_;
    UVAccessor uvs_;
    SimplificationSplitter splitter_;
    RegionPathFinder finder_;
    bool copy_uvs_;
    bool relaxed_;
    bool whole_mesh_checks_ = false;
};

} // namespace IGM
