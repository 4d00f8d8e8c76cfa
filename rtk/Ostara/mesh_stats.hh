// Summary measures of an input mesh and the barycentric dual areas of its vertices.
#pragma once

#include "Ostara/common.hh"

#include <Eigen/Geometry>

#include <limits>

namespace Ostara {

struct MeshStats
{
    // Bounding box of the visited points (the corners of the triangles, or every vertex of a point
    // cloud); empty: min +infinity and max -infinity on every axis.
    Eigen::AlignedBox3f bounds{Vector3f::Constant(std::numeric_limits<float>::infinity()),
                               Vector3f::Constant(-std::numeric_limits<float>::infinity())};
    // Mesh: area-weighted centroid of the triangles; point cloud: mean position.
    Vector3f weighted_center = Vector3f::Zero();
    // Mesh: sum of the three edge lengths of every triangle over 3 x triangle count; point cloud: 0.
    double average_edge_length = 0.0;
    double maximum_edge_length = 0.0;
    double surface_area = 0.0;
};

// Statistics of the 3 x m triangles F over the 3 x V positions; a mesh without faces is measured as a
// point cloud. With deterministic the parallel sums are joined in a fixed order, so repeated runs give
// bit-identical results for any thread count. Throws std::runtime_error "Mesh data contains an
// out-of-bounds vertex reference!" before reading any position when a face names a vertex outside V.
MeshStats measure_mesh(const MatrixXu& F, const MatrixXf& V, bool deterministic,
                       const ProgressCallback& progress = {});

// Area of the barycentric dual cell of every vertex (one third of each adjoining triangle), written into
// areas (resized to the column count of V). Non-manifold and isolated vertices get 0.
void compute_vertex_areas(const MatrixXu& F, const MatrixXf& V, const VectorXu& outgoing_edge,
                          const VectorXu& opposite_edge, const VectorXb& non_manifold, VectorXf& areas,
                          const ProgressCallback& progress = {});

} // namespace Ostara
