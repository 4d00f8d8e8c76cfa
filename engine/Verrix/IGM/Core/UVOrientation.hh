// Exact orientation of UV triangles (CGAL's filtered predicate: a floating-point filter, exact arithmetic
// only for nearly collinear points). Kept out of the headers so that CGAL stays in one unit.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

namespace IGM {

// +1 counter-clockwise, -1 clockwise, 0 collinear.
int uv_orientation(const Vec2& _a, const Vec2& _b, const Vec2& _c);

inline bool is_ccw(const Vec2& _a, const Vec2& _b, const Vec2& _c) { return uv_orientation(_a, _b, _c) > 0; }

} // namespace IGM
