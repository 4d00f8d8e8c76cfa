// Holes closed with CGAL's triangulate, refine and fair.
#include "surface_impl.hh"

#include <CGAL/Polygon_mesh_processing/border.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>

#include <iterator>

namespace cgal_ref {

namespace PMP = CGAL::Polygon_mesh_processing;

// Closes the surface's holes in place and returns how many boundary cycles were found beforehand,
// so a closed surface gives 0. The cycles are gathered first, one halfedge each, because filling
// changes the border that the search walks.
std::size_t Surface::fill_every_hole()
{
    SurfaceMesh& sm = m_impl->sm;
    std::vector<HalfedgeIndex> cycles;
    PMP::extract_boundary_cycles(sm, std::back_inserter(cycles));
    for (HalfedgeIndex h : cycles)
        PMP::triangulate_refine_and_fair_hole(sm, h, CGAL::Emptyset_iterator(), CGAL::Emptyset_iterator());
    return cycles.size();
}

} // namespace cgal_ref
