#pragma once
// Closing three-sided holes of a quad mesh in pairs.

#include <Eigen/Core>

#include <vector>

namespace velcore {

// The quad mesh the closing edits: faces and the per-vertex lists it appends to for every vertex it adds.
// input_positions are the positions of the input vertices that vertex_sets name; input_boundary, when
// given, flags the input vertices on a boundary of the input (one flag per input vertex).
struct TriangleHoleMesh
{
    std::vector<Eigen::Vector4i>& quads;
    std::vector<Eigen::Vector3d>& positions;
    std::vector<Eigen::Vector3d>& normals;
    std::vector<Eigen::Vector3d>& orientations;
    std::vector<std::vector<int>>& vertex_sets;
    std::vector<double>& vertex_counts;
    const Eigen::MatrixXd& input_positions;
    const Eigen::VectorXi* input_boundary = nullptr;
};

// Three-sided holes are what the extraction leaves where it could not pair triangles into quads. Over a
// closed input they come in pairs, and which way to close a pair follows from the input's Euler
// characteristic input_euler:
// - when closing every such hole as a disk gives it (the pairs are holes in the surface), each pair is
//   joined by the shortest chain of quads between them: every edge the chain crosses gets a vertex at its
//   midpoint, each quad of the chain becomes a hexagon cut into two quads along its shortest diagonal, and
//   each hole becomes a quad with its new vertex (a quad mesh has an even number of odd faces, so the
//   holes cannot be closed one by one);
// - when the mesh already has it (each pair is a handle cut through), or, with HoleClosing::closed_surface,
//   has fewer handles than the input (disks would take more of them away: the quads lost handles
//   elsewhere, and tubes close the surface with the handles it has), the nearest pairs of loops within
//   three edge lengths of each other are joined by a tube of three quads.
// Otherwise nothing changes. Holes whose vertices stand for an input boundary vertex are real boundaries
// and stay; so does a hole without a partner, and every hole of a mesh with an edge used twice in one
// direction. Returns the number of holes closed.
enum class HoleClosing { input_topology, closed_surface };
int close_triangle_holes(TriangleHoleMesh& mesh, int input_euler, HoleClosing closing);

} // namespace velcore
