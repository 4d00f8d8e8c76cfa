/*
 * Runs CGAL's mesh algorithms on a temporary copy of chosen triangles and reports the outcome in
 * the mesh's own ids. Surface makes that copy and keeps the link between mesh ids and CGAL
 * indices. Hole filling and smoothing give up when the copy cannot be built, while the
 * self-intersection search falls back to a polygon soup. Nothing is removed from a copy once it is
 * built, so an index tells old elements from new ones and leads back to a triangle id. The input
 * MeshData is only read; results leave through the reference arguments.
 */
#include "repair_cgal.hh"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/angle_and_area_smoothing.h>
#include <CGAL/Polygon_mesh_processing/fair.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/refine.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <CGAL/Surface_mesh.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <unordered_map>

namespace PFG::detail {

namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using SurfaceMesh = CGAL::Surface_mesh<Point>;
using VertexIndex = SurfaceMesh::Vertex_index;
using FaceIndex = SurfaceMesh::Face_index;
using HalfedgeIndex = SurfaceMesh::Halfedge_index;

// The triangles as a surface mesh, each vertex carrying its mesh id ("v:id") and each face its triangle id
// ("f:id"). False when a triangle cannot be added or a vertex ends up with more than one fan.
struct Surface
{
    SurfaceMesh sm;
    // Both property maps are handles into storage that `sm` owns, so they are only good for the
    // mesh they were taken from.
    SurfaceMesh::Property_map<VertexIndex, VERTEX_ID> vertex_id;
    SurfaceMesh::Property_map<FaceIndex, TRIANGLE_ID> face_id;
    // The way back from mesh id to index. It holds the vertices build() copied; vertices CGAL adds
    // later are not in it and keep INVALID_ID in `vertex_id`.
    std::unordered_map<VERTEX_ID, VertexIndex> vertex;

    // Vertices are added at first use and faces in the order of `triangles`, so equal input gives
    // equal indices. fill_hole relies on this when it builds a second time.
    bool build(const MeshData& d, const std::vector<TRIANGLE_ID>& triangles)
    {
        // Replacing the mesh drops its properties too, which is why both maps are added again
        // below.
        sm = SurfaceMesh();
        vertex.clear();
        vertex_id = sm.add_property_map<VertexIndex, VERTEX_ID>("v:id", INVALID_ID).first;
        face_id = sm.add_property_map<FaceIndex, TRIANGLE_ID>("f:id", INVALID_ID).first;
        // Number of triangle corners added at each vertex, compared below with what a walk around
        // the vertex finds.
        std::unordered_map<VERTEX_ID, std::uint32_t> uses;
        for (TRIANGLE_ID t : triangles) {
            if (!d.is_triangle(t))
                continue;
            VertexIndex c[3];
            for (int k = 0; k < 3; ++k) {
                const VERTEX_ID v = d.triangles[t][std::size_t(k)];
                auto it = vertex.find(v);
                if (it == vertex.end()) {
                    const auto& p = d.positions[v];
                    it = vertex.emplace(v, sm.add_vertex(Point(p[0], p[1], p[2]))).first;
                    vertex_id[it->second] = v;
                }
                c[k] = it->second;
                ++uses[v];
            }
            // add_face answers with the null face when an edge already has a triangle on that
            // side, as with three triangles on one edge or two neighbours of opposite orientation.
            const FaceIndex f = sm.add_face(c[0], c[1], c[2]);
            if (f == SurfaceMesh::null_face())
                return false;
            face_id[f] = t;
        }
        // One walk from the vertex's own halfedge must meet as many triangles as were added there.
        // With 6 added and only 4 met, the neighbourhood is not a single ring and the build fails.
        for (const auto& [v, vi] : vertex) {
            std::uint32_t around = 0;
            for (HalfedgeIndex h : CGAL::halfedges_around_target(sm.halfedge(vi), sm))
                around += sm.is_border(h) ? 0 : 1;
            if (around != uses[v])
                return false;
        }
        return true;
    }
};

// The border cycles of the hole: one border halfedge per cycle, the cycles together having exactly the loop's
// sides. Empty when the sides are not such cycles of `s`.
std::vector<HalfedgeIndex> hole_cycles(const Surface& s, const std::vector<Side>& loop)
{
    // The lookup below only works because Side::key() is the same for both directions: the loop
    // stores a side as its triangle runs, the border halfedge runs the other way.
    std::set<std::uint64_t> keys, covered;
    for (const Side& side : loop)
        keys.insert(side.key());
    std::vector<HalfedgeIndex> cycles;
    for (const Side& side : loop) {
        if (covered.count(side.key()) != 0)
            continue;
        const auto a = s.vertex.find(side.from), b = s.vertex.find(side.to);
        if (a == s.vertex.end() || b == s.vertex.end())
            return {};
        // The triangle owns the halfedge from `from` to `to`, so the hole lies on the opposite
        // one, from `to` to `from`. If that one has a face, the side is no border.
        const auto [h, found] = CGAL::halfedge(b->second, a->second, s.sm);
        if (!found || !s.sm.is_border(h))
            return {};
        HalfedgeIndex g = h;
        do {
            const Side e{s.vertex_id[s.sm.source(g)], s.vertex_id[s.sm.target(g)], INVALID_ID};
            // The walk may neither leave the given sides nor use one twice. If three sides of a
            // four-sided hole are given, the fourth is not in `keys` and the result is empty.
            if (keys.count(e.key()) == 0 || !covered.insert(e.key()).second)
                return {};
            g = s.sm.next(g);
        } while (g != h);
        cycles.push_back(h);
    }
    // `covered` only ever receives keys found in `keys`, so equal sizes mean equal sets. A loop of
    // 4 + 3 sides around two separate holes gives two cycles.
    return covered.size() == keys.size() ? cycles : std::vector<HalfedgeIndex>{};
}

} // namespace

// There is no tolerance: points that are almost in line give false, while two coinciding points
// give true.
bool collinear(const Position& a, const Position& b, const Position& c)
{
    return CGAL::collinear(Point(a[0], a[1], a[2]), Point(b[0], b[1], b[2]), Point(c[0], c[1], c[2]));
}

// Tries the triangles as a connected surface first and as a soup second. On 5 the output list is
// empty, because it is filled only after both paths have joined.
int self_intersecting_triangles(const MeshData& d, std::vector<TRIANGLE_ID>& triangles)
{
    triangles.clear();
    std::vector<TRIANGLE_ID> live;
    for (TRIANGLE_ID t = 0; t < d.triangles.size(); ++t)
        if (d.triangle_alive[t])
            live.push_back(t);
    std::vector<std::pair<FaceIndex, FaceIndex>> pairs;
    Surface s;
    std::vector<TRIANGLE_ID> face_triangle; // by face index
    if (s.build(d, live)) {
        PMP::self_intersections(CGAL::faces(s.sm), s.sm, std::back_inserter(pairs));
        // No face has been removed, so the faces come in index order and position i belongs to
        // face i.
        for (FaceIndex f : s.sm.faces())
            face_triangle.push_back(s.face_id[f]);
    }
    else {
        // Not a 2-manifold as it stands: CGAL's soup orientation splits it into one (faces keep their order).
        // A triangle that names one vertex twice is no polygon for it (its walk around such a vertex never
        // ends); it has no area to cross another, and the degenerate-triangle search finds it.
        std::vector<Point> points;
        // Soup index of each vertex, in order of first use. Triangles (7,9,4) and (9,7,2) become
        // (0,1,2) and (1,0,3), with points 7, 9, 4, 2.
        std::unordered_map<VERTEX_ID, std::size_t> number;
        std::vector<std::array<std::size_t, 3>> polygons;
        std::vector<TRIANGLE_ID> kept;
        for (TRIANGLE_ID t : live) {
            if (repeats_corner(d.triangles[t]))
                continue;
            // `kept` grows in step with `polygons`, so entry i of both is the same triangle.
            kept.push_back(t);
            std::array<std::size_t, 3> p;
            for (int k = 0; k < 3; ++k) {
                const VERTEX_ID v = d.triangles[t][std::size_t(k)];
                auto it = number.find(v);
                if (it == number.end()) {
                    it = number.emplace(v, points.size()).first;
                    points.emplace_back(d.positions[v][0], d.positions[v][1], d.positions[v][2]);
                }
                p[std::size_t(k)] = it->second;
            }
            polygons.push_back(p);
        }
        // This may reverse triangles and duplicate points where the surface has to be split.
        // Neither matters here, since only triangle ids are reported and the positions stay the
        // same.
        PMP::orient_polygon_soup(points, polygons);
        if (!PMP::is_polygon_soup_a_polygon_mesh(polygons) || polygons.size() != kept.size())
            return 5;
        SurfaceMesh sm;
        PMP::polygon_soup_to_polygon_mesh(points, polygons, sm);
        // A face count that differs would shift the indices against `kept` and name the wrong
        // triangles.
        if (sm.number_of_faces() != kept.size())
            return 5;
        PMP::self_intersections(CGAL::faces(sm), sm, std::back_inserter(pairs));
        face_triangle = std::move(kept);
    }
    // CGAL reports a degenerate face as a pair of the face with itself, so it passes through here
    // like the others.
    for (const auto& [f, g] : pairs) {
        triangles.push_back(face_triangle[std::size_t(f)]);
        triangles.push_back(face_triangle[std::size_t(g)]);
    }
    // A triangle occurs once per crossing: pairs (2,5) and (5,8) give 2,5,5,8 and finally 2,5,8.
    std::sort(triangles.begin(), triangles.end());
    triangles.erase(std::unique(triangles.begin(), triangles.end()), triangles.end());
    return 0;
}

// Works in three stages: find the border cycles, fill each one, then translate what was added into
// mesh ids. `fill` gets points and triangles only in the last stage, so after a failure it holds
// nothing but `first_new`.
FillResult fill_hole(const MeshData& d, const std::vector<TRIANGLE_ID>& around, const std::vector<Side>& loop,
                     HoleFill& fill)
{
    fill = HoleFill();
    // New ids continue after the last stored position: with 100 positions the first new vertex is
    // 100 and the next 101.
    fill.first_new = VERTEX_ID(d.positions.size());
    if (loop.size() < 3)
        return FillResult::NotACycle;
    Surface s;
    if (!s.build(d, around))
        return FillResult::NotACycle;
    std::vector<HalfedgeIndex> cycles = hole_cycles(s, loop);
    if (cycles.empty())
        return FillResult::NotACycle;
    // Taken before filling, these counts are the boundary between copied and new elements.
    const std::size_t old_vertices = s.sm.number_of_vertices();
    const std::size_t old_faces = s.sm.number_of_faces();

    bool ok = true;
    for (HalfedgeIndex h : cycles) {
        std::vector<FaceIndex> faces;
        std::vector<VertexIndex> vertices;
        PMP::triangulate_and_refine_hole(s.sm, h, std::back_inserter(faces), std::back_inserter(vertices));
        // No new vertices is a normal result, for example when one triangle closes a three-sided
        // hole; there is then nothing to fair.
        ok = !faces.empty() && (vertices.empty() || PMP::fair(s.sm, vertices));
        if (!ok)
            break;
    }
    if (!ok) {
        // Fairing failed (or the refined triangulation did): plain triangulations on a fresh copy.
        s.build(d, around);
        // The old halfedges belong to the discarded mesh and must be looked up again. All cycles
        // are redone, including those already filled, while the old counts still hold because the
        // copy is built in the same order.
        cycles = hole_cycles(s, loop);
        for (HalfedgeIndex h : cycles) {
            std::vector<FaceIndex> faces;
            // This call adds faces but no vertices, so `new_points` stays empty on this path.
            PMP::triangulate_hole(s.sm, h, std::back_inserter(faces));
            if (faces.empty())
                return FillResult::NoTriangles;
        }
    }
    // New vertices are those added after the copy; the faces made are those after the copy's faces.
    std::unordered_map<std::size_t, VERTEX_ID> id;
    for (VertexIndex v : s.sm.vertices()) {
        if (std::size_t(v) < old_vertices)
            continue;
        // The id is computed before the point is pushed, so it equals first_new plus the point's
        // place in `new_points`.
        id.emplace(std::size_t(v), VERTEX_ID(fill.first_new + fill.new_points.size()));
        const Point& p = s.sm.point(v);
        fill.new_points.push_back({p.x(), p.y(), p.z()});
    }
    for (FaceIndex f : s.sm.faces()) {
        if (std::size_t(f) < old_faces)
            continue;
        Corners c;
        std::size_t k = 0;
        // Corners follow the face's halfedges, which keeps the orientation matching the
        // neighbours. With 40 copied vertices, index 12 yields its stored mesh id and index 41 the
        // id of the second new point.
        for (VertexIndex v : CGAL::vertices_around_face(s.sm.halfedge(f), s.sm))
            c[k++] = std::size_t(v) < old_vertices ? s.vertex_id[v] : id.at(std::size_t(v));
        fill.triangles.push_back(c);
    }
    return FillResult::Filled;
}

// Smooths inside the copy and then compares with the mesh. `moved` is empty when 5 is returned.
int smooth_vertices(const MeshData& d, const std::vector<TRIANGLE_ID>& around, const std::vector<TRIANGLE_ID>& smoothed,
                    const std::vector<VERTEX_ID>& movable, unsigned int iterations,
                    std::vector<std::pair<VERTEX_ID, Position>>& moved)
{
    moved.clear();
    Surface s;
    if (!s.build(d, around))
        return 5;
    const std::set<TRIANGLE_ID> inside(smoothed.begin(), smoothed.end());
    std::vector<FaceIndex> faces;
    for (FaceIndex f : s.sm.faces())
        if (inside.count(s.face_id[f]) != 0)
            faces.push_back(f);
    // Every vertex starts fixed and only the listed ones are released, so a vertex the caller did
    // not name cannot move.
    auto fixed = s.sm.add_property_map<VertexIndex, bool>("v:fixed", true).first;
    for (VERTEX_ID v : movable) {
        const auto it = s.vertex.find(v);
        // Border means the border of the copy: a vertex at the rim of `around` stays fixed even if
        // the full mesh continues there.
        if (it != s.vertex.end() && !s.sm.is_border(it->second))
            fixed[it->second] = false;
    }
    // With flips off the connectivity does not change, so the vertex indices are still valid
    // afterwards. The safety constraints make CGAL skip moves that would worsen the mesh.
    PMP::angle_and_area_smoothing(faces, s.sm,
                                  CGAL::parameters::number_of_iterations(iterations)
                                      .use_area_smoothing(false)
                                      .use_Delaunay_flips(false)
                                      .use_safety_constraints(true)
                                      .do_project(true)
                                      .vertex_is_constrained_map(fixed));
    for (VERTEX_ID v : movable) {
        const auto it = s.vertex.find(v);
        if (it == s.vertex.end() || fixed[it->second])
            continue;
        const Point& p = s.sm.point(it->second);
        const Position q{p.x(), p.y(), p.z()};
        // Exact comparison: any change of a coordinate counts, and vertices left in place are not
        // reported.
        if (q != d.positions[v])
            moved.emplace_back(v, q);
    }
    return 0;
}

} // namespace PFG::detail
