// Hausdorff distances between surfaces.
#include "surface_impl.hh"

#include <CGAL/Polygon_mesh_processing/distance.h>
#include <CGAL/Random.h>

#include <algorithm>

namespace cgal_ref {

namespace PMP = CGAL::Polygon_mesh_processing;

namespace {

// CGAL's sampler draws the points on faces from the seed it is given, but the points on edges from the
// thread's default generator, which CGAL seeds from the clock: both are seeded here, so one pair of meshes
// always gives the same distance.
void seed_edge_sampling(unsigned int seed) { CGAL::get_default_random() = CGAL::Random(seed); }

} // namespace

double symmetric_hausdorff(const Surface& a, const Surface& b, std::size_t samples, unsigned int seed)
{
    const auto np = CGAL::parameters::number_of_points_on_faces(samples).random_seed(seed);
    seed_edge_sampling(seed);
    const double there = PMP::approximate_Hausdorff_distance<CGAL::Sequential_tag>(a.impl().sm, b.impl().sm, np, np);
    seed_edge_sampling(seed);
    const double back = PMP::approximate_Hausdorff_distance<CGAL::Sequential_tag>(b.impl().sm, a.impl().sm, np, np);
    return std::max(there, back);
}

double one_sided_hausdorff(const Surface& from, const Surface& to, double points_per_area_unit)
{
    const unsigned int seed = 7;
    seed_edge_sampling(seed);
    return PMP::approximate_Hausdorff_distance<CGAL::Sequential_tag>(
        from.impl().sm, to.impl().sm,
        CGAL::parameters::number_of_points_per_area_unit(points_per_area_unit).random_seed(seed));
}

} // namespace cgal_ref
