// One cut edge of a global parametrization problem with its transition: uv(a_far) = R^r uv(a_near) + t
// and uv(b_far) = R^r uv(b_near) + t for the corners of the edge's end points A and B on the near side
// (the face of the edge's first halfedge) and the far side, t being the cut's translation unknowns.
// Only the rotation of `transition` is read. `halfedge` is the edge's first halfedge (-1 when unknown).
#pragma once

#include "Verrix/IGM/Core/TransitionFunction.hh"

namespace IGM {

struct CutTransition
{
    TransitionFunction transition;
    int a_near = -1;
    int b_near = -1;
    int a_far = -1;
    int b_far = -1;
    int halfedge = -1;
};

} // namespace IGM
