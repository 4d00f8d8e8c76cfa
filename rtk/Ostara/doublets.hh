// Finishing step of extraction: a vertex with two edges inside the surface (two faces that share three
// corners, a "doublet") is a fold of the lattice, not a corner of the layout. Its two faces are merged
// into one, which uses only edges the mesh already has, so manifoldness and the Euler characteristic
// stay as they were.
#pragma once

#include "Ostara/common.hh"

#include <cstddef>
#include <cstdint>
#include <set>

namespace Ostara {

// faces: 4 x face_count (a triangle stored as (a, b, c, c)); columns beyond face_count are ignored. Every
// vertex of two edges that lies in exactly two consistently oriented faces, both through those edges, is
// dropped from them: the two faces (v, a, x, b) and (v, b, y, a) become the quad (a, x, b, y), a quad and
// a triangle become a triangle. Repeated until none is left; a merge that would give fewer than three
// corners, a repeated corner or a face over the same corners as another is not made. The merged faces
// are compacted (face_count shrinks); dropped vertices are left without faces. Returns the number of
// vertices dropped.
//
// With a frame, the place of a dropped vertex at a tip (off the merged face by more than a quarter of
// its mean edge length) is kept: one of its two neighbours takes its position and normal and becomes a
// crease, so that smoothing does not draw it back (a doublet at the tip of a thin part would otherwise
// cut the tip off). Of the two, the one whose faces then pass nearer to its old place moves, and only if
// they pass nearer than the merged face passes to the tip, none of them turns against the way it faced
// (the merged face against the two it replaces) or against the normals of its corners, and it is not a
// crease unless the dropped vertex is one.
//
// With the input's triangle tree as well, a merged quad off a vertex that is no tip (or a tip that no
// neighbour takes) and that faces against the input (its normal across the diagonals against the sum of
// the normals of the input triangles nearest to its corners) is made the other way: the dropped vertex
// is merged with the corner opposite it in one of its two faces, which moves to its place (the merged
// quad then has the shape of the other face) or half-way there. Of these four moves the one that turns
// the most of the corner's faces back to the input's way is taken (the shorter on a tie), only when the
// corner's faces still pass within a quarter of their mean edge length of its old place (for a corner
// moved onto a tip, or within as far as the merged quad passes off the tip), and not for a crease unless
// the dropped vertex is one.
class BVH;
struct DoubletFrame
{
    Eigen::MatrixXf& positions; // 3 x vertex_count
    Eigen::MatrixXf& normals;   // 3 x vertex_count
    std::set<std::uint32_t>& creases;
    const BVH* input = nullptr;
};
std::size_t remove_doublets(MatrixXu& faces, std::uint32_t& face_count, std::uint32_t vertex_count,
                            DoubletFrame* frame = nullptr);

} // namespace Ostara
