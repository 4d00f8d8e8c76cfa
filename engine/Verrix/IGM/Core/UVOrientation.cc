/*
 * Converts the UV doubles unchanged to CGAL points and maps the exact turn direction to a sign, so
 * even nearly collinear corners get a consistent answer.
 */
#include "Verrix/IGM/Core/UVOrientation.hh"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

namespace IGM {

namespace {
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
Kernel::Point_2 point(const Vec2& _p) { return Kernel::Point_2(_p[0], _p[1]); }
} // namespace

int uv_orientation(const Vec2& _a, const Vec2& _b, const Vec2& _c)
{
    const CGAL::Orientation o = CGAL::orientation(point(_a), point(_b), point(_c));
    return o == CGAL::LEFT_TURN ? 1 : (o == CGAL::RIGHT_TURN ? -1 : 0);
}

} // namespace IGM
