// The baseline of the mesh-repair library's benchmarks: CGAL's isotropic_remeshing of a plain copy of the
// soup, built as plainly as CGAL's own users would, so that a peak memory taken after it holds the remeshing
// and not our checks.
#pragma once

#include "pfsdk_cgal_support.hh"
#include "sdk/pf_base/pfo_remesh.h"


namespace pfsdk_test {

// Remeshes a copy of `s` into `copy` at `target` with the library's iteration count; returns the seconds the
// remeshing took.
inline double cgal_isotropic_remeshing(const Soup& s, double target, SurfaceMesh& copy)
{
    std::vector<cgal_ref::Triangle> polygons;
    for (const auto& t : s.triangles)
        polygons.push_back({std::size_t(t[0]), std::size_t(t[1]), std::size_t(t[2])});
    if (!copy.assign(points_of(s), polygons))
        throw std::runtime_error("the input is no oriented 2-manifold");
    SurfaceMesh::RemeshOptions options;
    options.iterations = PFG::PFO_REMESH::ITERATION_COUNT;
    return copy.isotropic_remeshing(target, options);
}

} // namespace pfsdk_test
