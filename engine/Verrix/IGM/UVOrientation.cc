/*
 * Exact predicates decide on which side a UV point lies and whether two segments meet, while the
 * crossing point itself comes from plain double arithmetic and is rounded.
 */
#include "Verrix/IGM/UVOrientation.hh"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/intersections.h>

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

bool uv_segments_intersect(const Vec2& _a, const Vec2& _b, const Vec2& _c, const Vec2& _d, Vec2& _x)
{
    const Kernel::Segment_2 s(point(_a), point(_b)), t(point(_c), point(_d));
    if (!CGAL::do_intersect(s, t))
        return false;
    // The crossing of the two supporting lines (the segments are known to meet).
    const Vec2 r = _b - _a, q = _d - _c;
    const double den = r[0] * q[1] - r[1] * q[0];
    // Parallel segments that meet have no single crossing of their lines, so _c stands for it.
    if (den == 0.0) {
        _x = _c;
        return true;
    }
    const Vec2 w = _c - _a;
    // For (0,0)-(2,2) and (0,2)-(2,0), den is -8 and t_ab is -4 / -8 = 0.5, giving (1,1).
    const double t_ab = (w[0] * q[1] - w[1] * q[0]) / den;
    _x = _a + r * t_ab;
    return true;
}

} // namespace IGM
