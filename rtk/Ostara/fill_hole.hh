// Turns one closed loop of the extraction graph into faces: a loop of the lattice's face size becomes
// one face; a longer loop is cut into faces one at a time where the corner angles come closest to the
// lattice's ideal angle (90 degrees for quads, 60 for triangles); with quads, a remainder of 3 or 5
// corners becomes a fan of triangles (stored as quads (a, b, z, z)) around a new centre vertex, or, when
// the builder makes no fans, one triangle (a, b, c, c) or a quad and a triangle.
#pragma once

#include "Ostara/face_builder.hh"

#include <cstdint>
#include <utility>
#include <vector>

namespace Ostara {

// loop: (vertex, link position) pairs in walking order; only the vertices are read, and the entries
// covered by a written face are removed. Returns the fan's faces in fan order, or an empty list.
// Throws std::runtime_error "Internal error in fill_hole" when a short remainder cannot be filled
// (face size other than 3 or 4).
std::vector<std::uint32_t> fill_hole(FaceBuilder& builder, std::vector<std::pair<std::uint32_t, std::uint32_t>>& loop);

} // namespace Ostara
