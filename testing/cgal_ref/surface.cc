// Building surfaces from soups and files, and reading them back as plain data.
#include "surface_impl.hh"

#include <CGAL/IO/OFF.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>

#include <fstream>
#include <set>

namespace cgal_ref {

namespace PMP = CGAL::Polygon_mesh_processing;

namespace {

// An empty surface with its group property.
std::unique_ptr<Surface::Impl> empty_surface()
{
    // The group map is added before any face exists, so faces added later start in group 0. It
    // refers to storage inside this mesh, which is why both sit in one Impl and are replaced
    // together.
    auto impl = std::make_unique<Surface::Impl>();
    impl->group = impl->sm.add_property_map<FaceIndex, int>("f:group", 0).first;
    return impl;
}

} // namespace

Surface::Surface() : m_impl(empty_surface()) {}
// Defaulted here rather than where the class is declared, because Impl is a complete type in this
// file and destroying it requires that.
Surface::~Surface() = default;
Surface::Surface(Surface&&) noexcept = default;
Surface& Surface::operator=(Surface&&) noexcept = default;

bool Surface::assign(const std::vector<Point>& points, const std::vector<Polygon>& polygons, const std::vector<int>& groups)
{
    // The old surface goes before the check, so a refused soup leaves an empty surface and not the
    // previous one.
    m_impl = empty_surface();
    if (!PMP::is_polygon_soup_a_polygon_mesh(polygons))
        return false;
    std::vector<KPoint> kernel_points;
    kernel_points.reserve(points.size());
    for (const Point& p : points)
        kernel_points.push_back(to_kernel(p));
    SurfaceMesh& sm = m_impl->sm;
    PMP::polygon_soup_to_polygon_mesh(kernel_points, polygons, sm);
    // Faces are created in the order of the polygons in a fresh mesh, so face i belongs to polygon
    // i. A non-empty list therefore needs an entry for every polygon; an empty one leaves all
    // faces in group 0.
    if (!groups.empty())
        for (FaceIndex f : sm.faces())
            m_impl->group[f] = groups[std::size_t(f)];
    return true;
}

void Surface::assign_soup(const std::vector<Point>& points, const std::vector<Polygon>& polygons)
{
    // Unlike assign(), this does not test the polygons first: the caller must pass a soup that
    // forms a valid polygon mesh. All faces stay in group 0.
    m_impl = empty_surface();
    std::vector<KPoint> kernel_points;
    kernel_points.reserve(points.size());
    for (const Point& p : points)
        kernel_points.push_back(to_kernel(p));
    PMP::polygon_soup_to_polygon_mesh(kernel_points, polygons, m_impl->sm);
}

bool Surface::assign(const std::vector<Point>& points, const std::vector<Triangle>& triangles, const std::vector<int>& groups)
{
    std::vector<Polygon> polygons;
    polygons.reserve(triangles.size());
    for (const Triangle& t : triangles)
        polygons.push_back({t[0], t[1], t[2]});
    // The polygon overload does the check, so refused triangles also leave an empty surface.
    return assign(points, polygons, groups);
}

bool Surface::assign_face_by_face(const std::vector<Point>& points, const std::vector<Triangle>& triangles)
{
    m_impl = empty_surface();
    SurfaceMesh& sm = m_impl->sm;
    std::vector<VertexIndex> vertices;
    vertices.reserve(points.size());
    // Every point becomes a vertex, used or not, so vertices[i] stands for point i.
    for (const Point& p : points)
        vertices.push_back(sm.add_vertex(to_kernel(p)));
    bool all = true;
    // add_face gives the null face when a triangle does not fit the mesh built so far. The call
    // stands left of "&& all" so that later triangles are still added after a refusal. Refused
    // ones take no index: if triangle 1 of 0, 1, 2 is refused, triangle 2 becomes face 1.
    for (const Triangle& t : triangles)
        all = sm.add_face(vertices[t[0]], vertices[t[1]], vertices[t[2]]) != SurfaceMesh::null_face() && all;
    return all;
}

bool Surface::read_polygon_mesh(const std::filesystem::path& file)
{
    m_impl = empty_surface();
    return CGAL::IO::read_polygon_mesh(file.string(), m_impl->sm);
}

// Elements that were only marked as removed, as after edge_collapse(), are really dropped here.
// The rest are renumbered, so indices taken earlier no longer hold.
void Surface::collect_garbage() { m_impl->sm.collect_garbage(); }

bool Surface::read_off(const std::filesystem::path& file)
{
    m_impl = empty_surface();
    std::ifstream in(file);
    return CGAL::IO::read_OFF(in, m_impl->sm);
}

// These three counts leave out elements marked as removed, whereas the num_ functions used below
// include them.
std::size_t Surface::number_of_vertices() const { return m_impl->sm.number_of_vertices(); }
std::size_t Surface::number_of_edges() const { return m_impl->sm.number_of_edges(); }
std::size_t Surface::number_of_faces() const { return m_impl->sm.number_of_faces(); }

std::size_t Surface::used_vertices() const
{
    std::size_t used = 0;
    // An isolated vertex has no halfedge, so points that no face or edge uses are not counted.
    for (VertexIndex v : m_impl->sm.vertices())
        used += m_impl->sm.is_isolated(v) ? 0 : 1;
    return used;
}

std::vector<Point> Surface::points() const
{
    const SurfaceMesh& sm = m_impl->sm;
    std::vector<Point> out;
    // num_vertices() includes removed vertices, so out[i] is the point of vertex i even before
    // collect_garbage(), and the indices from faces() fit this list.
    out.reserve(sm.num_vertices());
    for (std::size_t i = 0; i < sm.num_vertices(); ++i)
        out.push_back(from_kernel(sm.point(VertexIndex(SurfaceMesh::size_type(i)))));
    return out;
}

std::vector<Polygon> Surface::faces() const
{
    const SurfaceMesh& sm = m_impl->sm;
    // Sized with removed faces included, so that the face index is the position. The loop skips
    // removed faces, whose entries stay empty.
    std::vector<Polygon> out(sm.num_faces());
    for (FaceIndex f : sm.faces())
        for (VertexIndex v : CGAL::vertices_around_face(sm.halfedge(f), sm))
            out[std::size_t(f)].push_back(std::size_t(v));
    return out;
}

std::vector<int> Surface::groups() const
{
    const SurfaceMesh& sm = m_impl->sm;
    // Entries of removed faces keep the 0, in step with the positions in faces().
    std::vector<int> out(sm.num_faces(), 0);
    for (FaceIndex f : sm.faces())
        out[std::size_t(f)] = m_impl->group[f];
    return out;
}

std::vector<Edge> Surface::edges() const
{
    const SurfaceMesh& sm = m_impl->sm;
    std::vector<Edge> out;
    out.reserve(sm.number_of_edges());
    for (EdgeIndex e : sm.edges()) {
        Edge edge;
        edge.vertices = {std::size_t(sm.vertex(e, 0)), std::size_t(sm.vertex(e, 1))};
        const HalfedgeIndex h = sm.halfedge(e), o = sm.opposite(h);
        // The two entries are the faces on either side of the edge, with -1 for a side on the
        // border. A border edge of face 5 gives {5, -1} or {-1, 5}.
        edge.faces = {sm.is_border(h) ? -1L : long(sm.face(h)), sm.is_border(o) ? -1L : long(sm.face(o))};
        out.push_back(edge);
    }
    return out;
}

// Sums, over all vertices, the faces that touch one of the vertex's own faces at a corner without
// containing the vertex. The sets count a face once per vertex, however many ways lead to it. In a
// tetrahedron each vertex has three own faces and reaches the fourth, so the sum is 4.
std::size_t Surface::ring_faces_of_every_vertex() const
{
    const SurfaceMesh& sm = m_impl->sm;
    std::size_t reached = 0;
    for (VertexIndex v : sm.vertices()) {
        std::set<FaceIndex> own, ring;
        // On an open surface the walk around a vertex also yields the null face for the gap at the
        // border; it must not enter the sets.
        for (FaceIndex f : CGAL::faces_around_target(sm.halfedge(v), sm))
            if (f != SurfaceMesh::null_face())
                own.insert(f);
        for (FaceIndex f : own)
            for (VertexIndex w : CGAL::vertices_around_face(sm.halfedge(f), sm))
                for (FaceIndex g : CGAL::faces_around_target(sm.halfedge(w), sm))
                    if (g != SurfaceMesh::null_face() && own.count(g) == 0)
                        ring.insert(g);
        reached += ring.size();
    }
    return reached;
}

} // namespace cgal_ref
