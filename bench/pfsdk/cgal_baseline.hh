// The baseline of the mesh-repair library's benchmarks: CGAL's isotropic_remeshing of a plain copy of the
// soup, built as plainly as CGAL's own users would, so that a peak memory taken after it holds the remeshing
// and not our checks.
#pragma once

#include "pfsdk_cgal_support.hh"
#include "sdk/pf_base/pfo_remesh.h"

#include <CGAL/Polygon_mesh_processing/remesh.h>

#include <chrono>

namespace pfsdk_test {

// Remeshes a copy of `s` into `copy` at `target` with the library's iteration count; returns the seconds the
// remeshing took.
inline double cgal_isotropic_remeshing(const Soup& s, double target, SurfaceMesh& copy)
{
    std::vector<std::array<std::size_t, 3>> polygons;
    for (const auto& t : s.triangles)
        polygons.push_back({std::size_t(t[0]), std::size_t(t[1]), std::size_t(t[2])});
    PMP::polygon_soup_to_polygon_mesh(points_of(s), polygons, copy);
    const auto t0 = std::chrono::steady_clock::now();
    PMP::isotropic_remeshing(faces(copy), target, copy,
                             CGAL::parameters::number_of_iterations(PFG::PFO_REMESH::ITERATION_COUNT));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace pfsdk_test
