// Defect repair and region refill of a component on flat grids: which holes each stage closes, refills
// that are kept or undone through the history, and the regions that are left alone.
#include "PreprocessFixtures.hh"
#include "Verrix/Preprocess/Component.hh"
#include "Verrix/Preprocess/Outcome.hh"
#include "sdk/pf_base/attributes.h"
#include "sdk/pf_base/pfo_discard.h"
#include "sdk/pf_base/query.h"
#include "sdk/pf_base/selection.h"

#include <gtest/gtest.h>

namespace {

using namespace preprocess_test;
namespace Impl = Verrix::Preprocess::Impl;
using Ids = std::vector<PFG::TRIANGLE_ID>;

// The border loops of the whole mesh, as loop sizes (vertex counts), ascending.
std::vector<std::size_t> loops(PFG::CONTEXT& context, PFG::MESH* mesh)
{
    PFG::SELECTION* all = nullptr;
    PFG::MODIFY::create_empty_selection(&context, mesh, all);
    PFG::MODIFY::select_all_triangles(all);
    PFG::BOUNDARY_INFO info;
    PFG::QUERY::get_selection_boundary_info(all, info);
    PFG::MODIFY::remove_selection(&context, all);
    std::vector<std::size_t> sizes;
    for (const auto& loop : info.loops)
        sizes.push_back(loop.size());
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

// The positions and corners of every live triangle, to compare a mesh with itself before a call.
std::vector<std::array<float, 9>> geometry(const PFG::MESH& mesh)
{
    std::vector<std::array<float, 9>> all;
    for (PFG::TRIANGLE_ID t : mesh.get_triangle_ids()) {
        PFG::VERTEX_ID c[3];
        mesh.get_triangle(t, c);
        std::array<float, 9> g;
        for (int k = 0; k < 3; ++k)
            mesh.get_vertex(c[k], &g[std::size_t(3 * k)]);
        all.push_back(g);
    }
    return all;
}

struct Grid
{
    PFG::CONTEXT context;
    std::map<int, std::vector<int>> squares;
    Impl::Component component;
    int n;

    explicit Grid(int n_, const std::vector<std::pair<int, int>>& skip = {}) : component(&context, nullptr), n(n_)
    {
        component.mesh = add(context, grid(n, skip, &squares));
    }
    ~Grid() { component.mesh = nullptr; }

    Ids region(int i0, int j0, int i1, int j1) // squares i0..i1 x j0..j1
    {
        Ids ids;
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i)
                for (int t : squares.at(i + n * j))
                    ids.push_back(PFG::TRIANGLE_ID(t));
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

// Holes whose triangles span less than 3 x in every direction close in the first stage; others stay, and
// so does the outer border.
TEST(PreprocessRepair, GeneralRepairClosesOnlyHolesSmallerThanThreeEdges)
{
    // A one-square hole (its touching triangles span 3 units) and a 3 x 1 hole (5 units).
    Grid g(14, {{3, 3}, {8, 8}, {9, 8}, {10, 8}});
    ASSERT_EQ(loops(g.context, g.component.mesh), (std::vector<std::size_t>{4, 8, 56}));
    g.component.general_repair(1.5f, 1);
    EXPECT_EQ(loops(g.context, g.component.mesh), (std::vector<std::size_t>{8, 56}));
    double area = 0.0;
    PFG::QUERY::get_mesh_area(g.component.mesh, area);
    EXPECT_NEAR(area, 196.0 - 3.0, 1e-6);
}

// After the marking, only holes made by a later deletion are filled; the marked ones stay open.
TEST(PreprocessRepair, FillBoundaryLoopsClosesOnlyHolesMadeSinceTheMarking)
{
    Grid g(12, {{3, 3}});
    g.component.mark_boundary_loops();
    PFG::SELECTION* cut = nullptr;
    ASSERT_TRUE(PFG::MODIFY::create_empty_selection(&g.context, g.component.mesh, cut).ok());
    ASSERT_TRUE(PFG::MODIFY::modify_selection_set(cut, g.region(7, 7, 8, 8), 4).ok());
    PFG::PFO_DISCARD discard(&g.context);
    ASSERT_TRUE(discard.set_selection(cut).ok());
    ASSERT_TRUE(discard.compute().ok());
    ASSERT_EQ(loops(g.context, g.component.mesh), (std::vector<std::size_t>{4, 8, 48}));
    EXPECT_TRUE(g.component.fill_boundary_loops());
    EXPECT_EQ(loops(g.context, g.component.mesh), (std::vector<std::size_t>{4, 48}));
    EXPECT_FALSE(g.component.fill_boundary_loops());
}

TEST(PreprocessRepair, AnAcceptedRefillReplacesTheRegionAndARejectedOneLeavesTheMeshAsItWas)
{
    {
        Grid g(10);
        const Ids region = g.region(4, 4, 5, 5);
        EXPECT_TRUE(g.component.replace_fill_with_tolerance(region, 1.0f, 1));
        for (PFG::TRIANGLE_ID t : region)
            EXPECT_FALSE(g.component.mesh->is_triangle(t));
        EXPECT_EQ(loops(g.context, g.component.mesh), (std::vector<std::size_t>{40}));
        double area = 0.0;
        PFG::QUERY::get_mesh_area(g.component.mesh, area);
        EXPECT_NEAR(area, 100.0, 1e-6);
    }
    // With a tiny edge length the new triangles cannot come within 2 x of the old centroids: both
    // attempts are undone.
    Grid g(10);
    const auto before = geometry(*g.component.mesh);
    const PFG::HISTORY_NODE_ID node = g.context.get_current_history_node();
    EXPECT_FALSE(g.component.replace_fill_with_tolerance(g.region(4, 4, 5, 5), 0.01f, 1));
    EXPECT_EQ(geometry(*g.component.mesh), before);
    EXPECT_EQ(g.context.get_current_history_node(), node);
}

// Lines the caller asked to keep stop a refill: a hard edge of a float-triple attribute, or an edge of
// value 1 in an edge attribute (the constrained edges handed over with the mesh), inside the region grown
// from squares (4..5, 4..5). Another value, or a kept line away from the region, does not.
struct KeptLineCase
{
    const char* name;
    bool hard_edge;       // a float-triple attribute's hard edge; else an edge attribute's value
    unsigned int value;   // the edge attribute's value
    int row;              // the edge runs from vertex (5, row) to (5, row + 1)
    bool refilled;
};

class PreprocessRepairKeptLines : public ::testing::TestWithParam<KeptLineCase>
{
};

TEST_P(PreprocessRepairKeptLines, ARegionWithAKeptLineIsNeverRefilled)
{
    const KeptLineCase& c = GetParam();
    Grid g(10);
    PFG::PFO_ADD_ATTRIBUTE add(&g.context);
    ASSERT_TRUE(add.set_mesh(g.component.mesh).ok());
    const PFG::VERTEX_ID a = PFG::VERTEX_ID(c.row * 11 + 5), b = PFG::VERTEX_ID((c.row + 1) * 11 + 5);
    if (c.hard_edge) {
        PFG::VERTEX_ATTRIBUTE_3F* uv = nullptr;
        ASSERT_TRUE(add.create_new_vertex_attribute_3f("uv", uv).ok());
        ASSERT_TRUE(uv->set_hard_edge(a, b, true).ok());
    }
    else {
        PFG::EDGE_ATTRIBUTE_UNSIGNED* kept = nullptr;
        ASSERT_TRUE(add.create_new_edge_attribute_unsigned("IsEdgeConstrained_6_16", kept).ok());
        ASSERT_TRUE(kept->set(a, b, c.value).ok());
    }
    ASSERT_TRUE(add.commit().ok());
    EXPECT_EQ(g.component.has_hard_edges(), c.hard_edge);
    const auto before = geometry(*g.component.mesh);
    EXPECT_EQ(g.component.replace_fill_with_tolerance(g.region(4, 4, 5, 5), 1.0f, 1), c.refilled);
    if (!c.refilled) {
        EXPECT_EQ(geometry(*g.component.mesh), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, PreprocessRepairKeptLines,
                         ::testing::Values(KeptLineCase{"HardEdge", true, 0, 5, false},
                                           KeptLineCase{"MarkedEdge", false, 1, 5, false},
                                           KeptLineCase{"EdgeOfAnotherValue", false, 0, 5, true},
                                           KeptLineCase{"MarkedEdgeAwayFromTheRegion", false, 1, 8, true}),
                         [](const ::testing::TestParamInfo<KeptLineCase>& info) { return std::string(info.param.name); });

TEST(PreprocessRepair, RegionsGrownByThreeRingsArePiecesOrNot)
{
    Grid g(20);
    Ids near = g.region(3, 3, 3, 3), far = g.region(16, 16, 16, 16);
    Ids both = near;
    both.insert(both.end(), far.begin(), far.end());
    EXPECT_TRUE(g.component.is_single_piece_after_rings(near));
    EXPECT_FALSE(g.component.is_single_piece_after_rings(both));
    Ids close = g.region(3, 3, 3, 3);
    const Ids next = g.region(8, 3, 8, 3); // five squares apart: the rings meet
    close.insert(close.end(), next.begin(), next.end());
    EXPECT_TRUE(g.component.is_single_piece_after_rings(close));
}

TEST(PreprocessRepair, SmallPiecesAreDiscardedAndOnePieceLeftCounts)
{
    PFG::CONTEXT context;
    Impl::Component component(&context, add(context, join(join(rectangle(5, 5), rectangle(0.5f, 0.5f, 3)),
                                                          rectangle(0.2f, 4.0f, 6))));
    // The 0.5 square goes; the 0.2 x 4 strip is long in one direction and stays.
    EXPECT_FALSE(component.discard_small_pieces(1.0f));
    EXPECT_EQ(component.mesh->get_triangle_count(), 4u);
    EXPECT_TRUE(component.discard_small_pieces(4.5f));
    EXPECT_EQ(component.mesh->get_triangle_count(), 2u);
    component.mesh = nullptr;
}

} // namespace
