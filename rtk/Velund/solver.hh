// The whole state of one Velund run: the input mesh and its normalisation, the derived mesh structures,
// the multiresolution hierarchy with its fields and constraints, the integer edge graph and the extracted
// quads, and the option flags. Every position is in the normalised frame: a stored point p stands for the
// input point p * normalize_scale + normalize_offset.
#pragma once

#include "RetopologyEngines/field_constraint.hh"
#include "Velund/disjoint_sets.hh"
#include "Velund/hierarchy.hh"
#include "Velund/travel_field.hh"

#include <Eigen/Core>

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace velcore {

// Progress and abort object supplied by the caller of the engine (never owned by the engine).
class UpdateCallback
{
public:
    virtual ~UpdateCallback() = default;
    virtual void update(double progress) = 0; // 0 .. 1
    virtual bool is_aborted() = 0;
};

class Solver
{
public:
    // ---- field singularities ----------------------------------------------------------------------
    std::map<int, int> singularities;                           // face -> 1 (valence 3) or 3 (valence 5)
    std::map<int, std::pair<int, int>> position_singularities; // face -> non-zero position index
    Eigen::MatrixXi corner_rotation;                            // 3 x nF, quarter turns per corner
    Eigen::MatrixXi corner_offset;                              // 6 x nF, lattice offset per side

    // ---- input mesh and derived structures --------------------------------------------------------
    // vertices, normals, faces, opposite_halfedge, vertex_area and adjacency move into hierarchy level 0
    // at the end of initialize_for_face_count and are empty here afterwards.
    Eigen::MatrixXd vertices;        // 3 x nV
    Eigen::MatrixXd normals;         // 3 x nV
    Eigen::MatrixXd face_normals;    // 3 x nF
    Eigen::MatrixXd face_directions; // 3 x nF (adaptive scale only)
    Eigen::MatrixXd face_slopes;     // 2 x nF (adaptive scale only)
    Eigen::MatrixXi faces;           // 3 x nF
    double normalize_scale = 1.0;    // half the largest bounding-box extent of the input
    Eigen::Vector3d normalize_offset = Eigen::Vector3d::Zero(); // bounding-box centre of the input
    Eigen::VectorXd vertex_density;  // per-vertex size factor of the scale step
    Eigen::VectorXi vertex_halfedge;
    Eigen::VectorXi opposite_halfedge;
    Eigen::VectorXi boundary;
    Eigen::VectorXi non_manifold;
    AdjacencyList adjacency;
    Hierarchy hierarchy;
    double surface_area = 0.0;
    double scale = 0.0; // target edge length
    double average_edge_length = 0.0;
    double max_edge_length = 0.0;
    Eigen::VectorXd vertex_area;
    std::vector<FaceInverseFrame> face_inverse_frames; // adaptive scale only

    // ---- integer edge graph -----------------------------------------------------------------------
    std::vector<int> sharp_halfedges;      // per half-edge: 1 sharp (or boundary with preserve_boundary)
    std::vector<int> allow_change;         // 2 per edge: 1 the component may change, 0 fixed
    EdgePairs edge_vertices;               // per edge (smaller vertex, larger vertex)
    EdgePairs edge_diff;                   // per edge its lattice difference, in the smaller vertex's frame
    FaceTriples face_edge_ids;             // per face the edges of half-edges 3f, 3f+1, 3f+2
    FaceTriples face_edge_rotations;       // per face side the quarter turns into the face's frame
    std::vector<Eigen::Vector3i> edge_variables; // per variable (first equation, second equation, sign sum)

    // ---- extracted quad mesh ----------------------------------------------------------------------
    DisjointSets vertex_groups;
    std::vector<std::vector<int>> quad_vertex_sets;
    std::vector<Eigen::Vector3d> quad_positions;
    std::vector<Eigen::Vector3d> quad_orientations;
    std::vector<Eigen::Vector3d> quad_normals;
    std::vector<double> quad_vertex_counts;
    std::vector<Eigen::Vector4i> quad_faces;
    std::vector<int> quad_vertex_halfedge;
    std::vector<int> quad_opposite_halfedge;
    std::vector<int> quad_boundary;
    std::vector<int> quad_non_manifold;
    std::set<std::pair<int, int>> quad_directed_edges;
    // Input vertices of the quads around each vertex where two closed quad fans touch and that the valence
    // repair left as it was while the quads lacked handles of the input (QuadMeshView::pinch_inputs).
    std::vector<int> quad_pinch_inputs;

    // ---- options ----------------------------------------------------------------------------------
    int preserve_sharp = 0;
    int preserve_boundary = 0;
    int adaptive_scale = 0;
    int sat_flip_removal = 0;
    int minimum_cost_flow = 0;
    UpdateCallback* callback = nullptr;

    // ---- mesh set-up ------------------------------------------------------------------------------
    // Moves and scales vertices so that the bounding box is centred at the origin and its largest extent
    // spans -1 .. 1. Throws std::runtime_error "Mesh has no vertices!" without vertices and
    // "Mesh has a bounding box of zero extent!" when every vertex coincides.
    void normalize_to_unit_box();
    // Measures the mesh, subdivides long edges for the target face count (vertex count when <= 0), builds
    // connectivity, adjacency, sharp marks, normals, areas (and inverse face frames with adaptive scale),
    // moves the mesh into hierarchy level 0 and initialises the hierarchy. Throws std::runtime_error
    // "Mesh data contains an out-of-bounds vertex reference!" (checked before anything is measured) and
    // "Mesh has no faces!".
    void initialize_for_face_count(int target_faces);
    void measure_mesh();
    void mark_sharp_halfedges();
    void compute_normals();
    void compute_vertex_areas();
    void compute_face_inverse_frames();

    // ---- constraints ------------------------------------------------------------------------------
    // Boundary constraints (with preserve_boundary) and the caller's field constraints on level 0, then
    // carried to every coarser level. Constraint positions are given in the caller's frame (the mesh that
    // preprocessing handed back) and stored normalised; records whose vertex lies outside level 0 are
    // skipped. Returns true when any constraint array was touched.
    bool set_up_constraints(const std::vector<RTK::FieldConstraint>& constraints);

    // ---- singularities and adaptive scale ---------------------------------------------------------
    void find_orientation_singularities();
    void find_position_singularities();
    // Builds the inverse face frames first when the set-up ran without adaptive scale. Throws
    // std::runtime_error "Field-math TravelField error: next edge not found.\n".
    void estimate_scale_slopes();

    // ---- integer edge graph -----------------------------------------------------------------------
    void build_edge_graph();
    void build_integer_constraints();
    void solve_integer_flow();
};

// Per face the rows 0 and 1 of the inverse of [b - a, c - a, face normal]: applied to p - a they give p's
// coordinates along the edges from corner 0 to corners 1 and 2.
std::vector<FaceInverseFrame> face_inverse_frames_of(const Eigen::MatrixXd& vertices, const Eigen::MatrixXi& faces,
                                                    const Eigen::MatrixXd& face_normals);

// Names used by the engine front end for the set-up steps.
inline void normalize_mesh(Solver& solver) { solver.normalize_to_unit_box(); }
inline void prepare_for_target(Solver& solver, int target_faces) { solver.initialize_for_face_count(target_faces); }
// Half-edge structure of the solver's own triangles (before they move into the hierarchy).
void build_half_edges(Solver& solver);
inline void find_orientation_singularities(Solver& solver) { solver.find_orientation_singularities(); }
inline void find_position_singularities(Solver& solver) { solver.find_position_singularities(); }
inline void estimate_adaptive_scale(Solver& solver) { solver.estimate_scale_slopes(); }

} // namespace velcore
