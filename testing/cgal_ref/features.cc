// Components of a surface between its sharp edges.
#include "surface_impl.hh"

#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/detect_features.h>

namespace cgal_ref {

namespace PMP = CGAL::Polygon_mesh_processing;

// Marks the sharp edges, labels the faces connected without crossing them and copies both results
// out; though const, it writes temporary maps to the surface's mesh, so calls on one surface must
// not overlap.
Surface::SharpComponents Surface::sharp_components(double degrees) const
{
    // Scratch properties, removed again before returning.
    SurfaceMesh& sm = m_impl->sm;
    auto sharp = sm.add_property_map<EdgeIndex, bool>("e:sharp", false).first;
    PMP::detect_sharp_edges(sm, degrees, sharp);
    auto component = sm.add_property_map<FaceIndex, std::size_t>("f:component", 0).first;
    SharpComponents out;
    out.count = PMP::connected_components(sm, component, CGAL::parameters::edge_is_constrained_map(sharp));
    // num_faces() also counts removed faces, so the highest face index fits; a removed face keeps
    // 0.
    out.component.assign(sm.num_faces(), 0);
    for (FaceIndex f : sm.faces())
        out.component[std::size_t(f)] = component[f];
    out.sharp.reserve(sm.number_of_edges());
    for (EdgeIndex e : sm.edges())
        out.sharp.push_back(sharp[e]);
    // A map left behind would be handed back, old values included, by the next call's
    // add_property_map.
    sm.remove_property_map(component);
    sm.remove_property_map(sharp);
    return out;
}

} // namespace cgal_ref
