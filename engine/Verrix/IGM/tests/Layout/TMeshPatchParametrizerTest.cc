/*
 * These tests check how a patch of the layout gets its UVs: the boundary goes onto an axis-aligned
 * rectangle or an arc, and the inner vertices are solved for. OnePatch builds a grid mesh plus a
 * one-face layout whose halfedge paths run along grid lines. Tests then run a
 * TMeshPatchParametrizer over both, with a splitter that may add vertices. UVs live on halfedges,
 * each giving the corner at its end vertex, so a vertex can carry different values in different
 * triangles. The accessors of the first test and the parametrizer share the mesh property
 * "IGM:uv", so input written there is overwritten by the result.
 */
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Core/MeshMeasures.hh"
#include "Verrix/IGM/Core/Splitter.hh"
#include "Verrix/IGM/Layout/TMesh.hh"
#include "Verrix/IGM/Layout/TMeshPatchParametrizer.hh"

#include "ParametrizerFixtures.hh"
#include "Shapes.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace IGM {
namespace {

// A corner of the patch loop at grid column i and row j, unless it is marked straight.
struct LoopNode
{
    int i, j;
    bool straight = false; // a T-junction: the patch goes straight on
};
// The edge from the node of the same index to the next one; length serves as both the integer and
// the real length. The inner vertices of an auxiliary edge are not pinned to the rectangle but
// placed as a floating run.
struct LoopEdge
{
    int length;
    bool auxiliary = false;
};

// One patch over the n x m grid mesh: the nodes (counter-clockwise) at grid vertices, edge k from node k to
// node k + 1 along a grid line, each halfedge's path the mesh halfedges along that line. The first layout
// halfedge is the one of edge 0, so parametrize starts its walk at the side after node 1.
struct OnePatch
{
    TriMesh mesh;
    TMesh t;
    int n;

    // Needs one edge per node, and successive nodes in the same grid row or column: the path walk
    // steps by the sign of the difference, so from (0, 0) to (3, 1) it would step past the end and
    // not stop.
    OnePatch(int _n, int _m, const std::vector<LoopNode>& _nodes, const std::vector<LoopEdge>& _edges)
        : mesh(test::make_grid(_n, _m)), n(_n)
    {
        const int k = int(_nodes.size());
        for (int i = 0; i < k; ++i)
            t.add_node(-1);
        for (int i = 0; i < k; ++i) {
            const LoopNode &a = _nodes[i], &b = _nodes[(i + 1) % k];
            const int e = _edges[i].auxiliary ? t.add_auxiliary_edge(i, (i + 1) % k) : t.add_edge(i, (i + 1) % k, -1);
            t.set_integer_length(e, _edges[i].length);
            t.set_length(e, _edges[i].length);
            // The reverse path is built by inserting at the front, because the opposite halfedge
            // passes the same mesh edges in reverse: h0, h1 gives opposite(h1), opposite(h0).
            std::vector<int> path, back;
            const int di = (b.i > a.i) - (b.i < a.i), dj = (b.j > a.j) - (b.j < a.j);
            for (int x = a.i, y = a.j; x != b.i || y != b.j; x += di, y += dj) {
                path.push_back(mesh.find_halfedge(vertex(x, y), vertex(x + di, y + dj)).idx());
                back.insert(back.begin(), mesh.opposite_halfedge_handle(HH(path.back())).idx());
            }
            t.set_halfedge_path(2 * e, path);
            t.set_halfedge_path(2 * e + 1, back);
            t.set_out_halfedge(i, 2 * e);
        }
        // Relies on edge i having been added i-th, so that its halfedges are 2i (inside the patch)
        // and 2i + 1 (outside). The inner loop links forwards and the outer one backwards. A
        // corner flag belongs to the end node of its halfedge, hence the look at node i + 1 for
        // halfedge 2i.
        for (int i = 0; i < k; ++i) {
            t.link(2 * i, 2 * ((i + 1) % k));
            t.set_corner(2 * i, _nodes[(i + 1) % k].straight ? 0 : 1);
            t.link(2 * ((i + 1) % k) + 1, 2 * i + 1);
            t.set_boundary(2 * i + 1, true);
            t.set_corner(2 * i + 1, 1);
        }
        t.update_faces();
    }
    // Grid vertices are numbered row by row with n + 1 per row: on the 3 x 2 grid, (2, 1) is 1 * 4
    // + 2 = 6.
    VH vertex(int _i, int _j) const { return VH(_j * (n + 1) + _i); }
};

// The rectangle [0, 3] x [0, 2] over a 3 x 2 grid, walked from its lower left corner (edge 0 is the left side,
// so the walk starts with the bottom side).
OnePatch rectangle(bool _t_junction, bool _auxiliary_top)
{
    // The T-junction splits the bottom into lengths 1 and 2, which still add up to 3, so opposite
    // sides stay equal.
    std::vector<LoopNode> nodes = {{0, 2}, {0, 0}};
    std::vector<LoopEdge> edges = {{2}};
    if (_t_junction) {
        nodes.push_back({1, 0, true});
        edges.push_back({1});
        edges.push_back({2});
    } else
        edges.push_back({3});
    nodes.push_back({3, 0});
    nodes.push_back({3, 2});
    edges.push_back({2});
    edges.push_back({3, _auxiliary_top});
    return OnePatch(3, 2, nodes, edges);
}

// u = x + 0.1 x^2, v = y + 0.2 y^2: UV lengths that grow along both axes.
Vec2 warp(const Vec3& _p) { return Vec2(_p[0] + 0.1 * _p[0] * _p[0], _p[1] + 0.2 * _p[1] * _p[1]); }

// The two length modes must give different boundary points, or a mix-up would pass. At x = 1 on
// the bottom, UV lengths give 3 * 1.1 / 3.9, about 0.846, while 3D lengths give 1.
TEST(TMeshPatchParametrizer, PatchWithSidesThreeAndTwoLiesOnItsRectangle)
{
    // The moving coordinate of a boundary vertex at grid position (x, y): by UV length (warped) or 3D length.
    const auto by_uv = [](double x, double y) {
        return Vec2(3.0 * warp(Vec3(x, 0, 0))[0] / warp(Vec3(3, 0, 0))[0], 2.0 * warp(Vec3(0, y, 0))[1] / warp(Vec3(0, 2, 0))[1]);
    };
    const auto by_3d = [](double x, double y) { return Vec2(x, y); };
    const struct
    {
        const char* name;
        bool t_junction;
        int length_mode;
        std::function<Vec2(double, double)> expected;
    } cases[] = {{"UV lengths", false, 0, by_uv}, {"3D lengths", false, 1, by_3d}, {"T-junction", true, 1, by_3d}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OnePatch p = rectangle(c.t_junction, false);
        UVAccessor uv(p.mesh, "IGM:uv");
        // The warped UVs must be in place before the run, since mode 0 measures them. Boundary
        // halfedges have no triangle and are skipped.
        for (HH h : p.mesh.halfedges())
            if (p.mesh.face_handle(h).is_valid())
                uv.uv_ref(h) = warp(p.mesh.point(p.mesh.to_vertex_handle(h)));
        BasicSplitter splitter(p.mesh);
        TMeshPatchParametrizer param(p.mesh, p.t, splitter);
        param.length_mode = c.length_mode;
        param.parametrize();

        for (HH h : p.mesh.halfedges()) {
            if (!p.mesh.face_handle(h).is_valid())
                continue;
            const VH v = p.mesh.to_vertex_handle(h);
            const Vec3 x = p.mesh.point(v);
            Vec2 w;
            uv.uv(w, h);
            const Vec2 e = c.expected(x[0], x[1]);
            // The 3 x 2 grid has 4 * 3 = 12 vertices, so higher indices come from splits.
            if (int(v.idx()) >= 12) { // a vertex made by the refinement: inside
                EXPECT_TRUE(w[0] > 0.0 && w[0] < 3.0 && w[1] > 0.0 && w[1] < 2.0) << w;
                continue;
            }
            // The coordinate a side holds fixed must be exact; the one that moves along the side
            // is a computed ratio and gets a tolerance.
            if (x[1] == 0.0) {
                EXPECT_EQ(w[1], 0.0);
                EXPECT_NEAR(w[0], e[0], 1e-12);
            } else if (x[1] == 2.0) {
                EXPECT_EQ(w[1], 2.0);
                EXPECT_NEAR(w[0], e[0], 1e-12);
            } else if (x[0] == 0.0 || x[0] == 3.0) {
                EXPECT_EQ(w[0], x[0]);
                EXPECT_NEAR(w[1], e[1], 1e-12);
            } else
                EXPECT_TRUE(w[0] > 0.0 && w[0] < 3.0 && w[1] > 0.0 && w[1] < 2.0) << w;
        }
        const UVStatistics st = uv_statistics(p.mesh, uv);
        EXPECT_EQ(st.n_flipped, 0);
        EXPECT_EQ(st.n_degenerate, 0);
        EXPECT_GT(p.mesh.n_vertices(), 12u); // the corner triangles' chords were split
    }
}

TEST(TMeshPatchParametrizer, AuxiliarySideBendsIntoAHalfArc)
{
    // The top side is one auxiliary edge over three mesh edges: its two inner vertices float. The run turns
    // back (start direction +v, end direction -v), so they go onto the half circle from (3, 2) to (0, 2).
    OnePatch p = rectangle(false, true);
    BasicSplitter splitter(p.mesh);
    TMeshPatchParametrizer param(p.mesh, p.t, splitter);
    param.length_mode = 1;
    param.parametrize_patch(0);

    // Three equal mesh edges cut the half circle into steps of 60 degrees. Its centre is (1.5, 2)
    // and its radius 1.5, so grid vertex (2, 2), next to the start, lands at about (2.25, 3.30).
    const struct
    {
        int i;
        double alpha;
    } floating[] = {{2, M_PI / 3.0}, {1, 2.0 * M_PI / 3.0}};
    for (const auto& f : floating) {
        const VH v = p.vertex(f.i, 2);
        EXPECT_TRUE(p.mesh.status(v).selected());
        for (HH h : p.mesh.vih_range(v)) {
            if (!p.mesh.face_handle(h).is_valid())
                continue;
            Vec2 w;
            param.uv().uv(w, h);
            EXPECT_NEAR(w[0], 1.5 * std::cos(f.alpha) + 1.5, 1e-12);
            EXPECT_NEAR(w[1], 1.5 * std::sin(f.alpha) + 2.0, 1e-12);
        }
    }
    // Selection marks the floating vertices, so corners and vertices on ordinary sides must stay
    // unselected.
    for (VH v : {p.vertex(0, 2), p.vertex(3, 2), p.vertex(3, 1), p.vertex(0, 0)})
        EXPECT_FALSE(p.mesh.status(v).selected());
    const UVStatistics st = uv_statistics(p.mesh, param.uv());
    EXPECT_EQ(st.n_flipped + st.n_degenerate, 0);
}

// A run is two fixed records, the floating ones, then two fixed records; each fixed pair gives the
// direction at its end. The (9, 9) entries are fillers that show whether a record was written. For
// the quarter arc from (3, 1) to (1, 3) the centre is (1, 1) and the radius 2, so the one floating
// record sits at 45 degrees.
TEST(TMeshPatchParametrizer, FloatingRunPlacement)
{
    const double s60 = std::sqrt(3.0) / 2.0, c45 = std::sqrt(0.5);
    const struct
    {
        const char* name;
        std::vector<Vec2> in;
        bool placed;
        std::vector<Vec2> run; // the expected f_j when placed
    } cases[] = {
        {"turning back: half arc", {{3, 1}, {3, 2}, {9, 9}, {9, 9}, {0, 2}, {0, 1}}, true, {{2.25, 2 + 1.5 * s60}, {0.75, 2 + 1.5 * s60}}},
        {"turning back along u: the frame turns", {{0, 0}, {1, 0}, {9, 9}, {1, 2}, {0, 2}}, true, {{2, 1}}},
        {"same direction: sheared half arc", {{0, 0}, {2, 0}, {9, 9}, {0, 1}, {1, 1}}, true, {{1, 1.5}}},
        {"same direction, end behind the start", {{0, 0}, {2, 0}, {9, 9}, {-2, 1}, {-1, 1}}, false, {}},
        {"quarter turn: quarter arc", {{3, 0}, {3, 1}, {9, 9}, {1, 3}, {0, 3}}, true, {{2 * c45 + 1, 2 * c45 + 1}}},
        {"quarter turn, ends on one line", {{3, 0}, {3, 1}, {9, 9}, {3, 3}, {2, 3}}, false, {}},
        {"no quarter turn matches", {{0, 0}, {1, 0}, {9, 9}, {2, 2}, {3, 3}}, false, {}},
    };
    for (const auto& c : cases) {
        std::vector<Vec2> uv = c.in;
        EXPECT_EQ(place_floating_run(uv), c.placed) << c.name;
        ASSERT_EQ(uv.size(), c.in.size());
        // The fixed records never move.
        for (std::size_t i : {std::size_t(0), std::size_t(1), uv.size() - 2, uv.size() - 1})
            EXPECT_EQ(uv[i], c.in[i]) << c.name;
        // Written as j + 4 < size because size - 4 is unsigned and would wrap for a short run. A
        // run that is not placed must keep its fillers.
        for (std::size_t j = 0; j + 4 < uv.size(); ++j) {
            const Vec2 expected = c.placed ? c.run[j] : c.in[j + 2];
            EXPECT_NEAR(uv[j + 2][0], expected[0], 1e-12) << c.name;
            EXPECT_NEAR(uv[j + 2][1], expected[1], 1e-12) << c.name;
        }
    }
    // A half arc whose end lies on the wrong side has no positive radius.
    std::vector<Vec2> backwards = {{0, 1}, {0, 2}, {9, 9}, {3, 2}, {3, 1}};
    EXPECT_THROW(place_floating_run(backwards), Error);
}

// A refused loop must leave mesh and UVs as they were. The (7, 7) written to each halfedge
// beforehand exposes a stray write, and the vertex count of 12 a split made before the check.
TEST(TMeshPatchParametrizer, LoopsThatCannotBeWalkedRaiseBeforeWriting)
{
    const struct
    {
        const char* name;
        std::vector<LoopNode> nodes;
        std::vector<LoopEdge> edges;
    } cases[] = {
        {"three corners", {{0, 2}, {0, 0}, {3, 0, true}, {3, 2}}, {{2}, {3}, {2}, {3}}},
        {"five corners", {{0, 2}, {0, 0}, {1, 0}, {3, 0}, {3, 2}}, {{2}, {1}, {2}, {2}, {3}}},
        {"every record floating", {{0, 2}, {0, 0}, {3, 0}, {3, 2}}, {{2, true}, {3, true}, {2, true}, {3, true}}},
    };
    for (const auto& c : cases) {
        OnePatch p(3, 2, c.nodes, c.edges);
        BasicSplitter splitter(p.mesh);
        TMeshPatchParametrizer param(p.mesh, p.t, splitter);
        for (HH h : p.mesh.halfedges())
            param.uv().uv_ref(h) = Vec2(7.0, 7.0);
        // Caught by hand instead of with EXPECT_THROW so that the error code can be compared.
        try {
            param.parametrize_patch(0);
            ADD_FAILURE() << c.name << " did not throw";
        } catch (const Error& e) {
            EXPECT_EQ(e.code, 1) << c.name;
        }
        EXPECT_EQ(p.mesh.n_vertices(), 12u) << c.name;
        int written = 0;
        for (HH h : p.mesh.halfedges())
            written += param.uv().uv_value(h) != Vec2(7.0, 7.0);
        EXPECT_EQ(written, 0) << c.name;
    }
}

// A halfedge's UV length runs from the value on the previous halfedge, its start corner, to its
// own: (1, 1) to (4, 5) is (3, 4), length 5. On d both corners coincide, and the result is 1e-6
// instead of zero. The two halfedges lie in different triangles, so their values don't overwrite
// each other.
TEST(TMeshPatchParametrizer, HalfedgeLengthByMode)
{
    TriMesh mesh = test::make_grid(1, 1, 2.0);
    TMesh t;
    BasicSplitter splitter(mesh);
    TMeshPatchParametrizer param(mesh, t, splitter);
    const HH h = mesh.find_halfedge(VH(0), VH(1));
    param.uv().uv_ref(mesh.prev_halfedge_handle(h)) = Vec2(1.0, 1.0);
    param.uv().uv_ref(h) = Vec2(4.0, 5.0);
    const HH d = mesh.find_halfedge(VH(3), VH(2));
    param.uv().uv_ref(mesh.prev_halfedge_handle(d)) = Vec2(1.0, 1.0);
    param.uv().uv_ref(d) = Vec2(1.0, 1.0);
    const struct
    {
        int mode;
        HH h;
        double length;
    } cases[] = {{0, h, 5.0}, {1, h, 2.0}, {0, d, 1e-6}, {1, d, 2.0}};
    for (const auto& c : cases) {
        param.length_mode = c.mode;
        EXPECT_EQ(param.halfedge_length(c.h.idx()), c.length) << c.mode;
    }
    param.length_mode = 2;
    EXPECT_THROW(param.halfedge_length(h.idx()), Error);
}

TEST(TMeshPatchParametrizer, SolveRegionWritesEachSectorOfAVertexMetTwice)
{
    // The slit grid: (3, 2) is met twice, the tip (2, 2) once with the loop turning back along the same edge.
    TriMesh mesh = test::make_grid(4, 4);
    const auto v = [](int i, int j) { return VH(j * 5 + i); };
    const std::vector<VH> loop = test::slit_grid_loop();
    std::vector<BoundaryUV> records;
    for (std::size_t k = 0; k < loop.size(); ++k) {
        // Record k holds the UV of the end vertex of its halfedge, loop[k + 1], hence the angle
        // for k + 1. Every record gets its own point on the unit circle, so a vertex met twice has
        // two distinct values.
        const double a = 2.0 * M_PI * double(k + 1) / double(loop.size());
        records.push_back({mesh.find_halfedge(loop[k], loop[(k + 1) % loop.size()]).idx(), std::cos(a), std::sin(a)});
    }
    const auto record_uv = [&](VH _a, VH _b) {
        for (const BoundaryUV& r : records)
            if (r.halfedge == mesh.find_halfedge(_a, _b).idx())
                return Vec2(r.u, r.v);
        // Not on the unit circle, so a halfedge without a record cannot match by chance.
        return Vec2(-9, -9);
    };
    const std::vector<int> interior = test::slit_grid_inside();

    TMesh t;
    BasicSplitter splitter(mesh);
    TMeshPatchParametrizer param(mesh, t, splitter);
    param.solve_region(interior, records);

    const Vec2 lower = record_uv(v(4, 2), v(3, 2)), upper = record_uv(v(2, 2), v(3, 2));
    const Vec2 tip = record_uv(v(3, 2), v(2, 2));
    // The slit runs along y = 2. The loop enters it from (4, 2) with the region below on its left
    // and returns from the tip with the region above, so a triangle's centroid tells which record
    // its corner must carry.
    for (HH h : mesh.vih_range(v(3, 2))) {
        const FH f = mesh.face_handle(h);
        Vec3 c(0, 0, 0);
        for (VH w : mesh.fv_range(f))
            c += mesh.point(w) / 3.0;
        EXPECT_EQ(param.uv().uv_value(h), c[1] < 2.0 ? lower : upper) << c;
    }
    for (HH h : mesh.vih_range(v(2, 2)))
        EXPECT_EQ(param.uv().uv_value(h), tip);
    // An inner vertex has one value in all its triangles, and it must equal exactly what the plain
    // solver returns for the same vertices and records, in the order of interior.
    PatchParametrizer solver(mesh);
    std::vector<Vec2> expected;
    solver.parametrize(interior, records, expected, false);
    for (std::size_t i = 0; i < interior.size(); ++i)
        for (HH h : mesh.vih_range(VH(interior[i])))
            EXPECT_EQ(param.uv().uv_value(h), expected[i]);
}

} // namespace
} // namespace IGM
