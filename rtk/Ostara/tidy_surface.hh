// Finishing step of quad-dominant extraction of a closed input (pure quads have close_quad_surface): the
// extraction graph can give faces over the same corners (two triangles back to back), quads folded over
// each other (sharing three corners, so that any split into triangles repeats one), fins on an edge
// of three or more faces, faces that turn against their neighbour, pieces that meet the surface at one
// vertex and small floating pieces. This step removes those faces and pieces, splits pinched vertices and
// fills the holes left behind with the hole filling of face extraction (quads, and a triangle where the
// hole has an odd number of edges), so that a closed input gives a closed manifold output.
#pragma once

#include "Ostara/close_surface.hh"
#include "Ostara/common.hh"

#include <cstddef>
#include <cstdint>
#include <set>

namespace Ostara {

struct SurfaceTidying
{
    std::size_t removed_faces = 0;  // overlapping, on bad edges or in surplus pieces
    std::size_t split_vertices = 0; // copies made so that each vertex has one fan of faces
    std::size_t filled_holes = 0;
    std::size_t tubes = 0; // handles of the input given back by rings of faces
};

// faces: 4 x face_count, quads and triangles (a, b, c, c); positions and normals: 3 x vertex_count.
// Keeps the input.pieces largest pieces and any other piece of at least a twentieth of the faces; holes
// are filled only when input.closed. Faces may be reordered and appended, vertices appended (the copies
// of split vertices, creases when their original is one); the matrices are resized to the counts.
SurfaceTidying tidy_quad_dominant_surface(MatrixXu& faces, std::uint32_t& face_count, Eigen::MatrixXf& positions,
                                          Eigen::MatrixXf& normals, std::uint32_t& vertex_count,
                                          std::set<std::uint32_t>& creases, const SurfaceShape& input);

} // namespace Ostara
