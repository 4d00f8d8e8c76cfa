// The remesh driver's preparation of a hard-edge input with needles: the remeshing along the hard edges
// leaves no needle, keeps the surface and its hard edges, and refuses what is not a manifold surface.
#include "hard_edges.hh"
#include "sliver_cleanup.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace {

using remesh::TriangleMesh;

// The unit cube [0, 1]^3 as two triangles a side, except its top, which is cut along its diagonal from
// (0, 0, 1) to (1, 1, 1) at `cuts` points into two fans from the other two corners: for 200 cuts each fan
// triangle has an angle of about 0.45 degrees at its corner, as the fans of a CAD tessellation have.
TriangleMesh cube_with_fans(int cuts)
{
    TriangleMesh m;
    for (int i = 0; i < 8; ++i)
        m.vertices.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
    // Outward sides (corner i = x + 2y + 4z).
    const std::array<std::array<int, 4>, 5> sides {
        {{0, 2, 3, 1}, {0, 1, 5, 4}, {1, 3, 7, 5}, {3, 2, 6, 7}, {2, 0, 4, 6}}};
    for (const auto& s : sides) {
        m.triangles.push_back({s[0], s[1], s[2]});
        m.triangles.push_back({s[0], s[2], s[3]});
    }
    // Top: corners 4 (0,0,1), 5 (1,0,1), 7 (1,1,1), 6 (0,1,1); the diagonal 4 -> 7 through the cut points.
    std::vector<int> diagonal {4};
    for (int k = 1; k < cuts; ++k) {
        const double t = double(k) / double(cuts);
        diagonal.push_back(int(m.vertices.size()));
        m.vertices.push_back({t, t, 1.0});
    }
    diagonal.push_back(7);
    for (std::size_t k = 0; k + 1 < diagonal.size(); ++k) {
        m.triangles.push_back({5, diagonal[k + 1], diagonal[k]});
        m.triangles.push_back({6, diagonal[k], diagonal[k + 1]});
    }
    return m;
}

RTK::MeshTopology topology(const TriangleMesh& m)
{
    RTK::MeshTopology t;
    for (const auto& p : m.vertices)
        t.add_vertex({float(p[0]), float(p[1]), float(p[2])});
    for (const auto& f : m.triangles)
        t.add_face(3, f.data());
    return t;
}

double area(const TriangleMesh& m)
{
    double a = 0.0;
    for (const auto& t : m.triangles) {
        const auto& p = m.vertices[std::size_t(t[0])];
        const auto& q = m.vertices[std::size_t(t[1])];
        const auto& r = m.vertices[std::size_t(t[2])];
        const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]}, v[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
        const double c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        a += 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    }
    return a;
}

// Whether p lies on an edge of the unit cube (two of its coordinates 0 or 1).
bool on_cube_edge(const std::array<double, 3>& p)
{
    int at_face = 0;
    for (double x : p)
        at_face += (std::fabs(x) < 1e-9 || std::fabs(x - 1.0) < 1e-9) ? 1 : 0;
    return at_face >= 2;
}

TEST(SliverCleanup, TheShareOfNeedlesCountsTrianglesWithAnAngleUnderTheLimit)
{
    struct Case
    {
        const char* what;
        TriangleMesh mesh;
        double degrees;
        double share;
    };
    // cube_with_fans(200): 10 side triangles and 400 fan triangles with a corner of about 0.45 degrees.
    const Case cases[] = {
        {"fans under 1 degree", cube_with_fans(200), 1.0, 400.0 / 410.0},
        {"the same fans under 0.2 degrees", cube_with_fans(200), 0.2, 0.0},
        {"the cube's halves (45 degrees) under 1 degree", cube_with_fans(1), 1.0, 0.0},
        {"the cube's halves under 46 degrees", cube_with_fans(1), 46.0, 1.0},
        {"no triangle", TriangleMesh {}, 1.0, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(remesh::needle_share(c.mesh, c.degrees), c.share) << c.what;
}

TEST(SliverCleanup, TheRemeshingAlongTheHardEdgesLeavesNoNeedleAndKeepsTheCube)
{
    const TriangleMesh input = cube_with_fans(200);
    const std::vector<std::pair<int, int>> hard = remesh::hard_edges_above(topology(input), 40.0);
    ASSERT_EQ(hard.size(), 12u); // the cube's edges; the diagonal lies flat

    const std::optional<TriangleMesh> out = remesh::remeshed_along_hard_edges(input, hard, 0.25, 0.05);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(remesh::needle_share(*out, 10.0), 0.0);
    EXPECT_NEAR(area(*out), 6.0, 1e-9);
    // One closed surface of the cube's Euler characteristic.
    std::set<std::pair<int, int>> edges;
    for (const auto& t : out->triangles)
        for (int k = 0; k < 3; ++k)
            edges.insert(std::minmax(t[std::size_t(k)], t[std::size_t((k + 1) % 3)]));
    EXPECT_EQ(int(out->vertices.size()) - int(edges.size()) + int(out->triangles.size()), 2);
    auto on_a_side = [](double x) { return std::fabs(x) < 1e-9 || std::fabs(x - 1.0) < 1e-9; };
    for (const auto& p : out->vertices)
        EXPECT_TRUE(std::any_of(p.begin(), p.end(), on_a_side)) << "a vertex off the cube's surface";

    // The hard edges found on the remeshed cube run along the cube's edges only, all 12 of them in full.
    const std::vector<std::pair<int, int>> found = remesh::hard_edges_above(topology(*out), 40.0);
    double length = 0.0;
    for (const auto& [a, b] : found) {
        const auto &p = out->vertices[std::size_t(a)], &q = out->vertices[std::size_t(b)];
        EXPECT_TRUE(on_cube_edge(p) && on_cube_edge(q));
        length += std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
    }
    EXPECT_NEAR(length, 12.0, 1e-6);
}

TEST(SliverCleanup, ASurfaceThatIsNoManifoldIsLeftAlone)
{
    // Three triangles on one edge.
    TriangleMesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
    m.triangles = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
    EXPECT_FALSE(remesh::remeshed_along_hard_edges(m, {}, 0.25, 0.05).has_value());
}

} // namespace
