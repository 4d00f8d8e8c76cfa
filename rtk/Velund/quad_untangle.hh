// Untangling of the relaxed quads: quads whose normal points against the input surface under their
// corners are unfolded by moving their corners alone, within the tangent plane and back onto the input.
#pragma once

#include <Eigen/Core>

#include <utility>
#include <vector>

namespace velcore {

// Inputs of the untangling. Positions are in the input's frame.
struct QuadUntangleInput
{
    const Eigen::MatrixXi& triangles;            // 3 x nF input triangles
    const Eigen::MatrixXd& positions;            // 3 x nV input vertices
    std::vector<Eigen::Vector3d>& quad_positions; // read and written
    const std::vector<Eigen::Vector4i>& quads;
    const std::vector<int>& keep;                // non-zero: never moved (may be shorter than the vertices)
};

// Newell normal of quad q over the positions x: twice its area along its normal, for a quad out of plane
// too.
Eigen::Vector3d newell_normal(const std::vector<Eigen::Vector3d>& x, const Eigen::Vector4i& q);

// Options of the untangling.
struct QuadUntangleOptions
{
    int sweeps = 8;                // passes over the flipped quads; stops early when one changes nothing
    double largest_move = 1.0;     // a move's length limit, in mean quad edge lengths
    bool keep_covered = true;      // no move carries the quads off the input they cover (below)
};

// A quad is flipped when its Newell normal points against the mean of the unit normals of the input
// triangles nearest to its corners; where those cancel (their mean shorter than one half, as across a
// rim) the normals nearest to a 5 x 5 grid of its bilinear points decide (taken once, and again after a
// corner of the quad moves); where these cancel too (a quad over a part thinner than itself) what is left of
// the corners' sum decides, and only where that is zero the quad is not judged. Each sweep first visits the corners of the flipped quads: a corner that
// is not kept and has no open or non-manifold quad edge tries the centroid of its quad neighbours and the
// centroid of the other corners of its quads (all, a half and a quarter of the way), and for each
// flipped quad of it the point that makes that quad a parallelogram; each is taken into the corner's
// tangent plane and onto the nearest point of the input (with the input's normal at that point), and the one that leaves the fewest flipped quads
// around the corner (or as many, facing away with less than 0.9 of the area, unless all of them lie over a
// thin part) is taken. In a sweep where no
// corner moved (at most twice per call), each group of flipped quads that share corners smooths the vertices within one, two, then three rings of it together
// (ten Jacobi passes of the same move towards the neighbours' centroid, the ring beyond held) and keeps
// the first that the same rule accepts over the quads they touch (quads over a thin part left out). No vertex moves farther than
// largest_move mean edge lengths, and no move leaves a quad of almost no area. With keep_covered, no move
// (a corner's or a group's) leaves an input vertex within an edge length of the moved corners or their
// neighbours more than half a mean edge length from the quads around those, where they stood nearer. A move is judged by the
// grid sums its quads had before it, so a sweep may leave more quads flipped than the one before: the
// first positions that left the fewest are the ones returned. Returns the number of flipped quads left.
int untangle_flipped_quads(QuadUntangleInput input, const QuadUntangleOptions& options = {});

// The quads whose side against the input (as the untangling judges it) falls short of `share` of their
// Newell normal's length: the flipped ones and those standing almost sideways to the input's normals there,
// whose side a rounding of their corners may turn (cow at 1000: a quad judged at 0.003 of its
// Newell length in the engine's frame faced away in the output's). With share zero, the flipped quads.
int quads_barely_facing_the_input(const Eigen::MatrixXi& triangles, const Eigen::MatrixXd& positions,
                                  const std::vector<Eigen::Vector3d>& quad_positions,
                                  const std::vector<Eigen::Vector4i>& quads, double share);

// Where two untanglings of the same quads part (corners placed apart, or quads of one that the other
// lacks), how far each stands off the input there: the farthest of the input vertices within edge_length
// of those corners from its quads, or of the points of its quads with such a corner from the input
// (a grid over the two triangles split at corners 0 and 2), whichever is farther: {a's, b's}. Both zero
// where they do not part.
std::pair<double, double> farthest_where_apart(const Eigen::MatrixXi& triangles, const Eigen::MatrixXd& positions,
                                               const std::vector<Eigen::Vector3d>& a_positions,
                                               const std::vector<Eigen::Vector4i>& a_quads,
                                               const std::vector<Eigen::Vector3d>& b_positions,
                                               const std::vector<Eigen::Vector4i>& b_quads, double edge_length);

// Quads the untangling leaves flipped, where the layout folds so that no corner move unfolds them: for
// each such quad, each of its edges between two interior vertices of valence four or more, not both kept
// (such an edge may lie on a sharp curve), is tried turned within the hexagon of the quad and its
// neighbour across it, to either other pair of opposite hexagon corners not yet joined, where neither new
// quad has almost no area. A turn counts when it leaves fewer of the two quads flipped than before, or as
// many with at most half the area facing away (the untangling's corner moves then unfold the smaller fold
// more often); of those, the one leaving the fewest flipped, then the fewest vertices of a valence other
// than four, is made. The corners stay where they are; the quads stay quads. Returns the number of edges
// turned.
int turn_edges_of_flipped_quads(const Eigen::MatrixXi& triangles, const Eigen::MatrixXd& positions,
                                const std::vector<Eigen::Vector3d>& quad_positions,
                                std::vector<Eigen::Vector4i>& quads, const std::vector<int>& keep);

// Where a flipped quad has a corner of valence three inside the surface that is not kept, no edge turn
// there may be made (it would leave a vertex of valence two); removing the corner may unfold it: its three
// quads become two over the hexagon they cover, split by a diagonal from a corner joined to the removed
// one to the corner across, where that diagonal is not an edge yet, the two other corners joined to it keep
// three edges or more (and no open one) and neither new quad has almost no area. A removal counts when it
// leaves fewer of the quads flipped than the three had, or as many facing away with less area (the
// corner moves then go over one irregular vertex less); of those at a quad, the one leaving the fewest
// flipped, then the fewest vertices of a valence other than four, is made. One quad per removal is erased
// (the others keep their order); the removed vertex stays in x, used by no quad. Returns the number of
// vertices removed.
int remove_folded_valence_three_vertices(const Eigen::MatrixXi& triangles, const Eigen::MatrixXd& positions,
                                         const std::vector<Eigen::Vector3d>& quad_positions,
                                         std::vector<Eigen::Vector4i>& quads, const std::vector<int>& keep);

// Where the layout's rows run together, a fold lies among crushed quads (of less area than a tenth of the
// mean edge length squared) that leave the corner moves no room, and no edge turn or vertex removal
// unfolds it (diplodocus at 5000: six quads flipped amid 29 such quads). A crushed quad sharing a corner
// with a flipped quad may be collapsed along a diagonal: its two corners there become one (at either of
// them or on the input half-way between; a held corner stays where it is) and the quad goes, where none
// of its corners is on an open edge, the two are not both held, the two others keep three edges or more,
// the two share no neighbour but those two and no quad but this one, and no quad around them is left of
// almost no area. A collapse counts when it leaves no more of the quads around the two corners flipped
// than before; of those of a quad, the one leaving the fewest flipped, then the fewest vertices of a
// valence other than four, then the least area facing away, is made. The quads are gone over again after
// each collapse (the quads at the folds taken afresh) until no collapse counts. One quad per collapse is
// erased (the others keep their order); the merged corner stays in x, used by no quad, and the one kept
// may move. Returns the number of quads collapsed.
int collapse_crushed_quads_at_folds(const Eigen::MatrixXi& triangles, const Eigen::MatrixXd& positions,
                                    std::vector<Eigen::Vector3d>& quad_positions,
                                    std::vector<Eigen::Vector4i>& quads, const std::vector<int>& keep);

} // namespace velcore
