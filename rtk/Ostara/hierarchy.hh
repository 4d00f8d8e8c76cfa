// The central record of the Ostara engine: the prepared mesh (level 0), a pyramid of coarser vertex
// graphs, per level positions, normals, areas, colour classes, level maps, the two fields and the
// constraints on them.
#pragma once

#include "Ostara/adjacency.hh"
#include "Ostara/common.hh"
#include "RetopologyEngines/field_constraint.hh"

#include <vector>

namespace Ostara {

// Most levels a hierarchy can have (one finest level and at most 25 downsampling passes).
inline constexpr int max_hierarchy_levels = 26;

class MultiResolutionHierarchy
{
public:
    MultiResolutionHierarchy();
    MultiResolutionHierarchy(const MultiResolutionHierarchy&) = delete;
    MultiResolutionHierarchy& operator=(const MultiResolutionHierarchy&) = delete;

    // Builds levels 1 .. L-1 (L <= 26) and the colourings of all levels from level 0. Preconditions:
    // positions, normals, areas and adjacency hold exactly level 0. deterministic selects the serial,
    // reproducible sort, collapse numbering and colouring. Throws what the colouring throws; the levels
    // appended so far stay.
    void build(bool deterministic = false, const ProgressCallback& progress = {});

    // Sizes the constraint members of every level (3 x n_k, n_k) and sets every weight to 0.
    void allocate_constraints();

    // Writes the caller's constraints into level 0, in list order (later records win): direction and
    // weight 1 always, position and weight 1 when the record fixes the position. Every record is checked
    // first: a vertex outside level 0 throws std::out_of_range "Field constraint refers to a vertex
    // outside the mesh" and nothing is written. Requires allocate_constraints.
    void apply_field_constraints(const std::vector<RTK::FieldConstraint>& constraints);

    // Reproducible random start of both fields on every level; clears both frozen flags.
    void randomize_fields();
    // Carries the level-0 constraints up to every coarser level. rosy 2, 4 or 6; posy 3 or 4; otherwise
    // std::runtime_error "Unsupported symmetry!".
    void coarsen_constraints(int rosy, int posy);
    // Carries the orientation field from each level up to the next coarser one. rosy 2, 4 or 6;
    // otherwise std::runtime_error "Unsupported symmetry!".
    void coarsen_orientation_field(int rosy);

    int levels() const { return static_cast<int>(positions.size()); }
    std::uint32_t size(int level) const { return static_cast<std::uint32_t>(positions[level].cols()); }

    MatrixXu faces;                                  // 3 x nF triangles of level 0
    VectorXu opposite_edge;                          // 3 nF, of level 0
    std::vector<std::vector<std::vector<std::uint32_t>>> colour_classes;
    std::vector<AdjacencyMatrix> adjacency;
    std::vector<MatrixXf> positions;                 // 3 x n per level
    std::vector<MatrixXf> normals;                   // 3 x n unit normals per level
    std::vector<VectorXf> areas;                     // n per level
    std::vector<VectorXu> fine_to_coarse;            // n_k per level pair k
    std::vector<MatrixXu> coarse_to_fine;            // 2 x n_(k+1) per level pair k, second row may be INVALID
    std::vector<MatrixXf> position_field;            // 3 x n lattice origins per level
    std::vector<MatrixXf> orientation_field;         // 3 x n unit tangents per level
    std::vector<MatrixXf> orientation_constraints;   // 3 x n per level
    std::vector<MatrixXf> position_constraints;      // 3 x n per level
    std::vector<VectorXf> orientation_constraint_weights; // n per level, 0 = unconstrained
    std::vector<VectorXf> position_constraint_weights;    // n per level, 0 = unconstrained
    bool frozen_orientation = false;
    bool frozen_position = false;
    TicketLock lock;
    float scale = 0.0f;                              // target edge length in mesh units
    std::int32_t orientation_iterations = -1;
    std::int32_t position_iterations = -1;
    std::uint32_t total_size = 0;                    // vertices over all levels
};

} // namespace Ostara
