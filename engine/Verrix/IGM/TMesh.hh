// The quad layout with T-junctions as a half-edge mesh over parallel arrays: patches are faces, nodes are
// layout vertices (T-junctions included), edges carry an integer length (quad rows after quantization)
// and a real (parametric) length. The halfedges of edge e are 2e and 2e + 1, opposite(h) = h ^ 1, -1 means
// none. Elements are never removed: deletion sets a flag and indices stay stable; loops skip flagged
// elements where stated. Directions are 0 = +u, 1 = +v, 2 = -u, 3 = -v in the chart of the triangle of the
// halfedge's reference mesh halfedge. A halfedge "ends at a corner" when its patch turns at its end node.
//
// Failures throw IGM::Error 1 (step limits, chain indices, broken walks, invalid paths); accessors do not
// check indices. Progress checkpoints raise Base::Error 2 on an abort request.
#pragma once

#include "Verrix/IGM/TriMesh.hh"

#include <array>
#include <set>
#include <utility>
#include <vector>

namespace IGM {

struct QuantizationGraph;

// The layout patch of a triangle: the value type of the face property "Patch".
class PatchHandle : public OpenMesh::BaseHandle
{
public:
    explicit PatchHandle(int _idx = -1) : BaseHandle(_idx) {}
};

class TMesh
{
public:
    using Point = std::array<double, 3>;

    // Indices 0..n-1 of one element kind, optionally stepping over deleted ones.
    class IndexRange
    {
    public:
        class iterator
        {
        public:
            iterator(const IndexRange* _r, int _i) : r_(_r), i_(_i) { skip(); }
            int operator*() const { return i_; }
            iterator& operator++()
            {
                ++i_;
                skip();
                return *this;
            }
            bool operator!=(const iterator& _o) const { return i_ != _o.i_; }

        private:
            void skip()
            {
                while (i_ < r_->n_ && r_->skip_ && r_->deleted_(r_->mesh_, i_))
                    ++i_;
            }
            const IndexRange* r_;
            int i_;
        };
        iterator begin() const { return iterator(this, 0); }
        iterator end() const { return iterator(this, n_); }

    private:
        friend class TMesh;
        IndexRange(const TMesh& _m, int _n, bool _skip, bool (*_deleted)(const TMesh&, int))
            : mesh_(_m), n_(_n), skip_(_skip), deleted_(_deleted)
        {
        }
        const TMesh& mesh_;
        int n_;
        bool skip_;
        bool (*deleted_)(const TMesh&, int);
    };

    // Empty, check mode 1.
    TMesh();
    virtual ~TMesh();
    TMesh(const TMesh&) = default;
    // Copies every array and the check mode.
    TMesh& operator=(const TMesh&) = default;

    // Virtual operations; the surface-bound layout overrides all but clear_edge_path.
    // Moves `_path` into path(h) (leaving the argument empty).
    virtual void set_halfedge_path(int _h, std::vector<int>& _path);
    // Empties path(h) and path(opposite(h)) and invalidates both halfedges' directions.
    virtual void clear_edge_path(int _h);
    virtual void invalidate_halfedge(int _h);
    virtual void set_node_vertex(int _n, int _v);
    // A new node, singular when `_mark` >= 0; returns its index.
    virtual int add_node(int _mark);
    virtual int add_mapped_node();
    virtual int add_free_node();
    // A new edge from `_from` to `_to` (halfedge 2e) whose halfedges are not linked into any patch loop.
    virtual int add_edge(int _from, int _to, int _source_trace);
    // Splits the edge of `_h` at a new node: integer lengths k and L - k, the path split after `_i` mesh
    // halfedges; the new node continues both patches straight. IGM::Error 1, before any change, unless
    // 0 <= i <= length of path(h).
    virtual void subdivide_edge(int _h, int _k, int _i);
    // subdivide_edge with the path position trunc((k + 1) / (L + 2) m), kept in [1, m - 1] as far as possible.
    virtual void subdivide_edge_at(int _h, int _k);
    // Empties every array; the check mode stays.
    virtual void clear();

    int add_auxiliary_edge(int _from, int _to);
    void delete_edge(int _e);
    void delete_node(int _n) { node_deleted_[_n] = true; }
    // The halfedge from `_from` to `_to`, or -1 (also on meeting an unlinked halfedge).
    int find_halfedge(int _from, int _to) const;

    // Counts.
    int n_halfedges() const { return int(next_.size()); }
    int n_edges() const { return int(spare_mark_.size()); }
    int n_nodes() const { return int(out_halfedge_.size()); }
    int n_faces() const { return int(face_halfedge_.size()); }

    IndexRange halfedges(bool _skip_deleted = true) const { return IndexRange(*this, n_halfedges(), _skip_deleted, &halfedge_gone); }
    IndexRange nodes(bool _skip_deleted = true) const { return IndexRange(*this, n_nodes(), _skip_deleted, &node_gone); }
    IndexRange faces(bool _skip_deleted = true) const { return IndexRange(*this, n_faces(), _skip_deleted, &face_gone); }

    static int opposite(int _h) { return _h ^ 1; }
    static int edge_of(int _h) { return _h >> 1; }

    // Halfedge arrays.
    int next(int _h) const { return next_[_h]; }
    int prev(int _h) const { return prev_[_h]; }
    int to_node(int _h) const { return to_node_[_h]; }
    int from_node(int _h) const { return to_node_[_h ^ 1]; }
    int corner(int _h) const { return corner_[_h]; }
    bool boundary(int _h) const { return boundary_[_h]; }
    const std::vector<int>& path(int _h) const { return path_[_h]; }
    int face(int _h) const { return face_[_h]; }
    int direction(int _h) const { return direction_[_h]; }
    int reference_halfedge(int _h) const { return reference_halfedge_[_h]; }

    // Edge arrays.
    bool spare_mark(int _e) const { return spare_mark_[_e]; }
    int source_trace(int _e) const { return source_trace_[_e]; }
    bool deleted(int _e) const { return deleted_[_e]; }
    int integer_length(int _e) const { return integer_length_[_e]; }
    double length(int _e) const { return length_[_e]; }
    bool feature(int _e) const { return feature_[_e]; }
    bool auxiliary(int _e) const { return auxiliary_[_e]; }
    bool adjustable(int _e) const { return adjustable_[_e]; }
    int edge_chain(int _e) const { return edge_chain_[_e]; }

    // Node arrays.
    bool singular(int _n) const { return singular_[_n]; }
    bool mapped(int _n) const { return mapped_[_n]; }
    bool free(int _n) const { return free_[_n]; }
    int out_halfedge(int _n) const { return out_halfedge_[_n]; }
    const Point& position(int _n) const { return position_[_n]; }
    bool node_feature(int _n) const { return node_feature_[_n]; }
    bool node_deleted(int _n) const { return node_deleted_[_n]; }
    int vertex(int _n) const { return vertex_[_n]; }

    // Face arrays.
    int face_halfedge(int _f) const { return face_halfedge_[_f]; }
    bool face_deleted(int _f) const { return face_deleted_[_f]; }

    // Chains.
    const std::vector<std::vector<int>>& edge_chains() const { return edge_chains_; }
    int chain_integer_length(int _c) const { return chain_integer_length_[_c]; }

    int check_mode() const { return check_mode_; }
    void set_check_mode(int _mode) { check_mode_ = _mode; }

    // Setters.
    void link(int _h, int _g)
    {
        next_[_h] = _g;
        prev_[_g] = _h;
    }
    void set_next(int _h, int _g) { next_[_h] = _g; }
    void set_prev(int _h, int _g) { prev_[_h] = _g; }
    void set_to_node(int _h, int _n) { to_node_[_h] = _n; }
    void set_corner(int _h, int _c) { corner_[_h] = _c; }
    void set_boundary(int _h, bool _b) { boundary_[_h] = _b; }
    void set_direction(int _h, int _d) { direction_[_h] = _d; }
    void set_reference_halfedge(int _h, int _g) { reference_halfedge_[_h] = _g; }
    void set_spare_mark(int _e, bool _b) { spare_mark_[_e] = _b; }
    void set_source_trace(int _e, int _trace) { source_trace_[_e] = _trace; }
    // Only the flag: no outgoing-halfedge repair (delete_edge does that).
    void set_deleted(int _e, bool _b) { deleted_[_e] = _b; }
    // Keeps the sum of the edge's chain.
    void set_integer_length(int _e, int _l);
    void set_length(int _e, double _l) { length_[_e] = _l; }
    void set_feature(int _e, bool _b) { feature_[_e] = _b; }
    void set_adjustable(int _e, bool _b) { adjustable_[_e] = _b; }
    void set_auxiliary(int _e, bool _b) { auxiliary_[_e] = _b; }
    void set_out_halfedge(int _n, int _h) { out_halfedge_[_n] = _h; }
    void set_position(int _n, const Point& _p) { position_[_n] = _p; }
    void set_node_feature(int _n, bool _b) { node_feature_[_n] = _b; }
    void set_singular(int _n, bool _b) { singular_[_n] = _b; }
    void set_mapped(int _n, bool _b) { mapped_[_n] = _b; }
    void set_free(int _n, bool _b) { free_[_n] = _b; }

    // Patches, sides and walks. A walk along a patch loop or around a node takes at most as many steps as
    // there are halfedges; a broken layout (an unlinked halfedge where the walk must go on, a loop or a turn
    // that never closes) ends it with IGM::Error 1, never a hang or a read at -1.
    // `_h` as the next step of a walk that has taken `_steps` (counted up); IGM::Error 1 when `_h` is no
    // halfedge or the walk has taken more steps than there are halfedges.
    int walk_step(int _h, int& _steps) const
    {
        if (_h < 0 || _h >= n_halfedges() || ++_steps > n_halfedges())
            broken_walk();
        return _h;
    }
    void update_faces();
    // The loop of `_h` in next order from `_h`; IGM::Error 1 after 100000 steps or at an unlinked halfedge.
    std::vector<int> face_loop(int _h) const;
    std::vector<int> face_path(int _h) const;
    std::vector<int> edge_paths(const std::vector<int>& _halfedges) const;
    std::vector<int> side_halfedges(int _h, bool _with_first) const;
    std::vector<int> side_path(int _h) const;
    std::vector<int> side_mesh_path(int _h) const;
    int path_integer_length(int _h, bool _with_first) const;
    double path_length(int _h, bool _with_first) const;
    int side_integer_length(int _h) const;
    double side_length(int _h) const;
    // The first halfedge of the next side of the patch.
    int next_side(int _h) const;
    void next_side_in_place(int& _h) const { _h = next_side(_h); }
    int side_end(int _h) const;
    int opposite_side(int _h) const { return next_side(next_side(_h)); }
    int corners_between(int _h1, int _h2) const;
    int corner_next(int _h) const { return corner_[_h] ? next_[_h] : -1; }
    int halfedge_across_corner(int _h) const;
    int find_previous_corner_halfedge(int _h) const;
    int next_bound_halfedge(int _h) const;
    int prev_bound_halfedge(int _h) const;
    int node_valence(int _n) const;
    bool is_boundary_node(int _n) const;
    bool find_boundary_halfedge(int _n, int& _h) const;
    // (3 at a boundary node, else 4) minus the quarter turns of the patches around the node.
    int node_defect(int _n) const;
    // Takes the chains (moved in), sets edge_chain of their edges and their integer sums. Checkpoint.
    void set_edge_chains(std::vector<std::vector<int>>& _chains);
    // The layout's quad count and real area: per face ((L1 + L3) / 2) ((L0 + L2) / 2) over its first four
    // sides. Both recompute the faces.
    double integer_area();
    double area();

    // Validity and separation tests.
    bool is_valid(const std::vector<int>& _edges, const QuantizationGraph& _graph);
    // Whether no singular or mapped node lies at zero distance from another singular node or a wall, and
    // no boundary loop collapses; switches the option report_zero_distance on for its run.
    bool nodes_separated();
    bool zero_reach(int _n, std::vector<std::pair<int, int>>* _pairs = nullptr);
    bool zero_reach_from(int _s, std::vector<std::pair<int, int>>* _pairs = nullptr);
    bool any_zero_reach(std::vector<std::pair<int, int>>* _pairs = nullptr);
    bool boundary_zero_distance() const;
    // The singular nodes on the parameter line through the end of `_h` with their lateral offsets, and
    // whether the sweep touches a wall (a feature or boundary node).
    std::set<std::pair<int, int>> iso_line_sweep(int _h, int _lo, int _hi, bool& _touches_wall) const;
    bool check_links() const;
    bool check_paths(const TriMesh& _mesh, bool _allow_empty) const;
    bool check_path(int _h, const TriMesh& _mesh, bool _allow_empty) const;
    bool all_edges_have_length() const;
    bool check_out_halfedges() const;
    bool check_faces(bool _allow_non_quads) const;
    bool opposite_sides_equal(int _h) const;
    bool face_has_zero_side(int _f) const;
    bool side_is_zero(int _h) const { return side_integer_length(_h) == 0; }
    bool edge_chains_positive() const;
    bool edge_chains_nonzero(const std::vector<int>& _edges) const;
    bool find_short_cycle(std::vector<int>& _out) const;
    bool short_cycle_at(int _n, std::vector<int>& _out) const;
    void unit_edges_between_boundaries(std::vector<std::array<int, 3>>& _out) const;
    bool boundary_zero_link(int _n1, int _n2) const;

    // Writes the face properties "Patch" (PatchHandle) and "Patch id" (int) of every live triangle: the
    // layout patch that contains it. IGM::Error 1 for invalid paths or a triangle left without a patch.
    void build_patch_property(TriMesh& _mesh);

protected:
    [[noreturn]] static void broken_walk();
    static bool halfedge_gone(const TMesh& _m, int _h) { return _m.deleted_[_h >> 1]; }
    static bool node_gone(const TMesh& _m, int _n) { return _m.node_deleted_[_n]; }
    static bool face_gone(const TMesh& _m, int _f) { return _m.face_deleted_[_f]; }

    // Wall halfedges: boundary halfedges and halfedges of feature edges.
    bool is_wall(int _h) const { return boundary_[_h] || feature_[_h >> 1]; }
    int L(int _h) const { return integer_length_[_h >> 1]; }
    bool iso_line_conflict(const std::vector<int>& _edges, const QuantizationGraph& _graph);
    bool directed_line_conflict() const;
    bool line_search(int _g, int _k) const;
    void repair_out_halfedge(int _h);
    // The first boundary halfedge leaving `_n` (turning from its outgoing halfedge), -1 when none;
    // IGM::Error 1 after `_max_steps` turning steps.
    int boundary_halfedge_within(int _n, int _max_steps) const;

    // Halfedge arrays.
    std::vector<int> next_, prev_, to_node_, corner_;
    std::vector<bool> boundary_;
    std::vector<std::vector<int>> path_;
    std::vector<int> face_, direction_, reference_halfedge_;
    // Edge arrays.
    std::vector<bool> spare_mark_;
    std::vector<int> source_trace_;
    std::vector<bool> deleted_;
    std::vector<int> integer_length_;
    std::vector<double> length_;
    std::vector<bool> feature_, auxiliary_, adjustable_;
    std::vector<int> edge_chain_;
    // Node arrays.
    std::vector<bool> singular_, mapped_, free_;
    std::vector<int> out_halfedge_;
    std::vector<Point> position_;
    std::vector<bool> node_feature_, node_deleted_;
    std::vector<int> vertex_;
    // Face arrays.
    std::vector<int> face_halfedge_;
    std::vector<bool> face_deleted_;
    // Edge chains.
    std::vector<std::vector<int>> edge_chains_;
    std::vector<int> chain_integer_length_;

    int check_mode_ = 1;
};

} // namespace IGM
