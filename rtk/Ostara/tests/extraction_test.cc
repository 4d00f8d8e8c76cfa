// Extraction on a flat grid whose position field puts several input vertices on each point of a unit
// lattice: the graph is the lattice and the faces are its cells.
#include "Ostara/adjacency.hh"
#include "Ostara/bvh.hh"
#include "Ostara/dedge.hh"
#include "Ostara/extract_faces.hh"
#include "Ostara/extract_graph.hh"
#include "Ostara/hierarchy.hh"
#include "quiet_console.hh"
#include "test_meshes.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <sstream>

// GCC 12 takes Eigen's packet copies between fixed 3-vectors and dynamic matrix columns for reads past
// the vector (-Warray-bounds); the packet path runs only for 4 or more rows, which these never have.
#pragma GCC diagnostic ignored "-Warray-bounds"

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
// at the fold by f = (-0.5, 0, 0.05). With the rows' normals alike (tilted 40 degrees apart, as where a
// fold is drawn round smoothly), b_0 and t_0 lie two edges apart (through f) and are snapped together.
// That puts t_1 two edges from b_1 in the snapped graph, 0.11 away in space; along the strip as given it
// is four edges away, so it and every later pair stay apart instead of being zipped together one by
// one. With the normals facing each other (the two sides of a blade, 180 degrees apart) not even the
// fold pair is snapped.
TEST(Extraction, SnappingDoesNotZipTheTwoSidesOfAThinPart)
{
    constexpr std::uint32_t n = 6, f = 2 * n;
    auto b = [](std::uint32_t i) { return i; };
    auto t = [](std::uint32_t i) { return n + i; };
    struct Case
    {
        const char* label;
        Eigen::Vector3f bottom, top; // the rows' normals
        std::uint32_t snaps;
    };
    const float tilt = 20.0f * std::numbers::pi_v<float> / 180.0f;
    for (const Case& c : {Case{"normals alike", Eigen::Vector3f(0.0f, std::cos(tilt), -std::sin(tilt)),
                               Eigen::Vector3f(0.0f, std::cos(tilt), std::sin(tilt)), 1},
                          Case{"normals facing", Eigen::Vector3f(0.0f, 0.0f, -1.0f), Eigen::Vector3f(0.0f, 0.0f, 1.0f), 0}}) {
        SCOPED_TRACE(c.label);
        Ostara::ExtractionGraph graph(2 * n + 1);
        MatrixXf P(3, 2 * n + 1), N(3, 2 * n + 1);
        auto link = [&](std::uint32_t x, std::uint32_t y) {
            graph[x].emplace_back(y);
            graph[y].emplace_back(x);
        };
        for (std::uint32_t i = 0; i < n; ++i) {
            P.col(b(i)) = Eigen::Vector3f(float(i), 0.0f, 0.0f);
            P.col(t(i)) = Eigen::Vector3f(float(i) + 0.04f, 0.0f, 0.1f);
            N.col(b(i)) = c.bottom;
            N.col(t(i)) = c.top;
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
        EXPECT_EQ(snapped, c.snaps);
        EXPECT_EQ(graph[t(0)].empty(), c.snaps == 1);
        EXPECT_NEAR(P(2, b(0)), c.snaps == 1 ? 0.05f : 0.0f, 1e-6f);
        for (std::uint32_t i = 1; i < n; ++i) {
            SCOPED_TRACE(i);
            EXPECT_FALSE(graph[t(i)].empty());
            EXPECT_FLOAT_EQ(P(2, t(i)), 0.1f);
            EXPECT_FLOAT_EQ(P(2, b(i)), 0.0f);
            for (const auto& l : graph[b(i)])
                EXPECT_LT(l.id, n) << "a bottom vertex is linked to the top row";
        }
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

namespace {

// Newell normal of face f of a quad mesh.
Eigen::Vector3f area_vector(const MatrixXf& P, const MatrixXu& F, Eigen::Index f)
{
    Eigen::Vector3f n = Eigen::Vector3f::Zero();
    for (int k = 0; k < 4; ++k)
        n += Eigen::Vector3f(P.col(F(k, f))).cross(Eigen::Vector3f(P.col(F((k + 1) % 4, f))));
    return n;
}

// A triangle mesh with its tree, as smoothing pulls vertices onto it.
struct InputSurface
{
    InputSurface(MatrixXu faces, MatrixXf positions) : F(std::move(faces)), V(std::move(positions))
    {
        N = MatrixXf::Zero(3, V.cols());
        Ostara::AABB box = Ostara::AABB::empty();
        for (Eigen::Index v = 0; v < V.cols(); ++v)
            box.expand(V.col(v).data());
        tree = std::make_unique<Ostara::BVH>(&F, &V, &N, box);
        QuietConsole quiet;
        tree->build();
    }
    InputSurface(const InputSurface&) = delete; // the tree points at the members
    InputSurface& operator=(const InputSurface&) = delete;
    MatrixXu F;
    MatrixXf V, N;
    std::unique_ptr<Ostara::BVH> tree;
};

bool has_vertex_at(const MatrixXf& P, const Eigen::Vector3f& p)
{
    for (Eigen::Index v = 0; v < P.cols(); ++v)
        if ((Eigen::Vector3f(P.col(v)) - p).norm() < 1e-5f)
            return true;
    return false;
}

// The plane z = 0 facing +z, wide enough for the flat fixtures.
MatrixXu plane_triangles()
{
    MatrixXu faces(3, 2);
    faces << 0, 0, 1, 2, 2, 3;
    return faces;
}
MatrixXf plane_corners()
{
    MatrixXf plane(3, 4);
    plane << -20, 40, 40, -20, -20, -20, 20, 20, 0, 0, 0, 0;
    return plane;
}
const InputSurface& plane_input()
{
    static const InputSurface input(plane_triangles(), plane_corners());
    return input;
}

// A quad mesh from corner places and quads, its vertex normals +z; the vertices held says are creases.
struct FlatQuads
{
    MatrixXf positions, normals, face_normals;
    MatrixXu faces;
    std::set<std::uint32_t> creases;
};
template <typename Held>
FlatQuads flat_quads(const std::vector<Eigen::Vector3f>& corners,
                     const std::vector<std::array<std::uint32_t, 4>>& quads, Held held)
{
    FlatQuads m;
    m.positions.resize(3, Eigen::Index(corners.size()));
    m.normals = MatrixXf::Zero(3, m.positions.cols());
    m.normals.row(2).setOnes();
    for (std::size_t v = 0; v < corners.size(); ++v) {
        m.positions.col(Eigen::Index(v)) = corners[v];
        if (held(v))
            m.creases.insert(std::uint32_t(v));
    }
    m.faces.resize(4, Eigen::Index(quads.size()));
    for (std::size_t f = 0; f < quads.size(); ++f)
        for (int k = 0; k < 4; ++k)
            m.faces(k, Eigen::Index(f)) = quads[f][std::size_t(k)];
    return m;
}

// Finishes m over input with the given smoothing passes and checks that every face then faces +z.
void finish_facing_up(FlatQuads& m, const InputSurface& input, int passes)
{
    QuietConsole quiet;
    Ostara::finish_extracted_mesh(m.positions, m.normals, m.face_normals, m.faces, 4, 1.0f, m.creases, true,
                                  input.tree.get(), passes, {});
    for (Eigen::Index f = 0; f < m.faces.cols(); ++f)
        EXPECT_GT(area_vector(m.positions, m.faces, f).z(), 0.0f) << "face " << f;
}

} // namespace

// Two flat pieces facing +z, every vertex held but two. The first free vertex has a far neighbour on one
// side, and two darts next to it whose inner corners lie just beside it: the middle of its neighbours
// lies past them, and going there would turn both darts over. The second is the displaced centre of a
// 2 x 2 grid, whose middle is harmless. Smoothing moves the second there and sends the first back, for
// any number of passes: to its old place, or, over an input surface (the plane z = 0 facing +z), to its
// old place pulled onto the surface along its normal.
TEST(Extraction, SmoothingSendsBackAVertexWhoseMoveTurnsAFaceOver)
{
    struct Case
    {
        bool surface;
        float lift;       // of the first free vertex above z = 0
        float settled_z;  // where it ends
    };
    const Case cases[] = {{false, 0.0f, 0.0f}, {false, 0.05f, 0.05f}, {true, 0.05f, 0.0f}};

    const InputSurface& input = plane_input();

    for (const Case& c : cases)
        for (const int passes : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "surface " << c.surface << " lift " << c.lift << " passes " << passes);
            const std::vector<Eigen::Vector3f> corners = {
                {0, 0, c.lift}, {10, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0},       // 0 star centre, 1-4 ring
                {2, 0.02f, 0}, {-1, 1, 0}, {-1, -1, 0}, {2, -0.02f, 0},              // 5-8 far corners
                {20.3f, 0.2f, 0}, {21, 0, 0}, {20, 1, 0}, {19, 0, 0}, {20, -1, 0},  // 9 grid centre, 10-13
                {21, 1, 0}, {19, 1, 0}, {19, -1, 0}, {21, -1, 0}};                   // 14-17 grid corners
            const std::vector<std::array<std::uint32_t, 4>> quads = {
                {0, 1, 5, 2}, {0, 2, 6, 3}, {0, 3, 7, 4}, {0, 4, 8, 1},
                {9, 10, 14, 11}, {9, 11, 15, 12}, {9, 12, 16, 13}, {9, 13, 17, 10}};
            FlatQuads m = flat_quads(corners, quads, [](std::size_t v) { return v != 0 && v != 9; });
            MatrixXf &positions = m.positions, &normals = m.normals, &face_normals = m.face_normals;
            MatrixXu& faces = m.faces;
            const std::set<std::uint32_t>& creases = m.creases;
            for (Eigen::Index f = 0; f < faces.cols(); ++f)
                ASSERT_GT(area_vector(positions, faces, f).z(), 0.0f);

            QuietConsole quiet;
            Ostara::finish_extracted_mesh(positions, normals, face_normals, faces, 4, 1.0f, creases, true,
                                          c.surface ? input.tree.get() : nullptr, passes, {});
            for (Eigen::Index f = 0; f < faces.cols(); ++f)
                EXPECT_GT(area_vector(positions, faces, f).z(), 0.0f) << "face " << f;
            EXPECT_TRUE(has_vertex_at(positions, {0, 0, c.settled_z}));
            EXPECT_TRUE(has_vertex_at(positions, {20, 0, 0}));
            EXPECT_FALSE(has_vertex_at(positions, {20.3f, 0.2f, 0}));
        }
}

// A quad facing +z, free to move, between the two sides of a plate: the top z = 0 facing +z and the
// bottom facing -z, the quad nearer the bottom. The middles of the corners' neighbours lie in the quad's
// plane, nearer the bottom, which faces the other way: pulled there, the quad would lie on the bottom
// facing up, against it. Over a thin plate (0.2 thick, the quad 0.05 above the bottom) its corners lie on
// the far side, where the graph puts them over thin parts: they are taken to the top, the side they face.
// The same when the quad is tilted, two corners nearer the top and two nearer the bottom, so that the
// input's ways at its corners cancel. Over a thick plate (3 thick) that would leave the quad's old place
// uncovered: the corners stay in the quad's plane.
TEST(Extraction, SmoothingDoesNotPullFacesOntoTheFarSideOfAThinPart)
{
    struct Case
    {
        float bottom;    // z of the plate's bottom
        float low, high; // z of the quad's corners 0 and 1, 2 and 3
        bool to_top;     // every corner ends on the top; otherwise each stays
    };
    const Case cases[] = {{-0.2f, -0.15f, -0.15f, true}, {-0.2f, -0.15f, -0.06f, true}, {-3.0f, -2.95f, -2.95f, false}};
    for (const Case& c : cases) {
        MatrixXu sheet_faces(3, 4);
        sheet_faces << 0, 0, 4, 4, 1, 2, 6, 7, 2, 3, 5, 6; // top counter-clockwise from +z, bottom from -z
        MatrixXf sheets(3, 8);
        sheets << -5, 5, 5, -5, -5, 5, 5, -5, -5, -5, 5, 5, -5, -5, 5, 5, 0, 0, 0, 0, c.bottom, c.bottom, c.bottom,
            c.bottom;
        const InputSurface input(std::move(sheet_faces), std::move(sheets));
        // The bottom's triangles face -z, the top's +z.
        for (Eigen::Index t = 0; t < 4; ++t) {
            const Eigen::Vector3f a = input.V.col(input.F(0, t)), b = input.V.col(input.F(1, t)),
                                  d = input.V.col(input.F(2, t));
            ASSERT_EQ((b - a).cross(d - a).z() > 0.0f, t < 2);
        }

        for (const int passes : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "bottom " << c.bottom << " corners " << c.low << " " << c.high
                                            << " passes " << passes);
            MatrixXf positions(3, 4), face_normals;
            positions << -1, 1, 1, -1, -1, -1, 1, 1, c.low, c.low, c.high, c.high;
            const MatrixXf start = positions;
            MatrixXf normals = MatrixXf::Zero(3, 4);
            normals.row(2).setOnes();
            MatrixXu faces(4, 1);
            faces << 0, 1, 2, 3;
            const std::set<std::uint32_t> creases;
            QuietConsole quiet;
            Ostara::finish_extracted_mesh(positions, normals, face_normals, faces, 4, 1.0f, creases, true,
                                          input.tree.get(), passes, {});
            for (Eigen::Index v = 0; v < positions.cols(); ++v)
                EXPECT_NEAR(positions(2, v), c.to_top ? 0.0f : start(2, v), 1e-6f) << "vertex " << v;
            for (Eigen::Index f = 0; f < faces.cols(); ++f)
                EXPECT_GT(area_vector(positions, faces, f).z(), 0.0f) << "face " << f;
        }
    }
}

// A strip of two quads along the rim of a plate (top z = 0 facing +z, bottom z = -0.2 facing -z, side
// x = 1 facing +x), two corners of each quad on the top and two on the bottom, just inside the side,
// every vertex held. The input's ways at each quad's corners cancel; over its area the side faces +x,
// and so do the quads. With the middle corners pushed along the rim past the first quad's outer corners,
// that quad faces -x: the untangling mends it, judged by the surface under its area, and both quads face
// +x. Unpushed, nothing is turned and every vertex stays where it is.
TEST(Extraction, UntanglingJudgesAFaceAcrossARimByTheSurfaceUnderIt)
{
    MatrixXu plate_faces(3, 6);
    plate_faces << 0, 0, 4, 4, 1, 1, 1, 2, 6, 7, 5, 6, 2, 3, 5, 6, 6, 2;
    MatrixXf plate(3, 8);
    plate << -5, 1, 1, -5, -5, 1, 1, -5, -5, -5, 5, 5, -5, -5, 5, 5, 0, 0, 0, 0, -0.2f, -0.2f, -0.2f, -0.2f;
    const InputSurface input(std::move(plate_faces), std::move(plate));
    // Top, bottom and side face +z, -z and +x.
    const Eigen::Vector3f ways[] = {{0, 0, 1}, {0, 0, 1}, {0, 0, -1}, {0, 0, -1}, {1, 0, 0}, {1, 0, 0}};
    for (Eigen::Index t = 0; t < 6; ++t) {
        const Eigen::Vector3f a = input.V.col(input.F(0, t)), b = input.V.col(input.F(1, t)),
                              d = input.V.col(input.F(2, t));
        ASSERT_GT((b - a).cross(d - a).normalized().dot(ways[t]), 0.99f) << "triangle " << t;
    }

    struct Case
    {
        float top, bottom; // y of the middle corners on the top and on the bottom
        bool turned;       // the first quad faces -x before
    };
    const Case cases[] = {{-1.3f, -0.8f, true}, {0.0f, 0.0f, false}};
    for (const Case& c : cases)
        for (const int passes : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "middle " << c.top << " " << c.bottom << " passes " << passes);
            const std::vector<Eigen::Vector3f> corners = {{0.97f, -1, 0},        {0.97f, c.top, 0},
                                                          {0.97f, 1, 0},         {0.97f, -1, -0.2f},
                                                          {0.97f, c.bottom, -0.2f}, {0.97f, 1, -0.2f}};
            FlatQuads m = flat_quads(corners, {{0, 3, 4, 1}, {1, 4, 5, 2}}, [](std::size_t) { return true; });
            m.normals.setZero();
            m.normals.row(0).setOnes();
            ASSERT_EQ(area_vector(m.positions, m.faces, 0).x() < 0.0f, c.turned);
            ASSERT_GT(area_vector(m.positions, m.faces, 1).x(), 0.0f);
            const MatrixXf start = m.positions;

            QuietConsole quiet;
            Ostara::finish_extracted_mesh(m.positions, m.normals, m.face_normals, m.faces, 4, 1.0f, m.creases,
                                          true, input.tree.get(), passes, {});
            for (Eigen::Index f = 0; f < m.faces.cols(); ++f)
                EXPECT_GT(area_vector(m.positions, m.faces, f).x(), 0.0f) << "face " << f;
            if (!c.turned) {
                for (const Eigen::Vector3f& p : corners)
                    EXPECT_TRUE(has_vertex_at(m.positions, p));
            }
        }
}

// A 3 x 3 grid over the plane z = 0 facing +z, its outer ring held (as the closing's rims are), of the
// four inner vertices the first held too and pushed past the grid's middle, so that one face is turned
// over when smoothing starts. No place the untangling tries then mends it: the middle of the pushed
// vertex's neighbours lies where the free inner vertices stand, beside it. The passes move those, and the
// untangling after them mends the face (after three passes or more; one does not move them far
// enough). The outer ring stays where it is.
TEST(Extraction, SmoothingUntanglesAgainWhatItsPassesLetBeMended)
{
    const InputSurface& input = plane_input();
    for (const Eigen::Vector3f& pushed : {Eigen::Vector3f(1.0f, 1.0f, 0.0f), Eigen::Vector3f(1.5f, 0.0f, 0.0f)})
        for (const int passes : {3, 5}) {
            SCOPED_TRACE(testing::Message() << "pushed to " << pushed.transpose() << " passes " << passes);
            std::vector<Eigen::Vector3f> corners;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    corners.push_back({float(i) - 1.5f, float(j) - 1.5f, 0.0f});
            corners[5] = pushed;
            std::vector<std::array<std::uint32_t, 4>> quads;
            for (std::uint32_t j = 0; j < 3; ++j)
                for (std::uint32_t i = 0; i < 3; ++i)
                    quads.push_back({4 * j + i, 4 * j + i + 1, 4 * j + i + 5, 4 * j + i + 4});
            auto outer = [](std::size_t v) { return v % 4 == 0 || v % 4 == 3 || v / 4 == 0 || v / 4 == 3; };
            FlatQuads m = flat_quads(corners, quads, [&](std::size_t v) { return v == 5 || outer(v); });
            int turned = 0;
            for (Eigen::Index f = 0; f < m.faces.cols(); ++f)
                turned += area_vector(m.positions, m.faces, f).z() < 0.0f ? 1 : 0;
            ASSERT_EQ(turned, 1);

            finish_facing_up(m, input, passes);
            for (std::size_t v = 0; v < corners.size(); ++v)
                EXPECT_TRUE(!outer(v) || has_vertex_at(m.positions, corners[v])) << "vertex " << v;
        }
}

// A 2 x 2 grid over the plane z = 0 facing +z whose vertices are all held (as the closing's rims and
// placed vertices are), the centre pushed past its ring so that faces are turned over before smoothing
// starts. Just past the upper right corner (one face turned), the centre is taken to the middle of its
// ring, pulled onto the plane, and every face then faces +z. Far out to the right, like the tip of a
// thin part, it stays: any place that mends its faces would leave its old place far off them. The held
// vertices that are corners of no turned face stay in every case; with the centre mended, the others too.
TEST(Extraction, SmoothingFirstUntanglesFacesTurnedBeforeIt)
{
    struct Case
    {
        float x, y; // of the centre
        int turned; // faces turned before
        bool mended;
        std::vector<std::size_t> kept; // vertices that stay where they are
    };
    const Case cases[] = {{1.2f, 1.3f, 1, true, {1, 2, 3, 4, 5, 6, 7, 8}}, {2.5f, 0.2f, 2, false, {3, 6, 7}}};

    const InputSurface& input = plane_input();

    for (const Case& c : cases)
        for (const float lift : {0.0f, 0.05f})
            for (const int passes : {1, 3}) {
                SCOPED_TRACE(testing::Message() << "centre " << c.x << " " << c.y << " lift " << lift << " passes "
                                                << passes);
                const std::vector<Eigen::Vector3f> corners = {
                    {c.x, c.y, lift}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, // 0 centre, 1-4 ring
                    {1, 1, 0}, {-1, 1, 0}, {-1, -1, 0}, {1, -1, 0}};                // 5-8 grid corners
                const std::vector<std::array<std::uint32_t, 4>> quads = {
                    {0, 1, 5, 2}, {0, 2, 6, 3}, {0, 3, 7, 4}, {0, 4, 8, 1}};
                FlatQuads m = flat_quads(corners, quads, [](std::size_t) { return true; });
                MatrixXf &positions = m.positions, &normals = m.normals, &face_normals = m.face_normals;
                MatrixXu& faces = m.faces;
                const std::set<std::uint32_t>& creases = m.creases;
                int turned = 0;
                for (Eigen::Index f = 0; f < faces.cols(); ++f)
                    turned += area_vector(positions, faces, f).z() < 0.0f ? 1 : 0;
                ASSERT_EQ(turned, c.turned);

                QuietConsole quiet;
                Ostara::finish_extracted_mesh(positions, normals, face_normals, faces, 4, 1.0f, creases, true,
                                              input.tree.get(), passes, {});
                if (c.mended) {
                    for (Eigen::Index f = 0; f < faces.cols(); ++f)
                        EXPECT_GT(area_vector(positions, faces, f).z(), 0.0f) << "face " << f;
                    EXPECT_TRUE(has_vertex_at(positions, {0, 0, 0}));
                }
                EXPECT_EQ(has_vertex_at(positions, corners[0]), !c.mended);
                for (const std::size_t v : c.kept)
                    EXPECT_TRUE(has_vertex_at(positions, corners[v])) << "vertex " << v;
            }
}

// A 2 x 2 grid over the plane z = 0 whose corner 4 is pulled in next to the centre: quad (centre, 3, 4, 5)
// faces +z only where the centre lies beyond the line through 4 along the diagonal 3-5 (x - y > 0.2), which
// neither the middle of the centre's neighbours (the origin) nor the point half-way there reaches from a
// centre turned to its other side. The place where the least height of the four quads over their lines
// is largest lies within a mean edge, and the untangling takes it: every face faces +z, the ring stays.
// With corner 4 at (-0.2, 0.4) the middle mends it as before.
TEST(Extraction, UntanglingTakesTheDeepestPlaceOfATurnedCornersQuads)
{
    struct Case
    {
        Eigen::Vector3f centre, pulled; // corner 4
        bool mended;
    };
    const Case cases[] = {{{-0.1f, 0.1f, 0}, {0.3f, 0.1f, 0}, true},
                          {{-0.3f, 0.0f, 0}, {0.3f, 0.1f, 0}, true},
                          {{-0.4f, 0.6f, 0}, {-0.2f, 0.4f, 0}, true}};
    const InputSurface& input = plane_input();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "centre " << c.centre.transpose() << " corner 4 " << c.pulled.transpose());
        const std::vector<Eigen::Vector3f> corners = {c.centre,  {1, 0, 0},  {1, 1, 0},   {0, 1, 0}, c.pulled,
                                                      {-1, 0, 0}, {-1, -1, 0}, {0, -1, 0}, {1, -1, 0}};
        const std::vector<std::array<std::uint32_t, 4>> quads = {{0, 1, 2, 3}, {0, 3, 4, 5}, {0, 5, 6, 7}, {0, 7, 8, 1}};
        FlatQuads m = flat_quads(corners, quads, [](std::size_t) { return true; });
        int turned_before = 0;
        for (Eigen::Index f = 0; f < m.faces.cols(); ++f)
            turned_before += area_vector(m.positions, m.faces, f).z() < 0.0f ? 1 : 0;
        ASSERT_GT(turned_before, 0);
        QuietConsole quiet;
        Ostara::finish_extracted_mesh(m.positions, m.normals, m.face_normals, m.faces, 4, 1.0f, m.creases, true,
                                      input.tree.get(), 1, {});
        int turned = 0;
        for (Eigen::Index f = 0; f < m.faces.cols(); ++f)
            turned += area_vector(m.positions, m.faces, f).z() < 0.0f ? 1 : 0;
        EXPECT_EQ(turned == 0, c.mended);
        EXPECT_EQ(has_vertex_at(m.positions, c.centre), !c.mended);
        for (std::size_t v = 1; v < corners.size(); ++v)
            EXPECT_TRUE(has_vertex_at(m.positions, corners[v])) << "vertex " << v;
    }
}

// A 2 x 2 grid over the plane z = 0 facing +z, every vertex held but the centre, whose ring is skewed so
// that the middle of its four neighbours lies past the face (centre, 7, 6, 3): a pass taking it there
// turns that face over. The normals of two of that face's corners point -z (as across a crease or a
// thin part, where the vertex normals of a face cancel), so that the ways its corners were pulled onto
// cancel too and tell no turn: the input nearest to its corners tells it, and the centre's move is held
// back. Every face then faces +z and every vertex stays where it was. With all normals +z either rule
// sees the turn.
TEST(Extraction, SmoothingHoldsAMoveThatTurnsAFaceWhoseCornersNormalsCancel)
{
    const InputSurface& input = plane_input();
    const std::vector<Eigen::Vector3f> corners = {{-0.6f, -0.8f, 0}, {0.8f, -0.3f, 0}, {1.4f, -0.5f, 0},
                                                  {-1.4f, 0.7f, 0},  {0.1f, -0.8f, 0}, {1.2f, 0.7f, 0},
                                                  {-1.0f, 0.2f, 0},  {0.3f, 0.3f, 0},  {1.7f, 1.3f, 0}};
    const std::vector<std::array<std::uint32_t, 4>> quads = {{4, 5, 8, 7}, {4, 7, 6, 3}, {4, 3, 0, 1}, {4, 1, 2, 5}};
    // The middle of the centre's neighbours 1, 3, 5 and 7 turns face 1 over.
    const Eigen::Vector3f middle = (corners[1] + corners[3] + corners[5] + corners[7]) / 4.0f;
    std::vector<Eigen::Vector3f> moved = corners;
    moved[4] = middle;
    for (const bool cancelling : {true, false})
        for (const int passes : {1, 3}) {
            SCOPED_TRACE(testing::Message() << (cancelling ? "normals cancel" : "normals +z") << " passes " << passes);
            FlatQuads m = flat_quads(corners, quads, [](std::size_t v) { return v != 4; });
            FlatQuads at_middle = flat_quads(moved, quads, [](std::size_t) { return true; });
            for (Eigen::Index f = 0; f < m.faces.cols(); ++f) {
                ASSERT_GT(area_vector(m.positions, m.faces, f).z(), 0.0f) << "face " << f;
                ASSERT_EQ(area_vector(at_middle.positions, at_middle.faces, f).z() < 0.0f, f == 1) << "face " << f;
            }
            if (cancelling)
                for (const Eigen::Index v : {3, 6})
                    m.normals.col(v) = Eigen::Vector3f(0, 0, -1);

            finish_facing_up(m, input, passes);
            for (std::size_t v = 0; v < corners.size(); ++v)
                EXPECT_TRUE(has_vertex_at(m.positions, corners[v])) << "vertex " << v;
        }
}
