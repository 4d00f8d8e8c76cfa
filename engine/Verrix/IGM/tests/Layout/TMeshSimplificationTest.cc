// The layout simplification on small grid layouts: the working-UV orientation check and the trace lists,
// UV-straight mesh paths, side splits, the trace passes, valence-two node removal and edge path shortening.
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/TMeshSimplification.hh"

#include "SimplificationFixtures.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace IGM {
namespace {

using test::GridLayout;
using test::GridPoint;
using test::PatchLoop;
using test::Simplifier;


double path_length_3d(const TriMesh& _m, const std::vector<int>& _path)
{
    double l = 0.0;
    for (int h : _path)
        l += _m.calc_edge_length(HH(h));
    return l;
}

TEST(TMeshSimplification, OrientationCheckSelectsInvertedTrianglesOfEitherParametrization)
{
    for (const char* property : {"simplification uvs", "IGM:uv"}) {
        GridLayout g = test::make_grid_layout(2, 2, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}, {{{0, 1, 2, 3}}});
        Simplifier run(g);
        EXPECT_NO_THROW(run.s.check_uv_orientation());
        // Two corners of face 3 swapped: clockwise.
        UVAccessor uv(g.mesh, property);
        const HH h = g.mesh.halfedge_handle(FH(3));
        std::swap(uv.uv_ref(h), uv.uv_ref(g.mesh.next_halfedge_handle(h)));
        EXPECT_THROW(run.s.check_uv_orientation(), Error) << property;
        for (FH f : g.mesh.faces())
            EXPECT_EQ(g.mesh.status(f).selected(), f.idx() == 3) << property;
    }
}

TEST(TMeshSimplification, TraceListsAreFoundByNameAndValueType)
{
    TriMesh mesh = test::make_grid(1, 1);
    OpenMesh::MPropHandleT<int> other;
    mesh.add_property(other, "y_traces_left_right");
    for (const char* name : TMeshSimplification::trace_property_names()) {
        TMeshSimplification::TraceList& list = TMeshSimplification::trace_list(mesh, name);
        EXPECT_TRUE(list.empty()) << name;
        list.push_back({{{1.0, 2.0, 3.0}}, 0.5, true});
        EXPECT_EQ(TMeshSimplification::trace_list(mesh, name).size(), 1u) << name;
    }
    // The int property of the same name is still there, apart from the list.
    OpenMesh::MPropHandleT<int> found;
    EXPECT_TRUE(mesh.get_property_handle(found, "y_traces_left_right"));
}

TEST(TMeshSimplification, UVPathFollowsTheStraightSegment)
{
    GridLayout g = test::make_grid_layout(4, 2, {{0, 0}, {4, 0}, {4, 2}, {0, 2}}, {{{0, 1, 2, 3}}});
    Simplifier run(g);
    struct Case
    {
        const char* what;
        GridPoint from_prev, from, to_prev, to; // halfedges (prev -> from) and (to_prev -> to), both with a face
        std::vector<GridPoint> exact;           // the path's grid-point vertices (others lie on the segment)
        size_t halfedges;
    };
    const Case cases[] = {
        {"one diagonal", {1, 1}, {0, 0}, {0, 0}, {1, 1}, {{0, 0}, {1, 1}}, 1},
        {"three crossings", {1, 1}, {0, 0}, {2, 0}, {3, 1}, {{0, 0}, {3, 1}}, 4},
    };
    for (const Case& c : cases) {
        const int a = g.mesh.find_halfedge(VH(g.vertex(c.from_prev)), VH(g.vertex(c.from))).idx();
        const int b = g.mesh.find_halfedge(VH(g.vertex(c.to_prev)), VH(g.vertex(c.to))).idx();
        ASSERT_TRUE(g.mesh.face_handle(HH(a)).is_valid() && g.mesh.face_handle(HH(b)).is_valid());
        std::vector<int> path;
        try {
            path = run.s.uv_path_between(a, b);
        } catch (const Error& e) {
            ADD_FAILURE() << c.what << ": error " << e.code;
            continue;
        }
        ASSERT_EQ(path.size(), c.halfedges) << c.what;
        EXPECT_EQ(g.mesh.from_vertex_handle(HH(path.front())).idx(), g.vertex(c.from)) << c.what;
        EXPECT_EQ(g.mesh.to_vertex_handle(HH(path.back())).idx(), g.vertex(c.to)) << c.what;
        const Vec3 p = g.mesh.point(VH(g.vertex(c.from))), q = g.mesh.point(VH(g.vertex(c.to)));
        for (int h : path) {
            EXPECT_TRUE(g.mesh.face_handle(HH(h)).is_valid());
            const Vec3 x = g.mesh.point(g.mesh.to_vertex_handle(HH(h)));
            EXPECT_NEAR(((x - p) % (q - p)).norm(), 0.0, 1e-12) << c.what << ": vertex off the segment";
        }
        EXPECT_NEAR(path_length_3d(g.mesh, path), (q - p).norm(), 1e-12) << c.what;
    }
    EXPECT_NO_THROW(run.s.check_uv_orientation());
}

// A UV-straight path checks the triangles it passes and splits, not the whole mesh: an inverted triangle on
// its way is refused (SELECTED, before anything is split); one elsewhere is found only with whole-mesh checks.
TEST(TMeshSimplification, UVPathRefusesInvertedTrianglesOnItsWay)
{
    struct Case
    {
        const char* what;
        bool on_the_way; // the inverted triangle is the one the path starts in; else one at the far corner
        bool whole_mesh;
        bool refused;
    };
    const Case cases[] = {
        {"on the way", true, false, true},
        {"on the way, whole-mesh checks", true, true, true},
        {"elsewhere", false, false, false},
        {"elsewhere, whole-mesh checks", false, true, true},
    };
    for (const Case& c : cases) {
        GridLayout g = test::make_grid_layout(4, 2, {{0, 0}, {4, 0}, {4, 2}, {0, 2}}, {{{0, 1, 2, 3}}});
        Simplifier run(g);
        run.s.set_whole_mesh_orientation_checks(c.whole_mesh);
        const int a = g.mesh.find_halfedge(VH(g.vertex({1, 1})), VH(g.vertex({0, 0}))).idx();
        const int b = g.mesh.find_halfedge(VH(g.vertex({2, 0})), VH(g.vertex({3, 1}))).idx();
        const HH far = g.mesh.find_halfedge(VH(g.vertex({3, 2})), VH(g.vertex({4, 2})));
        const FH f = c.on_the_way ? g.mesh.face_handle(HH(a))
                                  : g.mesh.face_handle(far).is_valid() ? g.mesh.face_handle(far)
                                                                       : g.mesh.opposite_face_handle(far);
        ASSERT_TRUE(f.is_valid()) << c.what;
        // Two corners of the triangle swapped in the working UVs: clockwise.
        UVAccessor& uv = run.s.simplification_uvs();
        const HH h = g.mesh.halfedge_handle(f);
        std::swap(uv.uv_ref(h), uv.uv_ref(g.mesh.next_halfedge_handle(h)));
        const size_t vertices = g.mesh.n_vertices();
        if (c.refused) {
            EXPECT_THROW(run.s.uv_path_between(a, b), Error) << c.what;
            EXPECT_TRUE(g.mesh.status(f).selected()) << c.what;
            if (c.on_the_way) {
                EXPECT_EQ(g.mesh.n_vertices(), vertices) << c.what << ": split before the refusal";
            }
        } else {
            EXPECT_EQ(run.s.uv_path_between(a, b).size(), 4u) << c.what;
            EXPECT_FALSE(g.mesh.status(f).selected()) << c.what;
            EXPECT_THROW(run.s.check_uv_orientation(), Error) << c.what << ": the whole-mesh check still sees it";
        }
    }
}

TEST(TMeshSimplification, SplitSideAtLength)
{
    struct Case
    {
        const char* what;
        int cells;     // grid width (the bottom side's mesh halfedges)
        int length;    // the bottom side's integer length
        int k;         // offset from the bottom side's start
        bool new_node; // false: an existing node ends the returned halfedge
        double x;      // the returned halfedge's end point
    };
    const Case cases[] = {
        {"at an edge end", 4, 4, 4, false, 4.0},
        {"inside the edge at a vertex", 4, 4, 1, true, 1.0},
        {"on into the next edge", 4, 4, 6, false, 4.0},
        {"one mesh halfedge: split at its midpoint first", 1, 2, 1, true, 0.5},
    };
    for (const Case& c : cases) {
        GridLayout g = test::make_grid_layout(c.cells, 2, {{0, 0}, {c.cells, 0}, {c.cells, 2}, {0, 2}}, {{{0, 1, 2, 3}}});
        const int h = g.halfedge(0, 1);
        g.t->set_integer_length(TMesh::edge_of(h), c.length);
        g.t->set_integer_length(TMesh::edge_of(g.halfedge(2, 3)), c.length);
        const int euler = test::layout_euler(*g.t);
        Simplifier run(g);
        const int nodes = g.t->n_nodes();
        const int r = run.s.split_side_at_length(h, c.k);
        EXPECT_EQ(g.t->n_nodes(), nodes + (c.new_node ? 1 : 0)) << c.what;
        const Vec3 end = g.t->node_position(g.t->to_node(r));
        EXPECT_NEAR(end[0], c.x, 1e-12) << c.what;
        if (c.new_node) {
            EXPECT_EQ(r, h) << c.what;
            EXPECT_EQ(g.t->integer_length(TMesh::edge_of(h)), c.k) << c.what;
            // The new node sits on a mesh vertex of its own, inside the former path.
            ASSERT_FALSE(g.t->path(h).empty()) << c.what;
            EXPECT_EQ(g.mesh.point(g.mesh.to_vertex_handle(HH(g.t->path(h).back()))), end) << c.what;
            EXPECT_FALSE(g.t->path(g.t->next(h)).empty()) << c.what;
        }
        EXPECT_EQ(test::layout_errors(g.mesh, *g.t, euler), "") << c.what;
    }
}

// 0 (0,0) 1 (2,0) 2 (4,0) 3 (4,2) 4 (4,4) 5 (2,4) 6 (0,4) 7 (2,2): a left patch whose right side goes straight
// through node 7, where the edge between the two right patches meets it.
const std::vector<GridPoint> junction_nodes = {{0, 0}, {2, 0}, {4, 0}, {4, 2}, {4, 4}, {2, 4}, {0, 4}, {2, 2}};

TEST(TMeshSimplification, TracePasses)
{
    enum Pass { EXTEND, SINGULAR, DEAD_ENDS };
    struct Case
    {
        const char* what;
        std::function<GridLayout()> make;
        Pass pass;
        int added_nodes, added_edges;
        std::vector<GridPoint> new_path; // the new edge's path, empty when not checked
        GridPoint new_node = {-1, -1};   // where the new node lies, when checked
    };
    // The junction layout with the integer lengths of the listed node pairs changed (opposite sides stay
    // equal).
    auto junction_with = [](std::vector<std::pair<std::pair<int, int>, int>> _lengths) {
        GridLayout g = test::make_grid_layout(4, 4, junction_nodes, {{{0, 1, 7, 5, 6}, {7}}, {{1, 2, 3, 7}}, {{7, 3, 4, 5}}});
        for (const auto& [nodes, length] : _lengths)
            g.t->set_integer_length(TMesh::edge_of(g.halfedge(nodes.first, nodes.second)), length);
        return g;
    };
    const Case cases[] = {
        {"junction inside the surface: a new node on the opposite side",
         [] {
             return test::make_grid_layout(4, 4, junction_nodes,
                                           {{{0, 1, 7, 5, 6}, {7}}, {{1, 2, 3, 7}}, {{7, 3, 4, 5}}});
         },
         EXTEND, 1, 2, {{2, 2}, {1, 2}, {0, 2}}},
        {"remaining length equal to the whole opposite side: a node at zero distance before its far corner",
         [&] { return junction_with({{{1, 7}, 0}, {{2, 3}, 0}, {{6, 0}, 2}}); }, EXTEND, 1, 2, {}, {0, 1}},
        {"remaining length 0: the opposite side's first edge split at offset 0",
         [&] { return junction_with({{{7, 5}, 0}, {{3, 4}, 0}, {{6, 0}, 2}}); }, EXTEND, 1, 2, {}, {0, 3}},
        {"junction opposite an existing node: no new node",
         [] {
             std::vector<GridPoint> nodes = junction_nodes;
             nodes.push_back({0, 2});
             return test::make_grid_layout(4, 4, nodes, {{{0, 1, 7, 5, 6, 8}, {7, 8}}, {{1, 2, 3, 7}}, {{7, 3, 4, 5}}});
         },
         EXTEND, 0, 1, {{2, 2}, {1, 2}, {0, 2}}},
        {"junction on a boundary side: not extended",
         [] { return test::make_grid_layout(4, 2, {{0, 0}, {2, 0}, {4, 0}, {4, 2}, {0, 2}}, {{{0, 1, 2, 3, 4}, {1}}}); },
         EXTEND, 0, 0, {}},
        {"singular node",
         [] {
             return test::make_grid_layout(4, 4, junction_nodes, {{{0, 1, 7, 5, 6}, {7}}, {{1, 2, 3, 7}}, {{7, 3, 4, 5}}},
                                           {}, {7});
         },
         SINGULAR, 1, 2, {{2, 2}, {1, 2}, {0, 2}}},
        {"dead end continues to the opposite side",
         [] {
             // A zero-length stub from (2,0) up to (2,1) inside one patch.
             GridLayout g = test::make_grid_layout(4, 2, {{0, 0}, {2, 0}, {2, 1}, {4, 0}, {4, 2}, {0, 2}},
                                                   {{{0, 1, 2, 1, 3, 4, 5}, {1, 2}}});
             g.t->set_integer_length(TMesh::edge_of(g.halfedge(1, 2)), 0);
             return g;
         },
         DEAD_ENDS, 1, 2, {{2, 1}, {2, 2}}},
    };
    for (const Case& c : cases) {
        GridLayout g = c.make();
        const int euler = test::layout_euler(*g.t);
        const int nodes = g.t->n_nodes(), edges = g.t->n_edges();
        Simplifier run(g);
        if (c.pass == EXTEND)
            run.s.extend_t_junctions();
        else if (c.pass == SINGULAR)
            run.s.trace_from_singular_nodes();
        else
            run.s.trace_from_dead_ends();
        EXPECT_EQ(g.t->n_nodes() - nodes, c.added_nodes) << c.what;
        EXPECT_EQ(g.t->n_edges() - edges, c.added_edges) << c.what;
        EXPECT_EQ(test::layout_errors(g.mesh, *g.t, euler), "") << c.what;
        if (c.new_node.first >= 0) {
            const Vec3 p = g.t->node_position(g.t->n_nodes() - 1);
            EXPECT_EQ(p, Vec3(c.new_node.first, c.new_node.second, 0.0)) << c.what;
        }
        if (!c.new_path.empty()) {
            const int e = g.t->n_edges() - 1;
            EXPECT_EQ(g.points_of(g.t->path(2 * e)), c.new_path) << c.what;
            for (int h : {2 * e, 2 * e + 1})
                EXPECT_TRUE(g.t->corner(h) && g.t->corner(g.t->prev(h))) << c.what;
        }
        // Nothing is left to extend inside the surface: a second run adds nothing.
        if (c.pass == EXTEND) {
            const int after = g.t->n_edges();
            run.s.extend_t_junctions();
            EXPECT_EQ(g.t->n_edges(), after) << c.what;
        }
    }
}

TEST(TMeshSimplification, RegionPathsAndConnectionsStayInTheirPatch)
{
    GridLayout g = test::make_grid_layout(4, 4, junction_nodes, {{{0, 1, 7, 5, 6}, {7}}, {{1, 2, 3, 7}}, {{7, 3, 4, 5}}});
    Simplifier run(g);
    const int edges = g.t->n_edges();
    EXPECT_EQ(run.s.connect_halfedges(g.halfedge(0, 1), g.halfedge(2, 3), false), -1);
    EXPECT_EQ(run.s.connect_halfedges(g.halfedge(0, 1), g.halfedge(0, 1), false), -1);
    EXPECT_EQ(g.t->n_edges(), edges);
    EXPECT_TRUE(run.s.region_path_between(g.halfedge(0, 1), g.halfedge(0, 1)).empty());

    // A halfedge without a path stands for the nearest earlier one with a path: 1 -> 7 split at the end of its
    // path leaves a zero-length edge N -> 7 without one, which stands for 1 -> N, ending at (2, 2). The end of
    // 5 -> 6, (0, 4), has only loop edges: the corner cell's chord is split, and the path runs inside the
    // left patch to the new vertex and on to (0, 4).
    const int h17 = g.halfedge(1, 7);
    g.t->subdivide_edge(h17, 2, 2);
    const int empty = 2 * (g.t->n_edges() - 1);
    ASSERT_TRUE(g.t->path(empty).empty());
    const std::vector<int> path = run.s.region_path_between(empty, g.halfedge(5, 6));
    EXPECT_EQ(run.s.region_path_between(h17, g.halfedge(5, 6)), path);
    ASSERT_GE(path.size(), 2u);
    EXPECT_EQ(g.mesh.point(g.mesh.from_vertex_handle(HH(path.front()))), Vec3(2, 2, 0));
    EXPECT_EQ(g.mesh.point(g.mesh.to_vertex_handle(HH(path.back()))), Vec3(0, 4, 0));
    EXPECT_EQ(g.mesh.point(g.mesh.from_vertex_handle(HH(path.back()))), Vec3(0.5, 3.5, 0));
    for (size_t k = 0; k + 1 < path.size(); ++k) {
        const Vec3 p = g.mesh.point(g.mesh.to_vertex_handle(HH(path[k])));
        EXPECT_TRUE(p[0] > 0 && p[0] < 2 && p[1] > 0 && p[1] < 4) << "vertex (" << p[0] << ", " << p[1] << ") not inside";
    }
}

TEST(TMeshSimplification, ValenceTwoRemoval)
{
    struct Case
    {
        const char* what;
        std::vector<int> singular, mapped; // among the row's inner nodes 1, 2, 3
        std::vector<int> bottom_lengths;   // integer lengths of the live bottom edges afterwards, in order
    };
    const Case cases[] = {
        {"three in a row", {}, {}, {4}},
        {"a singular node stays", {2}, {}, {2, 2}},
        {"a mapped node stays", {}, {2}, {2, 2}},
    };
    for (const Case& c : cases) {
        // Bottom row 0..4 at (0,0)..(4,0), corners 4 (4,0), 5 (4,1), 6 (0,1); nodes 1-3 go straight.
        std::vector<int> unmapped;
        for (int n : {1, 2, 3})
            if (std::find(c.mapped.begin(), c.mapped.end(), n) == c.mapped.end() &&
                std::find(c.singular.begin(), c.singular.end(), n) == c.singular.end())
                unmapped.push_back(n);
        GridLayout g = test::make_grid_layout(4, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {0, 1}},
                                              {{{0, 1, 2, 3, 4, 5, 6}, {1, 2, 3}}}, unmapped, c.singular);
        // Node 2 as a point inside a triangle leaves no progenitor where it is joined.
        if (std::find(unmapped.begin(), unmapped.end(), 2) != unmapped.end())
            g.t->set_node_progenitor(2, MappedProgenitor::from_face(0, {0.2, 0.3, 0.5}, g.mesh.halfedge_handle(FH(0)).idx(), &g.mesh));
        std::vector<std::vector<int>> chains {{}};
        for (int n = 0; n < 4; ++n)
            chains[0].push_back(TMesh::edge_of(g.halfedge(n, n + 1)));
        g.t->set_edge_chains(chains);
        const int euler = test::layout_euler(*g.t);
        Simplifier run(g);
        run.s.remove_valence_two_nodes();

        EXPECT_EQ(test::layout_errors(g.mesh, *g.t, euler), "") << c.what;
        EXPECT_EQ(g.t->chain_integer_length(0), 4) << c.what;
        std::vector<int> lengths;
        std::vector<int> bottom_path;
        int h = g.halfedge(6, 0) >= 0 ? g.t->next(g.halfedge(6, 0)) : -1;
        ASSERT_GE(h, 0);
        for (; g.t->to_node(h) != 5; h = g.t->next(h)) {
            lengths.push_back(g.t->integer_length(TMesh::edge_of(h)));
            EXPECT_DOUBLE_EQ(g.t->length(TMesh::edge_of(h)), double(lengths.back())) << c.what;
            bottom_path.insert(bottom_path.end(), g.t->path(h).begin(), g.t->path(h).end());
        }
        EXPECT_EQ(lengths, c.bottom_lengths) << c.what;
        EXPECT_EQ(g.points_of(bottom_path), (std::vector<GridPoint> {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}})) << c.what;
        if (c.bottom_lengths.size() == 1) {
            const int joined = g.t->next(g.halfedge(6, 0));
            std::vector<int> progenitor_vertices;
            for (const MappedProgenitor& p : g.t->halfedge_progenitors(joined)) {
                EXPECT_EQ(p.kind, 1);
                progenitor_vertices.push_back(p.index());
            }
            EXPECT_EQ(progenitor_vertices, (std::vector<int> {g.vertex({1, 0}), g.vertex({3, 0})})) << c.what;
            for (int n : {1, 2, 3})
                EXPECT_TRUE(g.t->node_deleted(n)) << c.what;
        }
        EXPECT_THROW(run.s.remove_node(0), Error) << c.what;
    }
}

TEST(TMeshSimplification, ZeroLengthNeighbourRemovesAWholeSideAndMergesThePatches)
{
    // Two unit patches side by side; the left one's bottom and top have integer length 0, so the edge between
    // them (a whole side of both) goes, and its two end nodes are dissolved.
    GridLayout g = test::make_grid_layout(2, 1, {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}},
                                          {{{0, 1, 4, 5}}, {{1, 2, 3, 4}}}, {1, 4});
    g.t->set_integer_length(TMesh::edge_of(g.halfedge(0, 1)), 0);
    g.t->set_integer_length(TMesh::edge_of(g.halfedge(4, 5)), 0);
    const int separating = TMesh::edge_of(g.halfedge(1, 4));
    const int euler = test::layout_euler(*g.t);
    Simplifier run(g);
    run.s.remove_valence_two_nodes();
    EXPECT_EQ(test::layout_errors(g.mesh, *g.t, euler), "");
    EXPECT_EQ(g.t->n_faces(), 1);
    EXPECT_TRUE(g.t->deleted(separating));
    EXPECT_TRUE(g.t->node_deleted(1) && g.t->node_deleted(4));
    const int bottom = g.halfedge(0, 2);
    ASSERT_GE(bottom, 0);
    EXPECT_EQ(g.t->integer_length(TMesh::edge_of(bottom)), 1);
    EXPECT_EQ(g.points_of(g.t->path(bottom)), (std::vector<GridPoint> {{0, 0}, {1, 0}, {2, 0}}));
}

TEST(TMeshSimplification, ShortenEdgePaths)
{
    struct Case
    {
        const char* what;
        bool detour, feature;
        int passes;
        bool straight_after;
    };
    const Case cases[] = {
        {"already shortest", false, false, 1, true},
        {"detour straightened", true, false, 2, true},
        {"feature edge kept", true, true, 1, false},
    };
    const std::vector<GridPoint> detour = {{2, 0}, {2, 1}, {3, 1}, {3, 2}, {3, 3}, {2, 3}, {2, 4}};
    const std::vector<GridPoint> straight = {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}};
    for (const Case& c : cases) {
        GridLayout g = test::make_grid_layout(4, 4, {{0, 0}, {2, 0}, {4, 0}, {4, 4}, {2, 4}, {0, 4}},
                                              {{{0, 1, 4, 5}}, {{1, 2, 3, 4}}});
        const int h = g.halfedge(1, 4);
        if (c.detour) {
            std::vector<int> path = g.path_through(detour);
            g.t->set_halfedge_path(h, path);
        }
        if (c.feature)
            g.t->set_feature(TMesh::edge_of(h), true);
        g.t->update_faces();
        std::vector<std::vector<int>> others;
        for (int x = 0; x < g.t->n_halfedges(); ++x)
            others.push_back(g.t->path(x));
        const double before = path_length_3d(g.mesh, g.t->path(h));
        const int euler = test::layout_euler(*g.t);
        const std::string errors = test::layout_errors(g.mesh, *g.t, euler);
        Simplifier run(g);
        EXPECT_EQ(run.s.shorten_edge_paths(), c.passes) << c.what;
        EXPECT_EQ(g.points_of(g.t->path(h)), c.straight_after ? straight : detour) << c.what;
        EXPECT_LE(path_length_3d(g.mesh, g.t->path(h)), before) << c.what;
        for (int x = 0; x < g.t->n_halfedges(); ++x)
            if (TMesh::edge_of(x) != TMesh::edge_of(h)) {
                EXPECT_EQ(g.t->path(x), others[x]) << c.what << ": boundary halfedge " << x << " moved";
            }
        EXPECT_EQ(test::layout_errors(g.mesh, *g.t, euler), c.straight_after ? "" : errors) << c.what;
    }
}

} // namespace
} // namespace IGM
