#include "Velund/edge_diff_subdivision.hh"

#include "Velund/field_math.hh"

#include "quad_shapes.hh"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

using namespace velcore;

namespace {

// A planar triangle mesh whose vertices sit on integer lattice points, with a uniform field, so that
// every edge difference is simply the coordinate difference of its ends.
struct LatticeMesh
{
    Eigen::MatrixXi faces;
    Eigen::MatrixXd vertices, normals, orientation, position, scale;
    Eigen::VectorXi vertex_halfedge, opposite, boundary, non_manifold;
    EdgePairs edge_diff, edge_vertices;
    FaceTriples rotations, edge_ids;
    std::vector<int> sharp;

    LatticeMesh(const std::vector<Eigen::Vector2i>& points, const std::vector<Eigen::Vector3i>& triangles)
    {
        const int n = static_cast<int>(points.size()), nf = static_cast<int>(triangles.size());
        vertices.resize(3, n);
        for (int i = 0; i < n; ++i)
            vertices.col(i) = Eigen::Vector3d(points[i].x(), points[i].y(), 0.0);
        normals = Eigen::MatrixXd::Zero(3, n);
        normals.row(2).setOnes();
        orientation = Eigen::MatrixXd::Zero(3, n);
        orientation.row(0).setOnes();
        position = vertices;
        scale = Eigen::MatrixXd::Ones(2, n);
        faces.resize(3, nf);
        for (int f = 0; f < nf; ++f)
            faces.col(f) = triangles[f];
        velund_test::LatticeEdgeGraph graph = velund_test::lattice_edge_graph(faces, points);
        edge_vertices = std::move(graph.edge_vertices);
        edge_diff = std::move(graph.edge_diff);
        edge_ids = std::move(graph.face_edge_ids);
        rotations = std::move(graph.face_edge_rotations);
        std::map<std::pair<int, int>, int> halfedge_of;
        for (int f = 0; f < nf; ++f)
            for (int j = 0; j < 3; ++j)
                halfedge_of[{triangles[f][j], triangles[f][(j + 1) % 3]}] = 3 * f + j;
        opposite = Eigen::VectorXi::Constant(3 * nf, -1);
        vertex_halfedge = Eigen::VectorXi::Constant(n, -1);
        boundary = Eigen::VectorXi::Zero(n);
        non_manifold = Eigen::VectorXi::Zero(n);
        for (const auto& [key, h] : halfedge_of) {
            const auto it = halfedge_of.find({key.second, key.first});
            if (it != halfedge_of.end())
                opposite[h] = it->second;
            else
                boundary[key.first] = boundary[key.second] = 1;
            vertex_halfedge[key.first] = h;
        }
        sharp.assign(3 * nf, 0);
    }

    EdgeDiffMesh view()
    {
        return {faces, vertices, normals, orientation, position, scale, vertex_halfedge, opposite,
                boundary, non_manifold, edge_diff, edge_vertices, rotations, edge_ids, sharp};
    }

    // Every difference within -1..1, every triangle closed, opposite half-edges paired along the same
    // edge, edge ends matching the triangles.
    void expect_consistent() const
    {
        const int nf = static_cast<int>(faces.cols());
        ASSERT_EQ(opposite.size(), 3 * nf);
        for (const Eigen::Vector2i& d : edge_diff)
            EXPECT_LE(d.cwiseAbs().maxCoeff(), 1);
        for (int f = 0; f < nf; ++f) {
            Eigen::Vector2i sum(0, 0);
            for (int j = 0; j < 3; ++j) {
                sum += rotate_int_quarter_turns(edge_diff[edge_ids[f][j]], rotations[f][j]);
                const int a = faces(j, f), b = faces((j + 1) % 3, f);
                EXPECT_EQ(edge_vertices[edge_ids[f][j]], Eigen::Vector2i(std::min(a, b), std::max(a, b)));
                const int o = opposite[3 * f + j];
                if (o != -1) {
                    EXPECT_EQ(opposite[o], 3 * f + j);
                    EXPECT_EQ(faces(o % 3, o / 3), b);
                    EXPECT_EQ(edge_ids[o / 3][o % 3], edge_ids[f][j]);
                }
            }
            EXPECT_EQ(sum, Eigen::Vector2i(0, 0)) << "face " << f;
        }
    }
};

} // namespace

TEST(EdgeDiffSubdivision, SquareOfSideTwoBecomesTheUnitLattice)
{
    LatticeMesh m({{0, 0}, {2, 0}, {2, 2}, {0, 2}}, {{0, 1, 2}, {0, 2, 3}});
    subdivide_edgeDiff(m.view(), {}, 1);
    // Every one of the five edges needs a split; later splits depend on the order, so only the bound
    // and the consistency of the refined graph are fixed.
    EXPECT_GE(m.vertices.cols(), 9);
    EXPECT_EQ(m.faces.cols(), 2 * m.vertices.cols() - m.boundary.sum() - 2);   // Euler, one disc
    m.expect_consistent();
}

TEST(EdgeDiffSubdivision, SplitsFollowTheDifferences)
{
    struct Case { std::vector<Eigen::Vector2i> points; int vertices, faces; };
    const Case cases[] = {
        {{{0, 0}, {1, 0}, {0, 1}}, 3, 1},    // already within one step: unchanged
        {{{0, 0}, {2, 0}, {1, 1}}, 4, 2},    // a boundary edge (2, 0) splits once into (1, 0) twice
        {{{0, 0}, {2, 0}, {0, 1}}, 5, 3},    // (2, 0) and (-2, 1) split once each
        {{{0, 0}, {-3, 0}, {0, 1}}, 0, 0},   // (-3, 0) halves into (-1, 0) and (-2, 0): consistency only
        {{{0, 0}, {3, -1}, {0, 1}}, 0, 0},   // (3, -1) and its neighbours: consistency only
    };
    for (const Case& c : cases) {
        LatticeMesh m(c.points, {{0, 1, 2}});
        subdivide_edgeDiff(m.view(), {}, 1);
        if (c.vertices > 0) {
            EXPECT_EQ(m.vertices.cols(), c.vertices);
            EXPECT_EQ(m.faces.cols(), c.faces);
        }
        m.expect_consistent();
    }
}

TEST(EdgeDiffSubdivision, InteriorEdgeSplitAddsTwoTriangles)
{
    // Two triangles around the interior edge (0, 0) - (2, 0) whose other sides stay within one step
    // after the first split.
    LatticeMesh m({{0, 0}, {2, 0}, {1, 1}, {1, -1}}, {{0, 1, 2}, {1, 0, 3}});
    subdivide_edgeDiff(m.view(), {}, 1);
    EXPECT_EQ(m.vertices.cols(), 5);
    EXPECT_EQ(m.faces.cols(), 4);
    EXPECT_EQ(m.boundary[4], 0);
    m.expect_consistent();
}

TEST(EdgeDiffSubdivision, EdgesAtNonManifoldVerticesAreNotSplitAndFailValidation)
{
    LatticeMesh m({{0, 0}, {2, 0}, {0, 1}}, {{0, 1, 2}});
    m.non_manifold[1] = 1;
    try {
        subdivide_edgeDiff(m.view(), {}, 1);
        FAIL() << "expected the validation to throw";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "subdivide_edgeDiff error: edge diff should be lower than 1\n");
    }
    EXPECT_EQ(m.vertices.cols(), 3);
}

TEST(EdgeDiffSubdivision, ATriangleThatDoesNotCloseStopsWithinABudget)
{
    // A triangle whose vectors sum to (8, 0), as the flow leaves some next to fixed sharp edges: it keeps
    // an edge beyond one step through every split, so the splitting has to stop on its own (without a
    // bound it ran until the midpoints collapsed, tens of thousands of triangles here and many millions
    // on a CAD part with sharp edges), and the validation reports the edges left.
    LatticeMesh m({{0, 0}, {4, 0}, {0, 4}}, {{0, 1, 2}});
    m.edge_diff[m.edge_ids[0][0]] += Eigen::Vector2i(8, 0);
    EXPECT_THROW(subdivide_edgeDiff(m.view(), {}, 1), std::runtime_error);
    // Excess steps 11 + 3 + 3: at most 4 * 17 + 64 splits of one or two triangles each.
    EXPECT_LE(m.faces.cols(), 1 + 2 * (4 * 17 + 64));
    EXPECT_EQ(static_cast<std::size_t>(m.faces.cols()), m.edge_ids.size());
}
