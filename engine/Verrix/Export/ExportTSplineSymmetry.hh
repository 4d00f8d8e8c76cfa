// The symmetry steps of the T-spline build (internal): the kernel's reflection and discovery edits, the
// planes of a mirror build applied in turn, and the test checksum that compares the surface's reflection
// planes with the requested ones. Planes and frames are in the caller's frame (the surface has been moved
// back there before).
#pragma once

#include "Verrix/Base/Plane.hh"
#include "Verrix/Curve/PlaneFrame.hh"
#include "Verrix/Export/ExportQuadMesh.hh"
#include "Verrix/Export/KernelOutcome.hh"
#include "Verrix/Export/ReferenceTracker.hh"

#include <cstdint>

namespace Test::Checksum {
class Object;
}

namespace Verrix::Export {

// Reflects the surface across the frame's plane (appending the mirror image) under the tracker, which it
// consumes. Kernel outcome 21 (no surface), 6 (zero normal), 28 (no edit operation), 16 (the kernel
// refused), 1 or 3. `_result`, when given, receives -1, then the kernel's int result on success.
kurvant::Outcome symmetry_reflect_axial(kurvant::Surface& _surface, const PlaneFrame& _frame, bool _flag,
                                        double _value, kurvant::ReferenceTracker _tracker, int* _result);

// Discovers the mirror symmetry that maps face `_face_a` onto face `_face_b` (the requested plane's frame
// given as well) under the tracker, which it consumes. Kernel outcome 21, 14 (a face is missing), 28, 16
// (no such symmetry), 1 or 3.
kurvant::Outcome symmetry_discover_axial_face_pair(kurvant::Surface& _surface, uint32_t _face_a, uint32_t _face_b,
                                                   kurvant::ReferenceTracker _tracker, int* _result,
                                                   const PlaneFrame& _frame);

// Applies the planes of a mirror build to the surface in plane order: a mirrored plane by discovery between
// face 0 and face N (N halved first, from the mirrored mesh's quad count), any other by reflection.
// Verrix::Error 118 at the first plane that fails; the planes before it stay applied.
void apply_symmetry_planes(kurvant::Surface& _surface, const QuadMesh::SymmetryBuild& _mirror, int _plane_number,
                           const Plane* _planes);

// The mismatch count of the surface's reflection planes against the requested ones: 1 without a valid
// symmetry, 1 when the plane counts differ, 1 per reflection plane with a zero normal or without a requested
// plane within `_tolerance` (distance of its origin) and 1e-8 (angle), 1 per requested plane left unmatched.
std::uint64_t mirror_symmetry_mismatches(const kurvant::Surface& _surface, int _plane_number, const Plane* _planes,
                                         double _tolerance);
// Records that count under the checksum (error status when it is not 0).
void record_mirror_symmetry_checksum(const ::Test::Checksum::Object& _checksum, const kurvant::Surface& _surface,
                                     int _plane_number, const Plane* _planes, double _tolerance);

} // namespace Verrix::Export
