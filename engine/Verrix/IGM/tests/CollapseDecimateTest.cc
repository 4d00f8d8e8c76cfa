#include "Verrix/IGM/CollapseTests.hh"
#include "Verrix/IGM/Collapser.hh"
#include "Verrix/IGM/Decimation.hh"
#include "Verrix/IGM/UVMeshAccessor.hh"

#include "Shapes.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace IGM {
namespace {

// Vertex (i, j) of a make_grid mesh with n columns of squares.
VH at(int _n, int _i, int _j) { return VH(_j * (_n + 1) + _i); }

TEST(CollapseTests, FlaggedElementsAndBoundaries)
{
    // 3 x 3 grid: vertex 5 = (1, 1) is interior; collapsing 5 -> 6 has l = 10 and r = 1.
    struct Case
    {
        const char* what;
        int from, to;
        std::vector<int> feature_vertices;
        std::vector<std::pair<int, int>> feature_edges;
        unsigned int mask;
        bool allowed;
    };
    const Case cases[] = {
        {"interior edge", 5, 6, {}, {}, 16, true},
        {"flagged start vertex", 5, 6, {5}, {}, 16, false},
        {"unflagged boundary edge", 1, 2, {}, {}, 16, false},
        {"flagged boundary edge", 1, 2, {}, {{1, 2}}, 16, true},
        {"boundary vertex along an interior edge", 1, 5, {}, {}, 16, false},
        {"along a flagged edge next to the vertex", 5, 6, {}, {{5, 6}, {5, 4}}, 16, true},
        {"across an unflagged edge next to a flagged one", 5, 9, {}, {{5, 6}}, 16, false},
        {"flagged end and flagged wing vertex", 5, 6, {6, 10}, {}, 16, true},
        {"flagged end and another flagged neighbour", 5, 6, {6, 4}, {}, 16, false},
        {"bit 512 outside the mask", -5, 6, {}, {}, 16, true},
        {"bit 512 inside the mask", -5, 6, {}, {}, 528, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TriMesh grid = test::make_grid(3, 3);
        for (int v : c.feature_vertices)
            grid.status(VH(v)).set_feature(true);
        for (auto [a, b] : c.feature_edges)
            grid.status(grid.edge_handle(grid.find_halfedge(VH(a), VH(b)))).set_feature(true);
        const int from = std::abs(c.from);
        if (c.from < 0)
            grid.status(VH(from)).set_bits(grid.status(VH(from)).bits() | 512);
        const HH h = grid.find_halfedge(VH(from), VH(c.to));
        ASSERT_TRUE(h.is_valid());
        EXPECT_EQ(is_collapse_allowed(grid, h, c.mask), c.allowed);
    }
}

TEST(CollapseTests, Progenitors)
{
    // 2 x 1 grid: vertices 0 1 2 / 3 4 5; collapse 1 -> 4 (interior edge, l and r are 5 and 0... as found).
    TriMesh grid = test::make_grid(2, 2);
    const VH s = at(2, 1, 1), t = at(2, 2, 1);
    const HH h = grid.find_halfedge(s, t);
    const VH l = grid.to_vertex_handle(grid.next_halfedge_handle(h));
    const HH o = grid.opposite_halfedge_handle(h);
    const VH r = grid.to_vertex_handle(grid.next_halfedge_handle(o));
    struct Case
    {
        const char* what;
        Progenitor ps, pt, ph;
        int wing_kind2;  // 1: the wing edge s-l is on an input edge
        int other_share; // 1: another neighbour w of s and t lie on one input edge
        bool allowed;
    };
    const Progenitor none {0, -1}, input_v {1, 7}, on_e {2, 3}, on_other {2, 4}, in_f {3, 2};
    const Case cases[] = {
        {"free vertex", none, none, none, 0, 0, true},
        {"input vertex", input_v, none, none, 0, 0, false},
        {"on an input edge, along it", on_e, input_v, on_e, 0, 0, true},
        {"on an input edge, across it", on_e, input_v, none, 0, 0, false},
        {"on an input edge, toward a face point", on_e, in_f, on_e, 0, 0, false},
        {"wing edge on an input edge", none, none, none, 1, 0, false},
        {"would join two points of one input edge", none, on_other, none, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Progenitor> pv(grid.n_vertices(), none), pe(grid.n_edges(), none);
        pv[s.idx()] = c.ps;
        pv[t.idx()] = c.pt;
        pe[grid.edge_handle(h).idx()] = c.ph;
        if (c.wing_kind2)
            pe[grid.edge_handle(grid.find_halfedge(s, l)).idx()] = Progenitor {2, 9};
        if (c.other_share) {
            // A neighbour of s that is neither t nor a wing vertex, on the same input edge as t.
            for (VH w : grid.vv_range(s))
                if (w != t && w != l && w != r) {
                    pv[w.idx()] = c.pt;
                    break;
                }
        }
        const auto vlook = [&](VH _v) -> const Progenitor& { return pv[_v.idx()]; };
        const auto elook = [&](EH _e) -> const Progenitor& { return pe[_e.idx()]; };
        EXPECT_EQ(is_collapse_allowed_by_progenitors(grid, h, vlook, elook), c.allowed);
        EXPECT_EQ(is_progenitor_collapse_ok(grid, h, vlook, elook), c.allowed);
    }
}

TEST(CollapseTests, ProgenitorsShareInputEdge)
{
    TriMesh grid = test::make_grid(1, 1); // vertices 0 1 2 3, diagonal 0 - 3
    const VH w(1), v(2);
    const int e01 = grid.edge_handle(grid.find_halfedge(VH(0), VH(1))).idx();
    const int e23 = grid.edge_handle(grid.find_halfedge(VH(2), VH(3))).idx();
    struct Case
    {
        Progenitor pw, pv;
        std::vector<std::pair<int, Progenitor>> edges;
        bool share;
    };
    const Case cases[] = {
        {{3, 0}, {2, 1}, {}, false},
        {{2, 5}, {2, 5}, {}, true},
        {{2, 5}, {2, 6}, {}, false},
        {{2, 5}, {1, 0}, {{e23, {2, 5}}}, true},  // the input vertex v has an edge on input edge 5
        {{2, 5}, {1, 0}, {{e23, {2, 6}}}, false},
        {{1, 0}, {0, -1}, {{e01, {2, 8}}, {e23, {2, 8}}}, true}, // edges around both on input edge 8
        {{1, 0}, {0, -1}, {{e01, {2, 8}}, {e23, {2, 9}}}, false},
    };
    for (const Case& c : cases) {
        std::vector<Progenitor> pv(grid.n_vertices()), pe(grid.n_edges());
        pv[w.idx()] = c.pw;
        pv[v.idx()] = c.pv;
        for (const auto& [e, p] : c.edges)
            pe[e] = p;
        const VertexProgenitorLookup vl = [&](VH _x) -> const Progenitor& { return pv[_x.idx()]; };
        const EdgeProgenitorLookup el = [&](EH _x) -> const Progenitor& { return pe[_x.idx()]; };
        EXPECT_EQ(progenitors_share_input_edge(grid, w, v, vl, el), c.share) << c.pw.kind << " " << c.pv.kind;
    }
}

// The UV test against a direct check on a cut-free planar map: every face at s without t, with s moved to t.
TEST(CollapseTests, UVCollapseMatchesTheMovedTriangles)
{
    TriMesh grid = test::make_grid(5, 5);
    UVAccessor uv(grid, "IGM:uv");
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(-0.45, 0.45);
    std::vector<Vec2> pos(grid.n_vertices());
    for (VH v : grid.vertices()) {
        const Vec3 p = grid.point(v);
        pos[v.idx()] = Vec2(p[0], p[1]);
        if (!grid.is_boundary(v))
            pos[v.idx()] += Vec2(jitter(rng), jitter(rng));
    }
    for (HH h : grid.halfedges())
        if (grid.face_handle(h).is_valid())
            uv.uv_ref(h) = pos[grid.to_vertex_handle(h).idx()];
    int refused = 0, accepted = 0;
    for (HH h : grid.halfedges()) {
        const VH s = grid.from_vertex_handle(h), t = grid.to_vertex_handle(h);
        bool expected = true;
        for (HH d : grid.voh_range(s)) {
            if (!grid.face_handle(d).is_valid())
                continue;
            const VH a = grid.to_vertex_handle(d), b = grid.to_vertex_handle(grid.next_halfedge_handle(d));
            if (a == t || b == t)
                continue;
            const Vec2 p = pos[t.idx()], q = pos[a.idx()], r = pos[b.idx()];
            const double cross = (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
            expected = expected && cross > 0.0 && uv_triangle_angles_ok(grid, uv, d, p);
        }
        EXPECT_EQ(is_uv_collapse_ok(grid, h, uv), expected) << h.idx();
        (expected ? accepted : refused) += 1;
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(accepted, 0);
}

TEST(CollapseTests, ObtuseAngleLimit)
{
    // One triangle; the corner at from(g) moves. a = (0, 0), b = (1, 0); the new corner at angle phi from a.
    TriMesh grid = test::make_grid(1, 1);
    UVAccessor uv(grid, "IGM:uv");
    const HH g = grid.halfedge_handle(FH(0));
    const auto corner = [](double _degrees) {
        const double r = _degrees * M_PI / 180.0;
        return Vec2(std::cos(r), std::sin(r));
    };
    struct Case
    {
        double old_degrees, new_degrees;
        bool ok;
    };
    const Case cases[] = {
        {90.0, 174.999, true}, {90.0, 175.001, false}, {178.0, 178.0, true},  {178.0, 177.0, true},
        {178.0, 178.5, false}, {175.0, 175.0, true},   {174.0, 175.001, false},
    };
    for (const Case& c : cases) {
        uv.uv_ref(g) = Vec2(0, 0);
        uv.uv_ref(grid.next_halfedge_handle(g)) = Vec2(1, 0);
        uv.uv_ref(grid.prev_halfedge_handle(g)) = corner(c.old_degrees);
        EXPECT_EQ(uv_triangle_angles_ok(grid, uv, g, corner(c.new_degrees)), c.ok)
            << c.old_degrees << " -> " << c.new_degrees;
    }
}

// The test computes an angle only where it can reach the limit: its answer must be the one of the plain
// rule (every new angle below 175 degrees or at most 1e-6 above the old one) with all six angles computed,
// whichever corner is the wide one (the moving corner, a or b), for degenerate triangles (a corner on the
// opposite side, coinciding corners) and for random triangles.
TEST(CollapseTests, ObtuseAngleTestAgreesWithEveryAngleComputed)
{
    TriMesh grid = test::make_grid(1, 1);
    UVAccessor uv(grid, "IGM:uv");
    const HH g = grid.halfedge_handle(FH(0));
    const auto angle = [](const Vec2& _u, const Vec2& _v) {
        const double c = _u[0] * _v[1] - _u[1] * _v[0], d = _u | _v;
        return (c == 0.0 && d == 0.0) ? 0.0 : std::fabs(std::atan2(c, d));
    };
    const auto plain_rule = [&](const Vec2& _a, const Vec2& _b, const Vec2& _old, const Vec2& _new) {
        const auto angles = [&](const Vec2& _p) {
            return std::array<double, 3> {angle(_a - _p, _b - _p), angle(_p - _a, _b - _a), angle(_a - _b, _p - _b)};
        };
        const auto now = angles(_new), before = angles(_old);
        for (int k = 0; k < 3; ++k)
            if (!(now[k] < 3.0543261909900767) && now[k] > before[k] + 1e-6)
                return false;
        return true;
    };
    struct Case
    {
        const char* what;
        Vec2 a, b, old_corner, new_corner;
    };
    std::vector<Case> cases = {
        {"wide at the moving corner", Vec2(0, 0), Vec2(1, 0), Vec2(0.5, 0.5), Vec2(0.5, 0.01)},
        {"wide at the moving corner, was wider", Vec2(0, 0), Vec2(1, 0), Vec2(0.5, 0.001), Vec2(0.5, 0.01)},
        {"wide at a", Vec2(0, 0), Vec2(1, 0), Vec2(0.2, 0.8), Vec2(-1.0, 0.02)},
        {"wide at b", Vec2(0, 0), Vec2(1, 0), Vec2(0.8, 0.8), Vec2(2.0, 0.02)},
        {"right angle at a", Vec2(0, 0), Vec2(1, 0), Vec2(0.5, 0.5), Vec2(0.0, 1.0)},
        {"moving corner on the opposite side", Vec2(0, 0), Vec2(1, 0), Vec2(0.5, 0.5), Vec2(0.5, 0.0)},
        {"moving corner onto a", Vec2(0, 0), Vec2(1, 0), Vec2(0.5, 0.5), Vec2(0.0, 0.0)},
        {"a and b together", Vec2(0, 0), Vec2(0, 0), Vec2(0.5, 0.5), Vec2(0.5, 0.01)},
        {"flipped", Vec2(0, 0), Vec2(1, 0), Vec2(0.5, 0.5), Vec2(0.5, -0.01)},
    };
    std::mt19937 rng(29);
    std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
    std::uniform_real_distribution<double> small(-0.02, 0.02);
    for (int i = 0; i < 400; ++i) {
        const Vec2 a(coordinate(rng), coordinate(rng)), b(coordinate(rng), coordinate(rng));
        // Half of them nearly on the line through a and b (where the wide angles are).
        const double t = 3.0 * coordinate(rng);
        const Vec2 on_line = a + (b - a) * t + Vec2(small(rng), small(rng));
        cases.push_back({"random", a, b, Vec2(coordinate(rng), coordinate(rng)),
                         i % 2 ? on_line : Vec2(coordinate(rng), coordinate(rng))});
    }
    int refused = 0;
    for (const Case& c : cases) {
        uv.uv_ref(g) = c.a;
        uv.uv_ref(grid.next_halfedge_handle(g)) = c.b;
        uv.uv_ref(grid.prev_halfedge_handle(g)) = c.old_corner;
        const bool expected = plain_rule(c.a, c.b, c.old_corner, c.new_corner);
        EXPECT_EQ(uv_triangle_angles_ok(grid, uv, g, c.new_corner), expected) << c.what;
        refused += !expected;
    }
    EXPECT_GT(refused, 10);
}

// ---------------------------------------------------------------------------------------------- decimate

struct Planar
{
    TriMesh mesh;
    UVAccessor uv;
    explicit Planar(int _n) : mesh(test::make_grid(_n, _n)), uv(mesh, "IGM:uv") { test::set_planar_uv(mesh, uv); }
};

TEST(Decimate, OrderOfCostsAndTies)
{
    Planar p(2); // edge lengths 1 and sqrt 2: ties within about 2.4e-8
    const double never = NEVER_COLLAPSE;
    const auto cost = [&](HH _h) {
        const int i = _h.idx();
        if (i < 4)
            return 10.0 - i;
        if (i < 8)
            return 5.0 + 1e-9 * (8 - i); // within the tie tolerance: halfedge order
        return never;
    };
    std::vector<int> order;
    decimate(0, p.uv, cost, [&](HH _h, std::set<int>&) {
        order.push_back(_h.idx());
        return false;
    });
    EXPECT_EQ(order, (std::vector<int> {4, 5, 6, 7, 3, 2, 1, 0}));
}

// Ties are decided by tolerance bucket, cost / eps rounded (eps = 1e-8 x (1 + sqrt 2) on this grid). "Within
// eps of each other" alone is not transitive: in the first case 4 ties with 5 (0.6 eps apart) and 5 with 6
// (0.6 eps), but 4 lies 1.2 eps above 6, so it would come before 5 and after 6 at once. The buckets give one
// answer.
TEST(Decimate, TiesFormAStrictTotalOrder)
{
    Planar p(2);
    const double eps = 1e-8 * (1.0 + std::sqrt(2.0));
    struct Case
    {
        const char* what;
        std::array<double, 4> offsets; // costs of halfedges 4..7 in units of eps above 100 eps
        std::vector<int> order;
    };
    const Case cases[] = {
        {"chain of ties across a bucket border", {1.2, 0.6, 0.0, -0.2}, {6, 7, 4, 5}},
        {"one bucket: halfedge order against cost order", {0.4, 0.2, 0.0, -0.3}, {4, 5, 6, 7}},
        {"buckets apart: cost order", {3.0, 2.0, 1.0, 0.0}, {7, 6, 5, 4}},
        // Within eps but on both sides of a bucket border (0.49 and 0.51 eps): by cost, not by halfedge.
        {"close pair across a bucket border: cost order", {0.51, 0.49, 3.0, 4.0}, {5, 4, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto cost = [&](HH _h) {
            const int i = _h.idx();
            return i >= 4 && i < 8 ? (100.0 + c.offsets[std::size_t(i - 4)]) * eps : NEVER_COLLAPSE;
        };
        std::vector<int> order;
        decimate(0, p.uv, cost, [&](HH _h, std::set<int>&) {
            order.push_back(_h.idx());
            return false;
        });
        EXPECT_EQ(order, c.order);
    }
}

// A decimation callable that makes the first collapse it is offered and may make, and refuses every
// other one; `_made` counts the collapses.
auto collapse_once(Planar& _p, BasicCollapser& _collapser, int& _made)
{
    return [&_p, &_collapser, &_made](HH _h, std::set<int>& _touched) {
        if (_made > 0 || !is_collapse_allowed(_p.mesh, _h, STATUS_FEATURE) || !_collapser.is_collapse_ok(_h))
            return false;
        for (VH w : _p.mesh.vv_range(_p.mesh.from_vertex_handle(_h)))
            _touched.insert(w.idx());
        _collapser.collapse(_h);
        ++_made;
        return true;
    };
}

// After a collapse the ring of the kept vertex is priced again; an edge whose cost did not change still
// has its pairs waiting, so it is not queued a second time: after the collapse a refusing callable sees
// every halfedge once.
TEST(Decimate, AWaitingPairIsNotQueuedAgain)
{
    Planar p(3);
    BasicCollapser collapser(p.mesh);
    std::vector<int> offers(p.mesh.n_halfedges(), 0);
    int made = 0;
    auto once = collapse_once(p, collapser, made);
    decimate(0, p.uv, [&](HH _h) { return p.uv.uv_edge_length(_h); }, [&](HH _h, std::set<int>& _touched) {
        if (made > 0)
            ++offers[std::size_t(_h.idx())];
        return once(_h, _touched);
    });
    EXPECT_EQ(made, 1);
    EXPECT_EQ(*std::max_element(offers.begin(), offers.end()), 1);
}

TEST(Decimate, NeverCostsAndTargetsStopTheLoop)
{
    struct Case
    {
        const char* what;
        double cost;
        int target;
    };
    const Case cases[] = {
        {"largest finite double", NEVER_COLLAPSE, 0},
        {"infinite", std::numeric_limits<double>::infinity(), 0},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 0},
        {"target at the vertex count", 1.0, 9},
        {"target above the vertex count", 1.0, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Planar p(2);
        int calls = 0;
        decimate(c.target, p.uv, [&](HH) { return c.cost; }, [&](HH, std::set<int>&) {
            ++calls;
            return false;
        });
        EXPECT_EQ(calls, 0);
    }
}

TEST(Decimate, RefusingCallableLeavesTheMeshAndEmptiesTheQueue)
{
    Planar p(3);
    int calls = 0;
    decimate(0, p.uv, [&](HH _h) { return p.uv.uv_edge_length(_h); }, [&](HH, std::set<int>&) {
        ++calls;
        return false;
    });
    EXPECT_EQ(calls, int(p.mesh.n_halfedges()));
    for (VH v : p.mesh.vertices())
        EXPECT_FALSE(p.mesh.status(v).deleted());
}

TEST(Decimate, CollapsesUntilTheTargetAndRepricesTheRing)
{
    Planar p(4); // 25 vertices
    BasicCollapser collapser(p.mesh);
    int made = 0;
    std::vector<int> repriced;
    const auto cost = [&](HH _h) { return p.uv.uv_edge_length(_h); };
    decimate(20, p.uv, cost, [&](HH _h, std::set<int>& _touched) {
        if (!is_collapse_allowed(p.mesh, _h, STATUS_FEATURE) || !collapser.is_collapse_ok(_h))
            return false;
        for (VH w : p.mesh.vv_range(p.mesh.from_vertex_handle(_h)))
            _touched.insert(w.idx());
        collapser.collapse(_h);
        ++made;
        return true;
    });
    EXPECT_EQ(made, 5);
    int live = 0;
    for (VH v : p.mesh.vertices())
        live += !p.mesh.status(v).deleted();
    EXPECT_EQ(live, 20);
    while (collapser.undo())
        --made;
    EXPECT_EQ(made, 0);
}

// After a collapse both halfedges of a re-priced edge carry the cost of the one leaving the kept vertex;
// with a direction-dependent cost (even halfedges 1, odd ones 2) the pair of the other is stale and is
// dropped, so the halfedges offered to the callable come in the order of their own costs.
TEST(Decimate, DirectionDependentCostsLeaveStalePairs)
{
    Planar p(3);
    BasicCollapser collapser(p.mesh);
    const auto cost = [](HH _h) { return (_h.idx() & 1) ? 2.0 : 1.0; };
    std::vector<double> offered;
    int made = 0;
    auto once = collapse_once(p, collapser, made);
    decimate(0, p.uv, cost, [&](HH _h, std::set<int>& _touched) {
        offered.push_back(cost(_h));
        return once(_h, _touched);
    });
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(std::is_sorted(offered.begin(), offered.end()));
    EXPECT_GT(std::count(offered.begin(), offered.end(), 2.0), 0);
}

TEST(Decimate, AngleDefectCost)
{
    // A refused collapse (an interior edge between two boundary vertices) costs +infinity; on a flat
    // interior region the cost of a collapse that keeps every neighbour flat is 0, and the mesh is unchanged
    // afterwards.
    TriMesh square = test::make_grid(1, 1);
    EXPECT_EQ(collapse_cost_angle_defect(square, square.find_halfedge(VH(0), VH(3))),
              std::numeric_limits<double>::infinity());

    TriMesh grid = test::make_grid(4, 4);
    const HH h = grid.find_halfedge(at(4, 2, 2), at(4, 3, 2));
    std::vector<int> before;
    for (HH g : grid.halfedges())
        before.push_back(grid.to_vertex_handle(g).idx());
    EXPECT_NEAR(collapse_cost_angle_defect(grid, h), 0.0, 1e-12);
    std::vector<int> after;
    for (HH g : grid.halfedges())
        after.push_back(grid.to_vertex_handle(g).idx());
    EXPECT_EQ(before, after);
    // With a property as the target: |target(s)| plus the differences at the neighbours.
    OpenMesh::VPropHandleT<double> target;
    grid.add_property(target);
    for (VH v : grid.vertices())
        grid.property(target, v) = 0.0;
    grid.property(target, at(4, 2, 2)) = -0.25;
    grid.property(target, at(4, 1, 2)) = 0.5;
    EXPECT_NEAR(collapse_cost_angle_defect(grid, h, target), 0.75, 1e-12);
}

// The curvature-driven decimation on an open mesh: a bumpy 6 x 6 grid with a hole, priced by the angle
// defect (each price collapses and undoes), decimated as far as the collapse test allows. Each price must
// leave the mesh as it was, so the loop ends with consistent links, the disk-with-a-hole topology and two
// boundary loops, and undoing every collapse gives the grid back.
TEST(Decimate, AngleDefectCostOnAnOpenMeshEnds)
{
    Planar p(6);
    TriMesh& m = p.mesh;
    for (VH v : m.vertices()) {
        Vec3& q = m.point(v);
        q[2] = 0.3 * std::sin(1.3 * q[0]) * std::cos(0.9 * q[1]);
    }
    m.delete_face(m.face_handle(m.find_halfedge(at(6, 3, 3), at(6, 4, 3))), false);
    const auto links = [&m] {
        std::vector<std::array<int, 4>> out;
        for (HH h : m.all_halfedges())
            out.push_back({m.face_handle(h).idx(), m.to_vertex_handle(h).idx(), m.next_halfedge_handle(h).idx(),
                           m.prev_halfedge_handle(h).idx()});
        return out;
    };
    const auto before = links();
    BasicCollapser collapser(m);
    int made = 0;
    decimate(0, p.uv, [&m](HH _h) { return collapse_cost_angle_defect(m, _h); }, [&](HH _h, std::set<int>& _touched) {
        if (!collapser.is_collapse_ok(_h))
            return false;
        for (VH w : m.vv_range(m.from_vertex_handle(_h)))
            _touched.insert(w.idx());
        collapser.collapse(_h);
        ++made;
        return true;
    });
    EXPECT_GT(made, 20);

    int v = 0, e = 0, f = 0;
    for (VH x : m.vertices())
        v += !m.status(x).deleted();
    for (EH x : m.edges())
        e += !m.status(x).deleted();
    for (FH x : m.faces())
        f += !m.status(x).deleted();
    EXPECT_EQ(v - e + f, 0); // a disk with one hole
    std::set<int> seen;
    int loops = 0;
    for (HH h : m.halfedges()) {
        if (m.status(h).deleted())
            continue;
        EXPECT_EQ(m.prev_halfedge_handle(m.next_halfedge_handle(h)), h);
        EXPECT_FALSE(m.status(m.to_vertex_handle(h)).deleted());
        if (!m.is_boundary(h) || seen.count(h.idx()))
            continue;
        ++loops;
        HH g = h;
        do {
            seen.insert(g.idx());
            g = m.next_halfedge_handle(g);
        } while (g != h && seen.size() <= m.n_halfedges());
        EXPECT_EQ(g, h);
    }
    EXPECT_EQ(loops, 2);

    while (collapser.undo())
        --made;
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(links() == before);
}

} // namespace
} // namespace IGM
