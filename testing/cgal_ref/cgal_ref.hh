// Reference computations on CGAL for tests, benchmarks and tools, behind a plain interface: points are
// double triples, faces are index lists, answers are counts, index pairs and distances. Every CGAL
// algorithm the checks need is compiled once, in this library (one source per family of algorithms), so no
// test or benchmark instantiates CGAL itself. The kernel is CGAL's exact-predicates, inexact-constructions
// kernel throughout, and meshes are CGAL Surface_mesh built from the soup in its own order (vertex i is
// point i, face f is polygon f), so indices given back name the caller's points and polygons.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace cgal_ref {

using Point = std::array<double, 3>;
using Polygon = std::vector<std::size_t>;
using Triangle = std::array<std::size_t, 3>;

// ---- clipping (clip.cc) -------------------------------------------------------------------------------------

// CGAL's clip of a closed or open triangle mesh by the plane a x + b y + c z + d = 0 (plane = {a, b, c, d}),
// keeping the part where a x + b y + c z + d <= 0 as an open surface (no volume closed), its faces then
// triangulated; points and triangles in the order CGAL leaves them.
void clip_by_plane(const std::vector<Point>& points, const std::vector<Triangle>& triangles,
                   const std::array<double, 4>& plane, std::vector<Point>& kept_points,
                   std::vector<Triangle>& kept_triangles);

// ---- polygon soups (soup.cc) ------------------------------------------------------------------------------

// Whether the polygons form an oriented 2-manifold (CGAL's is_polygon_soup_a_polygon_mesh).
bool is_polygon_mesh(const std::vector<Polygon>& polygons);
bool is_polygon_mesh(const std::vector<Triangle>& triangles);

// CGAL's orient_polygon_soup: flips polygons and duplicates points so that the soup becomes an oriented
// 2-manifold where it can; returns what CGAL returns (true when no point had to be duplicated).
bool orient_polygon_soup(std::vector<Point>& points, std::vector<Polygon>& polygons);

// What CGAL's orient_polygon_soup reports to its visitor, each kind in the order it reports it.
struct OrientationEvents
{
    std::vector<std::array<std::size_t, 3>> non_manifold_edges;    // the two points and the number of links
    std::vector<std::array<std::size_t, 2>> non_manifold_vertices; // the point and its link components
    std::vector<std::array<std::size_t, 2>> duplicated_vertices;   // the point copied and its copy
    std::vector<std::size_t> reversed_polygons;
};
bool orient_polygon_soup(std::vector<Point>& points, std::vector<Polygon>& polygons, OrientationEvents& events);

// CGAL's remove_isolated_points_in_polygon_soup: drops the points no polygon uses (renumbering the
// polygons) and returns how many it dropped.
std::size_t remove_isolated_points(std::vector<Point>& points, std::vector<Polygon>& polygons);

// CGAL's collinear and coplanar predicates on the kernel's points (predicates.cc).
bool collinear(const Point& a, const Point& b, const Point& c);
bool coplanar(const Point& a, const Point& b, const Point& c, const Point& d);

// CGAL's repair_polygon_soup with its default settings (merges duplicate points and polygons, removes
// degenerate and isolated pieces), in place.
void repair_polygon_soup(std::vector<Point>& points, std::vector<Polygon>& polygons);

// Reads a polygon soup with CGAL's reader (the format from the file's ending); false when it fails.
bool read_polygon_soup(const std::filesystem::path& file, std::vector<Point>& points, std::vector<Polygon>& polygons);

// The area of one polygon after CGAL's triangulate_faces has split it (the sum of its triangles' areas),
// the polygon being the corners in order; -1 when CGAL cannot make it a face (triangulate.cc).
double triangulated_area(const std::vector<Point>& corners);

// ---- surface meshes (surface.cc and the families below) ---------------------------------------------------

// An edge of a surface: its vertices as CGAL's vertex(e, 0) and vertex(e, 1), and the faces of the edge's
// halfedge and of its opposite (-1 on an open border).
struct Edge
{
    std::array<std::size_t, 2> vertices{};
    std::array<long, 2> faces{-1, -1};
};

// A CGAL Surface_mesh and the checks run on it. Building copies the soup; the surface owns its data.
class Surface
{
public:
    Surface();
    ~Surface();
    Surface(Surface&&) noexcept;
    Surface& operator=(Surface&&) noexcept;
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    // The polygons over the points with CGAL's polygon_soup_to_polygon_mesh (every point becomes a vertex,
    // used or not); false, leaving the surface empty, when the polygons are no oriented 2-manifold. `groups`
    // (one per polygon, or empty for all 0) are kept as the faces' groups.
    bool assign(const std::vector<Point>& points, const std::vector<Polygon>& polygons, const std::vector<int>& groups = {});
    bool assign(const std::vector<Point>& points, const std::vector<Triangle>& triangles, const std::vector<int>& groups = {});
    // CGAL's polygon_soup_to_polygon_mesh without the soup check first (for soups CGAL has oriented).
    void assign_soup(const std::vector<Point>& points, const std::vector<Polygon>& polygons);
    // The triangles added one by one (add_vertex for every point, then add_face in order), without the
    // soup check; a face that cannot be added is left out, and the answer is then false.
    bool assign_face_by_face(const std::vector<Point>& points, const std::vector<Triangle>& triangles);
    // CGAL's OFF reader into the surface (CGAL::IO::read_OFF); false when it fails.
    bool read_off(const std::filesystem::path& file);
    // CGAL::IO::read_polygon_mesh (the reader from the file's ending); false when it fails.
    bool read_polygon_mesh(const std::filesystem::path& file);
    // Drops removed elements (Surface_mesh::collect_garbage); indices change.
    void collect_garbage();

    std::size_t number_of_vertices() const;
    std::size_t number_of_edges() const;
    std::size_t number_of_faces() const;
    // Vertices that some face uses.
    std::size_t used_vertices() const;

    // Indexed by CGAL's vertex and face indices, which are the soup's own until an operation changes the
    // surface in place: then removed elements stay as holes in the numbering (an empty polygon in faces(),
    // a stale point in points()), so that the indices that edges() and faces() give always apply.
    std::vector<Point> points() const;
    // The corners of each face as CGAL walks them from the face's halfedge h: target(h), target(next(h)), ...
    std::vector<Polygon> faces() const;
    std::vector<int> groups() const;
    // The edges in use, in CGAL's order.
    std::vector<Edge> edges() const;

    // For every vertex, the faces around the vertices of its own faces that are not its own (CGAL's
    // circulators; a baseline for neighbourhood gathering): the sum of their counts.
    std::size_t ring_faces_of_every_vertex() const;

    // CGAL::is_closed: no border halfedge.
    bool is_closed() const;
    // The number of border cycles (CGAL's extract_boundary_cycles).
    std::size_t border_cycles() const;
    // The border halfedges (PMP::border_halfedges of the whole surface) as their source and target
    // vertices, in CGAL's order; the face side runs the other way.
    std::vector<std::array<std::size_t, 2>> border_halfedges() const;
    // Each border cycle (CGAL's extract_boundary_cycles) as the source vertices of its border halfedges,
    // walked from the halfedge CGAL gives for it.
    std::vector<std::vector<std::size_t>> border_loops() const;
    // The diagonal of CGAL's bounding box of the surface (PMP::bbox).
    double diagonal() const;
    // PMP::volume (for a closed surface).
    double volume() const;
    // PMP::area.
    double area() const;
    // The faces PMP::is_degenerate_triangle_face finds, in CGAL's face order.
    std::vector<std::size_t> degenerate_triangle_faces() const;

    // The edges CGAL's detect_sharp_edges finds at `degrees`, and the connected components they bound
    // (CGAL's connected_components with them constrained) (features.cc).
    struct SharpComponents
    {
        std::vector<bool> sharp;            // per edge, in the order of edges()
        std::vector<std::size_t> component; // by face index, CGAL's numbering
        std::size_t count = 0;              // what connected_components returns
    };
    SharpComponents sharp_components(double degrees) const;

    // The pairs of faces that intersect (CGAL's self_intersections over all faces), in CGAL's order
    // (self_intersections.cc).
    std::vector<std::pair<std::size_t, std::size_t>> self_intersections() const;

    // CGAL's isotropic_remeshing of all faces at `target_edge_length` (remesh.cc). With `patches`, the faces'
    // groups are the face patches and the edges CGAL's detect_sharp_edges finds at `sharp_degrees` (none when
    // it is not above 0) are constrained; without, CGAL's defaults. Returns the seconds the remeshing took.
    struct RemeshOptions
    {
        unsigned int iterations = 1;
        bool patches = false;
        double sharp_degrees = 0.0;
    };
    double isotropic_remeshing(double target_edge_length, const RemeshOptions& options);

    // CGAL's edge-collapse simplification with its default policies until `edges` edges are left
    // (Count_stop_predicate) (simplification.cc). Returns the seconds it took.
    double edge_collapse(std::size_t edges);

    // Fills every border cycle with CGAL's triangulate_refine_and_fair_hole (hole_filling.cc); returns the
    // number of cycles.
    std::size_t fill_every_hole();

    struct Impl;
    Impl& impl() { return *m_impl; }
    const Impl& impl() const { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

// ---- distances (distance.cc) ------------------------------------------------------------------------------

// CGAL's approximate_symmetric_Hausdorff_distance (sequential), `samples` points on the faces of each side,
// random seed `seed` for the points on faces and on edges alike: the same meshes give the same distance.
double symmetric_hausdorff(const Surface& a, const Surface& b, std::size_t samples, unsigned int seed);

// CGAL's approximate_Hausdorff_distance from `from` to `to` (sequential), sampling `from` at
// `points_per_area_unit` with a fixed random seed.
double one_sided_hausdorff(const Surface& from, const Surface& to, double points_per_area_unit);

// ---- nearest-point searches (aabb.cc) ---------------------------------------------------------------------

struct Nearest
{
    std::size_t primitive = 0;
    Point point{};
    double squared_distance = 0.0;
};

// CGAL's AABB tree over triangles with accelerated distance queries.
class TriangleTree
{
public:
    explicit TriangleTree(const std::vector<std::array<Point, 3>>& triangles);
    ~TriangleTree();
    TriangleTree(const TriangleTree&) = delete;
    TriangleTree& operator=(const TriangleTree&) = delete;
    Nearest nearest(const Point& p) const;
    double squared_distance(const Point& p) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// CGAL's AABB tree over segments with accelerated distance queries.
class SegmentTree
{
public:
    explicit SegmentTree(const std::vector<std::array<Point, 2>>& segments);
    ~SegmentTree();
    SegmentTree(const SegmentTree&) = delete;
    SegmentTree& operator=(const SegmentTree&) = delete;
    double squared_distance(const Point& p) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace cgal_ref
