// Verrix::Curve::Circle: an analytic circle (an ellipse when `major` and `minor` differ in length)
// around `center`, parameter in radians from `major` towards `minor`.
#pragma once

#include "Verrix/Base/CurveDefine.hh"

namespace Verrix::Curve {

class VERRIX_API Circle : public IDefine
{
public:
    // `_major` and `_minor` are kept as given; the radius is |major|, the normal major x minor normalised.
    Circle(const Vector3d& _center, const Vector3d& _major, const Vector3d& _minor);

    // center + cos t major + sin t minor, and its first two derivatives.
    void evaluate(double _t, Vector3d* _point, Vector3d* _first, Vector3d* _second) const override;
    using IDefine::evaluate;
    // The point of the circle of radius |major| in the circle's plane nearest to `_point`; the angle is
    // moved by whole turns to within pi of the hint when one is given. Throws the bare error index 1
    // (Verrix::Outcome::ErrorIndex) for a point on the circle's axis.
    Vector3d project(const Vector3d& _point, const double* _parameter_hint, double* _parameter) const override;

    Vector3d center;
    double radius;
    Vector3d major;
    Vector3d minor;
    Vector3d normal;
};

} // namespace Verrix::Curve
