// Angle-based smoothing with CGAL's angle_and_area_smoothing.
#include "repair_cgal_surface.hh"

#include <CGAL/Polygon_mesh_processing/angle_and_area_smoothing.h>

#include <set>

namespace PFG::detail {

using namespace repair;
namespace PMP = CGAL::Polygon_mesh_processing;

// The copy takes all of `around`, though only the faces in `smoothed` are handed to the smoothing;
// the rest supply the neighbourhood.
int smooth_vertices(const MeshData& d, const std::vector<TRIANGLE_ID>& around, const std::vector<TRIANGLE_ID>& smoothed,
                    const std::vector<VERTEX_ID>& movable, unsigned int iterations,
                    std::vector<std::pair<VERTEX_ID, Position>>& moved)
{
    moved.clear();
    Surface s;
    if (!s.build(d, around))
        return 5;
    // A set, because membership is asked once for each face of the copy.
    const std::set<TRIANGLE_ID> inside(smoothed.begin(), smoothed.end());
    std::vector<FaceIndex> faces;
    for (FaceIndex f : s.sm.faces())
        if (inside.count(s.face_id[f]) != 0)
            faces.push_back(f);
    auto fixed = s.sm.add_property_map<VertexIndex, bool>("v:fixed", true).first;
    for (VERTEX_ID v : movable) {
        const auto it = s.vertex.find(v);
        // Ids outside the copy are passed over without an error, and rim vertices stay fixed so
        // that the patch still fits the mesh around it.
        if (it != s.vertex.end() && !s.sm.is_border(it->second))
            fixed[it->second] = false;
    }
    // Only angles drive the movement, as area smoothing is off, and no edge is flipped, so only
    // positions need to be handed back.
    PMP::angle_and_area_smoothing(faces, s.sm,
                                  CGAL::parameters::number_of_iterations(iterations)
                                      .use_area_smoothing(false)
                                      .use_Delaunay_flips(false)
                                      .use_safety_constraints(true)
                                      .do_project(true)
                                      .vertex_is_constrained_map(fixed));
    for (VERTEX_ID v : movable) {
        const auto it = s.vertex.find(v);
        // Applies the same test as the release above, so just the vertices that were free to move
        // are compared, in the order of `movable`.
        if (it == s.vertex.end() || fixed[it->second])
            continue;
        const Point& p = s.sm.point(it->second);
        const Position q{p.x(), p.y(), p.z()};
        if (q != d.positions[v])
            moved.emplace_back(v, q);
    }
    return 0;
}

} // namespace PFG::detail
