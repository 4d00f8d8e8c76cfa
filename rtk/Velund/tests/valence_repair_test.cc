#include "Velund/valence_repair.hh"

#include "quad_shapes.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

using namespace velcore;

namespace {

// A quad mesh with its per-vertex lists; vertex i's set is {i} so moves and copies can be traced.
struct QuadMesh
{
    std::vector<Eigen::Vector4i> quads;
    std::vector<std::vector<int>> sets;
    std::vector<Eigen::Vector3d> positions, orientations, normals;
    std::vector<int> vertex_halfedge, opposite, boundary, non_manifold;
    std::optional<int> input_euler;   // the input's Euler characteristic, when given to the repair
    // The input's positions and triangles, when given to the repair (empty: none).
    Eigen::MatrixXd input_positions;
    Eigen::MatrixXi input_triangles;
    std::vector<int> pinch_inputs;   // what the repair reports of the pinches it left closed

    QuadMesh(std::vector<Eigen::Vector3d> p, std::vector<Eigen::Vector4i> q) : quads(std::move(q)), positions(std::move(p))
    {
        for (int i = 0; i < static_cast<int>(positions.size()); ++i)
            sets.push_back({i});
        orientations.assign(positions.size(), Eigen::Vector3d(1, 0, 0));
        normals.assign(positions.size(), Eigen::Vector3d(0, 0, 1));
    }
    explicit QuadMesh(const velund_test::QuadGrid& g) : QuadMesh(g.positions, g.quads) {}

    // pieces: per input vertex its input piece, or empty for none. edge_length: the target edge length,
    // or 0 for none.
    QuadMeshView view(const std::vector<int>& pieces, double edge_length)
    {
        QuadMeshView view{quads, sets, positions, orientations, normals, vertex_halfedge, opposite, boundary,
                          non_manifold};
        if (!pieces.empty())
            view.input_piece = &pieces;
        view.edge_length = edge_length;
        view.input_euler_characteristic = input_euler;
        view.pinch_inputs = &pinch_inputs;
        if (input_triangles.cols() > 0) {
            view.input_positions = &input_positions;
            view.input_triangles = &input_triangles;
        }
        return view;
    }
    void repair(const std::vector<int>& pieces = {}, double edge_length = 0)
    {
        repair_quad_valences(view(pieces, edge_length));
    }
    bool join(const std::vector<int>& pieces, double edge_length)
    {
        return join_pieces_apart(view(pieces, edge_length));
    }

    // Number of distinct vertices joined to each vertex by a quad edge.
    std::vector<int> edge_valences() const
    {
        std::vector<std::set<int>> neighbours(positions.size());
        for (const Eigen::Vector4i& q : quads)
            for (int j = 0; j < 4; ++j) {
                neighbours[q[j]].insert(q[(j + 1) % 4]);
                neighbours[q[(j + 1) % 4]].insert(q[j]);
            }
        std::vector<int> valence;
        for (const std::set<int>& n : neighbours)
            valence.push_back(static_cast<int>(n.size()));
        return valence;
    }

    // Vertices - edges + quads.
    int euler_characteristic() const
    {
        std::set<std::pair<int, int>> edges;
        for (const Eigen::Vector4i& q : quads)
            for (int j = 0; j < 4; ++j)
                edges.insert(std::minmax(q[j], q[(j + 1) % 4]));
        return static_cast<int>(positions.size()) - static_cast<int>(edges.size()) + static_cast<int>(quads.size());
    }

    // Original vertex (the single member of its set) of every corner.
    std::vector<Eigen::Vector4i> original_quads() const
    {
        std::vector<Eigen::Vector4i> result;
        for (const Eigen::Vector4i& q : quads)
            result.emplace_back(sets[q[0]][0], sets[q[1]][0], sets[q[2]][0], sets[q[3]][0]);
        return result;
    }

    // Undirected edges used by other than two quads.
    int edges_not_shared_by_two() const
    {
        std::map<std::pair<int, int>, int> uses;
        for (const Eigen::Vector4i& q : quads)
            for (int j = 0; j < 4; ++j)
                ++uses[std::minmax(q[j], q[(j + 1) % 4])];
        return static_cast<int>(std::count_if(uses.begin(), uses.end(), [](const auto& e) { return e.second != 2; }));
    }

    int repeated_directed_edges() const
    {
        std::map<std::pair<int, int>, int> directed;
        int repeated = 0;
        for (const Eigen::Vector4i& q : quads)
            for (int j = 0; j < 4; ++j)
                repeated += ++directed[{q[j], q[(j + 1) % 4]}] == 2;
        return repeated;
    }
};

Eigen::Vector3d on_circle(int k, int n, double radius)
{
    const double a = 2.0 * 3.141592653589793 * k / n;
    return {radius * std::cos(a), radius * std::sin(a), 0.0};
}

} // namespace

TEST(ValenceRepair, FaultlessGridPassesUnchanged)
{
    QuadMesh m(velund_test::make_grid(4, 3));
    const std::vector<Eigen::Vector4i> before = m.quads;
    m.repair();
    EXPECT_EQ(m.quads, before);
    EXPECT_EQ(m.positions.size(), 20u);
}

TEST(ValenceRepair, TwoQuadsAroundAValenceTwoVertexBecomeOne)
{
    // v = 0 lies inside; quads (v, a, b, c) and (v, c, d, a) share the edges v-a and v-c.
    const std::vector<Eigen::Vector3d> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    QuadMesh m(p, {{0, 1, 2, 3}, {0, 3, 4, 1}});
    m.repair();
    ASSERT_EQ(m.quads.size(), 1u);
    EXPECT_EQ(m.original_quads()[0], Eigen::Vector4i(1, 2, 3, 4));
    EXPECT_EQ(m.positions.size(), 4u);   // the inner vertex had no quad left

    // The same vertex with both quads on the same three outer vertices: both go.
    QuadMesh degenerate(p, {{0, 1, 2, 3}, {0, 3, 2, 1}});
    degenerate.repair();
    EXPECT_TRUE(degenerate.quads.empty());
    EXPECT_TRUE(degenerate.positions.empty());
}

TEST(ValenceRepair, AValenceTwoTipFarFromTheMergedQuadIsTiledAroundInstead)
{
    // A unit cube whose top face is replaced by two quads around a spike vertex 8 at height h above the
    // top's centre: a closed surface where vertex 8 has valence 2, as at the tip of a thin part. With a
    // target edge length of 1, a merge may move the surface by at most 1 from the spike.
    struct Case { double height; bool tiled; };
    for (const Case c : {Case{0.4, false}, Case{0.9, false}, Case{1.5, true}, Case{6.0, true}}) {
        const std::vector<Eigen::Vector3d> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1},
                                                {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0.5, 0.5, 1 + c.height}};
        QuadMesh m(p, {{0, 3, 2, 1}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7},
                       {8, 4, 5, 6}, {8, 6, 7, 4}});
        m.repair({}, 1.0);
        EXPECT_EQ(m.repeated_directed_edges(), 0) << c.height;
        EXPECT_EQ(m.euler_characteristic(), 2) << c.height;
        for (int valence : m.edge_valences())
            EXPECT_GE(valence, 3) << c.height;
        // The surface's farthest point from the cube: when the merge would have moved the spike farther
        // than an edge length, the inner quad stands halfway between the spike and the top.
        double top = 0;
        for (const Eigen::Vector3d& x : m.positions)
            top = std::max(top, x.z());
        if (c.tiled) {
            EXPECT_EQ(m.quads.size(), 10u) << c.height;   // five cube sides, five quads over the top outline
            EXPECT_NEAR(top, 1 + c.height / 2, 1e-12) << c.height;
            int copies = 0;
            for (const std::vector<int>& set : m.sets)
                copies += set == std::vector<int>{8};
            EXPECT_EQ(copies, 4) << c.height;
        } else {
            EXPECT_EQ(m.quads.size(), 6u) << c.height;   // the merge closes the cube
            EXPECT_EQ(top, 1.0) << c.height;
        }
    }
}

TEST(ValenceRepair, AClosedPairThatIsTheOnlySurfaceOfAnInputPieceStays)
{
    // Two quads on the same corners form a closed piece; with vertices 4..7 a separate quad strip.
    // Input vertex i is the single member of quad vertex i's set.
    const std::vector<Eigen::Vector3d> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0},
                                            {5, 0, 0}, {6, 0, 0}, {6, 1, 0}, {5, 1, 0}};
    const std::vector<Eigen::Vector4i> quads = {{0, 1, 2, 3}, {0, 3, 2, 1}, {4, 5, 6, 7}};
    struct Case { const char* what; std::vector<int> pieces; std::size_t quads; };
    const Case cases[] = {
        // A thin part of the input extracted as the pair: erasing it lost the part.
        {"own piece", {0, 0, 0, 0, 1, 1, 1, 1}, 3u},
        // The pair lies on the piece the strip covers too: a stray pair, erased as before.
        {"piece covered elsewhere", {0, 0, 0, 0, 0, 0, 0, 0}, 1u},
        {"no piece information", {}, 1u},
    };
    for (const Case& c : cases) {
        QuadMesh m(p, quads);
        m.repair(c.pieces);
        EXPECT_EQ(m.quads.size(), c.quads) << c.what;
    }
}

TEST(ValenceRepair, QuadFansTouchingAtOneVertexGetAVertexEach)
{
    struct Case { int fans; std::size_t vertices; };
    for (const Case c : {Case{2, 8u}, Case{3, 12u}}) {
        std::vector<Eigen::Vector3d> p = {{0, 0, 0}};
        std::vector<Eigen::Vector4i> q;
        for (int f = 0; f < c.fans; ++f) {
            const int base = static_cast<int>(p.size());
            for (int k = 0; k < 3; ++k)
                p.push_back(on_circle(3 * f + k, 3 * c.fans, 1.0 + (k == 1)));
            q.emplace_back(0, base, base + 1, base + 2);
        }
        QuadMesh m(p, q);
        m.repair();
        EXPECT_EQ(m.positions.size(), c.vertices) << c.fans;
        ASSERT_EQ(m.quads.size(), static_cast<std::size_t>(c.fans));
        std::set<int> centre_copies;
        for (const Eigen::Vector4i& quad : m.quads)
            centre_copies.insert(quad[0]);
        EXPECT_EQ(centre_copies.size(), static_cast<std::size_t>(c.fans));
        for (int v : centre_copies)
            EXPECT_EQ(m.sets[v], std::vector<int>{0});   // copies of the pinched vertex
    }
}

namespace {

// Two unit cubes touching at one corner: vertex 6 of the first (vertices 0..7) is corner 0 of the
// second (vertices 6 and 8..14, at (1, 1, 1) + the first's corners).
QuadMesh cubes_touching_at_a_corner()
{
    std::vector<Eigen::Vector3d> p;
    for (int k = 0; k < 8; ++k)
        p.emplace_back(k == 1 || k == 2 || k == 5 || k == 6, k == 2 || k == 3 || k == 6 || k == 7, k >= 4);
    const std::vector<Eigen::Vector4i> cube = {{0, 3, 2, 1}, {0, 1, 5, 4}, {1, 2, 6, 5},
                                               {2, 3, 7, 6}, {3, 0, 4, 7}, {4, 5, 6, 7}};
    std::vector<Eigen::Vector4i> quads = cube;
    std::vector<int> second(8);
    for (int k = 0; k < 8; ++k) {
        second[k] = k == 0 ? 6 : 7 + k;
        if (k != 0)
            p.push_back(Eigen::Vector3d(1, 1, 1) + p[k]);
    }
    for (const Eigen::Vector4i& q : cube)
        quads.emplace_back(second[q[0]], second[q[1]], second[q[2]], second[q[3]]);
    return QuadMesh(p, quads);
}

// A torus (ring radius 3, tube radius 1) of 8 rings of `ring` vertices around the tube, whose ring 0 is
// pinched to vertex 0: rings 1 and 7 each close with a fan of ring / 2 quads around it, as where the
// extraction collapsed a tube thinner than the lattice spacing to one vertex. Euler characteristic 1.
QuadMesh pinched_torus(int ring)
{
    constexpr int rings = 8;
    constexpr double pi = 3.141592653589793;
    std::vector<Eigen::Vector3d> p = {{3, 0, 0}};
    const auto at = [ring](int i, int j) { return 1 + (i - 1) * ring + (j % ring); };
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < ring; ++j) {
            const double turn = 2 * pi * i / rings, around = 2 * pi * j / ring;
            p.emplace_back((3 + std::cos(around)) * std::cos(turn), (3 + std::cos(around)) * std::sin(turn),
                           std::sin(around));
        }
    std::vector<Eigen::Vector4i> q;
    for (int i = 1; i + 1 < rings; ++i)
        for (int j = 0; j < ring; ++j)
            q.emplace_back(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
    for (int m = 0; 2 * m < ring; ++m) {
        q.emplace_back(0, at(1, 2 * m), at(1, 2 * m + 1), at(1, 2 * m + 2));
        q.emplace_back(0, at(rings - 1, 2 * m + 2), at(rings - 1, 2 * m + 1), at(rings - 1, 2 * m));
    }
    return QuadMesh(p, q);
}

} // namespace

TEST(ValenceRepair, AHandlePinchedToAVertexIsOpenedIntoATubeWhileTheInputHasMoreHandles)
{
    struct Case { const char* what; int ring; std::optional<int> input_euler; int euler; };
    const Case cases[] = {
        // The input is a torus: the pinch is opened, and the handle is back.
        {"fans of two quads", 4, 0, 0},
        {"fans of three quads", 6, 0, 0},
        // Without the input's Euler characteristic, or with an input of no more handles than the quads
        // have, the pinch is split into one vertex per fan: a sphere.
        {"no input Euler characteristic", 4, std::nullopt, 2},
        {"input without the handle", 6, 1, 2},
    };
    for (const Case& c : cases) {
        QuadMesh m = pinched_torus(c.ring);
        ASSERT_EQ(m.euler_characteristic(), 1) << c.what;
        m.input_euler = c.input_euler;
        m.repair();
        EXPECT_EQ(m.euler_characteristic(), c.euler) << c.what;
        EXPECT_EQ(m.edges_not_shared_by_two(), 0) << c.what;
        EXPECT_EQ(m.repeated_directed_edges(), 0) << c.what;
        for (int valence : m.edge_valences())
            EXPECT_GE(valence, 3) << c.what;
        if (c.euler == 0) {
            // The tube's new vertices stand for the pinched vertex and lie around it, inside the torus's
            // tube (nearer its centre circle than the tube radius).
            int copies = 0;
            for (std::size_t v = 0; v < m.positions.size(); ++v) {
                if (m.sets[v] != std::vector<int>{0})
                    continue;
                ++copies;
                const Eigen::Vector3d x = m.positions[v];
                const double from_circle = std::hypot(std::hypot(x.x(), x.y()) - 3, x.z());
                EXPECT_LT(from_circle, 1.0) << c.what;
            }
            EXPECT_EQ(copies, c.ring) << c.what;
        }
    }
}

TEST(ValenceRepair, FansTouchingOnlyAtAVertexAreNotJoinedByATube)
{
    // Two cubes touching at one corner have two closed fans there, but nothing else joins them: a tube
    // would make one piece of two. Even with an input of more handles the vertex is split.
    QuadMesh m = cubes_touching_at_a_corner();
    ASSERT_EQ(m.euler_characteristic(), 3);
    m.input_euler = 0;
    m.repair();
    EXPECT_EQ(m.quads.size(), 12u);
    EXPECT_EQ(m.euler_characteristic(), 4);
    EXPECT_EQ(m.edges_not_shared_by_two(), 0);
}

TEST(ValenceRepair, APinchLeftClosedWhileTheInputHasMoreHandlesIsReportedWithTheInputAroundIt)
{
    // A cube with a pillow of two quads hanging from its corner 0, as where the extraction collapsed a
    // handle further than to a pinch: no loop runs through the corner, so it is not opened. Euler
    // characteristic 3.
    std::vector<Eigen::Vector3d> p;
    for (int k = 0; k < 8; ++k)
        p.emplace_back(k == 1 || k == 2 || k == 5 || k == 6, k == 2 || k == 3 || k == 6 || k == 7, k >= 4);
    p.emplace_back(-0.5, -0.5, -0.2);   // 8, 9, 10: the pillow's other corners
    p.emplace_back(-1.0, -1.0, -1.0);
    p.emplace_back(-0.2, -0.5, -0.5);
    const std::vector<Eigen::Vector4i> quads = {{0, 3, 2, 1}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6},
                                                {3, 0, 4, 7}, {4, 5, 6, 7}, {0, 8, 9, 10}, {0, 10, 9, 8}};
    struct Case { const char* what; std::optional<int> input_euler; std::vector<int> reported; };
    const Case cases[] = {
        // The quads around corner 0: the pillow's and the cube's three at it.
        {"input with more handles", 0, {0, 1, 2, 3, 4, 5, 7, 8, 9, 10}},
        {"input without them", 3, {}},
        {"no input Euler characteristic", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        QuadMesh m(p, quads);
        ASSERT_EQ(m.euler_characteristic(), 3) << c.what;
        m.input_euler = c.input_euler;
        m.repair();
        EXPECT_EQ(m.pinch_inputs, c.reported) << c.what;
    }
    // An opened pinch is not reported.
    QuadMesh torus = pinched_torus(4);
    torus.input_euler = 0;
    torus.repair();
    EXPECT_EQ(torus.euler_characteristic(), 0);
    EXPECT_TRUE(torus.pinch_inputs.empty());
}

TEST(ValenceRepair, APieceSplitOffByTheRepairGoesUnlessItIsTheOnlySurfaceOfAnInputPiece)
{
    // One piece of the extraction, which the non-manifold phase cuts in two.
    const QuadMesh cubes = cubes_touching_at_a_corner();
    const std::vector<Eigen::Vector3d>& p = cubes.positions;
    const std::vector<Eigen::Vector4i>& quads = cubes.quads;
    struct Case { const char* what; std::vector<int> pieces; std::size_t quads; };
    std::vector<int> own_pieces(p.size(), 1);
    for (int k = 0; k < 8; ++k)
        own_pieces[k] = 0;
    const Case cases[] = {
        // Both cubes lie over one input piece: one of the two goes, the other stays whole.
        {"one input piece", std::vector<int>(p.size(), 0), 6u},
        // The second cube is the only surface over its input piece: it stays.
        {"own input piece", own_pieces, 12u},
        {"no piece information", {}, 12u},
    };
    for (const Case& c : cases) {
        QuadMesh m(p, quads);
        m.repair(c.pieces);
        EXPECT_EQ(m.quads.size(), c.quads) << c.what;
        EXPECT_EQ(m.repeated_directed_edges(), 0) << c.what;
        if (c.quads == 6u) {
            EXPECT_EQ(m.positions.size(), 8u) << c.what;
            EXPECT_EQ(m.euler_characteristic(), 2) << c.what;
        }
    }
}

TEST(ValenceRepair, PiecesApartOverOneInputPieceAreJoinedByATubeAlongTheInput)
{
    // Two unit cubes two units apart, as where the extraction lost the thin part between two ends of a
    // limb. Quad vertex i stands for input vertex i; input vertices 16 to 21 lie between the cubes, on a
    // strip of triangles from the first cube's face x = 1 to the second's face x = 3.
    std::vector<Eigen::Vector3d> p;
    std::vector<Eigen::Vector4i> quads;
    const std::vector<Eigen::Vector4i> cube = {{0, 3, 2, 1}, {0, 1, 5, 4}, {1, 2, 6, 5},
                                               {2, 3, 7, 6}, {3, 0, 4, 7}, {4, 5, 6, 7}};
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < 8; ++k)
            p.emplace_back(3.0 * c + (k == 1 || k == 2 || k == 5 || k == 6), k == 2 || k == 3 || k == 6 || k == 7,
                           k >= 4);
        for (const Eigen::Vector4i& q : cube)
            quads.push_back(q + Eigen::Vector4i::Constant(8 * c));
    }
    Eigen::MatrixXd input(3, 22);
    for (int k = 0; k < 16; ++k)
        input.col(k) = p[k];
    // Rows y = 0 and y = 1 of the strip: the first cube's corners 1 and 2, three points each, the second
    // cube's corners 8 and 11.
    const int row0[] = {1, 16, 17, 18, 8}, row1[] = {2, 19, 20, 21, 11};
    for (int k = 0; k < 3; ++k) {
        input.col(16 + k) = Eigen::Vector3d(1.5 + 0.5 * k, 0, 0);
        input.col(19 + k) = Eigen::Vector3d(1.5 + 0.5 * k, 1, 0);
    }
    Eigen::MatrixXi strip(3, 8);
    for (int k = 0; k < 4; ++k) {
        strip(0, 2 * k) = row0[k], strip(1, 2 * k) = row0[k + 1], strip(2, 2 * k) = row1[k + 1];
        strip(0, 2 * k + 1) = row0[k], strip(1, 2 * k + 1) = row1[k + 1], strip(2, 2 * k + 1) = row1[k];
    }
    std::vector<int> apart(22, 0);
    for (int k = 8; k < 16; ++k)
        apart[k] = 1;
    struct Case { const char* what; std::vector<int> pieces; bool strip; int euler; };
    const Case cases[] = {
        // One input piece joins the cubes: a tube along the strip makes one piece of them.
        {"joined by the input", std::vector<int>(22, 0), true, 2},
        // Each cube over an input piece of its own, or no input path between them: they stay apart.
        {"two input pieces", apart, false, 4},
        {"no path along the input", std::vector<int>(22, 0), false, 4},
    };
    for (const Case& c : cases) {
        QuadMesh m(p, quads);
        m.input_positions = input;
        // Without the strip the input's triangles are only the degenerate one at vertex 0: no path.
        m.input_triangles = c.strip ? strip : Eigen::MatrixXi(Eigen::MatrixXi::Zero(3, 1));
        // The valence repair leaves the pieces apart; the joining joins them.
        m.repair(c.pieces, 1.0);
        ASSERT_EQ(m.euler_characteristic(), 4) << c.what;
        EXPECT_EQ(m.join(c.pieces, 1.0), c.euler == 2) << c.what;
        EXPECT_EQ(m.euler_characteristic(), c.euler) << c.what;
        EXPECT_EQ(m.edges_not_shared_by_two(), 0) << c.what;
        EXPECT_EQ(m.repeated_directed_edges(), 0) << c.what;
        for (int valence : m.edge_valences())
            EXPECT_GE(valence, 3) << c.what;
        if (c.euler != 2) {
            EXPECT_EQ(m.quads.size(), 12u) << c.what;
            continue;
        }
        // The two cubes' facing sides are open into the tube, whose new vertices lie between the cubes
        // and stand for input vertices of the strip.
        EXPECT_GT(m.quads.size(), 12u) << c.what;
        for (std::size_t v = 16; v < m.positions.size(); ++v) {
            EXPECT_GT(m.positions[v].x(), 1.0) << c.what;
            EXPECT_LT(m.positions[v].x(), 3.0) << c.what;
            ASSERT_EQ(m.sets[v].size(), 1u) << c.what;
            EXPECT_GE(m.sets[v][0], 16) << c.what;
        }
        const auto has = [&m](const Eigen::Vector4i& q) {
            return std::any_of(m.quads.begin(), m.quads.end(), [&q](const Eigen::Vector4i& x) {
                for (int r = 0; r < 4; ++r)
                    if (x == Eigen::Vector4i(q[r], q[(r + 1) % 4], q[(r + 2) % 4], q[(r + 3) % 4]))
                        return true;
                return false;
            });
        };
        EXPECT_FALSE(has(cube[2])) << c.what;                                  // face x = 1 of the first
        EXPECT_FALSE(has(cube[4] + Eigen::Vector4i::Constant(8))) << c.what;  // face x = 3 of the second
    }
}

TEST(ValenceRepair, ValenceSixVertexIsSplitIntoTwo)
{
    // Six quads around a centre: spokes r_i at radius 1, outer corners x_i at radius 2.
    std::vector<Eigen::Vector3d> p = {{0, 0, 0}};
    for (int i = 0; i < 6; ++i) {
        p.push_back(on_circle(2 * i, 12, 1.0));
        p.push_back(on_circle(2 * i + 1, 12, 2.0));
    }
    std::vector<Eigen::Vector4i> q;
    for (int i = 0; i < 6; ++i)
        q.emplace_back(0, 1 + 2 * i, 2 + 2 * i, 1 + (2 * i + 2) % 12);
    QuadMesh m(p, q);
    m.repair();
    EXPECT_EQ(m.quads.size(), 7u);
    ASSERT_EQ(m.positions.size(), 14u);
    EXPECT_EQ(m.sets[13], std::vector<int>{0});   // the new vertex copies the centre
    EXPECT_EQ(m.positions[13], m.positions[0]);
    EXPECT_EQ(m.repeated_directed_edges(), 0);
    int centre_quads = 0, new_quads = 0;
    for (const Eigen::Vector4i& quad : m.quads)
        for (int j = 0; j < 4; ++j) {
            centre_quads += quad[j] == 0;
            new_quads += quad[j] == 13;
        }
    EXPECT_EQ(centre_quads, 4);   // three fan quads left the centre, one new quad joined both
    EXPECT_EQ(new_quads, 4);
}

TEST(ValenceRepair, UnusedVerticesAreDroppedAndQuadsRenumbered)
{
    velund_test::QuadGrid g = velund_test::make_grid(2, 1);
    g.positions.insert(g.positions.begin(), Eigen::Vector3d(9, 9, 9));   // vertex 0 is used by no quad
    for (Eigen::Vector4i& q : g.quads)
        q += Eigen::Vector4i::Ones();
    QuadMesh m(g);
    m.repair();
    EXPECT_EQ(m.positions.size(), 6u);
    EXPECT_EQ(m.quads[0], Eigen::Vector4i(0, 1, 4, 3));
    EXPECT_EQ(m.sets[0], std::vector<int>{1});
    EXPECT_EQ(m.vertex_halfedge.size(), 6u);
}

TEST(ValenceRepair, QuadNamingAMissingVertexThrows)
{
    QuadMesh m({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 1, 2, 3}});
    EXPECT_THROW(m.repair(), std::runtime_error);
}
