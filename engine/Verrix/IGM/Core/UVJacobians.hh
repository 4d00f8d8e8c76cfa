// Jacobians of the maps between UV triangles and the surface.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <array>

namespace IGM {

class ConstUVMeshAccessor;

// The 3D directions of the parameter lines of face `_f`: (dX/du, dX/dv) of the affine map from the face's
// UV triangle to its 3D triangle, as (dX/du x, y, z, dX/dv x, y, z). Non-finite for a degenerate UV triangle.
std::array<double, 6> face_uv_jacobian(const ConstUVMeshAccessor& _uv, FH _f);

// The 2 x 2 matrix M (row by row in `_m`) with M (p1 - p0) = q1 - q0 and M (p2 - p0) = q2 - q0. No test for a
// degenerate `_p` (the entries become non-finite). Progress checkpoint.
void triangle_map_jacobian(const Vec2 _p[3], const Vec2 _q[3], double _m[2][2]);

} // namespace IGM
