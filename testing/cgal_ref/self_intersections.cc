// Pairs of intersecting faces.
#include "surface_impl.hh"

#include <CGAL/Polygon_mesh_processing/self_intersections.h>

#include <iterator>

namespace cgal_ref {

namespace PMP = CGAL::Polygon_mesh_processing;

// Finds the pairs of faces that intersect and returns them as plain index pairs. CGAL expects
// triangle faces and does not report neighbours that merely share an edge or a vertex. An empty
// result means that no pair was found.
std::vector<std::pair<std::size_t, std::size_t>> Surface::self_intersections() const
{
    std::vector<std::pair<FaceIndex, FaceIndex>> pairs;
    PMP::self_intersections(CGAL::faces(m_impl->sm), m_impl->sm, std::back_inserter(pairs));
    std::vector<std::pair<std::size_t, std::size_t>> out;
    out.reserve(pairs.size());
    for (const auto& [f, g] : pairs)
        out.emplace_back(std::size_t(f), std::size_t(g));
    return out;
}

} // namespace cgal_ref
