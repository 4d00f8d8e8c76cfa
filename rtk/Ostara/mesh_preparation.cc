/*
 * Derives the target edge length from an input mesh and turns that mesh into level 0 of the
 * hierarchy. compute_scale measures the mesh and settles the edge length; its statistics and scale
 * are what prepare_mesh uses to decide whether the triangles must be split first. prepare_mesh
 * then computes connectivity, normals and areas on its own copies, moves them into the hierarchy
 * and starts the build. Each step reads arrays made by the one before, so their order is fixed.
 */
#include "Ostara/mesh_preparation.hh"

#include "Ostara/adjacency.hh"
#include "Ostara/dedge.hh"
#include "Ostara/hierarchy.hh"
#include "Ostara/normals.hh"
#include "Ostara/subdivide.hh"

#include <cmath>
#include <iostream>
#include <stdexcept>

namespace Ostara {

double compute_scale(const MatrixXf& V, const MatrixXu& F, bool deterministic, double& scale, int face_count,
                     int vertex_count, MeshStats& stats)
{
    stats = measure_mesh(F, V, deterministic);
    // The division is between integers: 160000 input vertices give a goal of 10000, while fewer
    // than 16 give 0, which leaves scale negative and ends in the exception below.
    if (scale < 0 && vertex_count < 0 && face_count < 0)
        vertex_count = static_cast<int>(V.cols() / 16);
    // The negated test also lets a NaN scale in. A face count takes precedence over a vertex
    // count: area 50 with 200 faces gives sqrt(0.25) = 0.5.
    if (!(scale > 0)) {
        if (face_count > 0)
            scale = std::sqrt(static_cast<float>(stats.surface_area / face_count));
        else if (vertex_count > 0)
            scale = std::sqrt(static_cast<float>(stats.surface_area / vertex_count));
    }
    // The extra test on the float value catches a scale such as 1e39, finite as a double but
    // beyond the range of the float that prepare_mesh takes. A mesh of zero area ends here too,
    // unless a positive scale was given.
    if (!(scale > 0) || !std::isfinite(scale) || !std::isfinite(static_cast<float>(scale)))
        throw std::invalid_argument(
            "Cannot derive a positive target edge length: give a positive scale, face count or vertex count");
    return scale;
}

bool prepare_mesh(const MatrixXf& V_in, const MatrixXu& F_in, float scale, float crease_angle, bool deterministic,
                  const std::function<void(double)>& update, const MeshStats& stats,
                  MultiResolutionHierarchy& hierarchy, std::set<std::uint32_t>& creases)
{
    if (update)
        update(0.0);
    MatrixXu F = F_in;
    MatrixXf V = V_in;
    creases.clear();
    if (!(scale > 0.0f) || !std::isfinite(scale))
        throw std::invalid_argument("prepare_mesh: the target edge length must be positive and finite");

    std::cout << "Output mesh goals (approximate)" << std::endl;
    std::cout << "   Edge length            = " << scale << std::endl;

    VectorXu outgoing_edge, opposite_edge;
    VectorXb boundary, non_manifold;
    // Long edges count both against the target and against the mesh's own average. With scale 1,
    // average 0.2 and maximum 0.45, the first test fails (0.9 > 1) but the second holds (0.45 >
    // 0.4), and the limit passed on is min(0.4, 0.5) = 0.4.
    if (2 * stats.maximum_edge_length > scale || stats.maximum_edge_length > 2 * stats.average_edge_length) {
        std::cout << "Input mesh is too coarse for the desired output edge length (max input mesh edge length="
                  << stats.maximum_edge_length << "), subdividing .." << std::endl;
        build_directed_edges(F, V, outgoing_edge, opposite_edge, boundary, non_manifold);
        const float half_scale = 0.5f * scale;
        const float twice_average = 2.0f * static_cast<float>(stats.average_edge_length);
        subdivide_edges(F, V, outgoing_edge, opposite_edge, boundary, non_manifold,
                        twice_average < half_scale ? twice_average : half_scale, deterministic);
    }
    // Runs with or without a subdivision, so that the edge arrays used below match the final F and
    // V.
    build_directed_edges(F, V, outgoing_edge, opposite_edge, boundary, non_manifold);
    AdjacencyMatrix adjacency = build_adjacency_matrix(F, outgoing_edge, opposite_edge, non_manifold);

    MatrixXf N;
    // An angle of 0 still selects crease handling; with a negative one, creases stays empty from
    // the clear above.
    if (crease_angle >= 0.0f)
        compute_vertex_crease_normals(F, V, outgoing_edge, opposite_edge, boundary, non_manifold, crease_angle, N,
                                      creases);
    else
        compute_vertex_normals(F, V, outgoing_edge, opposite_edge, non_manifold, N);

    VectorXf A;
    compute_vertex_areas(F, V, outgoing_edge, opposite_edge, non_manifold, A);

    // The hierarchy is first touched here, so an exception from the steps above leaves its old
    // contents intact. The local matrices are moved from and must not be read after this point.
    hierarchy.opposite_edge = std::move(opposite_edge);
    hierarchy.adjacency.clear();
    hierarchy.adjacency.push_back(std::move(adjacency));
    hierarchy.faces = std::move(F);
    hierarchy.positions.clear();
    hierarchy.positions.push_back(std::move(V));
    hierarchy.areas.clear();
    hierarchy.areas.push_back(std::move(A));
    hierarchy.normals.clear();
    hierarchy.normals.push_back(std::move(N));
    hierarchy.scale = scale;
    // Everything derived from an earlier level 0 goes with it.
    hierarchy.colour_classes.clear();
    hierarchy.fine_to_coarse.clear();
    hierarchy.coarse_to_fine.clear();
    hierarchy.orientation_field.clear();
    hierarchy.position_field.clear();
    hierarchy.orientation_constraints.clear();
    hierarchy.position_constraints.clear();
    hierarchy.orientation_constraint_weights.clear();
    hierarchy.position_constraint_weights.clear();

    // build appends to the per-level vectors, so an entry left over from an earlier mesh would
    // shift the level indices.
    hierarchy.build(deterministic);
    hierarchy.randomize_fields();
    return true;
}

} // namespace Ostara
