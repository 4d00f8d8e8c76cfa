// Hausdorff distances between surfaces.
#include "surface_impl.hh"

#include <CGAL/Polygon_mesh_processing/distance.h>

namespace cgal_ref {

namespace PMP = CGAL::Polygon_mesh_processing;

double symmetric_hausdorff(const Surface& a, const Surface& b, std::size_t samples, unsigned int seed)
{
    const auto np = CGAL::parameters::number_of_points_on_faces(samples).random_seed(seed);
    return PMP::approximate_symmetric_Hausdorff_distance<CGAL::Sequential_tag>(a.impl().sm, b.impl().sm, np, np);
}

double one_sided_hausdorff(const Surface& from, const Surface& to, double points_per_area_unit)
{
    return PMP::approximate_Hausdorff_distance<CGAL::Sequential_tag>(
        from.impl().sm, to.impl().sm, CGAL::parameters::number_of_points_per_area_unit(points_per_area_unit));
}

} // namespace cgal_ref
