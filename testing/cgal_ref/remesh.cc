// Isotropic remeshing.
#include "surface_impl.hh"

#include <CGAL/Polygon_mesh_processing/detect_features.h>
#include <CGAL/Polygon_mesh_processing/remesh.h>

#include <chrono>

namespace cgal_ref {

namespace PMP = CGAL::Polygon_mesh_processing;

// Remeshes the surface in place towards the target edge length and returns the seconds spent in
// CGAL's remeshing call. Without options.patches CGAL gets only the iteration count; with it, the
// face groups act as patches and marked edges are constrained.
double Surface::isotropic_remeshing(double target_edge_length, const RemeshOptions& options)
{
    SurfaceMesh& sm = m_impl->sm;
    if (!options.patches) {
        const auto t0 = std::chrono::steady_clock::now();
        PMP::isotropic_remeshing(CGAL::faces(sm), target_edge_length, sm,
                                 CGAL::parameters::number_of_iterations(options.iterations));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // Every edge starts unmarked, so a sharp_degrees of 0 or less marks none. The map is stored on
    // the mesh and is removed below; otherwise the next call would get it back with its old marks.
    auto sharp = sm.add_property_map<EdgeIndex, bool>("e:sharp", false).first;
    if (options.sharp_degrees > 0.0)
        PMP::detect_sharp_edges(sm, options.sharp_degrees, sharp);
    // The clock starts after the sharp edges are found, so both branches time the same step.
    const auto t0 = std::chrono::steady_clock::now();
    PMP::isotropic_remeshing(CGAL::faces(sm), target_edge_length, sm,
                             CGAL::parameters::number_of_iterations(options.iterations)
                                 .face_patch_map(m_impl->group)
                                 .edge_is_constrained_map(sharp));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    sm.remove_property_map(sharp);
    return seconds;
}

} // namespace cgal_ref
