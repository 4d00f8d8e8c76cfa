// Composition of the chart transitions met along a walk over the mesh.
#pragma once

#include "Verrix/IGM/Core/TransitionFunction.hh"

#include <vector>

namespace IGM {

class ConstUVMeshAccessor;

// The transitions of the halfedges in order, the first applied first: for each halfedge with transition
// (r2, t2), t := R^r2 t + t2 and r := (r + r2) mod 4. Over the halfedges a walk crosses (each taken in the
// face it leaves) the result carries the chart of the first face into the chart of the last one.
TransitionFunction compose_transitions(const ConstUVMeshAccessor& _uv, const std::vector<int>& _halfedges);

// One step of the same composition: `_t` followed by `_next`.
void append_transition(TransitionFunction& _t, const TransitionFunction& _next);

} // namespace IGM
