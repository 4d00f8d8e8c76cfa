#include "Velund/connectivity.hh"
#include "test_meshes.hh"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace velcore;
using velund_test::from_lists;
using velund_test::Mesh;

namespace {

struct Connectivity
{
    Eigen::VectorXi vertex_halfedge, opposite, boundary, non_manifold;
};

Connectivity connect(const Mesh& m)
{
    Connectivity c;
    EXPECT_TRUE(build_triangle_connectivity(m.V, m.F, c.vertex_halfedge, c.opposite, c.boundary, c.non_manifold));
    return c;
}

Mesh points(int n, const std::vector<Eigen::Vector3i>& faces)
{
    std::vector<Eigen::Vector3d> v;
    for (int i = 0; i < n; ++i)
        v.emplace_back(i, i * i % 7, 0);
    return from_lists(v, faces);
}

} // namespace

TEST(Connectivity, TriangleCases)
{
    {
        // Two triangles sharing edge 1-2 in opposite directions.
        const Connectivity c = connect(points(4, {{0, 1, 2}, {1, 3, 2}}));
        EXPECT_EQ(c.opposite[1], 5);
        EXPECT_EQ(c.opposite[5], 1);
        EXPECT_EQ((c.opposite.array() == -1).count(), 4);
        EXPECT_EQ(c.boundary.sum(), 4);
        EXPECT_EQ(c.non_manifold.sum(), 0);
        // A boundary vertex starts at the half-edge whose previous half-edge has no opposite.
        EXPECT_EQ(c.vertex_halfedge[1], 1);
        EXPECT_EQ(c.vertex_halfedge[2], 5);
    }
    {
        // Three triangles on edge 0-1, two of them in the same direction.
        const Connectivity c = connect(points(5, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}));
        EXPECT_EQ(c.non_manifold[0], 1);
        EXPECT_EQ(c.non_manifold[1], 1);
        EXPECT_EQ(c.opposite[0], -1);
        EXPECT_EQ(c.opposite[3], -1);
        EXPECT_EQ(c.opposite[6], -1);
        EXPECT_EQ(c.vertex_halfedge[0], -1);
        EXPECT_EQ(c.vertex_halfedge[1], -1);
    }
    {
        // A degenerate corner (a = b) gets no half-edge record and no opposite; an unused vertex stays free.
        const Connectivity c = connect(points(4, {{0, 0, 1}, {1, 0, 2}}));
        EXPECT_EQ(c.opposite[0], -1);
        EXPECT_EQ(c.vertex_halfedge[3], -1);
        EXPECT_EQ(c.boundary[3], 0);
    }
}

TEST(Connectivity, OutOfBoundsReferencesThrow)
{
    for (const int bad : {-1, 3}) {
        const Mesh m = points(3, {{0, 1, bad}});
        Connectivity c;
        try {
            build_triangle_connectivity(m.V, m.F, c.vertex_halfedge, c.opposite, c.boundary, c.non_manifold);
            FAIL() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Mesh data contains an out-of-bounds vertex reference!");
        }
        std::vector<int> vh, oh, bd, nm;
        EXPECT_THROW(build_quad_connectivity({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 1, 2, bad}}, vh, oh, bd, nm),
                     std::runtime_error);
    }
}

TEST(Connectivity, QuadGridAndUniformAdjacency)
{
    // 2 x 2 quads: the centre vertex is interior with four opposite pairs around it.
    std::vector<Eigen::Vector3d> p;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            p.emplace_back(i, j, 0);
    const std::vector<Eigen::Vector4i> quads = {{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8, 7}};
    std::vector<int> vh, oh, bd, nm;
    build_quad_connectivity(p, quads, vh, oh, bd, nm);
    EXPECT_EQ(bd[4], 0);
    EXPECT_EQ(bd[0], 1);
    int pairs = 0;
    for (size_t h = 0; h < oh.size(); ++h)
        if (oh[h] != -1) {
            EXPECT_EQ(oh[static_cast<size_t>(oh[h])], static_cast<int>(h));
            ++pairs;
        }
    EXPECT_EQ(pairs, 8);
    EXPECT_EQ(vh[4], 2); // the smallest half-edge leaving the centre

    const Mesh g = velund_test::grid(2);
    const Connectivity c = connect(g);
    AdjacencyList adjacency;
    build_uniform_adjacency(g.F, c.vertex_halfedge, c.opposite, c.non_manifold, adjacency);
    EXPECT_EQ(adjacency[4].size(), 6u); // interior, six triangles
    EXPECT_EQ(adjacency[0].size(), 3u); // boundary, two triangles
    EXPECT_EQ(adjacency[2].size(), 2u); // boundary, one triangle
    for (size_t v = 0; v < adjacency.size(); ++v)
        for (const Link& link : adjacency[v]) {
            EXPECT_EQ(link.weight, 1.0);
            bool back = false;
            for (const Link& other : adjacency[static_cast<size_t>(link.id)])
                back = back || other.id == static_cast<int>(v);
            EXPECT_TRUE(back) << v << " " << link.id;
        }
}

TEST(Connectivity, LongEdgeSubdivision)
{
    struct Case
    {
        const char* name;
        Mesh mesh;
        double limit;
        int vertices, faces;
    };
    const Case cases[] = {
        // Only the shared edge (length 1) is longer than the limit: one vertex, two triangles.
        {"interior edge", from_lists({{0, 0, 0}, {1, 0, 0}, {0.5, 0.3, 0}, {0.5, -0.3, 0}}, {{0, 1, 2}, {1, 0, 3}}), 0.8,
         5, 4},
        // A boundary edge adds one vertex and one triangle.
        {"boundary edge", from_lists({{0, 0, 0}, {1, 0, 0}, {0.5, 0.3, 0}}, {{0, 1, 2}}), 0.8, 4, 2},
        // An edge exactly as long as the limit stays.
        {"edge at the limit", from_lists({{0, 0, 0}, {0.5, 0, 0}, {0.25, 0.1, 0}}, {{0, 1, 2}}), 0.5, 3, 1},
    };
    for (const Case& c : cases) {
        Mesh m = c.mesh;
        Eigen::VectorXd density = Eigen::VectorXd::Ones(m.V.cols());
        Connectivity k = connect(m);
        subdivide_long_edges(m.F, m.V, density, k.vertex_halfedge, k.opposite, k.boundary, k.non_manifold, c.limit);
        EXPECT_EQ(m.V.cols(), c.vertices) << c.name;
        EXPECT_EQ(m.F.cols(), c.faces) << c.name;
        const Connectivity fresh = connect(m);
        EXPECT_EQ(k.opposite, fresh.opposite) << c.name;
        EXPECT_EQ(k.boundary, fresh.boundary) << c.name;
    }

    // A coarse sphere: every edge ends up no longer than the limit, the connectivity kept in step and the
    // area unchanged (midpoint splits stay in the triangles' planes).
    Mesh m = velund_test::icosphere(0);
    auto area = [](const Mesh& mesh) {
        double a = 0;
        for (Eigen::Index f = 0; f < mesh.F.cols(); ++f) {
            const Eigen::Vector3d p = mesh.V.col(mesh.F(0, f)), q = mesh.V.col(mesh.F(1, f)), r = mesh.V.col(mesh.F(2, f));
            a += (q - p).cross(r - p).norm() / 2;
        }
        return a;
    };
    const double before = area(m);
    Eigen::VectorXd density = Eigen::VectorXd::Ones(m.V.cols());
    Connectivity k = connect(m);
    subdivide_long_edges(m.F, m.V, density, k.vertex_halfedge, k.opposite, k.boundary, k.non_manifold, 0.3);
    EXPECT_GT(m.F.cols(), 20);
    for (Eigen::Index f = 0; f < m.F.cols(); ++f)
        for (int j = 0; j < 3; ++j)
            EXPECT_LE((m.V.col(m.F(j, f)) - m.V.col(m.F((j + 1) % 3, f))).norm(), 0.3 + 1e-12);
    EXPECT_NEAR(area(m), before, 1e-9);
    const Connectivity fresh = connect(m);
    EXPECT_EQ(k.opposite, fresh.opposite);
    EXPECT_EQ(fresh.boundary.sum(), 0);
    EXPECT_EQ(density.size(), m.V.cols());
}
