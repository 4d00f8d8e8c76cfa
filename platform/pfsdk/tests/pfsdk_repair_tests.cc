// Selections, queries and the repair operations of the mesh-repair library on small fixtures made in code.
#include "pfsdk_test_support.hh"
#include "sdk/pf_base/pfo_discard.h"
#include "sdk/pf_base/pfo_inspect.h"
#include "sdk/pf_base/pfo_replace.h"
#include "sdk/pf_base/pfo_selector.h"
#include "sdk/pf_base/pfo_separate_nm.h"
#include "sdk/pf_base/pfo_smooth.h"
#include "sdk/pf_base/progress_monitor.h"
#include "sdk/pf_base/query.h"
#include "sdk/pf_base/selection.h"

#include <gtest/gtest.h>

using namespace pfsdk_test;
using PFG::TRIANGLE_ID;
using PFG::VERTEX_ID;
using Ids = std::vector<TRIANGLE_ID>;

namespace {

// An n x n grid of unit squares in z = 0, two triangles per square: square (i, j) has triangles
// 2(j n + i) and 2(j n + i) + 1; vertex (i, j) is j (n + 1) + i. `skip` leaves squares out (holes).
Soup grid(int n, const std::set<std::pair<int, int>>& skip = {})
{
    // Points are stored row by row and make_mesh numbers vertices in this order, so the tests can
    // turn a vertex id back into a grid position. With n = 2, vertex (1, 1) is id 1 * 3 + 1 = 4.
    Soup s;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            s.points.push_back({float(i), float(j), 0.0f});
    const auto v = [&](int i, int j) { return j * (n + 1) + i; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            if (skip.count({i, j}) != 0) {
                // Keep the numbering: a triangle naming a vertex twice is dropped by make_mesh.
                s.triangles.push_back({v(i, j), v(i, j), v(i, j)});
                s.triangles.push_back({v(i, j), v(i, j), v(i, j)});
                continue;
            }
            // Both triangles turn counter-clockwise seen from +z and pass their shared diagonal
            // (i, j) to (i + 1, j + 1) in opposite directions. The expected triangle, loop and
            // ring numbers in the tests rest on this choice of diagonal.
            s.triangles.push_back({v(i, j), v(i + 1, j), v(i + 1, j + 1)});
            s.triangles.push_back({v(i, j), v(i + 1, j + 1), v(i, j + 1)});
        }
    return s;
}

// Id of triangle k (0 below the diagonal, 1 above it) of square (i, j). square(5, 2, 2) is 2 * (2
// * 5 + 2) = 24. The n given here must be the n of the grid, or the id names another square.
TRIANGLE_ID square(int n, int i, int j, int k = 0) { return TRIANGLE_ID(2 * (j * n + i) + k); }

// A mesh made from a soup together with an empty selection on it, both obtained through the
// context held here. The fixture frees neither pointer itself, so they are to be used only while
// it is alive.
struct Fixture
{
    PFG::CONTEXT context;
    PFG::MESH* mesh = nullptr;
    PFG::SELECTION* selection = nullptr;

    explicit Fixture(const Soup& soup)
    {
        // The constructor uses EXPECT because ASSERT macros return from the function, which a
        // constructor does not permit. The SoupView temporary lasts until make_mesh has returned.
        EXPECT_TRUE(PFG::MODIFY::make_mesh(&context, SoupView(soup), mesh).ok());
        EXPECT_TRUE(PFG::MODIFY::create_empty_selection(&context, mesh, selection).ok());
    }
    // Modifier 4 replaces the content, so a test can call this repeatedly without clearing the
    // selection in between.
    void select(const Ids& ids) { EXPECT_TRUE(PFG::MODIFY::modify_selection_set(selection, ids, 4).ok()); }
    // Counts the open sides of the whole mesh: everything is selected, the border loops of that
    // selection are asked for, and their lengths are added. A closed loop has as many sides as
    // vertices, so a full n x n grid gives 4n.
    std::size_t border_sides() const
    {
        Ids b;
        EXPECT_TRUE(mesh->get_boundary_triangle_ids(b).ok());
        PFG::SELECTION* all = nullptr;
        // The method is const for its callers, but making and removing the temporary selection
        // needs a context that can be changed.
        PFG::CONTEXT& c = const_cast<PFG::CONTEXT&>(context);
        PFG::MODIFY::create_empty_selection(&c, mesh, all);
        PFG::MODIFY::select_all_triangles(all);
        PFG::BOUNDARY_INFO info;
        PFG::QUERY::get_selection_boundary_info(all, info);
        std::size_t n = 0;
        for (const auto& loop : info.loops)
            n += loop.size();
        // Takes the temporary selection out of the context again, so that counting leaves no extra
        // selection behind.
        PFG::MODIFY::remove_selection(&c, all);
        return n;
    }
};

Ids all_ids(const PFG::MESH& m) { return m.get_triangle_ids(); }

TEST(PfsdkSelection, ModifiersAddRemoveAndSetSkippingIdsTheMeshDoesNotHold)
{
    Fixture f(grid(2, {{1, 1}}));
    // Square (1, 1) was left out of the grid, so its id 6 lies inside the numbering but has no
    // triangle, while 1000 lies far beyond it. Both kinds of missing id must be skipped without an
    // error.
    const TRIANGLE_ID dead = square(2, 1, 1), beyond = 1000;
    struct Case
    {
        Ids start, list;
        int modifier;
        Ids expected;
        int code;
    };
    // Modifier 0 adds, 1 removes and 4 replaces; 2 and -1 are refused with code 1 and leave the
    // selection alone. The lists are partly unsorted and hold a duplicate, while the expected ids
    // are ascending and unique. Replacing with nothing but a dead id succeeds and leaves the
    // selection empty.
    const Case cases[] = {
        {{}, {3, 1, dead, beyond, 1}, 0, {1, 3}, 0},
        {{1, 3}, {0, 3}, 0, {0, 1, 3}, 0},
        {{0, 1, 3}, {1, beyond}, 1, {0, 3}, 0},
        {{0, 1, 3}, {4, 2}, 4, {2, 4}, 0},
        {{0, 1, 3}, {dead}, 4, {}, 0},
        {{0, 1, 3}, {2}, 2, {0, 1, 3}, 1},
        {{0, 1, 3}, {2}, -1, {0, 1, 3}, 1},
    };
    for (const Case& c : cases) {
        // Each case sets its own start, so its result does not depend on the case before it.
        f.select(c.start);
        EXPECT_EQ(PFG::MODIFY::modify_selection_set(f.selection, c.list, c.modifier).get_error_code(), c.code)
            << "modifier " << c.modifier;
        EXPECT_EQ(f.selection->get_triangle_ids(), c.expected) << "modifier " << c.modifier;
    }
    EXPECT_EQ(PFG::MODIFY::modify_selection_set(nullptr, {0}, 0).get_error_code(), 1);
}

TEST(PfsdkSelection, AddCountsNewTrianglesAndTheBoxCoversTheirCorners)
{
    Fixture f(grid(3));
    // The value 7 is a marker: an empty selection has no box, so the call must return false and
    // leave these numbers as they are.
    float lo[3] = {7, 7, 7}, hi[3] = {7, 7, 7};
    EXPECT_FALSE(f.selection->get_bounding_box(lo, hi));
    EXPECT_EQ(lo[0], 7.0f);
    EXPECT_EQ(f.selection->add(square(3, 1, 1)), 1u);
    // Of the three ids, the first is already selected and 999 does not exist, so add must count
    // one new triangle.
    EXPECT_EQ(f.selection->add(Ids{square(3, 1, 1), square(3, 2, 2, 1), 999}), 1u);
    ASSERT_TRUE(f.selection->get_bounding_box(lo, hi));
    // Triangle 0 of square (1, 1) starts at corner (1, 1) and triangle 1 of square (2, 2) reaches
    // corner (3, 3). Together they give the box from (1, 1, 0) to (3, 3, 0).
    EXPECT_EQ((std::array<float, 3>{lo[0], lo[1], lo[2]}), (std::array<float, 3>{1, 1, 0}));
    EXPECT_EQ((std::array<float, 3>{hi[0], hi[1], hi[2]}), (std::array<float, 3>{3, 3, 0}));
}

TEST(PfsdkSelection, ReactivateDropsTrianglesAnOperationRemovedWith44)
{
    Fixture f(grid(3));
    PFG::SELECTION* other = nullptr;
    ASSERT_TRUE(PFG::MODIFY::create_empty_selection(&f.context, f.mesh, other).ok());
    ASSERT_TRUE(PFG::MODIFY::modify_selection_set(other, {0, 1, 2, 5}, 4).ok());
    // Nothing has been deleted yet, so the first call has nothing to drop and must succeed.
    EXPECT_TRUE(PFG::MODIFY::reactivate_selection(other).ok());

    // The discard works through another selection of the same mesh, so `other` still names
    // triangles 1 and 2 after they are deleted.
    f.select({1, 2});
    PFG::PFO_DISCARD discard(&f.context);
    ASSERT_TRUE(discard.set_selection(f.selection).ok());
    ASSERT_TRUE(discard.compute().ok());
    // The call reports the stale ids and drops them in the same step. That leaves {0, 5}, and so
    // the second call succeeds.
    EXPECT_EQ(PFG::MODIFY::reactivate_selection(other).get_error_code(), PFG::ERROR_SELECTION_STALE);
    EXPECT_EQ(other->get_triangle_ids(), (Ids{0, 5}));
    EXPECT_TRUE(PFG::MODIFY::reactivate_selection(other).ok());
    EXPECT_STREQ(PFG::OUTCOME(44).get_error_message(), "Selection no longer fits the mesh");
    EXPECT_EQ(PFG::MODIFY::reactivate_selection(nullptr).get_error_code(), 1);
}

TEST(PfsdkSelection, CopySelectionMakesOneMeshPerPieceNumberedFromZero)
{
    Soup s = grid(3);
    // Once groups are given there must be one per triangle, because the view looks them up by
    // triangle index. Only triangle 17, the second of square (2, 2), leaves group 0.
    s.groups.assign(s.triangles.size(), 0);
    s.groups[square(3, 2, 2, 1)] = 7;
    Fixture f(s);
    // Two pieces: squares (0,0)+(1,0) and the corner square (2,2); (0,0) and (2,2) are not edge-joined.
    f.select({square(3, 2, 2), square(3, 2, 2, 1), square(3, 0, 0), square(3, 0, 0, 1), square(3, 1, 0, 1)});
    std::vector<PFG::MESH*> copies;
    ASSERT_TRUE(PFG::MODIFY::copy_selection(&f.context, f.selection, copies).ok());
    // Triangle 3 joins triangle 0 along the side from (1, 0) to (1, 1), so 0, 1 and 3 form one
    // piece; 16 and 17 form the other.
    ASSERT_EQ(copies.size(), 2u);
    // The context now lists the source mesh and the two copies.
    EXPECT_EQ(f.context.get_meshes().size(), 3u);
    EXPECT_EQ(copies[0]->get_triangle_ids(), (Ids{0, 1, 2}));
    VERTEX_ID corners[3];
    copies[0]->get_triangle(2, corners); // square (1, 0)'s second triangle: (1,0), (2,1), (1,1)
    // The first piece uses source vertices 0, 1, 4, 5 and 6, which become 0 to 4 in ascending
    // order. Source triangle 3 is (1, 6, 5) and therefore reads (1, 4, 3) in the copy.
    EXPECT_EQ((std::array<VERTEX_ID, 3>{corners[0], corners[1], corners[2]}), (std::array<VERTEX_ID, 3>{1, 4, 3}));
    EXPECT_EQ(copies[0]->get_vertex_count(), 5u);
    EXPECT_EQ(copies[1]->get_triangle_ids(), (Ids{0, 1}));
    int group = -1;
    // Triangle 1 of the second copy was triangle 17 in the source, so group 7 must have come along
    // with it.
    copies[1]->get_triangle_group(1, group);
    EXPECT_EQ(group, 7);
    float lo[3], hi[3];
    copies[1]->bounding_box(lo, hi);
    EXPECT_EQ(lo[0], 2.0f);
    EXPECT_EQ(hi[1], 3.0f);
    EXPECT_EQ(f.mesh->get_triangle_count(), 18u); // the source is untouched

    // `copies` still holds the two earlier pointers here. An empty selection is not an error, but
    // the list must come back empty.
    f.select({});
    ASSERT_TRUE(PFG::MODIFY::copy_selection(&f.context, f.selection, copies).ok());
    EXPECT_TRUE(copies.empty());
    EXPECT_EQ(PFG::MODIFY::copy_selection(&f.context, nullptr, copies).get_error_code(), 1);
}

TEST(PfsdkSelector, RingsGrowByTrianglesSharingAVertex)
{
    Fixture f(grid(5));
    PFG::PFO_SELECTOR selector(&f.context);
    EXPECT_EQ(selector.expand_rings(1).get_error_code(), 1); // not initialised
    ASSERT_TRUE(selector.initialize(f.mesh, f.selection).ok());
    // The selection is filled after the selector was initialised, so the selector has to work on
    // its current content, and it grows that selection in place.
    f.select({square(5, 2, 2)});
    ASSERT_TRUE(selector.expand_rings(1).ok());
    // The triangle's three vertices reach 13 triangles of the grid (itself included).
    EXPECT_EQ(f.selection->get_triangle_count(), 13u);
    // Five more rings reach every corner of the grid. Growth then stops at its 5 * 5 * 2 = 50
    // triangles.
    ASSERT_TRUE(selector.expand_rings(5).ok());
    EXPECT_EQ(f.selection->get_triangle_count(), 50u);
    Ids got;
    ASSERT_TRUE(selector.get_selection(got).ok());
    EXPECT_EQ(got, all_ids(*f.mesh));

    // A selector made on one context must refuse a selection that belongs to another.
    PFG::CONTEXT other;
    PFG::PFO_SELECTOR foreign(&other);
    EXPECT_EQ(foreign.initialize(f.selection).get_error_code(), 1);
}

TEST(PfsdkSelector, AlongConnectedBoundaryTakesTheTouchedLoopOnly)
{
    // A 5 x 5 grid with the middle square missing: two loops, the outer border and the hole.
    Fixture f(grid(5, {{2, 2}}));
    PFG::PFO_SELECTOR selector(&f.context);
    ASSERT_TRUE(selector.initialize(f.selection).ok());
    // The corners of this triangle are vertices 7, 8 and 14. Only 14 lies on a border, and that
    // border is the hole.
    f.select({square(5, 1, 1)}); // touches the hole at vertex (2, 2)
    ASSERT_TRUE(selector.expand_along_connected_boundary().ok());
    // Expected: the triangles with a vertex on the hole's four corners (vertices 14, 15, 20, 21).
    Ids expected;
    // The expected set is worked out from the vertices alone, independently of the selector.
    // Triangles at the hole's corners stay within columns and rows 1 to 4 and do not reach the
    // outer border, so taking the outer loop by mistake would show up here.
    for (TRIANGLE_ID t : all_ids(*f.mesh)) {
        VERTEX_ID v[3];
        f.mesh->get_triangle(t, v);
        bool touches = false;
        for (VERTEX_ID x : v)
            for (VERTEX_ID h : {VERTEX_ID(14), VERTEX_ID(15), VERTEX_ID(20), VERTEX_ID(21)})
                touches = touches || x == h;
        if (touches || t == square(5, 1, 1))
            expected.push_back(t);
    }
    EXPECT_EQ(f.selection->get_triangle_ids(), expected);

    f.select({square(5, 2, 0)}); // on the outer border only: exactly the triangles touching it
    ASSERT_TRUE(selector.expand_along_connected_boundary().ok());
    for (TRIANGLE_ID t : all_ids(*f.mesh)) {
        VERTEX_ID v[3];
        f.mesh->get_triangle(t, v);
        bool outer = false;
        // There are 6 vertices per row, so x % 6 is the column and x / 6 the row. Column or row 0
        // or 5 means the outer border.
        for (VERTEX_ID x : v)
            outer = outer || x % 6 == 0 || x % 6 == 5 || x / 6 == 0 || x / 6 == 5;
        EXPECT_EQ(f.selection->contains(t), outer) << t;
    }
}

TEST(PfsdkQuery, AreaComponentsAndBoundaryTriangles)
{
    Soup s = grid(2);
    // The grid has 9 points, so the loose triangle uses points 9 to 11, far from the grid and
    // sharing no vertex with it.
    const int base = int(s.points.size());
    s.points.push_back({10, 0, 0});
    s.points.push_back({11, 0, 0});
    s.points.push_back({10, 2, 0});
    s.triangles.push_back({base, base + 1, base + 2}); // a loose triangle of area 1
    Fixture f(s);
    double area = 0.0;
    ASSERT_TRUE(PFG::QUERY::get_mesh_area(f.mesh, area).ok());
    // The 2 x 2 grid contributes 4 and the loose triangle 1 * 2 / 2 = 1.
    EXPECT_DOUBLE_EQ(area, 5.0);
    PFG::COMPONENT_INFO info;
    ASSERT_TRUE(PFG::QUERY::get_mesh_component_info(f.mesh, info).ok());
    ASSERT_EQ(info.get_component_count(), 2u);
    Ids piece;
    // Components are counted from 0, so index 1 is the second and last, and index 2 must be
    // refused. The grid's triangles are 0 to 7, which makes the loose one 8.
    ASSERT_TRUE(info.get_component(1, piece).ok());
    EXPECT_EQ(piece, (Ids{8}));
    EXPECT_EQ(info.get_component(2, piece).get_error_code(), 1);
    EXPECT_EQ(PFG::QUERY::get_mesh_area(nullptr, area).get_error_code(), 1);

    Ids boundary;
    ASSERT_TRUE(f.mesh->get_boundary_triangle_ids(boundary).ok());
    // In a 2 x 2 grid the triangles 3 and 4 (at the middle vertex, across the diagonal) have no open side.
    EXPECT_EQ(boundary, (Ids{0, 1, 2, 5, 6, 7, 8}));
}

// Selections of a 4 x 4 grid and the border loops they have.
TEST(PfsdkQuery, SelectionPiecesAndLoops)
{
    Fixture f(grid(4));
    // Both triangles of a square, so the diagonal is shared inside the selection and does not
    // count as border.
    const auto sq = [](int i, int j) { return Ids{square(4, i, j), square(4, i, j, 1)}; };
    const auto join = [](std::initializer_list<Ids> parts) {
        Ids all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case
    {
        const char* name;
        Ids selection;
        unsigned pieces;
        unsigned loops;
        bool first_simple;
    };
    // Pieces are joined across sides, loops are followed through vertices. The ring is one piece
    // with an outer and an inner loop. Two squares meeting at vertex 12 are two pieces but one
    // loop, which passes that vertex twice and so is not simple. With an empty selection there is
    // no loop 0, and is_simple_loop must answer false.
    const Case cases[] = {
        {"one square", sq(1, 1), 1, 1, true},
        {"ring of eight squares", join({sq(1, 1), sq(2, 1), sq(3, 1), sq(1, 2), sq(3, 2), sq(1, 3), sq(2, 3), sq(3, 3)}), 1, 2, true},
        {"two squares apart", join({sq(0, 0), sq(3, 3)}), 2, 2, true},
        {"two squares at a corner", join({sq(1, 1), sq(2, 2)}), 2, 1, false},
        {"empty", {}, 0, 0, false},
    };
    for (const Case& c : cases) {
        f.select(c.selection);
        PFG::COMPONENT_INFO pieces;
        ASSERT_TRUE(PFG::QUERY::get_selection_component_info(f.selection, pieces).ok());
        EXPECT_EQ(pieces.get_component_count(), c.pieces) << c.name;
        PFG::BOUNDARY_INFO loops;
        ASSERT_TRUE(PFG::QUERY::get_selection_boundary_info(f.selection, loops).ok());
        EXPECT_EQ(loops.get_loop_count(), c.loops) << c.name;
        EXPECT_EQ(loops.is_simple_loop(0), c.first_simple) << c.name;
    }
    f.select(sq(1, 1));
    PFG::BOUNDARY_INFO loops;
    PFG::QUERY::get_selection_boundary_info(f.selection, loops);
    std::vector<VERTEX_ID> loop;
    ASSERT_TRUE(loops.get_loop(0, loop).ok());
    // With 5 vertices per row, square (1, 1) has corners 6, 7, 12 and 11, here in
    // counter-clockwise order like its triangles.
    EXPECT_EQ(loop, (std::vector<VERTEX_ID>{6, 7, 12, 11})); // walked in the triangles' order
}

TEST(PfsdkDiscard, DeletesTrianglesAndVerticesLeftUnusedWithoutReusingIds)
{
    Fixture f(grid(2));
    // Triangles 6 and 7 exist and 999 does not; the selection takes the two and ignores the third.
    f.select({square(2, 1, 1), square(2, 1, 1, 1), 999});
    PFG::PFO_DISCARD discard(&f.context);
    // Without a selection compute must fail with code 1 and not touch the mesh.
    EXPECT_EQ(discard.compute().get_error_code(), 1);
    ASSERT_TRUE(discard.set_selection(f.selection).ok());
    ASSERT_TRUE(discard.compute().ok());
    EXPECT_EQ(f.mesh->get_triangle_count(), 6u);
    // Vertices 4, 5 and 7 of the deleted square are still used by neighbouring squares. Only
    // vertex 8 had no other triangle, so 9 - 1 = 8 remain.
    EXPECT_EQ(f.mesh->get_vertex_count(), 8u); // corner (2, 2) is gone
    EXPECT_FALSE(f.mesh->is_vertex(8));
    EXPECT_EQ(f.selection->get_triangle_count(), 0u);
    // The maximum is one past the highest id handed out (0 to 7) and does not fall when triangles
    // are deleted, so later triangles cannot take an old id.
    EXPECT_EQ(f.mesh->get_max_triangle_id(), 8u);
    ASSERT_TRUE(discard.compute().ok()); // an empty selection changes nothing
    EXPECT_EQ(f.mesh->get_triangle_count(), 6u);
}

// Three triangles on one side: two pass it one way, one the other.
Soup three_sheets()
{
    Soup s;
    s.points = {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}, {0.5f, 0, 1}};
    // The shared side is 0 to 1. Triangles 0 and 2 pass it from 0 to 1, triangle 1 from 1 to 0, so
    // 1 can be paired with just one of the other two.
    s.triangles = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
    return s;
}

Soup bow_tie()
{
    Soup s;
    s.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}};
    // The two triangles share vertex 0 but no side, so that vertex has two separate fans.
    s.triangles = {{0, 1, 2}, {0, 3, 4}};
    return s;
}

TEST(PfsdkSeparateNonManifold, SplitsSidesByOrientationAndVerticesByFan)
{
    {
        Fixture f(three_sheets());
        PFG::PFO_SEPARATE_NM separate(&f.context);
        ASSERT_TRUE(separate.set_target(f.mesh).ok());
        ASSERT_TRUE(separate.compute(false, 0, true).ok());
        // Triangles 0 and 1 pass the side in opposite directions and stay joined; 2 gets its own copies.
        VERTEX_ID a[3], b[3], c[3];
        f.mesh->get_triangle(0, a);
        f.mesh->get_triangle(1, b);
        f.mesh->get_triangle(2, c);
        EXPECT_EQ((std::array<VERTEX_ID, 2>{a[0], a[1]}), (std::array<VERTEX_ID, 2>{0, 1}));
        EXPECT_EQ((std::array<VERTEX_ID, 2>{b[0], b[1]}), (std::array<VERTEX_ID, 2>{1, 0}));
        // Triangle 2 was (0, 1, 4). Vertices 0 and 1 are copied to the next free ids 5 and 6,
        // while 4 belongs to this triangle alone and keeps its id. The 5 points thus become 7.
        EXPECT_EQ((std::array<VERTEX_ID, 3>{c[0], c[1], c[2]}), (std::array<VERTEX_ID, 3>{5, 6, 4}));
        EXPECT_EQ(f.mesh->get_vertex_count(), 7u);
        double p[3];
        f.mesh->get_vertex(6, p);
        // Vertex 6 is the copy of vertex 1 and must lie at the same place, x = 1.
        EXPECT_EQ(p[0], 1.0);
        PFG::COMPONENT_INFO info;
        PFG::QUERY::get_mesh_component_info(f.mesh, info);
        EXPECT_EQ(info.get_component_count(), 2u);
    }
    // The third argument decides whether a vertex with several fans is split. When it is, the
    // first triangle keeps vertex 0 and the second gets copy 5; otherwise the mesh stays at 5
    // vertices.
    for (bool split_vertices : {true, false}) {
        Fixture f(bow_tie());
        PFG::PFO_SEPARATE_NM separate(&f.context);
        ASSERT_TRUE(separate.set_target(f.mesh).ok());
        ASSERT_TRUE(separate.compute(false, 0, split_vertices).ok());
        EXPECT_EQ(f.mesh->get_vertex_count(), split_vertices ? 6u : 5u);
        VERTEX_ID b[3];
        f.mesh->get_triangle(1, b);
        EXPECT_EQ(b[0], split_vertices ? 5u : 0u);
    }
    // A plain grid has nothing to separate, so a successful run must leave ids and positions
    // exactly as they were. Before that, a missing target, a true first argument and a second
    // argument of 3 must each give code 1.
    Fixture f(grid(2));
    const Snapshot before(*f.mesh);
    PFG::PFO_SEPARATE_NM separate(&f.context);
    EXPECT_EQ(separate.compute(false, 0, true).get_error_code(), 1);
    ASSERT_TRUE(separate.set_target(f.mesh).ok());
    EXPECT_EQ(separate.compute(true, 0, true).get_error_code(), 1);
    EXPECT_EQ(separate.compute(false, 3, true).get_error_code(), 1);
    ASSERT_TRUE(separate.compute(false, 0, true).ok());
    EXPECT_EQ(Snapshot(*f.mesh), before);
}

TEST(PfsdkReplace, RefillsAnInnerRegionAndSelectsTheNewTriangles)
{
    Fixture f(grid(6));
    // The four middle squares, 8 triangles, have one border loop that stays clear of the grid's
    // own border. That is what PFO_REPLACE needs in order to fill the region again.
    Ids region;
    for (int j = 2; j < 4; ++j)
        for (int i = 2; i < 4; ++i)
            region.insert(region.end(), {square(6, i, j), square(6, i, j, 1)});
    f.select(region);
    // New triangles must be numbered from this value up (72 here), which shows that the ids of the
    // removed ones are not used again.
    const TRIANGLE_ID old_max = f.mesh->get_max_triangle_id();
    PFG::PFO_REPLACE replace(&f.context);
    ASSERT_TRUE(replace.set_selection(f.selection).ok());
    ASSERT_TRUE(replace.compute().ok());
    for (TRIANGLE_ID t : region)
        EXPECT_FALSE(f.mesh->is_triangle(t));
    const Ids made = f.selection->get_triangle_ids();
    // Without this check an empty result would let the loop below pass without testing anything.
    ASSERT_FALSE(made.empty());
    for (TRIANGLE_ID t : made) {
        EXPECT_GE(t, old_max);
        EXPECT_TRUE(f.mesh->is_triangle(t));
    }
    // The grid has 4 * 6 = 24 outer sides. A larger count would mean that the filling left a gap
    // along the old loop.
    EXPECT_EQ(f.border_sides(), 24u); // only the grid's outer border is open
    double area = 0.0;
    PFG::QUERY::get_mesh_area(f.mesh, area);
    EXPECT_NEAR(area, 36.0, 1e-6); // the flat hole is filled flat
}

TEST(PfsdkReplace, RefusesWhatIsNotOneInnerLoopAndChangesNothing)
{
    Fixture f(grid(6));
    const auto sq = [](int i, int j) { return Ids{square(6, i, j), square(6, i, j, 1)}; };
    // Squares 1 to 4 in both directions without the four in the middle: 12 squares with an outer
    // and an inner loop.
    Ids ring;
    for (int j = 1; j < 5; ++j)
        for (int i = 1; i < 5; ++i)
            if (i == 1 || i == 4 || j == 1 || j == 4)
                ring.insert(ring.end(), {square(6, i, j), square(6, i, j, 1)});
    Ids corners = sq(1, 1);
    corners.insert(corners.end(), {square(6, 2, 2), square(6, 2, 2, 1)});
    // Every case must be refused for its border: it runs along the mesh's open border, has two
    // loops, passes one vertex twice, or has no loop at all. Selecting everything gives a single
    // loop, but that loop is the open border itself.
    const std::pair<const char*, Ids> cases[] = {
        {"on the open border", sq(0, 2)},
        {"an annulus", ring},
        {"two squares at a corner", corners},
        {"nothing", {}},
        {"everything", all_ids(*f.mesh)},
    };
    const Snapshot before(*f.mesh);
    PFG::PFO_REPLACE replace(&f.context);
    ASSERT_TRUE(replace.set_selection(f.selection).ok());
    for (const auto& [name, ids] : cases) {
        // The selection was handed over once before the loop, so compute has to look at its
        // content afresh on each run.
        f.select(ids);
        EXPECT_EQ(replace.compute().get_error_code(), PFG::ERROR_NOT_ONE_LOOP) << name;
        EXPECT_EQ(Snapshot(*f.mesh), before) << name;
        // The lists above are built in ascending order, so they can be compared directly with the
        // sorted ids of the selection.
        EXPECT_EQ(f.selection->get_triangle_ids(), ids) << name;
    }
    EXPECT_STREQ(PFG::OUTCOME(6).get_error_message(), "Selection boundary is not one loop");
}

TEST(PfsdkInspect, FindsEachDefectTypeOnItsFixture)
{
    // Holes: a 5 x 5 grid without its middle square, plus the outer border.
    {
        Fixture f(grid(5, {{2, 2}}));
        PFG::PFO_INSPECT inspect(&f.context);
        ASSERT_TRUE(inspect.set_target(f.mesh).ok());
        ASSERT_TRUE(inspect.set_defect_types({0}).ok());
        ASSERT_TRUE(inspect.compute().ok());
        // The outer border counts as a hole too, so type 0 finds two defects, the border first.
        ASSERT_EQ(inspect.get_defect_count(), 2u);
        PFG::DEFECT_INFO outer, hole;
        inspect.get_defect_info(0, outer);
        inspect.get_defect_info(1, hole);
        EXPECT_EQ(outer.type, 0);
        // The 3 x 3 squares around the hole have 18 triangles. Two belong to the missing square,
        // and two at opposite corners touch none of the hole's vertices, which leaves 14.
        EXPECT_EQ(hole.triangles.size(), 14u); // the triangles with a vertex on the hole's four corners
    }
    // A loose small triangle far from a big grid (type 2), a needle (3), a fold (5).
    Soup s = grid(10);
    // Adds a triangle with three points of its own, so it forms a separate piece. The 10 x 10 grid
    // takes ids 0 to 199, hence the ids from 200 noted below.
    const auto add = [&](std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c) {
        const int n = int(s.points.size());
        s.points.insert(s.points.end(), {a, b, c});
        s.triangles.push_back({n, n + 1, n + 2});
    };
    add({20, 0, 0}, {20.5f, 0, 0}, {20, 0.5f, 0});     // 200: small piece
    add({30, 0, 0}, {40, 0, 0}, {30, 0.1f, 0});        // 201: needle, and a piece of area 0.5 (also small)
    s.points.insert(s.points.end(), {{50, 0, 0}, {51, 0, 0}, {50, 1, 0}, {50.5f, 0.5f, 0.1f}});
    // Index of the first of the four points just added. The two triangles share side q to q + 1 in
    // opposite directions, yet both third corners lie on its +y side, so their normals point
    // nearly opposite ways.
    const int q = int(s.points.size()) - 4;
    s.triangles.push_back({q, q + 1, q + 2});          // 202 and 203 fold back onto each other
    s.triangles.push_back({q + 1, q + 0, q + 3});
    Fixture f(s);
    PFG::PFO_INSPECT inspect(&f.context);
    ASSERT_TRUE(inspect.set_target(f.mesh).ok());
    // The order is deliberately not ascending: defects are expected grouped by type in the order
    // asked for, 3, then 5, then 2.
    ASSERT_TRUE(inspect.set_defect_types({3, 5, 2}).ok());
    ASSERT_TRUE(inspect.compute().ok());
    std::vector<std::pair<int, Ids>> got;
    for (unsigned i = 0; i < inspect.get_defect_count(); ++i) {
        PFG::DEFECT_INFO info;
        ASSERT_TRUE(inspect.get_defect_info(i, info).ok());
        got.emplace_back(info.type, info.triangles);
    }
    // A triangle may belong to several defects: 201 is a needle and a small piece, 202 and 203 are
    // a fold and a small piece. The grid with its area of 100 does not count as small.
    const std::vector<std::pair<int, Ids>> expected = {
        {3, {201}}, {5, {202, 203}}, {2, {200}}, {2, {201}}, {2, {202, 203}}};
    EXPECT_EQ(got, expected);
    PFG::DEFECT_INFO info;
    // The five defects have indices 0 to 4, so 5 is the first one out of range.
    EXPECT_EQ(inspect.get_defect_info(5, info).get_error_code(), 1);

    // Repairs other than holes are refused, and nothing changes.
    const Snapshot before(*f.mesh);
    // Defect 0 is the needle, a type that is not repaired here, and 9 is not in the list. Both
    // give code 1.
    EXPECT_EQ(inspect.repair_defects_by_id({0}).get_error_code(), 1);
    EXPECT_EQ(inspect.repair_defects_by_id({9}).get_error_code(), 1);
    EXPECT_EQ(Snapshot(*f.mesh), before);
    // An unknown type and a type named twice are both refused.
    EXPECT_EQ(inspect.set_defect_types({6}).get_error_code(), 1);
    EXPECT_EQ(inspect.set_defect_types({1, 1}).get_error_code(), 1);
}

TEST(PfsdkInspect, NonManifoldSidesAndVerticesAreTypeFour)
{
    for (const auto& [soup, expected] : {std::pair{three_sheets(), Ids{0, 1, 2}}, std::pair{bow_tie(), Ids{0}}}) {
        Fixture f(soup);
        PFG::PFO_INSPECT inspect(&f.context);
        ASSERT_TRUE(inspect.set_target(f.mesh).ok());
        ASSERT_TRUE(inspect.set_defect_types({4}).ok());
        ASSERT_TRUE(inspect.compute().ok());
        // The first defect is read next, so the test has to stop here if the list is empty.
        ASSERT_GE(inspect.get_defect_count(), 1u);
        PFG::DEFECT_INFO info;
        inspect.get_defect_info(0, info);
        EXPECT_EQ(info.type, 4);
        EXPECT_EQ(info.triangles, expected);
    }
}

TEST(PfsdkInspect, RepairClosesAHoleAndRefusesAStaleList)
{
    // Two neighbouring squares are missing, which makes one hole of six sides. With the outer
    // border that is two defects, the hole being defect 1.
    Fixture f(grid(5, {{2, 2}, {3, 2}}));
    PFG::PFO_INSPECT inspect(&f.context);
    ASSERT_TRUE(inspect.set_target(f.mesh).ok());
    ASSERT_TRUE(inspect.set_defect_types({0}).ok());
    ASSERT_TRUE(inspect.compute().ok());
    ASSERT_EQ(inspect.get_defect_count(), 2u);
    ASSERT_TRUE(inspect.repair_defects_by_id({1}).ok());
    // Only the outer border is left, 4 * 5 = 20 sides. An area of 25 shows that both squares are
    // covered once and nothing overlaps.
    EXPECT_EQ(f.border_sides(), 20u);
    double area = 0.0;
    PFG::QUERY::get_mesh_area(f.mesh, area);
    EXPECT_NEAR(area, 25.0, 1e-6);
    // A repair changes the mesh the defects were found on, so the list is emptied. Another repair
    // needs a new compute, and the old index is refused.
    EXPECT_EQ(inspect.get_defect_count(), 0u); // the list is stale after a repair
    EXPECT_EQ(inspect.repair_defects_by_id({1}).get_error_code(), 1);
}

TEST(PfsdkSmooth, MovesOnlyInnerVerticesOfTheSelection)
{
    Soup s = grid(6);
    // Rows have 7 vertices, so this is vertex 24. It is moved by (0.4, 0.3), a distance of 0.5,
    // and stays in the plane z = 0.
    s.points[3 * 7 + 3][0] = 3.4f; // vertex (3, 3) pulled aside
    s.points[3 * 7 + 3][1] = 3.3f;
    Fixture f(s);
    // Squares 1 to 4 cover the vertices from 1 to 5 in each direction. Those at 1 and 5 form the
    // rim of the region and must hold still, which leaves 2 to 4 free to move.
    Ids region;
    for (int j = 1; j < 5; ++j)
        for (int i = 1; i < 5; ++i)
            region.insert(region.end(), {square(6, i, j), square(6, i, j, 1)});
    f.select(region);
    const Snapshot before(*f.mesh);
    PFG::PFO_SMOOTH smooth(&f.context);
    // A strength of 1.5 is out of range and must be refused, while 0.3 is accepted.
    EXPECT_EQ(smooth.set_smooth(1.5f).get_error_code(), 1);
    ASSERT_TRUE(smooth.set_smooth(0.3f).ok());
    ASSERT_TRUE(smooth.set_selection(f.selection).ok());
    ASSERT_TRUE(smooth.compute().ok());
    const Snapshot after(*f.mesh);
    // Smoothing may move vertices but must not change the triangles or their ids.
    EXPECT_EQ(after.triangles, before.triangles);
    EXPECT_EQ(after.triangle_ids, before.triangle_ids);
    for (std::size_t i = 0; i < after.vertex_ids.size(); ++i) {
        const VERTEX_ID v = after.vertex_ids[i];
        const int x = int(v % 7), y = int(v / 7);
        const bool inner = x >= 2 && x <= 4 && y >= 2 && y <= 4;
        // Vertices outside the region and on its rim are compared exactly, not within a tolerance,
        // since they must not be written with new values at all.
        if (!inner) {
            EXPECT_EQ(after.positions[i], before.positions[i]) << v;
        }
        EXPECT_EQ(after.positions[i][2], 0.0) << v; // projected back onto the plane
    }
    double moved[3];
    f.mesh->get_vertex(3 * 7 + 3, moved);
    // The vertex need not return to (3, 3); it is enough that it is nearer than the 0.5 it started
    // from.
    EXPECT_LT(std::hypot(moved[0] - 3.0, moved[1] - 3.0), std::hypot(0.4, 0.3));
}

// A cancel requested before an operation starts ends it with 51 and leaves the mesh (and the defect list
// of an inspection) as they were.
TEST(PfsdkRepairCancel, CancelledOperationsChangeNothing)
{
    Fixture f(grid(6, {{1, 1}}));
    // The same monitor goes to four operations below, so the request has to stay set after an
    // operation has ended on it.
    PFG::PROGRESS_MONITOR cancelled;
    cancelled.request_cancel();
    const Snapshot before(*f.mesh);

    PFG::PFO_INSPECT inspect(&f.context);
    ASSERT_TRUE(inspect.set_target(f.mesh).ok());
    ASSERT_TRUE(inspect.set_defect_types({0}).ok());
    EXPECT_EQ(inspect.compute(&cancelled).get_error_code(), 51);
    // A cancelled inspection must not leave a partial list. The run after it, without the monitor,
    // fills the list that the cancelled repair must then keep.
    EXPECT_EQ(inspect.get_defect_count(), 0u);
    ASSERT_TRUE(inspect.compute().ok());
    ASSERT_EQ(inspect.get_defect_count(), 2u);
    EXPECT_EQ(inspect.repair_defects_by_id({1}, &cancelled).get_error_code(), 51);
    EXPECT_EQ(Snapshot(*f.mesh), before);

    // The region lies away from the hole and the border and has one simple loop, so the cancel is
    // the reason for code 51 and not the shape of the selection.
    Ids region;
    for (int j = 3; j < 5; ++j)
        for (int i = 3; i < 5; ++i)
            region.insert(region.end(), {square(6, i, j), square(6, i, j, 1)});
    f.select(region);
    PFG::PFO_REPLACE replace(&f.context);
    ASSERT_TRUE(replace.set_selection(f.selection).ok());
    EXPECT_EQ(replace.compute(&cancelled).get_error_code(), 51);
    PFG::PFO_SMOOTH smooth(&f.context);
    ASSERT_TRUE(smooth.set_selection(f.selection).ok());
    EXPECT_EQ(smooth.compute(&cancelled).get_error_code(), 51);
    EXPECT_EQ(Snapshot(*f.mesh), before);
    EXPECT_EQ(f.selection->get_triangle_ids(), region);

    // The same hole list still repairs once the cancel is gone.
    ASSERT_TRUE(inspect.repair_defects_by_id({1}).ok());
    // With the hole closed, the outer border of 4 * 6 = 24 sides is what remains open.
    EXPECT_EQ(f.border_sides(), 24u);
}

} // namespace
