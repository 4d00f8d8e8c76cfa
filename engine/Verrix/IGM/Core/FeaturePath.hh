// A walk through the faces beside a feature curve (or any path of faces) from a start corner to an end
// corner, listing the halfedges it crosses. A corner is named by the halfedge that points to its vertex
// inside the corner's face. Crossing halfedge h leads from the face of opposite(h) into the face of h.
#pragma once

#include "Verrix/IGM/Core/TriMesh.hh"

#include <vector>

namespace IGM {

class ConstUVMeshAccessor;

struct FeaturePath
{
    std::vector<int> crossings;
    // A loop: start and end lie in the face of the last crossing (a constraint on face centroids).
    bool closed = false;
    int start = -1;
    int end = -1;
    // true: v is constant along the path (the constraint is the v row); false: u.
    bool v_axis = false;
    double weight = 0.0;
    // Two switches carried for the rounding's stages (both on when a path is collected).
    bool flag_a = true;
    bool flag_b = true;

    // Consecutive crossings chain face to face, and the start and end corners lie in the first and last
    // faces (a closed path: the last face is the first).
    bool is_valid(const TriMesh& _mesh) const;
};

// Appends one path per feature curve of the accessor's mesh (a chain of FEATURE edges between FEATURE
// vertices, walked on its left side, switching to the right where the left reaches the boundary), each
// curve once. Every curve must be iso-parametric: its start corner carried through the crossings' charts
// differs from its end corner by at most 1e-4 in the constant coordinate, else IGM::Error 1 (also for a
// curve that never reaches a feature vertex).
void collect_feature_paths(const ConstUVMeshAccessor& _uv, std::vector<FeaturePath>& _paths);

} // namespace IGM
