// The driver's refinement of inputs with too few vertices for the quad meshes of their topology: the 1-to-4
// split keeps the surface, its orientation and its topology, and it runs exactly where a closed or open
// surface has fewer than 4 chi vertices.
#include "mesh_quality.hh"
#include "mesh_refine.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using remesh::TriangleMesh;

// A closed surface with 4 vertices, 6 edges and 4 triangles, so its Euler characteristic is 2.
// Neighbouring triangles run along their shared edge in opposite directions, which makes the
// orientation consistent.
TriangleMesh tetrahedron()
{
    return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}}};
}

// Closed as well: 6 - 12 + 8 = 2, so its 6 vertices also fall short of the 8 that four times the
// characteristic asks for.
TriangleMesh octahedron()
{
    return {{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
            {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}}};
}

// The unit cube's surface, two triangles per side: eight vertices.
TriangleMesh cube()
{
    // With 18 edges the characteristic is 8 - 18 + 12 = 2, which puts the cube exactly on the
    // bound of 8 vertices.
    return {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
            {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
             {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}}};
}

TriangleMesh two_apart(const TriangleMesh& a)
{
    TriangleMesh m = a;
    // The offset is the vertex count of one copy: corner 2 of the first tetrahedron becomes corner
    // 6 in the second, so the copies share no vertex and stay two components.
    const int n = int(a.vertices.size());
    for (const auto& p : a.vertices)
        m.vertices.push_back({p[0] + 5, p[1], p[2]});
    for (const auto& t : a.triangles)
        m.triangles.push_back({t[0] + n, t[1] + n, t[2] + n});
    return m;
}

remesh::MeshStructure structure(const TriangleMesh& m)
{
    remesh::QuadMesh q;
    for (const auto& p : m.vertices)
        q.vertices.push_back({float(p[0]), float(p[1]), float(p[2])});
    // A triangle goes into the quad mesh as a face whose last corner is repeated.
    for (const auto& t : m.triangles)
        q.faces.push_back({t[0], t[1], t[2], t[2]});
    return remesh::measure_structure(q);
}

// Sums half the length of each triangle's cross product. The length has no sign, so a flipped
// triangle adds the same area; orientation has to be checked elsewhere.
double area(const TriangleMesh& m)
{
    double sum = 0.0;
    for (const auto& t : m.triangles) {
        const auto& a = m.vertices[std::size_t(t[0])];
        const auto& b = m.vertices[std::size_t(t[1])];
        const auto& c = m.vertices[std::size_t(t[2])];
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        sum += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
    return sum;
}

TEST(MeshRefine, SplitSharesOneMidpointPerEdgeAndKeepsSurfaceOrientationAndTopology)
{
    // An open unit square with 5 edges, 4 of them on the boundary; it covers the case where some
    // edges have only one triangle.
    const TriangleMesh strip = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}};
    for (const auto& [name, mesh] : std::vector<std::pair<std::string, TriangleMesh>>{
             {"tetrahedron", tetrahedron()}, {"strip", strip}, {"two tetrahedra", two_apart(tetrahedron())}}) {
        const remesh::MeshCounts before = remesh::count_elements(mesh);
        const TriangleMesh split = remesh::subdivide_at_midpoints(mesh);
        const remesh::MeshCounts after = remesh::count_elements(split);
        // For the tetrahedron this means 4 + 6 = 10 vertices and 4 * 4 = 16 triangles. A midpoint
        // made once per triangle instead of once per edge would give 4 + 12 = 16 vertices.
        EXPECT_EQ(after.vertices, before.vertices + before.edges) << name;
        EXPECT_EQ(after.triangles, 4 * before.triangles) << name;
        EXPECT_EQ(after.euler_characteristic(), before.euler_characteristic()) << name;
        EXPECT_NEAR(area(split), area(mesh), 1e-12) << name;

        // The old vertices keep their places and indices; each new one is the midpoint of an old edge.
        ASSERT_EQ(split.vertices.size(), std::size_t(after.vertices)) << name;
        for (std::size_t v = 0; v < mesh.vertices.size(); ++v)
            EXPECT_EQ(split.vertices[v], mesh.vertices[v]) << name;
        // Exact doubles serve as keys because these coordinates are small integers and their
        // halves, which binary holds without rounding. An edge shared by two triangles lands on
        // the same key twice.
        std::map<std::array<double, 3>, int> midpoints;
        for (const auto& t : mesh.triangles)
            for (int k = 0; k < 3; ++k) {
                const auto& p = mesh.vertices[std::size_t(t[k])];
                const auto& q = mesh.vertices[std::size_t(t[(k + 1) % 3])];
                midpoints[{0.5 * (p[0] + q[0]), 0.5 * (p[1] + q[1]), 0.5 * (p[2] + q[2])}] = 0;
            }
        // The lookup throws for a vertex that is no midpoint, and a second use of the same
        // midpoint raises its count to 2. With the vertex count checked above, each edge therefore
        // has exactly one new vertex.
        for (std::size_t v = mesh.vertices.size(); v < split.vertices.size(); ++v)
            EXPECT_EQ(++midpoints.at(split.vertices[v]), 1) << name << ": vertex " << v << " repeats a midpoint";

        // Closed stays closed and consistently oriented; the boundary keeps its loops, each edge in two.
        const remesh::MeshStructure s = structure(mesh), r = structure(split);
        // The strip goes from 4 boundary edges to 8, while the closed meshes stay at 0.
        EXPECT_EQ(r.boundary_edges, 2 * s.boundary_edges) << name;
        EXPECT_EQ(r.non_manifold_elements(), 0u) << name;
        EXPECT_EQ(r.components, s.components) << name;
        EXPECT_EQ(r.euler_characteristic(), s.euler_characteristic()) << name;
    }
}

TEST(MeshRefine, RefinesExactlyTheSurfacesWithFewerVerticesThanFourTimesTheirEulerCharacteristic)
{
    struct Case
    {
        std::string name;
        TriangleMesh mesh;
        std::size_t max_triangles;
        std::optional<std::size_t> vertices_after; // none: handed on unrefined
    };
    const TriangleMesh triangle = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
    TriangleMesh repeated_corner = tetrahedron();
    // The triangle count stays at 4, so only the repeated corner sets this case apart from the
    // plain tetrahedron, which is refined.
    repeated_corner.triangles[0] = {0, 0, 1};
    TriangleMesh unused_vertices = tetrahedron();
    unused_vertices.vertices.resize(12, {9, 9, 9}); // vertices no triangle names do not count
    // The expected sizes are stored vertices plus edges: 6 + 12 = 18 for the octahedron, 3 + 3 = 6
    // for the single triangle, 12 + 6 = 18 with the unused vertices kept. The last limit, 15, is
    // one below the 16 triangles a split would give.
    const std::vector<Case> cases = {
        {"tetrahedron (4 < 8)", tetrahedron(), 1000, 10},
        {"octahedron (6 < 8)", octahedron(), 1000, 18},
        {"cube (8 = 8)", cube(), 1000, std::nullopt},
        {"single triangle (3 < 4)", triangle, 1000, 6},
        {"two tetrahedra (8 < 16)", two_apart(tetrahedron()), 1000, 20},
        {"tetrahedron with unused vertices", unused_vertices, 1000, 18},
        {"a triangle with a repeated corner", repeated_corner, 1000, std::nullopt},
        {"tetrahedron, a split would pass the limit", tetrahedron(), 15, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<TriangleMesh> refined = remesh::refined_for_quads(c.mesh, c.max_triangles);
        // Must be an assertion that stops the test, since the lines below read both optionals once
        // the refined mesh is present.
        ASSERT_EQ(refined.has_value(), c.vertices_after.has_value()) << c.name;
        if (!refined)
            continue;
        EXPECT_EQ(refined->vertices.size(), *c.vertices_after) << c.name;
        EXPECT_EQ(refined->triangles.size(), 4 * c.mesh.triangles.size()) << c.name;
        const remesh::MeshCounts counts = remesh::count_elements(*refined);
        // One split is enough to reach the bound in these cases, for example 10 >= 8 for the
        // tetrahedron and 20 >= 16 for the pair.
        EXPECT_GE(counts.vertices, 4 * counts.euler_characteristic()) << c.name;
    }
}

} // namespace
