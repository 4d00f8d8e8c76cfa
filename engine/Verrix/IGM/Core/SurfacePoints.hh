// Points on the surface from parameter positions and location records.
#pragma once

#include "Verrix/IGM/Core/Progenitor.hh"
#include "Verrix/IGM/Core/TriMesh.hh"

namespace IGM {

class ConstUVMeshAccessor;

// Moves barycentric weights that sum to 1 onto the triangle, keeping the sum 1: the first, second and third
// weight in turn, a negative one becomes 0 and half of it is added to each of the two others; if one is
// still negative afterwards, the negative ones become 0 and all are divided by their sum.
// (-0.2, 0.6, 0.6) -> (0, 0.5, 0.5); (0.4, 0.8, -0.2) -> (0.3, 0.7, 0); (-0.2, -0.2, 1.4) -> (0, 0, 1).
void clamp_barycentric_weights(double _w[3]);

// The 3D point of triangle `_f` at the UV position (`_u`, `_v`) in the triangle's chart (`_uv` on `_mesh`):
// barycentric weights of the corners target(h0), target(h1), target(h2) (h0 the face's stored halfedge)
// from signed UV areas, the centroid when the UV area is 1e-12 or less in magnitude; with `_clamp` the
// weights are first moved onto the triangle (clamp_barycentric_weights).
Vec3 uv_to_surface_point(const TriMesh& _mesh, const ConstUVMeshAccessor& _uv, double _u, double _v, int _f,
                         bool _clamp);

} // namespace IGM
