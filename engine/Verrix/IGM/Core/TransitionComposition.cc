/*
 * Folds halfedge transitions into one, starting from the identity, which is also the result for an
 * empty list.
 */
#include "Verrix/IGM/Core/TransitionComposition.hh"

#include "Verrix/IGM/Core/UVMeshAccessor.hh"

namespace IGM {

void append_transition(TransitionFunction& _t, const TransitionFunction& _next)
{
    double u = _t.tu, v = _t.tv;
    _next.apply(u, v);
    _t.tu = u;
    _t.tv = v;
    // The remainder of a negative sum is negative, hence the second modulo: -1 becomes 3.
    _t.rotation = (((_t.rotation + _next.rotation) % 4) + 4) % 4;
}

TransitionFunction compose_transitions(const ConstUVMeshAccessor& _uv, const std::vector<int>& _halfedges)
{
    TransitionFunction t;
    for (int h : _halfedges) {
        TransitionFunction step;
        _uv.transition(step, HH(h));
        append_transition(t, step);
    }
    return t;
}

} // namespace IGM
