/*
 * Forwards the short forms of evaluate() to the virtual one, passing null for each derivative not
 * asked for, so that a curve class implements the evaluation only once.
 */
#include "Verrix/Base/CurveDefine.hh"

namespace Verrix {
namespace Curve {

IDefine::IDefine() = default;
IDefine::~IDefine() = default;

Vector3d IDefine::evaluate(double _t) const
{
    Vector3d point {};
    evaluate(_t, &point, nullptr, nullptr);
    return point;
}

void IDefine::evaluate(double _t, Vector3d& _point, Vector3d& _first) const
{
    evaluate(_t, &_point, &_first, nullptr);
}

void IDefine::evaluate(double _t, Vector3d& _point, Vector3d& _first, Vector3d& _second) const
{
    evaluate(_t, &_point, &_first, &_second);
}

} // namespace Curve
} // namespace Verrix
