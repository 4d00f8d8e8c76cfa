/*
 * Evaluates a circle or ellipse from its centre and two radius vectors, and projects points onto
 * the circle of radius |major|. The constructor derives the radius and the normal once; a later
 * change to the public vectors does not reach them. evaluate works from the two vectors alone,
 * while project uses the stored radius and normal.
 */
#include "Verrix/Curve/CurveCircle.hh"

#include "Verrix/Base/Outcome.hh"

#include <cmath>

namespace Verrix::Curve {

namespace {

double dot(const Vector3d& _a, const Vector3d& _b) { return _a.x * _b.x + _a.y * _b.y + _a.z * _b.z; }
Vector3d cross(const Vector3d& _a, const Vector3d& _b)
{
    return {_a.y * _b.z - _a.z * _b.y, _a.z * _b.x - _a.x * _b.z, _a.x * _b.y - _a.y * _b.x};
}
Vector3d combine(const Vector3d& _o, double _a, const Vector3d& _u, double _b, const Vector3d& _v)
{
    return {_o.x + _a * _u.x + _b * _v.x, _o.y + _a * _u.y + _b * _v.y, _o.z + _a * _u.z + _b * _v.z};
}
constexpr double PI = 3.141592653589793;

} // namespace

Circle::Circle(const Vector3d& _center, const Vector3d& _major, const Vector3d& _minor)
    : center(_center), radius(std::sqrt(dot(_major, _major))), major(_major), minor(_minor), normal(cross(_major, _minor))
{
    const double length = std::sqrt(dot(normal, normal));
    // Parallel or zero radius vectors span no plane; the normal then stays zero instead of being
    // divided by zero.
    if (length != 0.0)
        normal = {normal.x / length, normal.y / length, normal.z / length};
}

void Circle::evaluate(double _t, Vector3d* _point, Vector3d* _first, Vector3d* _second) const
{
    const double c = std::cos(_t), s = std::sin(_t);
    const Vector3d zero {0.0, 0.0, 0.0};
    if (_point != nullptr)
        *_point = combine(center, c, major, s, minor);
    if (_first != nullptr)
        *_first = combine(zero, -s, major, c, minor);
    if (_second != nullptr)
        *_second = combine(zero, -c, major, -s, minor);
}

Vector3d Circle::project(const Vector3d& _q, const double* _parameter_hint, double* _parameter) const
{
    Vector3d v {_q.x - center.x, _q.y - center.y, _q.z - center.z};
    const double along = dot(v, normal);
    // Takes away the part along the normal, which leaves v in the circle's plane.
    v = combine(v, -along, normal, 0.0, normal);
    const double length = std::sqrt(dot(v, v));
    // On the axis no direction is nearest, and the scaling at the end would divide by zero.
    if (length == 0.0)
        throw Outcome::ErrorIndex(1);
    if (_parameter != nullptr) {
        // Lies between -pi and pi; an offset along minor, at right angles to major, gives pi / 2.
        double t = std::atan2(dot(v, minor), dot(v, major));
        if (_parameter_hint != nullptr) {
            // With hint 3.0, t = -3.1 lies below 3.0 - pi, so one turn is added and t becomes
            // about 3.18.
            const double low = *_parameter_hint - PI, high = *_parameter_hint + PI;
            if (t < low)
                t += std::ceil((low - t) / (2.0 * PI)) * (2.0 * PI);
            else if (t > high)
                t -= std::ceil((t - high) / (2.0 * PI)) * (2.0 * PI);
        }
        *_parameter = t;
    }
    return combine(center, radius / length, v, 0.0, v);
}

} // namespace Verrix::Curve
