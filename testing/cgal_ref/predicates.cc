// The kernel's exact predicates on plain points.
#include "surface_impl.hh"

namespace cgal_ref {

bool collinear(const Point& a, const Point& b, const Point& c)
{
    return CGAL::collinear(to_kernel(a), to_kernel(b), to_kernel(c));
}

} // namespace cgal_ref
