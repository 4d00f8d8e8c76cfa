/*
 * Rates a quad by its worst corner: the two edges at a corner are scaled to unit length, so the
 * length of their cross product is the sine of the angle between them.
 */
#include "Verrix/IGM/MeshMeasures.hh"

#include <cmath>
#include <limits>

namespace IGM {

namespace {

// Coinciding points give 0 / 0, hence NaN in each component.
Point3 unit(const Point3& _from, const Point3& _to)
{
    const double dx = _to[0] - _from[0];
    const double dy = _to[1] - _from[1];
    const double dz = _to[2] - _from[2];
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    return Point3 {dx / length, dy / length, dz / length};
}

} // namespace

double corner_min_scaled_jacobian(const Point3& _p0, const Point3& _p1, const Point3& _p2, const Point3& _p3)
{
    const Point3* p[4] = {&_p0, &_p1, &_p2, &_p3};
    double smallest = std::numeric_limits<double>::max();
    // The offsets 3 and 1 modulo 4 pick the corners before and after i. Angles of 30 and 150
    // degrees both give 0.5.
    for (int i : {1, 2, 3, 0}) {
        const Point3 a = unit(*p[i], *p[(i + 3) % 4]);
        const Point3 b = unit(*p[i], *p[(i + 1) % 4]);
        const double cx = a[1] * b[2] - a[2] * b[1];
        const double cy = a[2] * b[0] - a[0] * b[2];
        const double cz = a[0] * b[1] - a[1] * b[0];
        const double sine = std::sqrt(cx * cx + cy * cy + cz * cz);
        // A NaN from a degenerate edge must reach the result, which a plain std::min would drop.
        if (std::isnan(sine) || sine < smallest)
            smallest = sine;
        if (std::isnan(smallest))
            break;
    }
    return smallest;
}

} // namespace IGM
