// Orientation field (a unit tangent per vertex standing for a 2-, 4- or 6-symmetric direction set) and
// position field (a lattice origin per vertex; square or triangular lattice of spacing `scale`): the
// rotation and lattice operations, the compatibility rules between neighbouring vertices and their index
// forms, one smoothing pass over a level and the freezing of the integer variables into the Link records.
// All arithmetic is single precision.
#pragma once

#include "Ostara/common.hh"

#include <functional>
#include <utility>

namespace Ostara {

class MultiResolutionHierarchy;

using VectorPair = std::pair<Vector3f, Vector3f>;
using IndexPair = std::pair<Vector2i, Vector2i>;

// Called by a pass after every colour phase with the number of vertices of that phase. Must not be empty.
using PhaseProgress = std::function<void(std::uint32_t)>;

// ---- rotations (v: vector, n: unit normal, k: step count) ----

// v for even k, -v for odd k.
Vector3f turn_halves(const Vector3f& v, const Vector3f& n, int k);
// k quarter turns about n, k in 0..3.
Vector3f turn_quarters(const Vector3f& v, const Vector3f& n, int k);
// v turned by +60 degrees about the unit axis n.
Vector3f rotate60_once(const Vector3f& v, const Vector3f& n);
// k sixths of a turn about n, k in 0..5; other k throw std::runtime_error "rotate60: invalid argument".
Vector3f rotate60(const Vector3f& v, const Vector3f& n, int k);
// v turned about from x to by the rotation that carries the unit normal `from` onto `to`; unchanged when
// the normals nearly agree (dot >= 0.9999). Exactly opposite normals have no unique axis: v is then
// returned unchanged instead of dividing by zero.
Vector3f carry_into_tangent_plane(const Vector3f& v, const Vector3f& from, const Vector3f& to);

using OrientationCompat = VectorPair (*)(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1,
                                         const Vector3f& n1);
using OrientationIndex = Vector2i (*)(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1,
                                      const Vector3f& n1);
using Rotation = Vector3f (*)(const Vector3f& v, const Vector3f& n, int k);

// ---- orientation compatibility: representatives of the two direction sets that agree best; the
// second is sign-matched to the first. Arguments (q0, n0, q1, n1). ----
VectorPair pair_orientations_extrinsic_2(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1);
VectorPair pair_orientations_extrinsic_4(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1);
VectorPair pair_orientations_extrinsic_6(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1);
VectorPair pair_orientations_intrinsic_2(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1);
VectorPair pair_orientations_intrinsic_4(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1);
VectorPair pair_orientations_intrinsic_6(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1);

// Index forms: (x, y) = which representatives the rule of the same symmetry and form picks; y - x is the
// number of symmetry steps between the two vertices.
Vector2i pair_orientation_indices_extrinsic_2(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1);
Vector2i pair_orientation_indices_extrinsic_4(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1);
Vector2i pair_orientation_indices_extrinsic_6(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1);
Vector2i pair_orientation_indices_intrinsic_2(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1);
Vector2i pair_orientation_indices_intrinsic_4(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1);
Vector2i pair_orientation_indices_intrinsic_6(const Vector3f& q0, const Vector3f& n0, const Vector3f& q1, const Vector3f& n1);

// One smoothing pass of the orientation field over one level, colour class by colour class, in parallel
// inside a class; uses the frozen rotations of the Link records when the field is frozen. The result does
// not depend on the thread count.
void smooth_orientation_level(MultiResolutionHierarchy& hierarchy, int level, OrientationCompat compat,
                              Rotation rotate, const PhaseProgress& progress);
// Stores the picked rotation of every Link of the level (low two bits of the index pair) and sets
// frozen_orientation.
void freeze_orientations(MultiResolutionHierarchy& hierarchy, int level, OrientationIndex index);

// ---- lattice operations (o: origin, q: unit orientation, n: unit normal, p: point, s: scale, r: 1/s) ----

// A point between two vertices that lies near both tangent planes.
Vector3f tangent_meeting_point(const Vector3f& p0, const Vector3f& n0, const Vector3f& p1, const Vector3f& n1);

Vector3f grid_floor_4(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float s, float r);
Vector2i grid_floor_index_4(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float s, float r);
Vector3f grid_floor_3(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float s, float r);
Vector2i grid_floor_index_3(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float s, float r);
// Nearest lattice point (square: halves rounded away from zero; triangular: nearest corner of the floor
// cell, the first visited on ties).
Vector3f grid_round_4(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float s, float r);
Vector2i grid_round_index_4(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float s, float r);
Vector3f grid_round_3(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float s, float r);
Vector2i grid_round_index_3(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p, float s, float r);

using PositionCompat = VectorPair (*)(const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
                                      const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1,
                                      float s, float r);
using PositionIndex = IndexPair (*)(const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
                                    const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1,
                                    float s, float r, float* error);
using LatticeRound = Vector3f (*)(const Vector3f& o, const Vector3f& q, const Vector3f& n, const Vector3f& p,
                                  float s, float r);

// ---- position compatibility: points of the two lattices that agree best. Arguments: position, normal,
// unit orientation and lattice origin of each vertex, then s and r. ----
VectorPair pair_positions_extrinsic_4(const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
                                      const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1,
                                      float s, float r);
VectorPair pair_positions_extrinsic_3(const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
                                      const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1,
                                      float s, float r);
VectorPair pair_positions_intrinsic_4(const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
                                      const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1,
                                      float s, float r);
VectorPair pair_positions_intrinsic_3(const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
                                      const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1,
                                      float s, float r);
// Index forms: integer lattice coordinates (along q, along the second axis) of the two chosen points;
// error, when not null, receives their squared distance.
IndexPair pair_position_indices_extrinsic_4(const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
                                            const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1,
                                            float s, float r, float* error);
IndexPair pair_position_indices_extrinsic_3(const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
                                            const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1,
                                            float s, float r, float* error);
IndexPair pair_position_indices_intrinsic_4(const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
                                            const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1,
                                            float s, float r, float* error);
IndexPair pair_position_indices_intrinsic_3(const Vector3f& p0, const Vector3f& n0, const Vector3f& q0, const Vector3f& o0,
                                            const Vector3f& p1, const Vector3f& n1, const Vector3f& q1, const Vector3f& o1,
                                            float s, float r, float* error);

// One smoothing pass of the position field over one level (see smooth_orientation_level); uses the frozen
// translations of the Link records when the field is frozen.
void smooth_position_level(MultiResolutionHierarchy& hierarchy, int level, PositionCompat compat,
                           LatticeRound rounding, const PhaseProgress& progress);
// Stores the integer lattice offsets of every Link of the level (saturated to -64..63) and sets
// frozen_position.
void freeze_positions(MultiResolutionHierarchy& hierarchy, int level, PositionIndex index);

} // namespace Ostara
