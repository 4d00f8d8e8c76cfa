// Half-edge connectivity and vertex adjacency of triangle and quad meshes. Half-edge d*f + k of a face f
// with d corners runs from corner k to corner (k + 1) mod d; -1 means none.
#pragma once

#include "Velund/hierarchy.hh"

#include <Eigen/Core>

#include <vector>

namespace velcore {

// Fills vertex_halfedge (first half-edge of each vertex fan; -1 for isolated or non-manifold vertices),
// opposite_halfedge, boundary and non_manifold from the triangles (one per column of faces). Returns true.
// Throws std::runtime_error "Mesh data contains an out-of-bounds vertex reference!" when a face names a
// vertex outside [0, vertices.cols()).
bool build_triangle_connectivity(const Eigen::MatrixXd& vertices, const Eigen::MatrixXi& faces,
                                 Eigen::VectorXi& vertex_halfedge, Eigen::VectorXi& opposite_halfedge,
                                 Eigen::VectorXi& boundary, Eigen::VectorXi& non_manifold);

// The same for quads (four vertex indices each) over positions.size() vertices; same exception.
void build_quad_connectivity(const std::vector<Eigen::Vector3d>& positions, const std::vector<Eigen::Vector4i>& quads,
                             std::vector<int>& vertex_halfedge, std::vector<int>& opposite_halfedge,
                             std::vector<int>& boundary, std::vector<int>& non_manifold);

// Per vertex its neighbours around the fan, weight 1.0 each. non_manifold is not used.
void build_uniform_adjacency(const Eigen::MatrixXi& faces, const Eigen::VectorXi& vertex_halfedge,
                             const Eigen::VectorXi& opposite_halfedge, const Eigen::VectorXi& non_manifold,
                             AdjacencyList& adjacency);

// Splits triangle edges at their midpoints, longest first, until no half-edge from a to b has a squared
// length above limit^2 or above max(min(density a, density b), 0.75 limit^2). Updates every array in
// place; the connectivity must describe faces on entry and describes the result on return.
void subdivide_long_edges(Eigen::MatrixXi& faces, Eigen::MatrixXd& vertices, Eigen::VectorXd& vertex_density,
                          Eigen::VectorXi& vertex_halfedge, Eigen::VectorXi& opposite_halfedge,
                          Eigen::VectorXi& boundary, Eigen::VectorXi& non_manifold, double limit);

} // namespace velcore
