// The patch mesh on small layouts made in code: merges keep nodes, covered edges refuse points, exact-only
// snapping, even spacing of crossings, nodes touching or inside a triangle, boundary chains of auxiliary arcs.
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Layout/PMeshImpl.hh"
#include "Verrix/IGM/Core/Splitter.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include "Layouts.hh"
#include "PMeshChecks.hh"
#include "Shapes.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace IGM {
namespace {

// A mesh with planar "IGM:uv", "FaceProgenitor" (3, own index), a layout on it and what the patch mesh needs.
struct Fixture
{
    explicit Fixture(TriMesh _mesh) : mesh(std::move(_mesh)), uv(mesh, "IGM:uv"), basic(mesh)
    {
        test::set_planar_uv(mesh, uv);
        get_or_add_property(mesh, progenitor, "FaceProgenitor");
        for (FH f : mesh.faces())
            mesh.property(progenitor, f) = Progenitor {3, f.idx(), 0.0, 0.0};
        t = std::make_unique<MappedTMesh>(mesh);
    }
    std::unique_ptr<PMesh> make(bool _exact_only = false)
    {
        return std::make_unique<PMesh>(mesh, *t, uv, basic, progenitor, _exact_only);
    }
    // A node inside triangle `_f` at the plane point `_p` (z = 0).
    int face_node(int _f, const Vec2& _p)
    {
        const HH h = mesh.halfedge_handle(FH(_f));
        const Vec3 a = mesh.point(mesh.to_vertex_handle(h)), b = mesh.point(mesh.to_vertex_handle(mesh.next_halfedge_handle(h))),
                   c = mesh.point(mesh.from_vertex_handle(h));
        double wa, wb, wc;
        barycentric_2d(Vec2(a[0], a[1]), Vec2(b[0], b[1]), Vec2(c[0], c[1]), _p, wa, wb, wc);
        return face_node_weights(_f, {wa, wb, wc});
    }
    int face_node_weights(int _f, const std::array<double, 3>& _w)
    {
        const int n = t->add_node(-1);
        t->set_node_progenitor(n, MappedProgenitor::from_face(_f, _w, mesh.halfedge_handle(FH(_f)).idx(), &mesh));
        return n;
    }
    // One arc from `_a` to `_b` whose two halfedges form the only loop around it (a dangling arc).
    int lone_arc(int _a, int _b, std::vector<MappedProgenitor> _points)
    {
        const int e = t->add_edge(_a, _b, -1);
        t->link(2 * e, 2 * e + 1);
        t->link(2 * e + 1, 2 * e);
        t->set_corner(2 * e, 1);
        t->set_corner(2 * e + 1, 1);
        t->set_out_halfedge(_a, 2 * e);
        t->set_out_halfedge(_b, 2 * e + 1);
        t->set_halfedge_progenitors(2 * e, std::move(_points));
        return e;
    }
    MappedProgenitor at_vertex(int _v) const { return MappedProgenitor::from_vertex(_v, &mesh); }
    MappedProgenitor on_edge(int _from, int _to, double _t) const
    {
        const HH h = mesh.find_halfedge(VH(_from), VH(_to));
        return MappedProgenitor::from_edge(mesh.edge_handle(h).idx(), ExactNumber {CGAL::Gmpq(_t)}, h.idx(), &mesh);
    }

    TriMesh mesh;
    UVAccessor uv;
    BasicSplitter basic;
    OpenMesh::FPropHandleT<Progenitor> progenitor;
    std::unique_ptr<MappedTMesh> t;
};

int error_code(const std::function<void()>& _f)
{
    try {
        _f();
    } catch (const Error& e) {
        return e.code;
    }
    return -1;
}

// The overlay vertex of node `_n`.
OVH node_vertex(PMesh::Impl& _pm, int _n)
{
    for (OVH p : _pm.overlay().vertices())
        if (_pm.pv(p).node == _n)
            return p;
    return OVH();
}

int live_vertices(const PolyMesh& _m)
{
    int n = 0;
    for (auto v : _m.vertices())
        (void)v, ++n;
    return n;
}

// The unit square of two triangles (v0 (0,0), v1 (1,0), v2 (0,1), v3 (1,1); faces (v0, v1, v3) and
// (v0, v3, v2)) with a node at every corner and node N in the first triangle, at the given weights of v0, v1
// and v3, joined to v0, v1 and v3: three patches, the outer arcs along the square's sides. With
// `_extra_point` >= 0 the arc from c0 to c1 (created in that direction) passes a point at that mesh vertex.
struct SquareFan : Fixture
{
    explicit SquareFan(const std::array<double, 3>& _weights, int _extra_point = -1) : Fixture(test::make_grid(1, 1))
    {
        for (int v = 0; v < 4; ++v)
            c[v] = t->add_vertex_node(v);
        const HH h = mesh.halfedge_handle(FH(0));
        std::array<double, 3> w;
        HH x = h;
        for (int i = 0; i < 3; ++i, x = mesh.next_halfedge_handle(x)) {
            const int v = mesh.to_vertex_handle(x).idx();
            w[i] = v == 0 ? _weights[0] : v == 1 ? _weights[1] : _weights[2];
        }
        n = face_node_weights(0, w);
        test::build_layout(*t, {{{n, c[0], c[1]}}, {{n, c[1], c[3]}}, {{n, c[3], c[2], c[0]}}});
        if (_extra_point >= 0)
            t->set_halfedge_progenitors(t->find_halfedge(c[0], c[1]), {at_vertex(_extra_point)});
    }
    int c[4];
    int n;
};

TEST(PMesh, DefaultPathVertexIsEmpty)
{
    const PVertex p;
    EXPECT_EQ(p.owner, nullptr);
    EXPECT_EQ(p.vertex, -1);
    EXPECT_EQ(p.node, -1);
    EXPECT_EQ(p.arc, -1);
    EXPECT_EQ(p.kind, 0);
    EXPECT_EQ(p.element, -1);
}

TEST(PMesh, MergingKeepsTheNodeWhicheverEndTheEvenHalfedgeLeaves)
{
    // The arc c0 -> c1 (even halfedge leaving c0) with a point standing at c0's vertex (the edge to merge
    // leaves the node) or at c1's (the edge to merge reaches the node).
    for (int v : {0, 1}) {
        SquareFan f({0.2, 0.5, 0.3}, v);
        const int node = f.c[v];
        ASSERT_EQ(f.t->from_node(2 * (f.t->find_halfedge(f.c[0], f.c[1]) >> 1)), f.c[0]);
        auto pm = f.make();
        PMesh::Impl& m = pm->impl();
        const int before = live_vertices(m.overlay());
        OVH point;
        for (OVH p : m.overlay().vertices())
            if (m.pv(p).node < 0)
                point = p;
        ASSERT_TRUE(point.is_valid());
        const OVH nv = node_vertex(m, node);
        m.merge_coincident(point);
        EXPECT_EQ(live_vertices(m.overlay()), before - 1) << "point at v" << v;
        EXPECT_TRUE(m.overlay().status(point).deleted());
        EXPECT_FALSE(m.overlay().status(nv).deleted());
        EXPECT_EQ(m.pv(nv).node, node);
        EXPECT_EQ(m.points_at_vertex(v), std::vector<int> {nv.idx()});
        EXPECT_TRUE(m.check_topology());
    }
}

TEST(PMesh, AnEdgeBetweenTwoNodesIsNeverMerged)
{
    SquareFan f({0.2, 0.5, 0.3});
    auto pm = f.make();
    PMesh::Impl& m = pm->impl();
    const OVH a = node_vertex(m, f.c[0]), b = node_vertex(m, f.c[1]);
    // Both nodes made to stand at v0.
    m.unplace(b);
    m.pv(b).set_on_vertex(0);
    const int before = live_vertices(m.overlay());
    m.merge_edge(m.overlay().edge_handle(m.overlay().find_halfedge(a, b)));
    m.merge_coincident(a);
    EXPECT_EQ(live_vertices(m.overlay()), before);
}

TEST(PMesh, ANodeNeverMovesOntoAMeshVertexWhereAnotherNodeStands)
{
    // Two nodes of one mesh edge (the arc c0 -> c1 along v0-v1) must never both come to stand at one mesh
    // vertex: nodes are never merged, so the arc between them would have no mesh edge under it. A point of an
    // arc may still move there (it merges into the node).
    SquareFan f({0.2, 0.5, 0.3}, 1);
    auto pm = f.make();
    PMesh::Impl& m = pm->impl();
    const OVH c1 = node_vertex(m, f.c[1]);
    EXPECT_TRUE(m.vertex_move_conflict(c1, 0)) << "node c1 onto node c0's vertex";
    EXPECT_TRUE(m.vertex_move_conflict(node_vertex(m, f.n), 3)) << "the inner node onto node c3's vertex";
    OVH point;
    for (OVH p : m.overlay().vertices())
        if (m.pv(p).node < 0)
            point = p;
    ASSERT_TRUE(point.is_valid());
    EXPECT_FALSE(m.vertex_move_conflict(point, 0)) << "an arc point beside node c0";
}

TEST(PMesh, PlacingOnAnEdgeCoveredByOneOverlayEdgeFails)
{
    SquareFan f({0.2, 0.5, 0.3});
    auto pm = f.make();
    PMesh::Impl& m = pm->impl();
    const OVH nv = node_vertex(m, f.n);
    const int h = f.mesh.find_halfedge(VH(0), VH(1)).idx();
    EXPECT_EQ(error_code([&] { m.place_on_edge(nv, h, ExactNumber {CGAL::Gmpq(1, 2)}); }), 1);
    // The uncovered diagonal takes it.
    const int d = f.mesh.find_halfedge(VH(0), VH(3)).idx();
    m.place_on_edge(nv, d, ExactNumber {CGAL::Gmpq(1, 2)});
    EXPECT_EQ(m.pv(nv).kind, 2);
    EXPECT_EQ(m.points_on_edge(d >> 1), std::vector<int> {nv.idx()});
}

struct NodeCase
{
    const char* name;
    std::array<double, 3> weights; // of v0, v1, v3
    int kind_after_construction;
};

class PMeshFanNode : public ::testing::TestWithParam<NodeCase>
{
};

TEST_P(PMeshFanNode, ConstructionLocatesAndInitializationStandsOnANewVertex)
{
    const NodeCase c = GetParam();
    SquareFan f(c.weights);
    const int faces = int(f.mesh.n_faces());
    {
        auto pm = f.make();
        PMesh::Impl& m = pm->impl();
        const OVH nv = node_vertex(m, f.n);
        EXPECT_EQ(m.pv(nv).kind, c.kind_after_construction);
        EXPECT_EQ(f.t->node_progenitor(f.n).kind, c.kind_after_construction);
        if (c.kind_after_construction == 2) {
            // On the diagonal v0 - v3 at the weight of v3.
            EXPECT_EQ(m.pv(nv).element, f.mesh.edge_handle(f.mesh.find_halfedge(VH(0), VH(3))).idx());
            EXPECT_EQ(CGAL::to_double(m.parameter(nv, f.mesh.find_halfedge(VH(0), VH(3)).idx()).value), c.weights[2]);
        }
        EXPECT_EQ(live_vertices(m.overlay()), 5);
        pm->initialize();
        EXPECT_TRUE(m.all_at_vertices());
        EXPECT_TRUE(m.check_topology());
        EXPECT_EQ(m.pv(nv).kind, 1);
        EXPECT_EQ(m.pv(nv).element, 4);
        EXPECT_EQ(m.split_passes(), 2);
    }
    // A face split makes three triangles of one, an interior edge split four of two.
    EXPECT_EQ(int(f.mesh.n_faces()), faces + 2);
    EXPECT_EQ(f.t->vertex(f.n), 4);
    EXPECT_EQ(f.t->node_progenitor(f.n).kind, 1);
    EXPECT_TRUE(f.t->check_paths(f.mesh, false));
    for (int h : f.t->halfedges())
        EXPECT_EQ(f.t->path(h).size(), 1u) << "halfedge " << h;
}

INSTANTIATE_TEST_SUITE_P(Cases, PMeshFanNode,
                         ::testing::Values(NodeCase {"inside", {0.2, 0.5, 0.3}, 3},
                                           NodeCase {"on_diagonal", {0.5, 0.0, 0.5}, 2},
                                           NodeCase {"on_diagonal_off_centre", {0.75, 0.0, 0.25}, 2}),
                         [](const auto& _info) { return std::string(_info.param.name); });

TEST(PMesh, TemporaryPropertiesLeaveWithThePatchMeshAlsoWhenConstructionFails)
{
    SquareFan f({0.2, 0.5, 0.3});
    const auto before = test::property_counts(f.mesh);
    {
        auto pm = f.make();
        const auto during = test::property_counts(f.mesh);
        EXPECT_EQ(during[0], before[0] + 3);
        EXPECT_EQ(during[1], before[1] + 1);
        EXPECT_EQ(during[2], before[2] + 1);
    }
    EXPECT_EQ(test::property_counts(f.mesh), before);
    // An arc point inside a triangle is refused; the properties go all the same.
    SquareFan bad({0.2, 0.5, 0.3});
    bad.t->set_halfedge_progenitors(bad.t->find_halfedge(bad.c[0], bad.c[1]),
                                    {MappedProgenitor::from_face(0, {0.2, 0.3, 0.5}, bad.mesh.halfedge_handle(FH(0)).idx(), &bad.mesh)});
    const auto bad_before = test::property_counts(bad.mesh);
    EXPECT_EQ(error_code([&] { bad.make(); }), 1);
    EXPECT_EQ(test::property_counts(bad.mesh), bad_before);
}

// A 2 x 1 grid (v(i, j) = 3j + i): vertical mesh edge v1 - v4 at x = 1 between triangles (v0, v1, v4) and
// (v1, v5, v4).
TEST(PMesh, ExactOnlyNeverSnapsACrossingAtOneHalf)
{
    for (bool exact : {true, false}) {
        Fixture f(test::make_grid(2, 1));
        const int a = f.t->add_vertex_node(0), b = f.t->add_vertex_node(5);
        f.lone_arc(a, b, {f.on_edge(1, 4, 0.5)});
        auto pm = f.make(exact);
        PMesh::Impl& m = pm->impl();
        OVH x;
        for (OVH p : m.overlay().vertices())
            if (m.pv(p).arc >= 0)
                x = p;
        ASSERT_EQ(m.pv(x).kind, 2);
        m.snap_crossings_to_vertices();
        if (exact) {
            EXPECT_EQ(m.pv(x).kind, 2);
        } else {
            EXPECT_EQ(m.pv(x).kind, 1);
            EXPECT_TRUE(m.pv(x).element == 1 || m.pv(x).element == 4);
        }
    }
}

TEST(PMesh, ThreeCrossingsOfOneEdgeAreSpacedInTheirOrder)
{
    Fixture f(test::make_grid(2, 1));
    const double ys[3] = {0.2, 0.45, 0.7};
    int arcs[3];
    for (int k = 0; k < 3; ++k) {
        const int l = f.face_node(0, Vec2(0.9, ys[k]));
        const int r = f.face_node(3, Vec2(1.1, ys[k]));
        arcs[k] = f.lone_arc(l, r, {f.on_edge(1, 4, ys[k])});
    }
    ASSERT_TRUE(f.mesh.find_halfedge(VH(1), VH(4)).is_valid());
    auto pm = f.make();
    PMesh::Impl& m = pm->impl();
    const int h = f.mesh.find_halfedge(VH(1), VH(4)).idx();
    ASSERT_EQ(m.points_on_edge(h >> 1).size(), 3u);
    m.space_crossings();
    for (int k = 0; k < 3; ++k)
        for (OVH p : m.overlay().vertices())
            if (m.pv(p).arc == arcs[k]) {
                EXPECT_EQ(m.pv(p).kind, 2);
                EXPECT_EQ(m.parameter(p, h).value, CGAL::Gmpq(k + 1, 4)) << "arc " << k;
            }
}

// Twin nodes on one mesh edge, joined by an arc of length zero: the layout a motorcycle graph leaves where
// two traces meet a third from its two sides at one point. On the 2 x 2 grid (v(i, j) = 3j + i, UV = XY) a
// line of arcs runs up x = 1 from B at v1 through the twins D (lower) and U (upper), both on the mesh edge
// v1 - v4 near y = 1/2, to T at v7; an arc leaves D to the left boundary (L at (0, 1/2)) and one leaves U to
// the right (R at (2, 1/2)). The twins' parameters along v1 - v4 are given, so is which of the two is made
// first (the overlay numbers its vertices in that order).
struct TwinNodes : Fixture
{
    TwinNodes(double _d, double _u, bool _upper_first) : Fixture(test::make_grid(2, 2))
    {
        const int c0 = t->add_vertex_node(0), c2 = t->add_vertex_node(2), c4 = t->add_vertex_node(8), c6 = t->add_vertex_node(6);
        B = t->add_vertex_node(1);
        T = t->add_vertex_node(7);
        const int L = t->add_edge_node(half(0, 3), ExactNumber {CGAL::Gmpq(0.5)});
        const int R = t->add_edge_node(half(2, 5), ExactNumber {CGAL::Gmpq(0.5)});
        auto twin = [&](double _t) {
            const int n = t->add_node(-1);
            t->set_node_progenitor(n, on_edge(1, 4, _t));
            return n;
        };
        if (_upper_first) {
            U = twin(_u);
            D = twin(_d);
        } else {
            D = twin(_d);
            U = twin(_u);
        }
        test::build_layout(*t, {{{c0, B, D, L}}, {{B, c2, R, U, D}, {D}}, {{U, R, c4, T}}, {{L, D, U, T, c6}, {U}}});
        t->set_halfedge_progenitors(t->find_halfedge(D, L), {on_edge(0, 4, 0.5)});
        t->set_halfedge_progenitors(t->find_halfedge(U, R), {on_edge(1, 5, 0.5)});
        t->set_halfedge_progenitors(t->find_halfedge(U, T), {at_vertex(4)});
        t->set_halfedge_progenitors(t->find_halfedge(R, c4), {at_vertex(5)});
        t->set_halfedge_progenitors(t->find_halfedge(c6, L), {at_vertex(3)});
    }
    int half(int _from, int _to) const { return mesh.find_halfedge(VH(_from), VH(_to)).idx(); }
    int B, T, D, U;
};

struct TwinCase
{
    const char* name;
    double d, u; // parameters of D and U along v1 -> v4
    bool upper_first;
};

class PMeshTwinNodes : public ::testing::TestWithParam<TwinCase>
{
};

// The spacing of the points on a mesh edge orders them by parameter; where parameters tie or are a rounding
// off, the arcs along the edge decide, so D stays below U. In the other order the arc B - D runs over U and
// the paths cannot be written (IGM::Error 1 while storing them).
TEST_P(PMeshTwinNodes, ArcsAlongAnEdgeKeepTheirOrderThroughTheSpacing)
{
    const TwinCase c = GetParam();
    TwinNodes f(c.d, c.u, c.upper_first);
    {
        auto pm = f.make();
        PMesh::Impl& m = pm->impl();
        const OVH d = node_vertex(m, f.D), u = node_vertex(m, f.U);
        ASSERT_EQ(m.pv(d).kind, 2);
        ASSERT_EQ(m.pv(u).kind, 2);
        ASSERT_EQ(m.pv(d).element, m.pv(u).element);
        const int up = f.half(1, 4);
        EXPECT_EQ(m.order_along_edge(m.pv(d).element), (up == 2 * m.pv(d).element ? std::vector<int> {d.idx(), u.idx()}
                                                                                 : std::vector<int> {u.idx(), d.idx()}));
        m.space_crossings();
        EXPECT_EQ(m.parameter(d, up).value, CGAL::Gmpq(1.0 / 3.0));
        EXPECT_EQ(m.parameter(u, up).value, CGAL::Gmpq(2.0 / 3.0));
        pm->initialize();
        EXPECT_TRUE(m.all_at_vertices());
        EXPECT_TRUE(m.check_topology());
    }
    EXPECT_TRUE(f.t->check_paths(f.mesh, false));
    const Vec3 b = f.mesh.point(VH(f.t->vertex(f.B))), d = f.mesh.point(VH(f.t->vertex(f.D))),
               u = f.mesh.point(VH(f.t->vertex(f.U))), top = f.mesh.point(VH(f.t->vertex(f.T)));
    for (const Vec3& x : {b, d, u, top})
        EXPECT_NEAR(x[0], 1.0, 1e-12);
    EXPECT_LT(b[1], d[1]);
    EXPECT_LT(d[1], u[1]);
    EXPECT_LT(u[1], top[1]);
}

INSTANTIATE_TEST_SUITE_P(Cases, PMeshTwinNodes,
                         ::testing::Values(TwinCase {"equal_lower_made_first", 0.5, 0.5, false},
                                           TwinCase {"equal_upper_made_first", 0.5, 0.5, true},
                                           TwinCase {"a_rounding_the_wrong_way", std::nextafter(0.5, 1.0), 0.5, false},
                                           TwinCase {"a_rounding_the_wrong_way_upper_first", std::nextafter(0.5, 1.0), 0.5, true},
                                           TwinCase {"apart_in_order", 0.25, 0.75, true}),
                         [](const auto& _info) { return std::string(_info.param.name); });

// A W x 2 grid (W = `_width`, v(i, j) = (W + 1)j + i) with one patch: mapped nodes c at (1, 0) and t at
// (W - 1, 0) on the bottom boundary, joined along it by auxiliary arcs through `_free` free nodes, and regular
// arcs up to (W - 1, 2), along the top to (1, 2) and down to c. The boundary walk from c passes the W - 2
// edges (1,0)-(2,0) ... (W - 1,0).
struct AuxiliaryStrip : Fixture
{
    explicit AuxiliaryStrip(int _free, int _width = 6) : Fixture(test::make_grid(_width, 2))
    {
        auto v = [_width](int i, int j) { return (_width + 1) * j + i; };
        c = t->add_vertex_node(v(1, 0));
        end = t->add_vertex_node(v(_width - 1, 0));
        const int top_right = t->add_vertex_node(v(_width - 1, 2)), top_left = t->add_vertex_node(v(1, 2));
        std::vector<int> loop {c};
        for (int k = 0; k < _free; ++k) {
            free_nodes.push_back(t->add_free_node());
            loop.push_back(free_nodes.back());
        }
        loop.push_back(end);
        loop.push_back(top_right);
        loop.push_back(top_left);
        // The patch loop counter-clockwise, its opposites the boundary loop.
        const size_t m = loop.size();
        std::vector<int> inner;
        for (size_t i = 0; i < m; ++i) {
            const bool auxiliary = i + 1 < size_t(_free) + 2;
            const int e = auxiliary ? t->add_auxiliary_edge(loop[i], loop[(i + 1) % m]) : t->add_edge(loop[i], loop[(i + 1) % m], -1);
            if (auxiliary)
                aux.push_back(e);
            inner.push_back(2 * e);
            t->set_out_halfedge(loop[i], 2 * e);
        }
        for (size_t i = 0; i < m; ++i) {
            const int h = inner[i], next = inner[(i + 1) % m];
            t->link(h, next);
            t->link(next ^ 1, h ^ 1);
            t->set_boundary(h ^ 1, true);
            t->set_corner(h, 1);
            t->set_corner(h ^ 1, 1);
        }
        t->set_halfedge_progenitors(t->find_halfedge(end, top_right), {at_vertex(v(_width - 1, 1))});
        std::vector<MappedProgenitor> top;
        for (int i = _width - 2; i >= 2; --i)
            top.push_back(at_vertex(v(i, 2)));
        t->set_halfedge_progenitors(t->find_halfedge(top_right, top_left), std::move(top));
        t->set_halfedge_progenitors(t->find_halfedge(top_left, c), {at_vertex(v(1, 1))});
    }
    int c, end;
    std::vector<int> free_nodes, aux;
};

TEST(PMesh, AuxiliaryChainPlacesTwoFreeNodesOnTheSecondAndThirdBoundaryEdge)
{
    AuxiliaryStrip f(2);
    ASSERT_TRUE(f.t->auxiliary(f.aux[0]));
    auto pm = f.make();
    PMesh::Impl& m = pm->impl();
    auto edge = [&](int a, int b) { return f.mesh.edge_handle(f.mesh.find_halfedge(VH(a), VH(b))).idx(); };
    // W = [(1,0)->(2,0), (2,0)->(3,0), (3,0)->(4,0), (4,0)->(5,0)]; picks trunc(4/3) = 1 and trunc(8/3) = 2.
    const int expected[2] = {edge(2, 3), edge(3, 4)};
    for (int k = 0; k < 2; ++k) {
        const OVH p = node_vertex(m, f.free_nodes[k]);
        EXPECT_EQ(m.pv(p).kind, 2);
        EXPECT_EQ(m.pv(p).element, expected[k]);
        EXPECT_EQ(m.parameter(p, 2 * expected[k]).value, CGAL::Gmpq(1, 2));
        EXPECT_EQ(f.t->node_progenitor(f.free_nodes[k]).kind, 2);
    }
    // One face for the patch; the chains pass the boundary vertices (2,0), (3,0), (4,0) as arc points.
    int faces = 0;
    for (auto face : m.overlay().faces())
        (void)face, ++faces;
    EXPECT_EQ(faces, 1);
    for (int i : {2, 3, 4}) {
        ASSERT_EQ(m.points_at_vertex(i).size(), 1u);
        EXPECT_GE(m.pv(OVH(m.points_at_vertex(i)[0])).arc, 0);
    }
    EXPECT_TRUE(m.check_topology());
}

// The boundary walk adds an overlay vertex at every mesh vertex it passes. Before the walk the overlay holds
// W + 5 vertices (six nodes, W - 1 arc points), after it 2W + 2: for widths 8 to 11 the overlay's vertex
// records move to a larger array during the walk, under the records of the arc's end nodes being read.
TEST(PMesh, AuxiliaryChainsAlongBoundariesOfEveryLength)
{
    for (int width = 6; width <= 12; ++width) {
        SCOPED_TRACE(width);
        AuxiliaryStrip f(2, width);
        auto pm = f.make();
        PMesh::Impl& m = pm->impl();
        auto edge = [&](int a, int b) { return f.mesh.edge_handle(f.mesh.find_halfedge(VH(a), VH(b))).idx(); };
        // The free nodes stand halfway along the walk's edges trunc(w k / 3), k = 1, 2, of its w = W - 2.
        for (int k = 1; k <= 2; ++k) {
            const int i = (width - 2) * k / 3 + 1;
            const OVH p = node_vertex(m, f.free_nodes[k - 1]);
            EXPECT_EQ(m.pv(p).kind, 2);
            EXPECT_EQ(m.pv(p).element, edge(i, i + 1));
        }
        // Every bottom vertex strictly between c and t carries one point of an auxiliary arc, at its position.
        for (int i = 2; i <= width - 2; ++i) {
            ASSERT_EQ(m.points_at_vertex(i).size(), 1u) << i;
            const OVH p(m.points_at_vertex(i)[0]);
            EXPECT_NE(std::find(f.aux.begin(), f.aux.end(), m.pv(p).arc), f.aux.end()) << i;
            EXPECT_EQ(m.overlay().point(p), f.mesh.point(VH(i))) << i;
        }
        EXPECT_EQ(live_vertices(m.overlay()), 2 * width + 2);
        int faces = 0;
        for (auto face : m.overlay().faces())
            (void)face, ++faces;
        EXPECT_EQ(faces, 1);
        EXPECT_TRUE(m.check_topology());
    }
}

TEST(PMesh, AuxiliaryChainWithThreeFreeNodesFails)
{
    AuxiliaryStrip f(3);
    EXPECT_EQ(error_code([&] { f.make(); }), 1);
}

// Faces of the 2 x 1 grid: 0 (v0, v1, v4), 1 (v0, v4, v3), 2 (v1, v2, v5), 3 (v1, v5, v4).
TEST(PMesh, ALoneFacePointWaitsWhileAnOverlayEdgeRunsAcrossItsTriangle)
{
    Fixture f(test::make_grid(2, 1));
    // An arc from face 3 across v1 - v4 and the diagonal v0 - v4 into face 1; node N alone inside face 0, its
    // arc leaving across v1 - v4 into face 3.
    const int r = f.face_node(3, Vec2(1.1, 0.3)), l = f.face_node(1, Vec2(0.3, 0.6));
    f.lone_arc(r, l, {f.on_edge(1, 4, 0.3), f.on_edge(0, 4, 0.5)});
    const int n = f.face_node(0, Vec2(0.7, 0.2)), r2 = f.face_node(3, Vec2(1.05, 0.1));
    f.lone_arc(n, r2, {f.on_edge(1, 4, 0.1)});
    auto pm = f.make();
    PMesh::Impl& m = pm->impl();
    ASSERT_EQ(m.points_in_face(0), std::vector<int> {node_vertex(m, n).idx()});
    const size_t faces = f.mesh.n_faces();
    EXPECT_FALSE(m.split_face_at_point(0));
    EXPECT_EQ(f.mesh.n_faces(), faces);
    EXPECT_EQ(m.pv(node_vertex(m, n)).kind, 3);
    // Face 1 holds node L and only the edge from it to the diagonal's crossing: it is split under L.
    EXPECT_TRUE(m.split_face_at_point(1));
    EXPECT_EQ(f.mesh.n_faces(), faces + 2);
    EXPECT_EQ(m.pv(node_vertex(m, l)).kind, 1);
    EXPECT_EQ(m.pv(node_vertex(m, l)).element, int(f.mesh.n_vertices()) - 1);
    EXPECT_TRUE(m.check_topology());
}

TEST(PMesh, CrossingsOfEdgesSharingATriangleAreSplitInSeparatePasses)
{
    // Crossings of v1 - v4 (two) and of the diagonal v0 - v4 (one): every pair shares triangle 0, so a pass of
    // edge splits splits one of them and leaves the others for the next pass.
    Fixture f(test::make_grid(2, 1));
    const int r = f.face_node(3, Vec2(1.1, 0.3)), l = f.face_node(1, Vec2(0.3, 0.6));
    f.lone_arc(r, l, {f.on_edge(1, 4, 0.3), f.on_edge(0, 4, 0.5)});
    const int n = f.face_node(0, Vec2(0.7, 0.2)), r2 = f.face_node(3, Vec2(1.05, 0.1));
    f.lone_arc(n, r2, {f.on_edge(1, 4, 0.1)});
    auto pm = f.make();
    PMesh::Impl& m = pm->impl();
    auto at_vertices = [&] {
        int k = 0;
        for (OVH p : m.overlay().vertices())
            k += m.pv(p).arc >= 0 && m.pv(p).kind == 1;
        return k;
    };
    const size_t vertices = f.mesh.n_vertices();
    EXPECT_TRUE(m.split_crossing_edges());
    EXPECT_EQ(f.mesh.n_vertices(), vertices + 1);
    EXPECT_EQ(at_vertices(), 1);
    EXPECT_TRUE(m.split_crossing_edges());
    EXPECT_GE(at_vertices(), 2);
    EXPECT_TRUE(m.check_topology());
}

TEST(PMesh, AnEdgeSplitPutsAPointNearlyOnTheNewEdgeOntoIt)
{
    // Crossing X of v1 - v4 at y = 0.5; the new edge of the split runs from (1, 0.5) to the apex v0 = (0, 0).
    // Node Q in face 0 lies 1e-6 off that edge (well within the snap tolerance), node P farther off.
    for (double offset : {1e-6, 0.05}) {
        Fixture f(test::make_grid(2, 1));
        const int q = f.face_node(0, Vec2(0.5, 0.25 + offset)), r = f.face_node(3, Vec2(1.1, 0.5));
        f.lone_arc(q, r, {f.on_edge(1, 4, 0.5)});
        auto pm = f.make();
        PMesh::Impl& m = pm->impl();
        OVH x;
        for (OVH p : m.overlay().vertices())
            if (m.pv(p).arc >= 0)
                x = p;
        m.split_edge_at_crossing(x);
        const VH V(int(f.mesh.n_vertices()) - 1);
        EXPECT_EQ(m.pv(x).kind, 1);
        EXPECT_EQ(m.pv(x).element, V.idx());
        const OVH qv = node_vertex(m, q);
        const int new_edge = f.mesh.edge_handle(f.mesh.find_halfedge(V, VH(0))).idx();
        if (offset < 1e-4) {
            EXPECT_EQ(m.pv(qv).kind, 2);
            EXPECT_EQ(m.pv(qv).element, new_edge);
            EXPECT_NEAR(CGAL::to_double(m.parameter(qv, f.mesh.find_halfedge(V, VH(0)).idx()).value), 0.5, 1e-5);
        } else {
            EXPECT_EQ(m.pv(qv).kind, 3);
            // Above the new edge: in the triangle (v0, V, v4).
            const FH g(m.pv(qv).element);
            bool has_v4 = false;
            for (VH w : f.mesh.fv_range(g))
                has_v4 = has_v4 || w == VH(4);
            EXPECT_TRUE(has_v4);
            const Vec3 pos = m.face_coordinate(qv).position();
            EXPECT_NEAR(pos[0], 0.5, 1e-12);
            EXPECT_NEAR(pos[1], 0.25 + offset, 1e-12);
        }
        EXPECT_TRUE(m.check_topology());
    }
}

// A motorcycle-graph layout on a 8 x 6 grid of cells of side 1/2 (v(i, j) = 9j + i, UV = XY): sources at
// (1, 1) and at (2.75, 1) on the row y = 1, whose rays along the row meet head-on inside the mesh edge E from
// (1.5, 1) to (2, 1), each in a triangle on its own side of E. E's ends are moved off the row by 1e-15 (the
// rounding of the charts that midpoint subdivision leaves along iso-lines): raised at (1.5, 1) and lowered
// at (2, 1), each trace passes the end ahead of it beside the vertex, crossing an edge of its own triangle
// there, so the merged arc steps across E between two points in no common triangle. The arc's path crosses
// E there instead (the patch mesh refused the jump with IGM::Error 1 while building its overlay); the other
// way round the traces pass through E's ends.
TEST(PMeshOnGraphLayout, HeadOnTracesBesideAnEdgeGiveAPathAcrossIt)
{
    for (const double raised : {1e-15, -1e-15}) {
        SCOPED_TRACE(raised);
        TriMesh mesh = test::make_grid(8, 6, 0.5);
        const int a = 9 * 2 + 2, b = 9 * 2 + 6, e_from = 9 * 2 + 3, e_to = 9 * 2 + 4;
        mesh.point(VH(b))[0] = 2.75;
        mesh.point(VH(e_from))[1] += raised;
        mesh.point(VH(e_to))[1] -= raised;
        mesh.status(VH(a)).set_feature(true);
        mesh.status(VH(b)).set_feature(true);
        UVAccessor uv(mesh, "IGM:uv");
        test::set_planar_uv(mesh, uv);
        MotorcycleGraphGenerator g(uv);
        g.extension_mode = 0;
        g.extension_angle = 45.0 * M_PI / 180.0;
        std::vector<int> new_sources;
        ASSERT_NO_THROW(g.generate_motorcycle_graph({}, 0.0, new_sources));
        ASSERT_NO_THROW(g.compute_halfedge_directions());
        ASSERT_EQ(test::summarize(g).ended_at_node, 1); // the head-on merge
        MappedTMesh& t = g.tmesh();
        EXPECT_EQ(test::disconnected_paths(t), "");
        EXPECT_EQ(test::repeated_path_points(t), "");
        EXPECT_EQ(test::doubled_back_paths(t), "");

        const test::LayoutSnapshot before = test::snapshot(t);
        const test::PatchMeshRun run = test::run_patch_mesh(mesh, t);
        EXPECT_EQ(test::patch_mesh_errors(mesh, t, before, run, 1), "");
    }
}

TEST(PMeshSetup, SubdivisionCarriesCornerUVsPerChartAndFeatures)
{
    // Face 1 of a 2 x 1 grid in a chart shifted by (5, 0): the midpoints of its edges take the shifted UVs there
    // and the plain ones in the neighbouring triangles.
    Fixture f(test::make_grid(2, 1));
    for (HH h : f.mesh.fh_range(FH(1)))
        f.uv.uv_ref(h) += Vec2(5.0, 0.0);
    f.mesh.status(f.mesh.edge_handle(f.mesh.find_halfedge(VH(0), VH(1)))).set_feature(true);
    f.mesh.status(VH(4)).set_feature(true);
    for (int level = 1; level <= 2; ++level) {
        const TriMesh fine = level == 1 ? test::subdivide_with_uv(f.mesh) : test::subdivide_with_uv(test::subdivide_with_uv(f.mesh));
        ASSERT_EQ(fine.n_faces(), f.mesh.n_faces() << (2 * level));
        OpenMesh::HPropHandleT<Vec2> uv;
        ASSERT_TRUE(fine.get_property_handle(uv, "IGM:uv"));
        const int per_coarse = 1 << (2 * level);
        for (FH g : fine.faces())
            for (HH h : fine.fh_range(g)) {
                const Vec3 p = fine.point(fine.to_vertex_handle(h));
                const Vec2 want = Vec2(p[0], p[1]) + (g.idx() / per_coarse == 1 ? Vec2(5.0, 0.0) : Vec2(0.0, 0.0));
                EXPECT_NEAR((fine.property(uv, h) - want).norm(), 0.0, 1e-12) << "level " << level << " face " << g.idx();
            }
        EXPECT_TRUE(is_feature(fine, VH(4)));
        int feature_edges = 0;
        for (EH e : fine.edges())
            feature_edges += is_feature(fine, e);
        EXPECT_EQ(feature_edges, 1 << level);
    }
}

} // namespace
} // namespace IGM
