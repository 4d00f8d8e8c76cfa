// Isotropic remeshing on CGAL's Polygon Mesh Processing. The iteration loop is CGAL's own
// isotropic_remeshing loop, run step by step on its remesher so that progress and cancel are checked
// between the steps; with the same settings it gives what one isotropic_remeshing call gives, except that
// the relaxation leaves in place the few vertices that CGAL's relaxation cannot move safely, and that the
// needles and caps left between close feature lines are repaired at the end (sliver_repair.hh).
#include "remesh_cgal.hh"

#include "attribute_data.hh"
#include "sliver_repair.hh"
#include "triangle_search.hh"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/detect_features.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/remesh.h>
#include <CGAL/Polygon_mesh_processing/tangential_relaxation.h>
#include <CGAL/Surface_mesh.h>
#include <boost/property_map/function_property_map.hpp>

#include <algorithm>
#include <map>
#include <memory>

namespace PFG::detail {

namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using Kernel = SliverKernel;
using Point = Kernel::Point_3;
using SurfaceMesh = SliverMesh;
using VertexIndex = SurfaceMesh::Vertex_index;
using EdgeIndex = SurfaceMesh::Edge_index;
using FaceIndex = SurfaceMesh::Face_index;
using PointMap = SurfaceMesh::Property_map<VertexIndex, Point>;
using EdgeFlags = SurfaceMesh::Property_map<EdgeIndex, bool>;
using PatchMap = SurfaceMesh::Property_map<FaceIndex, int>;
using VertexFixed = CGAL::Static_boolean_property_map<VertexIndex, false>;
using FaceIndexMap = decltype(CGAL::get_initialized_face_index_map(std::declval<SurfaceMesh&>(),
                                                                   CGAL::parameters::default_values()));
using Remesher = PMP::internal::Incremental_remesher<SurfaceMesh, PointMap, Kernel, EdgeFlags, VertexFixed,
                                                     PatchMap, FaceIndexMap>;

// Follows the vertices the soup orientation duplicates back to the mesh vertex they copy.
struct DuplicationVisitor : PMP::Default_orientation_visitor
{
    std::vector<VERTEX_ID>* origin = nullptr;
    void duplicated_vertex(std::size_t from, std::size_t to)
    {
        if (origin->size() <= to)
            origin->resize(to + 1, INVALID_ID);
        (*origin)[to] = from < origin->size() ? (*origin)[from] : INVALID_ID;
    }
};

using VertexIds = SurfaceMesh::Property_map<VertexIndex, VERTEX_ID>;
using FaceIds = SurfaceMesh::Property_map<FaceIndex, TRIANGLE_ID>;

// Makes `sm` hold the polygons (triangles) over the points, with the mesh id of every vertex and face; false
// when a face cannot be added or a vertex ends up with more than one fan of faces.
bool fill_surface(SurfaceMesh& sm, const std::vector<Point>& points, const std::vector<VERTEX_ID>& origin,
                  const std::vector<std::array<std::size_t, 3>>& polygons,
                  const std::vector<TRIANGLE_ID>& polygon_triangle, VertexIds& vertex_id, FaceIds& face_id)
{
    sm = SurfaceMesh();
    sm.set_recycle_garbage(false); // new elements must not inherit the properties of removed ones
    sm.reserve(SurfaceMesh::size_type(points.size()), SurfaceMesh::size_type(3 * polygons.size() / 2 + 3),
               SurfaceMesh::size_type(polygons.size()));
    vertex_id = sm.add_property_map<VertexIndex, VERTEX_ID>("v:pfg_id", INVALID_ID).first;
    face_id = sm.add_property_map<FaceIndex, TRIANGLE_ID>("f:pfg_id", INVALID_ID).first;
    std::vector<VertexIndex> vertices(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        vertices[i] = sm.add_vertex(points[i]);
        vertex_id[vertices[i]] = origin[i];
    }
    std::vector<std::uint32_t> uses(points.size(), 0);
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        const auto& p = polygons[i];
        const FaceIndex f = sm.add_face(vertices[p[0]], vertices[p[1]], vertices[p[2]]);
        if (f == SurfaceMesh::null_face())
            return false;
        face_id[f] = polygon_triangle[i];
        for (std::size_t v : p)
            ++uses[v];
    }
    // One fan per vertex: the faces met turning around it are all the faces using it.
    for (std::size_t i = 0; i < points.size(); ++i) {
        std::uint32_t around = 0;
        for (auto h : CGAL::halfedges_around_target(sm.halfedge(vertices[i]), sm))
            around += sm.is_border(h) ? 0 : 1;
        if (around != uses[i])
            return false;
    }
    return true;
}

// The live triangles of `d` as a CGAL surface mesh in the halfedge form the soup orientation gives, with
// the mesh id of every vertex and face (INVALID_ID on elements made later). Triangles that already form an
// oriented 2-manifold are taken as they are (the orientation would not change them); others go through
// CGAL's soup orientation, which flips triangles and splits non-manifold vertices and edges. False when
// even the oriented soup is no polygon mesh.
bool build_surface(const MeshData& d, SurfaceMesh& sm, VertexIds& vertex_id, FaceIds& face_id)
{
    std::vector<VERTEX_ID> compact(d.positions.size(), INVALID_ID);
    std::vector<Point> points;
    std::vector<VERTEX_ID> origin;
    std::vector<std::array<std::size_t, 3>> polygons;
    std::vector<TRIANGLE_ID> polygon_triangle;
    points.reserve(d.live_vertices);
    origin.reserve(d.live_vertices);
    polygons.reserve(d.live_triangles);
    polygon_triangle.reserve(d.live_triangles);
    for (TRIANGLE_ID t = 0; t < d.triangles.size(); ++t) {
        // A triangle that names one vertex twice is no polygon for CGAL (the soup orientation's walk around
        // such a vertex never ends); it has no area and the remeshing drops it.
        if (!d.triangle_alive[t] || repeats_corner(d.triangles[t]))
            continue;
        std::array<std::size_t, 3> polygon;
        for (int k = 0; k < 3; ++k) {
            const VERTEX_ID v = d.triangles[t][k];
            if (compact[v] == INVALID_ID) {
                compact[v] = VERTEX_ID(points.size());
                points.emplace_back(d.positions[v][0], d.positions[v][1], d.positions[v][2]);
                origin.push_back(v);
            }
            polygon[k] = compact[v];
        }
        polygons.push_back(polygon);
        polygon_triangle.push_back(t);
    }
    if (fill_surface(sm, points, origin, polygons, polygon_triangle, vertex_id, face_id))
        return true;

    DuplicationVisitor visitor;
    visitor.origin = &origin;
    PMP::orient_polygon_soup(points, polygons, CGAL::parameters::visitor(visitor));
    if (!PMP::is_polygon_soup_a_polygon_mesh(polygons) || polygons.size() != polygon_triangle.size())
        return false;
    origin.resize(points.size(), INVALID_ID);
    return fill_surface(sm, points, origin, polygons, polygon_triangle, vertex_id, face_id);
}

// Whether the three points lie on one line, up to rounding: the cross product of the two edges from `a`
// is tiny against their lengths. Errs toward "collinear".
bool nearly_collinear(const Point& a, const Point& b, const Point& c)
{
    const Kernel::Vector_3 u = b - a, w = c - a;
    const double cross = CGAL::to_double(CGAL::cross_product(u, w).squared_length());
    const double scale = CGAL::to_double(u.squared_length() * w.squared_length());
    return !(cross > 1e-20 * scale);
}

// Whether some position of `v` could make every face around it degenerate at once. CGAL's tangential
// relaxation reads the edge of the first non-degenerate face around a moved vertex without checking that
// there is one, and then reads out of bounds: a moved vertex must always keep a face with a normal. Each
// face (v, a, b) is degenerate only with v on the line through a and b; all of them at once only when v
// has fewer than three faces, two neighbours coincide, all neighbours lie on one line, or every opposite
// edge passes through one neighbour. Such vertices stay where they are.
bool may_lose_every_normal(const SurfaceMesh& sm, VertexIndex v)
{
    std::vector<Point> ring; // the neighbours in fan order: face k is (v, ring[k], ring[k + 1])
    for (auto h : CGAL::halfedges_around_target(sm.halfedge(v), sm)) {
        if (sm.is_border(h) || sm.is_border(sm.opposite(h)))
            return false; // a vertex on a border or a kept edge does not move
        ring.push_back(sm.point(sm.source(h)));
    }
    const std::size_t k = ring.size();
    if (k < 3)
        return true;
    for (std::size_t i = 0; i < k; ++i)
        for (std::size_t j = i + 1; j < k; ++j)
            if (CGAL::squared_distance(ring[i], ring[j]) == 0.0)
                return true;
    bool all_collinear = true;
    for (std::size_t i = 2; i < k && all_collinear; ++i)
        all_collinear = nearly_collinear(ring[0], ring[1], ring[i]);
    if (all_collinear)
        return true;
    for (std::size_t p = 0; p < k; ++p) {
        bool on_every_line = true;
        for (std::size_t i = 0; i < k && on_every_line; ++i) {
            const std::size_t j = (i + 1) % k;
            if (i != p && j != p)
                on_every_line = nearly_collinear(ring[i], ring[j], ring[p]);
        }
        if (on_every_line)
            return true;
    }
    return false;
}

// One sweep of the remesher's tangential relaxation, as its own step runs it (the same constrained edges
// and vertices, read through the remesher's public status queries), over every vertex but those that
// `may_lose_every_normal` keeps in place. Gives the remesher's own step wherever no vertex is kept.
template <class R>
void relax_tangentially(R& remesher, SurfaceMesh& sm, PointMap& points)
{
    using Halfedge = SurfaceMesh::Halfedge_index;
    auto in_patch = [&](Halfedge h) {
        return !remesher.is_on_border(h) && !remesher.is_on_mesh(h) && !remesher.is_on_patch_border(h) &&
               !remesher.is_an_isolated_constraint(h);
    };
    auto edge_kept = [&](EdgeIndex e) { return remesher.is_on_border(e) || remesher.is_on_patch_border(e); };
    auto vertex_kept = [&](VertexIndex v) {
        for (Halfedge h : CGAL::halfedges_around_target(v, sm))
            if (in_patch(h) || remesher.is_on_patch_border(h) || remesher.is_on_patch_border(sm.opposite(h)))
                return false;
        return true;
    };
    std::vector<VertexIndex> moved;
    moved.reserve(sm.number_of_vertices());
    for (VertexIndex v : sm.vertices())
        if (sm.is_isolated(v) || vertex_kept(v) || !may_lose_every_normal(sm, v))
            moved.push_back(v);
    PMP::tangential_relaxation(moved, sm,
                               CGAL::parameters::number_of_iterations(1)
                                   .vertex_point_map(points)
                                   .geom_traits(Kernel())
                                   .edge_is_constrained_map(boost::make_function_property_map<EdgeIndex>(edge_kept))
                                   .vertex_is_constrained_map(
                                       boost::make_function_property_map<VertexIndex>(vertex_kept))
                                   .relax_constraints(false));
}

bool same_corners(const Corners& a, const Corners& b)
{
    Corners x = a, y = b;
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    return x == y;
}

} // namespace

int remesh_isotropic(const MeshData& input, const std::vector<std::uint8_t>& selected,
                     const RemeshSettings& settings, RemeshProgress& progress, MeshData& output,
                     std::vector<TRIANGLE_ID>& selection, MovedLines& moved)
{
    moved = MovedLines();
    if (progress.cancelled())
        return 51;
    SurfaceMesh sm;
    VertexIds vertex_id;
    FaceIds face_id;
    if (!build_surface(input, sm, vertex_id, face_id))
        return 5;

    std::vector<FaceIndex> range;
    for (FaceIndex f : sm.faces())
        if (selected[face_id[f]])
            range.push_back(f);

    EdgeFlags constrained = sm.add_property_map<EdgeIndex, bool>("e:pfg_constrained", false).first;
    if (settings.preserve_sharp_edges)
        PMP::detect_sharp_edges(sm, settings.sharp_degrees, constrained);
    if (!settings.constrained_edges.empty())
        for (EdgeIndex e : sm.edges()) {
            const auto h = sm.halfedge(e);
            const VERTEX_ID a = vertex_id[sm.source(h)], b = vertex_id[sm.target(h)];
            if (a != INVALID_ID && b != INVALID_ID &&
                std::binary_search(settings.constrained_edges.begin(), settings.constrained_edges.end(),
                                   edge_key(a, b)))
                constrained[e] = true;
        }

    // Patches: the face groups (mode 2), or the pieces that the kept edges and the selection's border
    // cut the selection into, as CGAL makes them by default.
    PatchMap patch = sm.add_property_map<FaceIndex, int>("f:pfg_patch", 0).first;
    std::vector<int> patch_group;
    if (settings.keep_group_borders) {
        std::map<int, int> number;
        for (FaceIndex f : sm.faces())
            number.emplace(input.groups[face_id[f]], 0);
        for (auto& [group, index] : number) {
            index = int(patch_group.size());
            patch_group.push_back(group);
        }
        for (FaceIndex f : sm.faces())
            patch[f] = number[input.groups[face_id[f]]];
    }
    else {
        EdgeFlags cut = sm.add_property_map<EdgeIndex, bool>("e:pfg_cut", false).first;
        for (EdgeIndex e : sm.edges()) {
            const auto h = sm.halfedge(e), o = sm.opposite(h);
            const bool border = sm.is_border(h) || sm.is_border(o);
            cut[e] = constrained[e] ||
                     (!border && selected[face_id[sm.face(h)]] != selected[face_id[sm.face(o)]]);
        }
        auto component = sm.add_property_map<FaceIndex, std::size_t>("f:pfg_component", 0).first;
        PMP::connected_components(sm, component, CGAL::parameters::edge_is_constrained_map(cut));
        for (FaceIndex f : sm.faces())
            patch[f] = int(component[f]);
        sm.remove_property_map(component);
        sm.remove_property_map(cut);
    }

    EdgeFlags line = sm.add_property_map<EdgeIndex, bool>("e:pfg_line", false).first;
    std::vector<EdgeIndex> moved_lines;
    if (!range.empty()) {
        PointMap points = sm.points();
        const double low = 4.0 / 5.0 * settings.target_edge_length;
        const double high = 4.0 / 3.0 * settings.target_edge_length;
        Remesher remesher(sm, points, Kernel(), false, constrained, VertexFixed(), patch,
                          CGAL::get_initialized_face_index_map(sm, CGAL::parameters::default_values()), true);
        remesher.init_remeshing(range);
        const unsigned int n = settings.iterations;
        for (unsigned int i = 0; i < n; ++i) {
            if (!progress.report(float(i) / float(n)))
                return 51;
            remesher.split_long_edges(high);
            if (progress.cancelled())
                return 51;
            remesher.collapse_short_edges(low, high, true);
            if (progress.cancelled())
                return 51;
            remesher.flip_edges_for_valence_and_shape();
            if (progress.cancelled())
                return 51;
            relax_tangentially(remesher, sm, points);
            if (progress.cancelled())
                return 51;
            remesher.project_to_surface(CGAL::internal_np::Param_not_found());
        }
        if (progress.cancelled())
            return 51;
        // Needles and caps left where feature lines run closer than the target length are repaired with
        // the lines kept (sliver_repair.hh), so that no defect search finds them later.
        for (EdgeIndex e : sm.edges()) {
            const auto h = sm.halfedge(e), o = sm.opposite(h);
            const bool group_border = settings.keep_group_borders && !sm.is_border(h) && !sm.is_border(o) &&
                                      patch[sm.face(h)] != patch[sm.face(o)];
            line[e] = constrained[e] || group_border;
        }
        SliverLimits limits;
        limits.line_shift = 0.2 * settings.target_edge_length;
        repair_slivers(sm, line, [&](FaceIndex f) { return face_id[f] == INVALID_ID || selected[face_id[f]] != 0; },
                       limits, moved_lines);
        moved.shift = limits.line_shift;
    }
    if (!progress.report(1.0f))
        return 51;

    // Back to mesh ids: surviving elements keep theirs, new ones are appended.
    output.positions = input.positions;
    output.vertex_alive.assign(input.positions.size(), 0);
    output.triangles = input.triangles;
    output.groups = input.groups;
    output.triangle_alive.assign(input.triangles.size(), 0);
    auto id = sm.add_property_map<VertexIndex, VERTEX_ID>("v:pfg_new_id", INVALID_ID).first;
    auto shared = sm.add_property_map<VertexIndex, bool>("v:pfg_shared_id", false).first;
    auto fresh_id = [&](const Position& position) {
        output.positions.push_back(position);
        output.vertex_alive.push_back(1);
        return VERTEX_ID(output.positions.size() - 1);
    };
    for (VertexIndex v : sm.vertices()) {
        if (sm.is_isolated(v))
            continue;
        const Point& p = sm.point(v);
        const Position position{p.x(), p.y(), p.z()};
        const VERTEX_ID o = vertex_id[v];
        if (o != INVALID_ID && !output.vertex_alive[o]) {
            output.vertex_alive[o] = 1;
            output.positions[o] = position;
            id[v] = o;
        }
        else if (o != INVALID_ID && output.positions[o] == position) {
            id[v] = o; // a copy of a non-manifold vertex that stayed with the original
            shared[v] = true;
        }
        else {
            id[v] = fresh_id(position);
        }
    }
    // A copy and its original can end up in one triangle (an edge between them collapsed into one): such a
    // copy keeps an id of its own, or the triangle would name one vertex twice.
    for (FaceIndex f : sm.faces()) {
        const auto h = sm.halfedge(f);
        const VertexIndex c[3] = {sm.target(h), sm.target(sm.next(h)), sm.source(h)};
        if (!repeats_corner({id[c[0]], id[c[1]], id[c[2]]}))
            continue;
        for (VertexIndex v : c)
            if (shared[v]) {
                const Point& p = sm.point(v);
                id[v] = fresh_id({p.x(), p.y(), p.z()});
                shared[v] = false;
            }
    }

    std::unique_ptr<TriangleSearch> search; // mode 0: group of the input triangle nearest a new centroid
    std::vector<int> search_group;
    auto nearest_group = [&](const Corners& c) {
        if (!search) {
            std::vector<std::array<Position, 3>> corners;
            for (TRIANGLE_ID t = 0; t < input.triangles.size(); ++t) {
                if (!input.triangle_alive[t])
                    continue;
                const auto& k = input.triangles[t];
                corners.push_back({input.positions[k[0]], input.positions[k[1]], input.positions[k[2]]});
                search_group.push_back(input.groups[t]);
            }
            search = std::make_unique<TriangleSearch>(corners);
        }
        Position centroid{0.0, 0.0, 0.0};
        for (VERTEX_ID v : c)
            for (int k = 0; k < 3; ++k)
                centroid[k] += output.positions[v][k] / 3.0;
        return search_group[search->nearest(centroid).triangle];
    };

    selection.clear();
    for (FaceIndex f : sm.faces()) {
        const auto h = sm.halfedge(f);
        const Corners c{id[sm.target(h)], id[sm.target(sm.next(h))], id[sm.source(h)]};
        const TRIANGLE_ID o = face_id[f];
        if (o != INVALID_ID && !output.triangle_alive[o] && same_corners(input.triangles[o], c)) {
            output.triangle_alive[o] = 1;
            if (selected[o]) {
                output.triangles[o] = c;
                selection.push_back(o);
            }
            continue;
        }
        const TRIANGLE_ID t = TRIANGLE_ID(output.triangles.size());
        output.triangles.push_back(c);
        output.groups.push_back(settings.keep_group_borders ? patch_group[std::size_t(patch[f])] : nearest_group(c));
        output.triangle_alive.push_back(1);
        selection.push_back(t);
    }
    std::sort(selection.begin(), selection.end());
    for (EdgeIndex e : moved_lines)
        if (!sm.is_removed(e) && line[e])
            moved.edges.push_back(edge_key(id[sm.source(sm.halfedge(e))], id[sm.target(sm.halfedge(e))]));
    std::sort(moved.edges.begin(), moved.edges.end());
    moved.edges.erase(std::unique(moved.edges.begin(), moved.edges.end()), moved.edges.end());
    output.live_vertices = 0;
    for (std::uint8_t a : output.vertex_alive)
        output.live_vertices += a;
    output.live_triangles = 0;
    for (std::uint8_t a : output.triangle_alive)
        output.live_triangles += a;
    return 0;
}

} // namespace PFG::detail
