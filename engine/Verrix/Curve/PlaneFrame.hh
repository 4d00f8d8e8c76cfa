// Verrix::PlaneFrame: the plane normal . p + offset = 0 with an orthonormal frame, in homogeneous
// coordinates (points have w = 1, directions w = 0), and the homogeneous-vector helpers.
#pragma once

#include "Verrix/Base/Export.hh"

#include <array>

namespace Verrix {

using HomogeneousVector = std::array<double, 4>;

// The unit direction (w = 0) of a homogeneous vector, made Cartesian first when w is not 0;
// (1, 0, 0, 0) for a vector of zero length.
VERRIX_API HomogeneousVector homogeneous_direction(const HomogeneousVector& _v);
// Gives the point the weight `_w`, keeping its Cartesian position where both weights are non-zero.
VERRIX_API void set_homogeneous_weight(HomogeneousVector& _p, double _w);

struct VERRIX_API PlaneFrame
{
    // The plane a x + b y + c z + d = 0; all fields zero when (a, b, c) is (nearly) zero.
    PlaneFrame(double _a, double _b, double _c, double _d);
    // Re-derives the two axes from the normal.
    void update_axes();
    // Completes a frame from its two axes: normal = unit(axis_u x axis_v) (weight 0), axis_v = unit(normal x
    // axis_u), offset = -(origin . normal) with the origin's x, y, z. When axis_u x axis_v is exactly zero the
    // normal becomes the zero vector and nothing else changes.
    void complete();

    HomogeneousVector origin;
    HomogeneousVector axis_u;
    HomogeneousVector axis_v;
    HomogeneousVector normal;
    double offset;
};

} // namespace Verrix
