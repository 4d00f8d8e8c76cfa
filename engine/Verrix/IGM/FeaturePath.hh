// A walk through the faces beside a feature curve (or any path of faces) from a start corner to an end
// corner, listing the halfedges it crosses. A corner is named by the halfedge that points to its vertex
// inside the corner's face. Crossing halfedge h leads from the face of opposite(h) into the face of h.
#pragma once

#include <vector>

namespace IGM {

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
};

} // namespace IGM
