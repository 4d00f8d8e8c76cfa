/*
 * Measures how many triangles of a mesh are needles, and rebuilds a mesh with more even triangles
 * while holding on to its hard edges. The rebuild copies the input into a halfedge mesh, marks the
 * hard edges there, remeshes, repairs remaining slivers and copies the result back to plain
 * arrays. The edge marks are shared by the remeshing and the repair, so they must be set before
 * either runs.
 */
#include "sliver_cleanup.hh"

#include "sliver_repair.hh"

#include <CGAL/Polygon_mesh_processing/remesh.h>

#include <cmath>
#include <map>

namespace remesh {

namespace {

using Mesh = PFG::detail::SliverMesh;
using Point = PFG::detail::SliverKernel::Point_3;

} // namespace

double needle_share(const TriangleMesh& mesh, double degrees)
{
    if (mesh.triangles.empty())
        return 0.0;
    const double limit = degrees * M_PI / 180.0;
    std::size_t needles = 0;
    for (const auto& t : mesh.triangles)
        for (int k = 0; k < 3; ++k) {
            const auto& p = mesh.vertices[std::size_t(t[std::size_t(k)])];
            const auto& q = mesh.vertices[std::size_t(t[std::size_t((k + 1) % 3)])];
            const auto& r = mesh.vertices[std::size_t(t[std::size_t((k + 2) % 3)])];
            const double a[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
            const double b[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
            const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
            // The arctangent of cross length over dot product stays accurate for tiny angles,
            // where an arccosine near 1 loses its digits.
            const double angle =
                std::atan2(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]), a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
            if (angle < limit) {
                ++needles;
                // A triangle counts once even with two small angles, such as 0.5, 0.5 and 179
                // degrees, which keeps the share at most 1.
                break;
            }
        }
    return double(needles) / double(mesh.triangles.size());
}

std::optional<TriangleMesh> remeshed_along_hard_edges(const TriangleMesh& mesh,
                                                      const std::vector<std::pair<int, int>>& hard,
                                                      double edge_length, double line_shift)
{
    Mesh sm;
    std::vector<Mesh::Vertex_index> vertex;
    vertex.reserve(mesh.vertices.size());
    for (const auto& p : mesh.vertices)
        vertex.push_back(sm.add_vertex(Point(p[0], p[1], p[2])));
    // The halfedge mesh refuses a face that would give an edge a third face or run against its
    // neighbour's orientation.
    for (const auto& t : mesh.triangles)
        if (sm.add_face(vertex[std::size_t(t[0])], vertex[std::size_t(t[1])], vertex[std::size_t(t[2])]) ==
            Mesh::null_face())
            return std::nullopt;
    auto line = sm.add_property_map<Mesh::Edge_index, bool>("e:hard", false).first;
    for (const auto& [a, b] : hard) {
        // An edge has a halfedge in both directions, so the order of a pair does not matter; a
        // pair that is no edge is skipped.
        const Mesh::Halfedge_index h = sm.halfedge(vertex[std::size_t(a)], vertex[std::size_t(b)]);
        if (h != Mesh::null_halfedge())
            line[sm.edge(h)] = true;
    }

    CGAL::Polygon_mesh_processing::isotropic_remeshing(
        faces(sm), edge_length, sm,
        CGAL::parameters::number_of_iterations(3).edge_is_constrained_map(line).protect_constraints(false));
    // Removed elements are only marked until this call, which compacts the mesh and its edge marks
    // and makes earlier indices invalid.
    sm.collect_garbage();
    PFG::detail::SliverLimits limits;
    limits.line_shift = line_shift;
    std::vector<Mesh::Edge_index> moved;
    PFG::detail::repair_slivers(sm, line, [](Mesh::Face_index) { return true; }, limits, moved);
    sm.collect_garbage();

    TriangleMesh out;
    // Output numbers follow the iteration order of the vertices, so this map must be filled before
    // the faces are written.
    std::map<Mesh::Vertex_index, int> index;
    for (Mesh::Vertex_index v : sm.vertices()) {
        index[v] = int(out.vertices.size());
        const Point& p = sm.point(v);
        out.vertices.push_back({p.x(), p.y(), p.z()});
    }
    for (Mesh::Face_index f : sm.faces()) {
        std::array<int, 3> t {};
        std::size_t k = 0;
        for (Mesh::Vertex_index v : CGAL::vertices_around_face(sm.halfedge(f), sm))
            t[k++] = index[v];
        out.triangles.push_back(t);
    }
    return out;
}

} // namespace remesh
