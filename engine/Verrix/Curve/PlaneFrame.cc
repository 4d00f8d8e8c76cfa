/*
 * Builds an orthonormal frame for a plane given by four coefficients. The constructor normalises
 * them, puts the origin at the plane's point nearest to the coordinate origin, then calls
 * update_axes() and complete(). That order matters, since the axes are derived from the normal and
 * complete() then recomputes normal and offset from the axes.
 */
#include "Verrix/Curve/PlaneFrame.hh"

#include <cmath>

namespace Verrix {

namespace {

HomogeneousVector cross(const HomogeneousVector& _a, const HomogeneousVector& _b)
{
    return {_a[1] * _b[2] - _a[2] * _b[1], _a[2] * _b[0] - _a[0] * _b[2], _a[0] * _b[1] - _a[1] * _b[0], 0.0};
}

} // namespace

HomogeneousVector homogeneous_direction(const HomogeneousVector& _v)
{
    double x = _v[0], y = _v[1], z = _v[2];
    double length = std::sqrt(x * x + y * y + z * z);
    if (length == 0.0)
        return {1.0, 0.0, 0.0, 0.0};
    // A negative weight reverses the direction: (2, 0, 0, -1) gives (-1, 0, 0, 0).
    if (_v[3] != 0.0) {
        x /= _v[3];
        y /= _v[3];
        z /= _v[3];
        length /= std::fabs(_v[3]);
    }
    return {x / length, y / length, z / length, 0.0};
}

void set_homogeneous_weight(HomogeneousVector& _p, double _w)
{
    if (_p[3] != 0.0 && _w != 0.0) {
        const double f = _w / _p[3];
        for (int i = 0; i < 3; ++i)
            _p[i] *= f;
        _p[3] = _w;
    } else if (_p[3] != 0.0) {
        // Weight 0 keeps the Cartesian coordinates: (2, 4, 6, 2) becomes (1, 2, 3, 0), and giving
        // it weight 2 again restores it.
        for (int i = 0; i < 3; ++i)
            _p[i] /= _p[3];
        _p[3] = 0.0;
    } else if (_w != 0.0) {
        for (int i = 0; i < 3; ++i)
            _p[i] *= _w;
        _p[3] = _w;
    }
}

PlaneFrame::PlaneFrame(double _a, double _b, double _c, double _d)
    : origin {0.0, 0.0, 0.0, 1.0}, axis_u {1.0, 0.0, 0.0, 0.0}, axis_v {0.0, 1.0, 0.0, 0.0}, normal {_a, _b, _c, 0.0},
      offset(0.0)
{
    const double s = _a * _a + _b * _b + _c * _c;
    double d = _d;
    if (std::fabs(s - 1.0) > 1e-9) {
        if (s < 1e-9) {
            origin = axis_u = axis_v = normal = {0.0, 0.0, 0.0, 0.0};
            return;
        }
        // The constant term is scaled with the normal: (0, 0, 2, -6) becomes normal (0, 0, 1) and
        // d = -3, so the origin is (0, 0, 3).
        const double root = std::sqrt(s);
        for (int i = 0; i < 3; ++i)
            normal[i] /= root;
        d /= root;
    }
    origin = {-d * normal[0], -d * normal[1], -d * normal[2], 1.0};
    update_axes();
    complete();
}

void PlaneFrame::complete()
{
    const HomogeneousVector n = cross(axis_u, axis_v);
    if (n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0) {
        normal = {0.0, 0.0, 0.0, 0.0};
        return;
    }
    normal = homogeneous_direction(n);
    axis_v = homogeneous_direction(cross(normal, axis_u));
    offset = -(origin[0] * normal[0] + origin[1] * normal[1] + origin[2] * normal[2]);
}

void PlaneFrame::update_axes()
{
    const HomogeneousVector flipped {-normal[0], -normal[1], -normal[2], normal[3]};
    // A reference parallel to the normal would leave nothing after the projection is removed, so
    // the other axis steps in.
    const HomogeneousVector reference = (axis_u == normal || axis_u == flipped) ? axis_v : axis_u;
    double along = 0.0;
    for (int i = 0; i < 4; ++i)
        along += normal[i] * reference[i];
    HomogeneousVector u;
    for (int i = 0; i < 4; ++i)
        u[i] = reference[i] - along * normal[i];
    axis_u = homogeneous_direction(u);
    axis_u[3] = 0.0;
    axis_v = homogeneous_direction(cross(normal, axis_u));
    axis_v[3] = 0.0;
}

} // namespace Verrix
