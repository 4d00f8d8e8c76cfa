// Finishing step of pure-quad extraction, run after the subdivision into quads and before smoothing: the
// extraction graph's degree-1 and degree-2 structures can leave small closed face groups, fins on an
// edge of three or more faces, and pieces that meet the surface at a single vertex. This step removes
// them (or joins a larger loose piece back to the surface) and closes the holes it opens with quads, so
// that a closed input gives a closed manifold output.
#pragma once

#include "Ostara/common.hh"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>

namespace Ostara {

class BVH;

struct SurfaceClosing
{
    std::size_t removed_faces = 0;  // on non-manifold or inconsistently oriented edges, or in surplus pieces
    std::size_t bridged_pieces = 0; // surplus pieces joined to a hole of the kept surface by a ring of quads
    std::size_t split_vertices = 0; // copies made so that each vertex has one fan of faces
    std::size_t filled_holes = 0;   // holes closed with quads
    std::size_t added_vertices = 0; // inside closed holes, placed on the input surface
    std::size_t open_holes = 0;     // holes to close that have an odd number of edges (left open)
    std::size_t against_input = 0;  // quads on placed vertices facing against the input after settling
    std::size_t tubes = 0;          // handles of the input given back by rings of quads
    std::size_t cut_handles = 0;    // handles the input has not, cut and closed on both sides
};

// The input surface as the closing step needs it.
struct SurfaceShape
{
    std::size_t pieces = 0; // face-connected pieces; 0: unknown, every piece is kept
    bool closed = false;    // no boundary edge: every hole of the output is closed, not only new ones
    std::optional<long> euler; // Euler characteristic V - E + F over the used vertices; unknown: holes get disks
};

// faces: 4 x face_count quads (columns beyond face_count are ignored); positions and normals: 3 x
// vertex_count. Keeps the input.pieces largest pieces of faces joined through vertices; a larger surplus
// piece is joined by a ring of quads to one of the nearest four-corner holes or faces of a kept piece
// (with a surface, the one whose ring turns the fewest quads against it), a small one removed. Holes are
// cut along chords into quads; the chords' new vertices are pulled onto surface (the input's triangles
// facing their way, searched along the vertex normal both ways) when it is given and in triangle mode,
// and then each hole is closed by the cutting rule that leaves the fewest quads facing against it.
// Rewrites all five outputs (exact sizes, unused vertices dropped, creases renumbered); the rims of the
// holes it closes, both ends of joining rings and, with a surface, the vertices it places are added to
// creases so that smoothing keeps them. On an open input, boundary loops that the mesh had before are left
// open.
SurfaceClosing close_quad_surface(MatrixXu& faces, std::uint32_t& face_count, Eigen::MatrixXf& positions,
                                  Eigen::MatrixXf& normals, std::uint32_t& vertex_count,
                                  std::set<std::uint32_t>& creases, const SurfaceShape& input,
                                  const BVH* surface = nullptr);

// Pieces, closedness and Euler characteristic of a triangle or polygon mesh (k x n faces over
// vertex_count vertices; a corner repeating the one before it, as a triangle among quads, adds no edge).
SurfaceShape measure_surface_shape(const MatrixXu& triangles, std::size_t vertex_count);

} // namespace Ostara
