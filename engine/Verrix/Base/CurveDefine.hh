// Verrix::Curve::IDefine, the interface of the curve definitions that curve operations hand out.
#pragma once

#include "Verrix/Base/Export.hh"
#include "Verrix/Base/Vector3T.hh"

namespace Verrix {
namespace Curve {

class VERRIX_API IDefine
{
public:
    IDefine();
    virtual ~IDefine();

    // Writes the point, first and second derivative at the parameter `_t` into each non-null pointer.
    virtual void evaluate(double _t, Vector3d* _point, Vector3d* _first, Vector3d* _second) const = 0;
    // The closest point of the curve to `_point`, starting from the reference parameter when given;
    // the parameter found is written when `_parameter` is not null.
    virtual Vector3d project(const Vector3d& _point, const double* _reference, double* _parameter) const = 0;

    // The point at `_t`.
    Vector3d evaluate(double _t) const;
    // The point and the first derivative at `_t`.
    void evaluate(double _t, Vector3d& _point, Vector3d& _first) const;
    // The point and both derivatives at `_t`.
    void evaluate(double _t, Vector3d& _point, Vector3d& _first, Vector3d& _second) const;
};

} // namespace Curve
} // namespace Verrix
