// Records that the engine's queries write into exported arrays.
#pragma once

#include "Verrix/Base/Vector3T.hh"

namespace Verrix {

// The cross of one face: its two directions.
struct Cross
{
    Vector3d first;
    Vector3d second;

    bool operator==(const Cross& _other) const { return first == _other.first && second == _other.second; }
    bool operator!=(const Cross& _other) const { return !(*this == _other); }
};

// A direction attached to a face.
struct FaceDirection
{
    int face;
    Vector3d direction;

    bool operator==(const FaceDirection& _other) const
    {
        return face == _other.face && direction == _other.direction;
    }
    bool operator!=(const FaceDirection& _other) const { return !(*this == _other); }
};

namespace Singularity {

// A singular vertex of the cross field: work-mesh vertex, valence, and whether it lies on the boundary.
// Default: vertex -1, valence -1, not on the boundary.
struct Info
{
    int vertex = -1;
    int valence = -1;
    bool boundary = false;

    bool operator==(const Info& _other) const
    {
        return vertex == _other.vertex && valence == _other.valence && boundary == _other.boundary;
    }
    bool operator!=(const Info& _other) const { return !(*this == _other); }
};

} // namespace Singularity
} // namespace Verrix
