// The kernel's exact predicates on plain points.
#include "surface_impl.hh"

namespace cgal_ref {

bool collinear(const Point& a, const Point& b, const Point& c)
{
    return CGAL::collinear(to_kernel(a), to_kernel(b), to_kernel(c));
}

bool coplanar(const Point& a, const Point& b, const Point& c, const Point& d)
{
    return CGAL::coplanar(to_kernel(a), to_kernel(b), to_kernel(c), to_kernel(d));
}

} // namespace cgal_ref
