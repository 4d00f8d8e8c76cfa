// Edge-collapse simplification.
#include "surface_impl.hh"

#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/Count_stop_predicate.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>

#include <chrono>

namespace cgal_ref {

// Collapses edges in place until the edge count falls below the given number or no further
// collapse is possible, and returns the seconds taken. Removed elements are only marked, so
// indices can have gaps until collect_garbage() runs.
double Surface::edge_collapse(std::size_t edges)
{
    SurfaceMesh& sm = m_impl->sm;
    const auto t0 = std::chrono::steady_clock::now();
    CGAL::Surface_mesh_simplification::Count_stop_predicate<SurfaceMesh> stop(edges);
    CGAL::Surface_mesh_simplification::edge_collapse(sm, stop);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace cgal_ref
