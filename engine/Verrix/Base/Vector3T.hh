// Small exported value records: three coordinates and a pair.
#pragma once

namespace Verrix {

// A plain aggregate without constructors, so a default-initialized vector of float or double holds
// indeterminate coordinates.
template <typename T> struct Vector3T
{
    T x;
    T y;
    T z;

    bool operator==(const Vector3T& _other) const
    {
        // The comparison is exact, with no tolerance: a NaN coordinate makes a vector unequal even
        // to itself, while 0.0 equals -0.0.
        return x == _other.x && y == _other.y && z == _other.z;
    }
    bool operator!=(const Vector3T& _other) const { return !(*this == _other); }
};

using Vector3f = Vector3T<float>;
using Vector3d = Vector3T<double>;

template <typename FirstT, typename SecondT> struct PairT
{
    FirstT first;
    SecondT second;

    bool operator==(const PairT& _other) const { return first == _other.first && second == _other.second; }
    bool operator!=(const PairT& _other) const { return !(*this == _other); }
};

} // namespace Verrix
