// The multiresolution hierarchy of the Velund engine: per vertex level the vertex graph with its colouring,
// the orientation, position and scale fields and the field constraints; and the levels of the integer edge
// graph (edge differences tied together by faces) with the flip repairs that move differences between them.
// Level 0 is the finest in both stacks. All positions are in the solver's normalised frame.
#pragma once

#include <Eigen/Core>

#include <vector>

namespace velcore {

// One weighted link of the vertex graph.
struct Link
{
    int id = 0;
    double weight = 1.0;
};
using AdjacencyList = std::vector<std::vector<Link>>;

// Per face its three edge indices or three quarter-turn counts (side k is half-edge 3f + k).
using FaceTriples = std::vector<Eigen::Vector3i>;
// Per edge an integer 2-vector (difference, or the two faces on its sides).
using EdgePairs = std::vector<Eigen::Vector2i>;

class Hierarchy
{
public:
    static constexpr int max_levels = 26;

    Hierarchy();

    // ---- vertex levels ----------------------------------------------------------------------------
    double target_edge_length = 0.0; // quad edge length in normalised units (the "scale")
    int random_seed = 0;             // seed of the 15-bit generator of the starting fields
    Eigen::MatrixXi triangles;       // 3 x nF finest-level triangles
    Eigen::VectorXi opposite_half_edge; // 3nF, -1 on the boundary
    std::vector<AdjacencyList> neighbours;
    std::vector<Eigen::MatrixXd> positions; // 3 x n_l
    std::vector<Eigen::MatrixXd> normals;   // 3 x n_l
    std::vector<Eigen::VectorXd> areas;     // n_l
    std::vector<std::vector<std::vector<int>>> colour_classes;
    std::vector<Eigen::MatrixXd> orientation_field; // 3 x n_l
    std::vector<Eigen::MatrixXd> position_field;    // 3 x n_l
    std::vector<Eigen::VectorXi> parent;   // level l < L-1: vertex of level l+1 holding vertex i of level l
    std::vector<Eigen::MatrixXi> children; // level l < L-1: 2 x n_(l+1), the one or two vertices of level l
    std::vector<Eigen::MatrixXd> scale_field;    // 2 x n_l: scale along q and along n x q
    std::vector<Eigen::MatrixXd> scale_gradient; // 2 x n_l: growth rate of each scale along its direction
    std::vector<Eigen::MatrixXd> direction_constraints; // 3 x n_l
    std::vector<Eigen::MatrixXd> position_constraints;  // 3 x n_l
    std::vector<Eigen::VectorXd> direction_weights;     // n_l, 0 free / 1 constrained; empty: none
    std::vector<Eigen::VectorXd> position_weights;      // n_l, 0 free / 1 constrained; empty: none
    int adaptive_scale = 0;

    // ---- edge-graph levels ------------------------------------------------------------------------
    std::vector<FaceTriples> face_edges;
    std::vector<FaceTriples> face_edge_rotations;
    std::vector<EdgePairs> edge_faces;       // two faces per edge, -1 when absent
    std::vector<EdgePairs> edge_differences;
    std::vector<std::vector<int>> edge_change_mask; // 2 per edge: 0 fixed, 1 free, 2 keeps its sign
    std::vector<std::vector<int>> singular_faces;
    std::vector<std::vector<int>> coarse_edge_of;       // edge of level e+1, or -2 collapsed, -3 removed
    std::vector<std::vector<int>> coarse_edge_rotation; // quarter turns from the edge to its coarse edge
    std::vector<std::vector<int>> coarse_face_of;       // face of level e+1, or -1

    // Number of vertex levels (after initialize) and of edge-graph levels.
    int level_count() const { return static_cast<int>(positions.size()); }
    int edge_level_count() const { return static_cast<int>(edge_differences.size()); }

    // Builds vertex levels 1.. from level 0 (positions, normals, areas, neighbours, triangles and
    // opposite_half_edge must be in place) and gives every level its random starting fields.
    void initialize(double target_edge_length, int adaptive);
    void initialize_levels(double target_edge_length, int adaptive) { initialize(target_edge_length, adaptive); }
    // Builds level l+1 from level l by greedy matching of the vertex graph; fills parent[l], children[l].
    void downsample_vertices(int level);
    // Fills colour_classes[level] by greedy colouring in a fixed pseudo-random order.
    void colour_graph(int level);

    // Sizes the constraint arrays of every level and sets every weight to 0.
    void clear_constraints();
    // Carries the level-0 constraints up to every coarser level.
    void coarsen_constraints();

    // Greedy flip repair on the coarsest edge-graph level, recursive, then push_down_levels.
    void fix_flips();
    void remove_flips() { fix_flips(); }
    // One local move around the start vertex of edge-graph half-edge h of the coarsest level; true when it
    // lowered the number of flipped faces around the vertex (differences then changed).
    bool try_vertex_move(int half_edge, int step_limit);
    // The same with the coarsest level's opposite table (edge_graph_opposites) already built.
    bool try_vertex_move(int half_edge, int step_limit, const std::vector<int>& opposite);
    // Carries edge differences and face rotations from the coarsest edge-graph level down to level 0.
    void push_down_levels();
    // Carries the edge differences of edge-graph level L to level L-1 and checks every face of level L-1;
    // throws std::runtime_error "hierarchy PushDownwardFlip error: consecutive edge.\n".
    void PushDownwardFlip(int level);
    // Moves edge-graph level 0's rotations, face edges and differences into the given arrays.
    void take_finest_level(FaceTriples& face_rotations, FaceTriples& face_edge_ids, EdgePairs& differences);
    void store_finest_edge_graph(FaceTriples& face_rotations, FaceTriples& face_edge_ids, EdgePairs& differences)
    {
        take_finest_level(face_rotations, face_edge_ids, differences);
    }
    // Satisfiability-based flip repair of one edge-graph level; returns the faces of that level still
    // flipped. Defined with the flip-removal code.
    int fix_flips_with_sat(int level, int sweep);

    // Makes every face of every edge-graph level close by network flow (coarsest to finest); with
    // minimum_cost_flow the coarsest level uses the minimum-cost helper.
    void solve_flow(bool minimum_cost_flow);

    // Opposite half-edge table of edge-graph level e, built from edge_faces (-1 when a face is missing).
    std::vector<int> edge_graph_opposites(int level) const;
    // Orientation of face f of edge-graph level e (d0.x d1.y - d0.y d1.x of its rotated differences).
    long long face_orientation(int level, int face) const;
    // Number of faces of edge-graph level e whose orientation is negative.
    int count_flipped_faces(int level) const;
};

// Builds the edge-graph levels from the given finest-level arrays (copied into level 0). level_limit -1
// means 100; 1 builds level 0 only. Throws std::runtime_error
// "hierarchy DownsampleEdgeGraph error: consecutive edge.\n" on an inconsistent chain.
void DownsampleEdgeGraph(Hierarchy& hierarchy, const FaceTriples& face_rotations, const FaceTriples& face_edge_ids,
                         const EdgePairs& edge_differences, const std::vector<int>& edge_change_mask,
                         int level_limit);

} // namespace velcore
