// Refinement of the triangle mesh until no edge of the integer edge graph spans more than one lattice
// step: edges with a large integer difference are split at their midpoints (their one or two triangles
// split in two) while the edge graph is carried along consistently.
#pragma once

#include "Velund/hierarchy.hh"

#include <Eigen/Core>

#include <map>
#include <vector>

namespace velcore {

// Everything the subdivision reads and rewrites. Per-vertex matrices hold one column per vertex; faces
// one triangle per column. scale_field may be empty (then it is skipped).
struct EdgeDiffMesh
{
    Eigen::MatrixXi& faces;
    Eigen::MatrixXd& vertices;
    Eigen::MatrixXd& normals;
    Eigen::MatrixXd& orientation_field;
    Eigen::MatrixXd& position_field;
    Eigen::MatrixXd& scale_field;
    Eigen::VectorXi& vertex_halfedge;
    Eigen::VectorXi& opposite_halfedge;
    Eigen::VectorXi& boundary;
    Eigen::VectorXi& non_manifold;
    EdgePairs& edge_diff;
    EdgePairs& edge_vertices;
    FaceTriples& face_edge_rotations;
    FaceTriples& face_edge_ids;
    std::vector<int>& sharp_halfedges;
};

// Splits, largest difference first, every edge whose difference has a component above limit in absolute
// value (the caller passes 1), until none is left. Afterwards every edge difference lies in -1..1.
// Throws std::runtime_error "subdivide_edgeDiff error: edge diff should be lower than 1\n" (after
// printing "wrong init %d %d!\n" or "wrong...\n") when a difference above 1 remains, which happens only
// next to non-manifold vertices; the mesh then stays as far as it was refined.
void subdivide_edgeDiff(EdgeDiffMesh mesh, const std::map<int, int>& singularities, int limit);

} // namespace velcore
