// Extraction on a flat grid whose position field puts several input vertices on each point of a unit
// lattice: the graph is the lattice and the faces are its cells.
#include "Ostara/adjacency.hh"
#include "Ostara/dedge.hh"
#include "Ostara/extract_faces.hh"
#include "Ostara/extract_graph.hh"
#include "Ostara/hierarchy.hh"
#include "quiet_console.hh"
#include "test_meshes.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

namespace {

using Ostara::MatrixXf;
using Ostara::MatrixXu;

using ostara_test::QuietConsole;

// Level 0 only: a 12 x 12 grid of spacing 1/3 over [0, 4]^2, orientation along x, each vertex's
// lattice origin at its nearest integer point, lattice spacing 1.
void flat_lattice_level(Ostara::MultiResolutionHierarchy& h)
{
    const ostara_test::Mesh grid = ostara_test::make_grid(12, 12, 1.0f / 3.0f);
    Ostara::VectorXu outgoing, opposite;
    Ostara::VectorXb boundary, non_manifold;
    Ostara::build_directed_edges(grid.F, grid.V, outgoing, opposite, boundary, non_manifold, true);
    h.faces = grid.F;
    h.opposite_edge = opposite;
    h.adjacency.push_back(Ostara::build_adjacency_matrix(grid.F, outgoing, opposite, non_manifold));
    h.positions.push_back(grid.V);
    MatrixXf N = MatrixXf::Zero(3, grid.V.cols()), Q = MatrixXf::Zero(3, grid.V.cols());
    N.row(2).setOnes();
    Q.row(0).setOnes();
    h.normals.push_back(N);
    h.orientation_field.push_back(Q);
    h.position_field.push_back(grid.V.array().round().matrix());
    h.scale = 1.0f;
}

struct Extracted
{
    MatrixXf positions, normals, face_normals;
    MatrixXu faces;
    Ostara::ExtractionGraph graph;
    std::string console;
};

Extracted extract(bool pure_quad, bool deterministic = true)
{
    Ostara::MultiResolutionHierarchy h;
    Extracted e;
    QuietConsole quiet;
    flat_lattice_level(h);
    std::set<std::uint32_t> creases_in, creases;
    Ostara::extract_graph(h, true, 4, 4, e.graph, e.positions, e.normals, creases_in, creases, deterministic);
    Ostara::ExtractionGraph walked = e.graph;
    Ostara::extract_mesh_faces(walked, e.positions, e.normals, e.face_normals, e.faces, 4, 1.0f, creases, true,
                               pure_quad, nullptr, 2);
    e.console = quiet.text();
    return e;
}

TEST(Extraction, LatticeGraphGivesOneQuadPerCell)
{
    const Extracted e = extract(false);
    ASSERT_EQ(e.graph.size(), 25u);
    std::size_t edges = 0;
    for (const auto& list : e.graph)
        edges += list.size();
    EXPECT_EQ(edges, 2u * 40u); // 2 x 5 x 4 lattice edges, each in two lists

    ASSERT_EQ(e.faces.cols(), 16);
    EXPECT_NE(e.console.find("Intermediate mesh statistics: degree 4: 16 faces"), std::string::npos);
    EXPECT_NE(e.console.find("Not trying to fill a hole of degree 16"), std::string::npos);
    ASSERT_EQ(e.positions.cols(), 25);
    for (Eigen::Index f = 0; f < e.faces.cols(); ++f) {
        std::set<std::uint32_t> corners;
        for (int k = 0; k < 4; ++k)
            corners.insert(e.faces(k, f));
        EXPECT_EQ(corners.size(), 4u);
        EXPECT_NEAR(std::abs(e.face_normals(2, f)), 1.0f, 1e-5f);
    }
    // Vertices sit on the lattice; smoothing keeps interior vertices of a regular grid in place, moves
    // the border ones inwards only along the border's normal-free directions, and keeps all in the plane.
    for (Eigen::Index v = 0; v < e.positions.cols(); ++v)
        EXPECT_NEAR(e.positions(2, v), 0.0f, 1e-6f);
}

TEST(Extraction, PureQuadSubdividesEveryCellWithSharedMidpoints)
{
    const Extracted e = extract(true);
    ASSERT_EQ(e.faces.cols(), 64);
    EXPECT_EQ(e.positions.cols(), 25 + 40 + 16); // corners, one midpoint per edge, one centre per cell
    for (Eigen::Index f = 0; f < e.faces.cols(); ++f) {
        std::set<std::uint32_t> corners;
        for (int k = 0; k < 4; ++k)
            corners.insert(e.faces(k, f));
        EXPECT_EQ(corners.size(), 4u);
    }
}

// Surface closing belongs to pure-quad extraction in every process: no setting of the environment turns
// it off (it once read a measurement switch from there).
TEST(Extraction, PureQuadClosesTheSurfaceWhateverTheEnvironment)
{
    struct Variable
    {
        Variable() { ::setenv("OSTARA_SKIP_SURFACE_CLOSING", "1", 1); }
        ~Variable() { ::unsetenv("OSTARA_SKIP_SURFACE_CLOSING"); }
    } variable;
    const Extracted e = extract(true);
    EXPECT_NE(e.console.find("Step 9b: Closing the surface .. done."), std::string::npos) << e.console;
}

// The graph of a closed prism over a regular polygon of n sides: n side quads, and the two caps, which
// for n of 7 or more are holes to step 8. Each list is in the angular order of the graph's orientation
// step (decreasing angle in the vertex's tangent frame).
struct Prism
{
    Ostara::ExtractionGraph graph;
    MatrixXf positions, normals;
};

Prism prism_graph(int n)
{
    Prism p;
    p.positions.resize(3, 2 * n);
    p.normals.resize(3, 2 * n);
    for (int i = 0; i < n; ++i)
        for (int level = 0; level < 2; ++level) {
            const float angle = 2.0f * float(M_PI) * float(i) / float(n);
            const Eigen::Vector3f radial(std::cos(angle), std::sin(angle), 0.0f);
            p.positions.col(i + level * n) = 2.0f * radial + Eigen::Vector3f(0, 0, float(level));
            p.normals.col(i + level * n) = (radial + Eigen::Vector3f(0, 0, level ? 1.0f : -1.0f)).normalized();
        }
    p.graph.resize(std::size_t(2 * n));
    for (int i = 0; i < n; ++i)
        for (int level = 0; level < 2; ++level) {
            const std::uint32_t v = std::uint32_t(i + level * n);
            std::vector<std::uint32_t> around = {std::uint32_t((i + 1) % n + level * n),
                                                 std::uint32_t((i + n - 1) % n + level * n),
                                                 std::uint32_t(i + (1 - level) * n)};
            const Eigen::Vector3f a = p.normals.col(v);
            const Eigen::Vector3f t1 = std::abs(a.x()) > std::abs(a.y())
                                           ? Eigen::Vector3f(a.z(), 0, -a.x()).normalized()
                                           : Eigen::Vector3f(0, a.z(), -a.y()).normalized();
            const Eigen::Vector3f t2 = t1.cross(a);
            auto angle_of = [&](std::uint32_t w) {
                const Eigen::Vector3f d = p.positions.col(w) - p.positions.col(v);
                return std::atan2(t1.dot(d), t2.dot(d));
            };
            std::sort(around.begin(), around.end(),
                      [&](std::uint32_t x, std::uint32_t y) { return angle_of(x) > angle_of(y); });
            for (const std::uint32_t w : around)
                p.graph[v].emplace_back(w);
        }
    return p;
}

// Quad-dominant extraction of a closed input fills every hole, however many edges it has (there is no
// surface closing after it); of an open input it leaves holes of 7 or more edges open.
TEST(Extraction, QuadDominantFillsEveryHoleOfAClosedInput)
{
    for (const bool closed : {true, false}) {
        Prism p = prism_graph(10);
        MatrixXf face_normals;
        MatrixXu faces;
        std::set<std::uint32_t> creases;
        QuietConsole quiet;
        Ostara::SurfaceShape shape;
        shape.pieces = 1;
        shape.closed = closed;
        Ostara::extract_mesh_faces(p.graph, p.positions, p.normals, face_normals, faces, 4, 1.0f, creases, true,
                                   false, nullptr, 0, shape);
        const std::string console = quiet.text();
        std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
        for (Eigen::Index f = 0; f < faces.cols(); ++f)
            for (int k = 0; k < 4; ++k)
                if (faces(k, f) != faces((k + 1) % 4, f))
                    ++directed[{faces(k, f), faces((k + 1) % 4, f)}];
        std::size_t open = 0;
        for (const auto& [edge, count] : directed) {
            EXPECT_EQ(count, 1);
            open += directed.count({edge.second, edge.first}) ? 0 : 1;
        }
        if (closed) {
            EXPECT_EQ(console.find("Not trying to fill a hole"), std::string::npos) << console;
            EXPECT_EQ(open, 0u) << console;
            EXPECT_EQ(faces.cols(), 10 + 2 * 4); // each decagon cut into four quads
        } else {
            EXPECT_NE(console.find("Not trying to fill a hole of degree 10"), std::string::npos) << console;
            EXPECT_EQ(open, 20u);
            EXPECT_EQ(faces.cols(), 10);
        }
    }
}

// A strip folded back over itself, as the graph sees a part thinner than its snapping distance: a
// bottom row b_i = (i, 0, 0) and a top row t_i = (i + 0.04, 0, 0.1), i = 0 .. 5, each a chain, joined
// at the fold by f = (-0.5, 0, 0.05). b_0 and t_0 lie two edges apart (through f) and are snapped
// together. That puts t_1 two edges from b_1 in the snapped graph, 0.11 away in space; along the
// strip as given it is four edges away, so it and every later pair stay apart instead of being zipped
// together one by one.
TEST(Extraction, SnappingDoesNotZipTheTwoSidesOfAThinPart)
{
    constexpr std::uint32_t n = 6, f = 2 * n;
    auto b = [](std::uint32_t i) { return i; };
    auto t = [](std::uint32_t i) { return n + i; };
    Ostara::ExtractionGraph graph(2 * n + 1);
    MatrixXf P(3, 2 * n + 1), N(3, 2 * n + 1);
    auto link = [&](std::uint32_t x, std::uint32_t y) {
        graph[x].emplace_back(y);
        graph[y].emplace_back(x);
    };
    for (std::uint32_t i = 0; i < n; ++i) {
        P.col(b(i)) = Eigen::Vector3f(float(i), 0.0f, 0.0f);
        P.col(t(i)) = Eigen::Vector3f(float(i) + 0.04f, 0.0f, 0.1f);
        N.col(b(i)) = Eigen::Vector3f(0.0f, 0.0f, -1.0f);
        N.col(t(i)) = Eigen::Vector3f(0.0f, 0.0f, 1.0f);
        if (i + 1 < n) {
            link(b(i), b(i + 1));
            link(t(i), t(i + 1));
        }
    }
    P.col(f) = Eigen::Vector3f(-0.5f, 0.0f, 0.05f);
    N.col(f) = Eigen::Vector3f(-1.0f, 0.0f, 0.0f);
    link(f, b(0));
    link(f, t(0));

    std::set<std::uint32_t> creases;
    std::uint32_t snapped = 0, removed = 0;
    {
        QuietConsole quiet;
        Ostara::snap_and_remove_edges(graph, P, N, creases, 1.0f, 4, snapped, removed);
    }
    EXPECT_EQ(snapped, 1u);
    EXPECT_TRUE(graph[t(0)].empty());
    EXPECT_NEAR(P(2, b(0)), 0.05f, 1e-6f);
    for (std::uint32_t i = 1; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(graph[t(i)].empty());
        EXPECT_FLOAT_EQ(P(2, t(i)), 0.1f);
        EXPECT_FLOAT_EQ(P(2, b(i)), 0.0f);
        for (const auto& l : graph[b(i)])
            EXPECT_LT(l.id, n) << "a bottom vertex is linked to the top row";
    }
}

TEST(Extraction, DeterministicGraphsAreIdenticalAcrossRuns)
{
    const Extracted a = extract(true, true), b = extract(true, true);
    ASSERT_EQ(a.graph.size(), b.graph.size());
    for (std::size_t i = 0; i < a.graph.size(); ++i) {
        ASSERT_EQ(a.graph[i].size(), b.graph[i].size());
        for (std::size_t k = 0; k < a.graph[i].size(); ++k)
            EXPECT_EQ(a.graph[i][k].id, b.graph[i][k].id);
    }
    EXPECT_EQ(a.faces, b.faces);
    EXPECT_EQ(a.positions, b.positions);
    EXPECT_NE(a.console.find("Step 1: Classifying "), std::string::npos);
    EXPECT_EQ(a.console.find("in parallel"), std::string::npos);
}

} // namespace
