#include "Velund/field_math.hh"
#include "Velund/flow.hh"
#include "Velund/hierarchy.hh"
#include "test_meshes.hh"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

using namespace velcore;
using velund_test::Mesh;

namespace {

struct Graph
{
    FaceTriples rotations, edges;
    EdgePairs differences;
    std::vector<int> mask;
};

// Edge graph of a triangle mesh whose vertex i sits at integer lattice point u[i]: every edge carries
// u[larger] - u[smaller]; a side running from the larger to the smaller vertex turns it by two quarters.
Graph lattice_graph(const Mesh& mesh, const std::vector<Eigen::Vector2i>& u)
{
    Graph g;
    std::map<std::pair<int, int>, int> ids;
    for (Eigen::Index f = 0; f < mesh.F.cols(); ++f) {
        Eigen::Vector3i e, r;
        for (int k = 0; k < 3; ++k) {
            const int a = mesh.F(k, f), b = mesh.F((k + 1) % 3, f);
            const auto key = std::minmax(a, b);
            auto it = ids.find(key);
            if (it == ids.end()) {
                it = ids.emplace(key, static_cast<int>(g.differences.size())).first;
                g.differences.push_back(u[static_cast<size_t>(key.second)] - u[static_cast<size_t>(key.first)]);
            }
            e[k] = it->second;
            r[k] = a < b ? 0 : 2;
        }
        g.edges.push_back(e);
        g.rotations.push_back(r);
    }
    g.mask.assign(2 * g.differences.size(), 1);
    return g;
}

std::vector<Eigen::Vector2i> grid_coordinates(int n, int divisor = 1)
{
    std::vector<Eigen::Vector2i> u;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            u.emplace_back(i / divisor, j / divisor);
    return u;
}

bool all_faces_close(const Hierarchy& h, int level)
{
    for (size_t f = 0; f < h.face_edges[static_cast<size_t>(level)].size(); ++f) {
        Eigen::Vector2i sum(0, 0);
        for (int k = 0; k < 3; ++k)
            sum += rotate_int_quarter_turns(
                h.edge_differences[static_cast<size_t>(level)][static_cast<size_t>(h.face_edges[static_cast<size_t>(level)][f][k])],
                h.face_edge_rotations[static_cast<size_t>(level)][f][k]);
        if (sum != Eigen::Vector2i(0, 0))
            return false;
    }
    return true;
}

} // namespace

TEST(EdgeGraph, AllNonzeroDifferencesGiveOneLevel)
{
    const Graph g = lattice_graph(velund_test::grid(4), grid_coordinates(4));
    Hierarchy h;
    DownsampleEdgeGraph(h, g.rotations, g.edges, g.differences, g.mask, -1);
    EXPECT_EQ(h.edge_level_count(), 1);
    EXPECT_TRUE(h.coarse_edge_of.empty());
    EXPECT_TRUE(h.singular_faces[0].empty());
    // Every interior edge has two faces, every boundary edge one.
    int boundary = 0;
    for (const auto& faces : h.edge_faces[0])
        boundary += faces[1] == -1 ? 1 : 0;
    EXPECT_EQ(boundary, 16);
}

TEST(EdgeGraph, CoarseningAndPushingDownRestoreTheDifferences)
{
    // Pairs of grid vertices share a lattice point, so many edges have zero difference.
    const Graph g = lattice_graph(velund_test::grid(8), grid_coordinates(8, 2));
    for (const int limit : {1, 2, -1}) {
        Hierarchy h;
        DownsampleEdgeGraph(h, g.rotations, g.edges, g.differences, g.mask, limit);
        if (limit == 1)
            EXPECT_EQ(h.edge_level_count(), 1);
        else
            EXPECT_GT(h.edge_level_count(), 1) << limit;
        for (int level = 0; level < h.edge_level_count(); ++level) {
            EXPECT_TRUE(all_faces_close(h, level)) << "level " << level;
            EXPECT_LT(h.edge_differences[static_cast<size_t>(level)].size(), level == 0 ? 1000u : g.differences.size());
        }
        h.push_down_levels();
        EXPECT_TRUE(h.edge_differences[0] == g.differences) << limit;
        EXPECT_TRUE(h.face_edge_rotations[0] == g.rotations) << limit;
        for (int level = h.edge_level_count() - 1; level > 0; --level)
            EXPECT_NO_THROW(h.PushDownwardFlip(level));
        FaceTriples rotations, edges;
        EdgePairs differences;
        h.take_finest_level(rotations, edges, differences);
        EXPECT_TRUE(differences == g.differences);
        EXPECT_TRUE(edges == g.edges);
    }
}

TEST(EdgeGraph, CollapseRules)
{
    // Two triangles (0 1 2) and (0 2 3) on lattice points where vertices 0 and 1 coincide, and 2 and 3.
    const Mesh quad = velund_test::from_lists({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
    {
        // Edges 0-1 (index 0, face 0) and 2-3 (index 3, face 1) are zero; collapsing the first marks its
        // neighbour face 1 too, so the second stays.
        const Graph g = lattice_graph(quad, {{0, 0}, {0, 0}, {0, 1}, {0, 1}});
        Hierarchy h;
        DownsampleEdgeGraph(h, g.rotations, g.edges, g.differences, g.mask, 2);
        ASSERT_EQ(h.coarse_edge_of.size(), 1u);
        EXPECT_EQ(h.coarse_edge_of[0][0], -2);
        EXPECT_GE(h.coarse_edge_of[0][3], 0);
    }
    {
        // A singular face (the sum of face 0 is made non-zero) keeps its zero edge.
        Graph g = lattice_graph(quad, {{0, 0}, {0, 0}, {1, 1}, {0, 1}});
        g.differences[1] += Eigen::Vector2i(1, 0); // edge 1-2 only lies in face 0
        Hierarchy h;
        DownsampleEdgeGraph(h, g.rotations, g.edges, g.differences, g.mask, 2);
        ASSERT_EQ(h.singular_faces[0], std::vector<int>{0});
        // Its only zero edge borders the singular face: nothing collapses, so there is one level.
        EXPECT_EQ(h.edge_level_count(), 1);
    }
}

TEST(EdgeGraph, PushDownwardFlipReportsAnInconsistentLevel)
{
    const Graph g = lattice_graph(velund_test::grid(8), grid_coordinates(8, 2));
    Hierarchy h;
    DownsampleEdgeGraph(h, g.rotations, g.edges, g.differences, g.mask, 2);
    ASSERT_EQ(h.edge_level_count(), 2);
    h.edge_differences[1][0] += Eigen::Vector2i(1, 0);
    try {
        h.PushDownwardFlip(1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "hierarchy PushDownwardFlip error: consecutive edge.\n");
    }
}

TEST(EdgeGraph, VertexMovesRemoveFlipsAndKeepFacesClosed)
{
    // Pairs of grid vertices share lattice points; vertex (1, 1) is pushed two steps down and left, so
    // faces around it fold over.
    const velund_test::Mesh mesh = velund_test::grid(8);
    std::vector<Eigen::Vector2i> u = grid_coordinates(8, 2);
    u[1 * 9 + 1] += Eigen::Vector2i(-2, -2);
    const Graph g = lattice_graph(mesh, u);
    Hierarchy h;
    DownsampleEdgeGraph(h, g.rotations, g.edges, g.differences, g.mask, 1);
    const int before = h.count_flipped_faces(0);
    ASSERT_GT(before, 0);

    // With every component fixed no move is allowed.
    Hierarchy frozen;
    DownsampleEdgeGraph(frozen, g.rotations, g.edges, g.differences, std::vector<int>(g.mask.size(), 0), 1);
    for (int half = 0; half < static_cast<int>(3 * g.edges.size()); ++half)
        EXPECT_FALSE(frozen.try_vertex_move(half, 1));
    EXPECT_TRUE(frozen.edge_differences[0] == g.differences);

    // Boundary vertices never move; some move around the pushed vertex succeeds.
    bool moved = false;
    for (int half = 0; half < static_cast<int>(3 * g.edges.size()) && !moved; ++half) {
        const EdgePairs saved = h.edge_differences[0];
        if (h.try_vertex_move(half, 1)) {
            moved = true;
            EXPECT_LT(h.count_flipped_faces(0), before);
            EXPECT_TRUE(all_faces_close(h, 0));
        } else {
            EXPECT_TRUE(h.edge_differences[0] == saved);
        }
    }
    EXPECT_TRUE(moved);
    EXPECT_FALSE(h.try_vertex_move(0, 1)); // half-edge 0 starts at corner vertex 0

    Hierarchy repaired;
    DownsampleEdgeGraph(repaired, g.rotations, g.edges, g.differences, g.mask, -1);
    repaired.fix_flips();
    EXPECT_LT(repaired.count_flipped_faces(0), before);
    EXPECT_TRUE(all_faces_close(repaired, 0));
}

TEST(IntegerFlow, ClosesOpenFacesAcrossLevelsAndKeepsFixedComponents)
{
    const Graph base = lattice_graph(velund_test::grid(8), grid_coordinates(8, 2));
    struct Case
    {
        const char* name;
        bool minimum_cost;
        bool perturb;
    };
    const Case cases[] = {{"consistent", false, false}, {"one edge off", false, true}, {"one edge off, min cost", true, true}};
    for (const Case& c : cases) {
        Graph g = base;
        // Interior edge 20 is pushed one step off; the x component of edge 21 may not change.
        if (c.perturb)
            g.differences[20] += Eigen::Vector2i(1, 0);
        g.mask[2 * 21] = 0;
        Hierarchy h;
        DownsampleEdgeGraph(h, g.rotations, g.edges, g.differences, g.mask, -1);
        ASSERT_GT(h.edge_level_count(), 1) << c.name;
        EXPECT_EQ(h.singular_faces[0].size(), c.perturb ? 2u : 0u) << c.name;
        solve_integer_constraints_by_flow(h, c.minimum_cost);
        EXPECT_TRUE(all_faces_close(h, 0)) << c.name;
        EXPECT_EQ(h.edge_differences[0][21].x(), g.differences[21].x()) << c.name;
        if (!c.perturb) { // a consistent graph comes back unchanged from the coarsest level
            EXPECT_TRUE(h.edge_differences[0] == g.differences) << c.name;
        }
        int changed = 0;
        for (size_t e = 0; e < g.differences.size(); ++e)
            changed += (h.edge_differences[0][e] - g.differences[e]).cwiseAbs().sum();
        if (c.minimum_cost) { // the cheapest repair undoes the single unit
            EXPECT_EQ(changed, 1) << c.name;
        }
    }
}
