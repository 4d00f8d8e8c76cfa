// Polygon-soup checks and repairs, and reading soups from files.
#include "surface_impl.hh"

#include <CGAL/IO/polygon_soup_io.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>

namespace cgal_ref {

namespace PMP = CGAL::Polygon_mesh_processing;

namespace {

// Lets CGAL's polygon-soup functions work on plain point and polygon vectors. The functions that
// change a soup take one path: the points are copied to kernel points, CGAL edits them together
// with the polygons, and the points are copied back. Both vectors must be kept together, since an
// edit can change the number of points and the indices that refer to them. The mesh checks need
// only the polygons.
std::vector<KPoint> kernel_points(const std::vector<Point>& points)
{
    std::vector<KPoint> out;
    out.reserve(points.size());
    for (const Point& p : points)
        out.push_back(to_kernel(p));
    return out;
}

void plain_points(const std::vector<KPoint>& points, std::vector<Point>& out)
{
    // The old content goes first because the new list may be longer or shorter than the one it
    // replaces.
    out.clear();
    out.reserve(points.size());
    for (const KPoint& p : points)
        out.push_back(from_kernel(p));
}

} // namespace

bool is_polygon_mesh(const std::vector<Polygon>& polygons) { return PMP::is_polygon_soup_a_polygon_mesh(polygons); }

bool is_polygon_mesh(const std::vector<Triangle>& triangles)
{
    // CGAL's check gets the same index lists as in the polygon overload, so both apply the same
    // rule.
    std::vector<Polygon> polygons;
    polygons.reserve(triangles.size());
    for (const Triangle& t : triangles)
        polygons.push_back({t[0], t[1], t[2]});
    return PMP::is_polygon_soup_a_polygon_mesh(polygons);
}

bool orient_polygon_soup(std::vector<Point>& points, std::vector<Polygon>& polygons)
{
    std::vector<KPoint> k = kernel_points(points);
    const bool result = PMP::orient_polygon_soup(k, polygons);
    // The points are written back even when the result is false: CGAL then has duplicated some
    // points to make the orientation possible, and the polygons already refer to the added ones.
    plain_points(k, points);
    return result;
}

namespace {

// Deriving from CGAL's default visitor keeps the callbacks not declared here as no-ops. The
// recorder holds a pointer, so a copy of it still writes to the caller's events.
struct EventRecorder : PMP::Default_orientation_visitor
{
    OrientationEvents* events = nullptr;
    void non_manifold_edge(std::size_t a, std::size_t b, std::size_t links) { events->non_manifold_edges.push_back({a, b, links}); }
    void non_manifold_vertex(std::size_t v, std::size_t components) { events->non_manifold_vertices.push_back({v, components}); }
    void duplicated_vertex(std::size_t from, std::size_t to) { events->duplicated_vertices.push_back({from, to}); }
    void polygon_orientation_reversed(std::size_t p) { events->reversed_polygons.push_back(p); }
};

} // namespace

bool orient_polygon_soup(std::vector<Point>& points, std::vector<Polygon>& polygons, OrientationEvents& events)
{
    // Events of an earlier call are dropped, so the lists describe this run only.
    events = OrientationEvents();
    EventRecorder recorder;
    // This must be set before the call below, since the callbacks dereference it.
    recorder.events = &events;
    std::vector<KPoint> k = kernel_points(points);
    const bool result = PMP::orient_polygon_soup(k, polygons, CGAL::parameters::visitor(recorder));
    plain_points(k, points);
    return result;
}

std::size_t remove_isolated_points(std::vector<Point>& points, std::vector<Polygon>& polygons)
{
    std::vector<KPoint> k = kernel_points(points);
    // Dropping points shifts the later ones, so CGAL renumbers the polygons' indices as well.
    const std::size_t dropped = PMP::remove_isolated_points_in_polygon_soup(k, polygons);
    plain_points(k, points);
    return dropped;
}

void repair_polygon_soup(std::vector<Point>& points, std::vector<Polygon>& polygons)
{
    std::vector<KPoint> k = kernel_points(points);
    PMP::repair_polygon_soup(k, polygons);
    plain_points(k, points);
}

bool read_polygon_soup(const std::filesystem::path& file, std::vector<Point>& points, std::vector<Polygon>& polygons)
{
    std::vector<KPoint> k;
    // On failure the points keep their old values, but the polygons have already been cleared and
    // may hold part of what was read.
    polygons.clear();
    if (!CGAL::IO::read_polygon_soup(file.string(), k, polygons))
        return false;
    plain_points(k, points);
    return true;
}

} // namespace cgal_ref
