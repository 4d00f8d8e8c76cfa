// Faces of level 0 around which the orientation field or the position field does not close up.
#pragma once

#include "Ostara/common.hh"

#include <map>

namespace Ostara {

class MultiResolutionHierarchy;

// Face index -> turn count modulo the symmetry.
using OrientationSingularities = std::map<std::uint32_t, std::uint32_t>;
// Face index -> integer lattice offset around the face.
using PositionSingularities = std::map<std::uint32_t, Vector2i>;

// Turns an integer lattice offset by k symmetry steps (half, quarter or sixth turns).
Vector2i turn_offset_half(const Vector2i& offset, int k);
Vector2i turn_offset_quarter(const Vector2i& offset, int k);
Vector2i turn_offset_sixth(const Vector2i& offset, int k);

// Clears out, then lists every face whose orientation turns by a non-zero number of symmetry steps around
// its corners (N = 2: index 1; N = 4: 1 or 3; N = 6: 1 or 5). rosy other than 2, 4, 6 throws
// std::runtime_error "Unknown rotational symmetry!" before out is touched.
void list_orientation_singularities(const MultiResolutionHierarchy& hierarchy, OrientationSingularities& out,
                                    bool extrinsic, int rosy);

// Clears out, then lists every face not in skip whose position field gains a non-zero lattice offset
// around it. rosy 2, 4 or 6 and posy 3 or 4; otherwise std::runtime_error
// "compute_position_singularities: unsupported!" before out is touched.
void compute_position_singularities(const MultiResolutionHierarchy& hierarchy, const OrientationSingularities& skip,
                                    PositionSingularities& out, bool extrinsic, int rosy, int posy);

} // namespace Ostara
