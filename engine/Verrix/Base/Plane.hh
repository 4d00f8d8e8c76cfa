// A plane given by two vectors (a point on it and its normal), as the symmetry operations use it.
#pragma once

#include "Verrix/Base/Vector3T.hh"

namespace Verrix {

struct Plane
{
    Vector3d point;
    Vector3d normal;

    bool operator==(const Plane& _other) const { return point == _other.point && normal == _other.normal; }
    bool operator!=(const Plane& _other) const { return !(*this == _other); }
};

} // namespace Verrix
