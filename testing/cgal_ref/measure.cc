// Border, extent, area and volume of surfaces.
#include "surface_impl.hh"

#include <CGAL/Polygon_mesh_processing/bbox.h>
#include <CGAL/Polygon_mesh_processing/border.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/shape_predicates.h>

#include <cmath>
#include <iterator>

namespace cgal_ref {

namespace PMP = CGAL::Polygon_mesh_processing;

// Answers read-only questions about the mesh in m_impl and hands back plain counts, indices and
// doubles instead of CGAL types. The border is described either by cycle, where one halfedge
// stands for a whole loop, or by single halfedge. Indices are those of the mesh, so they go stale
// once collect_garbage() renumbers its elements.
bool Surface::is_closed() const { return CGAL::is_closed(m_impl->sm); }

std::size_t Surface::border_cycles() const
{
    std::vector<HalfedgeIndex> cycles;
    PMP::extract_boundary_cycles(m_impl->sm, std::back_inserter(cycles));
    return cycles.size();
}

std::vector<std::array<std::size_t, 2>> Surface::border_halfedges() const
{
    const SurfaceMesh& sm = m_impl->sm;
    std::vector<HalfedgeIndex> halfedges;
    PMP::border_halfedges(sm, std::back_inserter(halfedges));
    std::vector<std::array<std::size_t, 2>> out;
    out.reserve(halfedges.size());
    // A border halfedge lies on the hole's side of its edge, so each pair runs against the
    // direction in which the neighbouring face uses that edge.
    for (HalfedgeIndex h : halfedges)
        out.push_back({std::size_t(sm.source(h)), std::size_t(sm.target(h))});
    return out;
}

std::vector<std::vector<std::size_t>> Surface::border_loops() const
{
    const SurfaceMesh& sm = m_impl->sm;
    std::vector<HalfedgeIndex> cycles;
    PMP::extract_boundary_cycles(sm, std::back_inserter(cycles));
    std::vector<std::vector<std::size_t>> out;
    for (HalfedgeIndex h : cycles) {
        std::vector<std::size_t> loop;
        // Border halfedges have no face but are still linked around their hole, so this walk
        // covers the whole loop. Taking sources names each corner once: 4->7, 7->9, 9->4 gives 4,
        // 7, 9.
        for (HalfedgeIndex g : CGAL::halfedges_around_face(h, sm))
            loop.push_back(std::size_t(sm.source(g)));
        out.push_back(std::move(loop));
    }
    return out;
}

double Surface::diagonal() const
{
    const CGAL::Bbox_3 box = PMP::bbox(m_impl->sm);
    return std::sqrt(CGAL::square(box.xmax() - box.xmin()) + CGAL::square(box.ymax() - box.ymin()) +
                     CGAL::square(box.zmax() - box.zmin()));
}

// CGAL expects a closed triangle mesh here. The sign follows the orientation: positive when the
// faces point outward.
double Surface::volume() const { return CGAL::to_double(PMP::volume(m_impl->sm)); }

double Surface::area() const { return CGAL::to_double(PMP::area(m_impl->sm)); }

std::vector<std::size_t> Surface::degenerate_triangle_faces() const
{
    std::vector<std::size_t> out;
    for (const FaceIndex f : m_impl->sm.faces())
        if (PMP::is_degenerate_triangle_face(f, m_impl->sm))
            out.push_back(std::size_t(f));
    return out;
}

} // namespace cgal_ref
