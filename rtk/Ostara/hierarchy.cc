/*
 * Grows the pyramid of vertex graphs from a prepared level 0 and manages the constraint arrays
 * that go with it. build downsamples the last level again and again, colours each result and
 * appends it to the per-level vectors, so index k means the same level in all of them, while the
 * maps at index k link levels k and k + 1. It also appends empty constraint slots, which
 * allocate_constraints sizes and apply_field_constraints then fills on level 0, so the three calls
 * must come in that order.
 */
#include "Ostara/hierarchy.hh"

#include "Ostara/coloring.hh"
#include "Ostara/downsample.hh"

#include <iostream>
#include <stdexcept>

namespace Ostara {

MultiResolutionHierarchy::MultiResolutionHierarchy()
{
    // With the full depth reserved, the push_back calls in build do not reallocate these outer
    // vectors, so references to existing levels stay valid while coarser ones are appended.
    adjacency.reserve(max_hierarchy_levels);
    positions.reserve(max_hierarchy_levels);
    normals.reserve(max_hierarchy_levels);
    areas.reserve(max_hierarchy_levels);
    position_field.reserve(max_hierarchy_levels);
    orientation_field.reserve(max_hierarchy_levels);
    orientation_constraints.reserve(max_hierarchy_levels);
    position_constraints.reserve(max_hierarchy_levels);
    orientation_constraint_weights.reserve(max_hierarchy_levels);
    position_constraint_weights.reserve(max_hierarchy_levels);
    // A map joins two neighbouring levels, so L levels need L - 1 maps.
    fine_to_coarse.reserve(max_hierarchy_levels - 1);
    coarse_to_fine.reserve(max_hierarchy_levels - 1);
}

void MultiResolutionHierarchy::build(bool deterministic, const ProgressCallback& progress)
{
    const auto colour = [&](const AdjacencyMatrix& adj, std::uint32_t n, ColourClasses& classes) {
        if (deterministic)
            generate_graph_coloring_serial(adj, n, classes, progress);
        else
            generate_graph_coloring(adj, n, classes, progress);
    };

    std::cout << "Processing level 0 .." << std::endl;
    ColourClasses classes;
    colour(adjacency[0], size(0), classes);
    // The move leaves classes empty, so the same variable can take the colouring of the next
    // level.
    colour_classes.push_back(std::move(classes));
    total_size = size(0);
    // The constraint slots stay empty here; they only keep these vectors as long as positions
    // until allocate_constraints gives them a size.
    position_constraints.emplace_back();
    position_constraint_weights.emplace_back();
    orientation_constraints.emplace_back();
    orientation_constraint_weights.emplace_back();

    std::cout << "Building multiresolution hierarchy .." << std::endl;
    const auto start = std::chrono::high_resolution_clock::now();
    // Pass r reads level r and appends level r + 1, so each pass depends on the appends of the one
    // before.
    for (int r = 0; r < max_hierarchy_levels - 1; ++r) {
        MatrixXf V_p, N_p;
        VectorXf A_p;
        MatrixXu to_upper;
        VectorXu to_lower;
        AdjacencyMatrix adj_p = downsample_graph(adjacency[r], positions[r], normals[r], areas[r], V_p, N_p, A_p,
                                                 to_upper, to_lower, deterministic, progress);
        const std::uint32_t m = static_cast<std::uint32_t>(V_p.cols());
        colour(adj_p, m, classes);
        total_size += m;

        colour_classes.push_back(std::move(classes));
        adjacency.push_back(std::move(adj_p));
        positions.push_back(std::move(V_p));
        normals.push_back(std::move(N_p));
        areas.push_back(std::move(A_p));
        coarse_to_fine.push_back(std::move(to_upper));
        fine_to_coarse.push_back(std::move(to_lower));
        position_constraints.emplace_back();
        position_constraint_weights.emplace_back();
        orientation_constraints.emplace_back();
        orientation_constraint_weights.emplace_back();
        // A single vertex cannot be merged further. The test follows the appends, so the
        // one-vertex level is kept as the coarsest.
        if (m == 1)
            break;
    }
    orientation_iterations = position_iterations = -1;
    frozen_orientation = frozen_position = false;
    std::cout << "Hierarchy construction took " << format_elapsed(elapsed_ms(start)) << "." << std::endl;
}

void MultiResolutionHierarchy::allocate_constraints()
{
    if (levels() == 0)
        return;
    // Only a first allocation is announced; later calls still reset the weights below.
    if (orientation_constraints[0].size() == 0)
        std::cout << "Allocating memory for constraints .." << std::endl;
    for (int k = 0; k < levels(); ++k) {
        // resize leaves new coefficients uninitialised, so the zero weights are what marks these
        // columns as holding no constraint yet.
        orientation_constraints[k].resize(3, size(k));
        position_constraints[k].resize(3, size(k));
        orientation_constraint_weights[k].setZero(size(k));
        position_constraint_weights[k].setZero(size(k));
    }
}

void MultiResolutionHierarchy::apply_field_constraints(const std::vector<RTK::FieldConstraint>& constraints)
{
    // Without levels, size(0) would index an empty vector, so this case is settled before n is
    // read.
    if (levels() == 0 && !constraints.empty())
        throw std::out_of_range("Field constraint refers to a vertex outside the mesh");
    if (constraints.empty())
        return;
    const std::int64_t n = size(0);
    for (const RTK::FieldConstraint& c : constraints)
        if (c.vertex < 0 || c.vertex >= n)
            throw std::out_of_range("Field constraint refers to a vertex outside the mesh");
    // build leaves the weight vector empty, so a size other than n shows that the arrays were not
    // allocated for this level.
    if (orientation_constraint_weights[0].size() != n)
        throw std::logic_error("apply_field_constraints: constraints are not allocated");
    for (const RTK::FieldConstraint& c : constraints) {
        const auto v = static_cast<Eigen::Index>(c.vertex);
        col3(orientation_constraints[0], v) = Vector3f(c.direction[0], c.direction[1], c.direction[2]);
        orientation_constraint_weights[0][v] = 1.0f;
        // A record without a position leaves the position entries alone. If vertex 7 first gets a
        // direction and a position and a later record gives only a direction, the later direction
        // and the earlier position both hold.
        if (c.fixes_position()) {
            col3(position_constraints[0], v) = Vector3f(c.position[0], c.position[1], c.position[2]);
            position_constraint_weights[0][v] = 1.0f;
        }
    }
}

} // namespace Ostara
