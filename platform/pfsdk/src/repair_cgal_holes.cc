// Hole filling with CGAL's triangulate_and_refine_hole and fair.
#include "repair_cgal_surface.hh"

#include <CGAL/Polygon_mesh_processing/fair.h>
#include <CGAL/Polygon_mesh_processing/refine.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>

#include <iterator>
#include <set>

namespace PFG::detail {

using namespace repair;
namespace PMP = CGAL::Polygon_mesh_processing;

namespace {

// The border cycles of the hole: one border halfedge per cycle, the cycles together having exactly the loop's
// sides. Empty when the sides are not such cycles of `s`.
std::vector<HalfedgeIndex> hole_cycles(const Surface& s, const std::vector<Side>& loop)
{
    // `keys` is what the caller asked for, `covered` what the walks have reached so far.
    std::set<std::uint64_t> keys, covered;
    for (const Side& side : loop)
        keys.insert(side.key());
    std::vector<HalfedgeIndex> cycles;
    for (const Side& side : loop) {
        // An earlier walk has already passed this side, so starting again would return the same
        // cycle twice.
        if (covered.count(side.key()) != 0)
            continue;
        const auto a = s.vertex.find(side.from), b = s.vertex.find(side.to);
        if (a == s.vertex.end() || b == s.vertex.end())
            return {};
        const auto [h, found] = CGAL::halfedge(b->second, a->second, s.sm);
        // A missing halfedge or one with a face means the triangle beyond this side is still
        // present in the copy, or the side is not part of it at all.
        if (!found || !s.sm.is_border(h))
            return {};
        HalfedgeIndex g = h;
        do {
            const Side e{s.vertex_id[s.sm.source(g)], s.vertex_id[s.sm.target(g)], INVALID_ID};
            if (keys.count(e.key()) == 0 || !covered.insert(e.key()).second)
                return {};
            // On a border halfedge, next() leads along the rim of the hole, so the loop returns to
            // `h` after one full turn.
            g = s.sm.next(g);
        } while (g != h);
        cycles.push_back(h);
    }
    return covered.size() == keys.size() ? cycles : std::vector<HalfedgeIndex>{};
}

} // namespace

// The mesh itself is not touched: the caller receives points and corner ids and has to append the
// points in order for the ids to fit.
FillResult fill_hole(const MeshData& d, const std::vector<TRIANGLE_ID>& around, const std::vector<Side>& loop,
                     HoleFill& fill)
{
    fill = HoleFill();
    fill.first_new = VERTEX_ID(d.positions.size());
    // A border cycle that encloses any triangle needs at least three sides.
    if (loop.size() < 3)
        return FillResult::NotACycle;
    Surface s;
    if (!s.build(d, around))
        return FillResult::NotACycle;
    std::vector<HalfedgeIndex> cycles = hole_cycles(s, loop);
    if (cycles.empty())
        return FillResult::NotACycle;
    // Everything at or above these counts after filling is new, since filling only appends.
    const std::size_t old_vertices = s.sm.number_of_vertices();
    const std::size_t old_faces = s.sm.number_of_faces();

    bool ok = true;
    for (HalfedgeIndex h : cycles) {
        std::vector<FaceIndex> faces;
        std::vector<VertexIndex> vertices;
        PMP::triangulate_and_refine_hole(s.sm, h, std::back_inserter(faces), std::back_inserter(vertices));
        // Fairing moves only the vertices created by the refinement; the rim and the surrounding
        // triangles keep their positions.
        ok = !faces.empty() && (vertices.empty() || PMP::fair(s.sm, vertices));
        if (!ok)
            break;
    }
    if (!ok) {
        // Fairing failed (or the refined triangulation did): plain triangulations on a fresh copy.
        s.build(d, around);
        // One failing cycle sends all of them down the plain path, so a hole with several cycles
        // is never filled half one way and half the other.
        cycles = hole_cycles(s, loop);
        for (HalfedgeIndex h : cycles) {
            std::vector<FaceIndex> faces;
            PMP::triangulate_hole(s.sm, h, std::back_inserter(faces));
            if (faces.empty())
                return FillResult::NoTriangles;
        }
    }
    // New vertices are those added after the copy; the faces made are those after the copy's faces.
    std::unordered_map<std::size_t, VERTEX_ID> id;
    // This pass must come before the one over the faces, which looks up the new ids in `id`.
    for (VertexIndex v : s.sm.vertices()) {
        if (std::size_t(v) < old_vertices)
            continue;
        id.emplace(std::size_t(v), VERTEX_ID(fill.first_new + fill.new_points.size()));
        const Point& p = s.sm.point(v);
        fill.new_points.push_back({p.x(), p.y(), p.z()});
    }
    for (FaceIndex f : s.sm.faces()) {
        if (std::size_t(f) < old_faces)
            continue;
        Corners c;
        std::size_t k = 0;
        // A corner from the copy goes back to its mesh id, a new one to its id from first_new
        // upwards. With first_new 100, a triangle on rim vertices 7 and 9 and the first new point
        // has the corners 7, 9 and 100 in face order.
        for (VertexIndex v : CGAL::vertices_around_face(s.sm.halfedge(f), s.sm))
            c[k++] = std::size_t(v) < old_vertices ? s.vertex_id[v] : id.at(std::size_t(v));
        fill.triangles.push_back(c);
    }
    return FillResult::Filled;
}

} // namespace PFG::detail
