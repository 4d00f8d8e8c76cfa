// The area-weighted symmetric Dirichlet distortion of the affine map that takes a reference triangle
// (x0, y0), (x1, y1), (x2, y2) onto a UV triangle (u0, v0), (u1, v1), (u2, v2):
//   E = 0.5 dQ (|J|^2 + |J^-1|^2 - 4),  J = P Q^-1,
// with P, Q the edge matrices [p1 - p0, p2 - p0] of the UV and reference triangles and dQ = det Q (twice
// the signed reference area). The variables are the six UV coordinates in the order (u0, v0, u1, v1, u2, v2);
// the reference is constant. Pure functions: no state, no allocation, no checks. A degenerate UV triangle
// or reference gives an infinite or not-a-number result; callers test the UV orientation first. E is 0 for
// any rotated, translated or mirrored copy of the reference, so it does not keep triangles from flipping.
#pragma once

namespace IGM {

double triangle_energy(double _u0, double _v0, double _u1, double _v1, double _u2, double _v2, double _x0, double _y0,
                       double _x1, double _y1, double _x2, double _y2);

// Writes dE/d(u0, v0, u1, v1, u2, v2) to `_g`.
void triangle_energy_gradient(double _u0, double _v0, double _u1, double _v1, double _u2, double _v2, double _x0,
                              double _y0, double _x1, double _y1, double _x2, double _y2, double _g[6]);

// Writes the symmetric 6 x 6 Hessian, row-major (entry (i, j) at 6 i + j), all 36 entries; not projected.
void triangle_energy_hessian(double _u0, double _v0, double _u1, double _v1, double _u2, double _v2, double _x0,
                             double _y0, double _x1, double _y1, double _x2, double _y2, double _h[36]);

} // namespace IGM
