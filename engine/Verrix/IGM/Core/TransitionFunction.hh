// Transition functions between parameter charts: a rotation by whole counter-clockwise quarter turns
// R(u, v) = (-v, u), applied first, then a translation. The transition of a halfedge maps the chart of its
// face into the chart of the opposite face; boundary halfedges carry the identity.
#pragma once

namespace IGM {

template <typename T> struct TransitionFunctionT
{
    int rotation = 0; // quarter turns, 0 to 3
    T tu = T(0);
    T tv = T(0);

    // (u, v) := R^r (u, v); values of r other than 1, 2, 3 leave (u, v) unrotated.
    void rotate(T& _u, T& _v) const
    {
        const T u = _u, v = _v;
        switch (rotation) {
        case 1: _u = -v; _v = u; break;
        case 2: _u = -u; _v = -v; break;
        case 3: _u = v; _v = -u; break;
        default: break;
        }
    }

    // (u, v) := R^r (u, v) + t.
    void apply(T& _u, T& _v) const
    {
        rotate(_u, _v);
        _u += tu;
        _v += tv;
    }

    // r' = (4 - r) mod 4, t' = -R^r' t.
    TransitionFunctionT inverse() const
    {
        TransitionFunctionT inv;
        inv.rotation = (4 - rotation) % 4;
        T u = tu, v = tv;
        inv.rotate(u, v);
        inv.tu = -u;
        inv.tv = -v;
        return inv;
    }

    bool is_identity() const { return rotation == 0 && tu == T(0) && tv == T(0); }
};

using TransitionFunction = TransitionFunctionT<double>;
using IntegerTransition = TransitionFunctionT<int>;

} // namespace IGM
