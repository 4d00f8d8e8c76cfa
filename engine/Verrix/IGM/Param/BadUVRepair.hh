// Repair of the bad UV triangles of an integer-grid map ("IGM:uv"): triangles that are not strictly
// counter-clockwise or whose symmetric Dirichlet energy against an equilateral triangle of the mean UV
// area exceeds 1e16. The mesh is collapsed around them by map-preserving collapses (FEATURE vertices are
// never removed) until no collapsible edge next to a bad triangle is left, then every collapse is undone
// through the same collapser, which places the restored vertices inside their rings. The connectivity is
// restored; UVs around the repaired regions change. When a map-preserving undo fails, the rest is undone
// by the plain collapser and the UVs are put back as they were.
// Failures: IGM::Error 1 for a cut translation more than 1e-4 from an integer; on any exception the
// connectivity and the UVs are restored before it passes on. A mesh without live faces is left alone.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <array>

namespace IGM {

class ConstUVMeshAccessor;

void improve_bad_uv_triangles(TriMesh& _mesh);

// The mean signed UV area of the live faces (0 faces: not a number).
double mean_uv_face_area(const ConstUVMeshAccessor& _uv);
// The equilateral triangle of area `_area`, counter-clockwise from (0, 0) (not a number for area <= 0).
std::array<Vec2, 3> equilateral_reference(double _area);
// Not strictly counter-clockwise (exact), or energy against `_reference` above 1e16.
bool is_bad_uv_triangle(const ConstUVMeshAccessor& _uv, FH _f, const std::array<Vec2, 3>& _reference);

} // namespace IGM
