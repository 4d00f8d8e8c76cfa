// Whole-layout operations on a per-halfedge UV property (the UV of the corner at the target of h in the
// face of h). Only halfedges with a face and without DELETED or HIDDEN status are changed. Quarter turns
// count counter-clockwise, one turn taking (u, v) to (-v, u), and are reduced modulo 4 (-1 means 3).
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <functional>

namespace IGM {

using UVProperty = OpenMesh::HPropHandleT<Vec2>;
// Axis labels: 0 = +u, 1 = +v, 2 = -u, 3 = -v, -1 unlabelled.
using UVAxisProperty = OpenMesh::HPropHandleT<int>;

// Rotates every UV by `_k` quarter turns (nothing when k mod 4 is 0); no negative zero is stored.
void rotate_uvs(TriMesh& _mesh, UVProperty _uv, int _k);

// label - dominant direction of the UV edge uv(h) - uv(prev(h)) for the first labelled live halfedge with a
// face, in -3..3 (not reduced; pass it to rotate_uvs). 0 when no halfedge is labelled.
// Progress checkpoints.
int uv_axis_rotation(const TriMesh& _mesh, UVProperty _uv, UVAxisProperty _labels);

// Tries 0, 1, 2, 3 quarter turns of the saved UVs and returns the first with the strictly smallest
// objective, writing its value to `_best_value`. With `_keep` the property ends with the UVs of the best
// turn, otherwise with the saved ones. When the objective throws, the UVs of the last try remain.
int best_quarter_turn(TriMesh& _mesh, UVProperty _uv, const std::function<double()>& _objective, bool _keep,
                      double& _best_value);

// IGM::Error 1 unless best_quarter_turn (without keeping) picks 0.
void require_best_quarter_turn_zero(TriMesh& _mesh, UVProperty _uv, const std::function<double()>& _objective);

// Calls `_callback` with the UVs scaled by 1, 2, ..., 16, then puts the saved UVs back.
void sweep_uv_scales(TriMesh& _mesh, UVProperty _uv, const std::function<void()>& _callback);

} // namespace IGM
