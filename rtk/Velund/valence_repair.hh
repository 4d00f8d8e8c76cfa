// Connectivity clean-up of an extracted quad mesh: opens a vertex where two closed quad fans touch into
// a tube between them while the quads' Euler characteristic is above the input's (see
// QuadMeshView::input_euler_characteristic), merges the two quads around every vertex of valence 2 (or, where the merge would move the surface away from that vertex, see QuadMeshView::edge_length,
// tiles the two quads' outline with five quads around the vertex's place), gives each quad fan of a non-manifold vertex its own vertex, splits vertices of valence 6 or more,
// and drops vertices that no quad uses. New vertices start as copies of the vertex they come from.
#pragma once

#include <Eigen/Core>

#include <optional>
#include <vector>

namespace velcore {

// The quad mesh being repaired. The four per-vertex lists always keep one length. Quad half-edge
// 4q + j runs from corner j to corner (j + 1) mod 4; the connectivity lists are rebuilt here.
struct QuadMeshView
{
    std::vector<Eigen::Vector4i>& quads;
    std::vector<std::vector<int>>& vertex_sets;
    std::vector<Eigen::Vector3d>& positions;
    std::vector<Eigen::Vector3d>& orientations;
    std::vector<Eigen::Vector3d>& normals;
    std::vector<int>& vertex_halfedge;
    std::vector<int>& opposite_halfedge;
    std::vector<int>& boundary;
    std::vector<int>& non_manifold;
    // Per input vertex the connected piece of the input it lies on, or null. With it, a closed pair of
    // quads on the same corners that is the only surface over an input piece is kept.
    const std::vector<int>* input_piece = nullptr;
    // The target quad edge length. When positive, a vertex of valence 2 is merged away only while the
    // points it stands for (its own position and those of the vertices merged away into it before) stay
    // within one such length of the merged quad: a chain of merges can otherwise zip up a thin part from
    // its tip, each merge leaving the next tip vertex with valence 2. Where a merge would move them
    // farther, the outline of the vertex's two quads is tiled with an inner quad between the vertex and
    // the outline and four quads joining it to the outline, so that no vertex of valence 2 stays and the
    // tip stays.
    double edge_length = 0;
    // The input's Euler characteristic. When given and the quads' is larger, a vertex where exactly two
    // closed quad fans touch is a handle the extraction pinched to a point (a tube thinner than the
    // lattice spacing): it is opened into a tube of quads joining the two fans, one such vertex after the
    // other while the quads' Euler characteristic stays above the input's. Splitting it, as the
    // non-manifold phase does, would cut the handle.
    std::optional<int> input_euler_characteristic = std::nullopt;
    // The input's vertex positions (one column per input vertex that vertex_sets name) and triangles, for
    // join_pieces_apart.
    const Eigen::MatrixXd* input_positions = nullptr;
    const Eigen::MatrixXi* input_triangles = nullptr;
    // When given, receives (sorted, once each) the input vertices of the quads around every vertex where
    // two or more closed quad fans touch and that was not opened while the quads' Euler characteristic was
    // above the input's: a handle the extraction collapsed further than to a pinch, as a pillow of two
    // quads hanging from one vertex, which the later phases erase or cut off.
    std::vector<int>* pinch_inputs = nullptr;
};

// Runs the repair phases. Throws std::runtime_error
// "Mesh data contains an out-of-bounds vertex reference!" when a quad names a vertex outside the lists.
void repair_quad_valences(QuadMeshView mesh);

// Joins each piece of the quads that lies apart from a larger piece over the same input piece (a thin
// part between them that the extraction or the repair lost) to the largest one by a tube of quads along
// the input's shortest path between the two: a quad of each, facing the other, goes, and rings of four
// vertices about one edge length apart lead from one's corners to the other's. Needs input_piece,
// input_positions, input_triangles and a positive edge_length; vertices of valence 6 or more it makes
// are split and unused ones dropped. Returns whether a tube was built.
bool join_pieces_apart(QuadMeshView mesh);

// Drops the vertices no quad uses from the four per-vertex lists, renumbers the quads' corners (the
// vertices left keep their order) and rebuilds the connectivity lists.
void drop_unused_quad_vertices(QuadMeshView mesh);

} // namespace velcore
