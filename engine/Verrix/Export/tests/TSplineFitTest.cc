// The T-spline converter's samples, weights, fits and driver: weights that share out the parameter domain,
// the strip integral, the gap cache, the boundary fit (chain ends, the compound hook), the interior fit
// (border grips kept, residual not raised, compound-grip constraints held), and the loops of the driver.
#include "TSplineMeshes.hh"

#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Export/ConverterEdits.hh"
#include "Verrix/Progress/Context.hh"

#include <Eigen/Core>

#include <algorithm>
#include <set>

namespace {

using tspline_test::code_of;
using tspline_test::current_version;

using namespace Verrix::Export::TSplineUtils;
using kurvant::ChainLock;
using tspline_test::HandQuads;
using tspline_test::QuadMesh;

class TSplineFitTest : public kurvant_test::KernelTest {};

std::array<double, 3> point_of(const kurvant::Surface& _s, const kurvant_Comb* _comb)
{
    const ChainLock lock(_s);
    double p[4];
    kurvant_Comb_getPoint(_comb, lock.surface(), p);
    return {p[0] / p[3], p[1] / p[3], p[2] / p[3]};
}

// Sums the samples' weights and weighted squared residuals, and counts them per kind.
class WeightSink : public SampleSink
{
public:
    explicit WeightSink(int _divisions) : m(2 * _divisions), n2(_divisions * _divisions) {}
    void vertex(const kurvant::Surface& _s, const kurvant_Comb* _c, const Point3& _t, int, uint32_t _v) override
    {
        add(_s, _c, _t, vertex_weight(_s, _v, m));
        ++vertices;
    }
    void edge(const kurvant::Surface& _s, const kurvant_Comb* _c, const Point3& _t, uint32_t _link, double _at, bool,
              uint32_t) override
    {
        add(_s, _c, _t, edge_weight(_s, _link, _at, m));
        ++edges;
    }
    void face(const kurvant::Surface& _s, const kurvant_Comb* _c, const Point3& _t, int, uint32_t _f) override
    {
        add(_s, _c, _t, face_area(_s, _f) / n2);
        ++faces;
    }
    double weight = 0.0, residual = 0.0;
    int vertices = 0, edges = 0, faces = 0;

private:
    void add(const kurvant::Surface& _s, const kurvant_Comb* _c, const Point3& _t, double _w)
    {
        weight += _w;
        const auto p = point_of(_s, _c);
        residual += _w * ((p[0] - _t.x) * (p[0] - _t.x) + (p[1] - _t.y) * (p[1] - _t.y) + (p[2] - _t.z) * (p[2] - _t.z));
    }
    int m, n2;
};

WeightSink sample_all(QuadMeshToTSpline::Impl& _c, int _mode = 0)
{
    WeightSink sink(_c.divisions);
    _c.sample_vertices(sink, _mode);
    _c.sample_edges(sink, _mode);
    _c.sample_faces(sink, _mode);
    return sink;
}

std::vector<std::array<double, 4>> all_grips(const kurvant::Surface& _s)
{
    const ChainLock lock(_s);
    std::vector<std::array<double, 4>> out;
    for (uint32_t g = 0; g < kurvant_TSplineSurface_topoEnd(lock.surface(), kurvant::GRIP); ++g)
        out.push_back(kurvant::grip_point(lock, g));
    return out;
}

// Right after creation the samples' weights share out the whole parameter domain: one per face.
TEST_F(TSplineFitTest, WeightsSumToTheFaceCount)
{
    std::unique_ptr<HandQuads> grid(tspline_test::grid_quads(3, 2));
    for (const char* name : {"grid", "sphere966", "mushroom"}) {
        const QuadMesh::Impl& quads = std::string(name) == "grid" ? *grid->impl : tspline_test::engine_quads(name);
        for (int samples : {0, 1, 3}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(samples));
            QuadMeshToTSpline converter(quads, samples, current_version());
            const WeightSink s = sample_all(converter.impl());
            const double faces = quads.quad_number();
            EXPECT_NEAR(s.weight, faces, 1e-12 * faces);
            const int n = samples + 1;
            EXPECT_EQ(s.faces, quads.quad_number() * (n - 1) * (n - 1));
            if (samples == 0) {
                EXPECT_EQ(s.edges, 0);
            }
        }
    }
}

// The strip weight is the integral of min(t, A) up to G and of A beyond, from low to high.
TEST_F(TSplineFitTest, StripWeightIsTheIntegralOfTheClampedDistance)
{
    EXPECT_DOUBLE_EQ(strip_weight(0, {0, 1, 0, 1}, {0.5, 0.0}, 0.25, 0.25, 4), 0.125);
    struct Case
    {
        uint32_t side;
        FaceRange range;
        std::pair<double, double> uv;
        double x, a;
        int m;
    };
    const Case cases[] = {
        {0, {0, 1, 0, 1}, {0.5, 0}, 0.25, 0.25, 4},  {0, {0, 1, 0, 1}, {0.1, 0}, 0.05, 0.05, 2},
        {2, {0, 2, 0, 1}, {0.3, 1}, 0.1, 0.2, 4},    {1, {0, 1, 0, 3}, {1, 0.4}, 0.3, 0.1, 2},
        {3, {0, 1, 0, 1}, {0, 0.9}, 0.05, 0.02, 8},  {0, {0, 1, 0, 0.2}, {0.45, 0}, 0.3, 0.3, 2},
        {7, {0, 1, 0, 1}, {0.2, 0.35}, 0.1, 0.1, 4}, {1, {0, 0.1, 0, 1}, {0, 0.5}, 0.2, 0.2, 2},
    };
    for (const Case& c : cases) {
        // low and high as the weight derives them, then the integral by the midpoint rule.
        const bool along_u = c.side == 0 || c.side == 2;
        const double lo = along_u ? c.uv.first - c.range.u_min : c.uv.second - c.range.v_min;
        const double hi = along_u ? c.range.u_max - c.uv.first : c.range.v_max - c.uv.second;
        const double across = along_u ? c.range.v_max - c.range.v_min : c.range.u_max - c.range.u_min;
        const double along = along_u ? c.range.u_max - c.range.u_min : c.range.v_max - c.range.v_min;
        const bool reversed = along_u ? c.side == 2 : c.side == 3;
        const double g = std::min(lo, hi);
        const double low = (lo > hi) == reversed ? g - c.x : g - c.a;
        const double high = (lo > hi) == reversed ? g + c.a : g + c.x;
        ASSERT_GE(low, 0.0);
        const double A = across / c.m, G = along / c.m;
        const int steps = 200000;
        double integral = 0.0;
        for (int i = 0; i < steps; ++i) {
            const double t = low + (high - low) * (i + 0.5) / steps;
            integral += (t < G ? std::min(t, A) : A) * (high - low) / steps;
        }
        EXPECT_NEAR(strip_weight(c.side, c.range, c.uv, c.x, c.a, c.m), integral, 1e-9) << c.side << " " << c.uv.first;
    }
}

// Weights of single samples: a face of range [0, 2] x [0, 3] has area 6 (weight 6 / 9 at divisions 3); an edge
// on the border is weighted by its one face, an inner edge by both; a corner vertex of a unit quad a quarter
// of a step squared.
TEST_F(TSplineFitTest, SampleWeightsOfSingleElements)
{
    kurvant::Surface s = kurvant_test::make_surface(kurvant_test::grid(2, 1));
    kurvant::SingleSurfaceEdit stretch;
    stretch.call = [&](kurvant::EditLock& _e, int&) -> uint8_t {
        const kurvant_TSplineSurface* x = _e.lock.surface();
        const uint32_t bottom = kurvant_Face_originLink(x, 0), right = kurvant_Link_next(x, bottom);
        return kurvant_test_setEdgeInterval(_e.op, kurvant_Link_edge(x, bottom), 2.0) &&
                       kurvant_test_setEdgeInterval(_e.op, kurvant_Link_edge(x, right), 3.0)
                   ? kurvant::EDITED
                   : kurvant::FAILED;
    };
    ASSERT_EQ(kurvant::single_surface_edit(s, kurvant::ReferenceTracker(), stretch).code, kurvant::EDITED);
    EXPECT_EQ(face_area(s, 0), 6.0);
    EXPECT_EQ(face_area(s, 0) / 9, 6.0 / 9);
    EXPECT_EQ(face_area(s, kurvant::INVALID_INDEX), 0.0);
    kurvant::Surface unit = kurvant_test::make_surface(kurvant_test::grid(2, 1));
    const ChainLock lock(unit);
    const kurvant_TSplineSurface* x = lock.surface();
    const uint32_t bottom = kurvant_Face_originLink(x, 0), inner = kurvant_Link_next(x, bottom);
    EXPECT_TRUE(kurvant_Link_isOnBorder(x, kurvant_Link_opp(x, bottom)));
    EXPECT_FALSE(kurvant_Link_isOnBorder(x, kurvant_Link_opp(x, inner)));
    EXPECT_DOUBLE_EQ(edge_weight(unit, bottom, 0.5, 4), 0.125);
    EXPECT_DOUBLE_EQ(edge_weight(unit, inner, 0.5, 4), 0.25);
    EXPECT_DOUBLE_EQ(vertex_weight(unit, 0, 4), 0.0625);  // a corner: one face
    EXPECT_DOUBLE_EQ(vertex_weight(unit, 1, 4), 0.125);   // on the border between the two faces
}

// The gap cache: samples below 1e-12 leave no trace, rows by class, sorted access with ties to the larger
// index, and the reset.
TEST_F(TSplineFitTest, GapCacheRowsAndSortedAccess)
{
    kurvant::Surface s = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    Dist dist;
    dist.reset();
    kurvant::Comb at0;
    kurvant_Comb_operEqual(at0.handle, kurvant::Comb().handle);
    {
        const ChainLock lock(s);
        kurvant::SurfPos p;
        p.element = 0;
        p.surface = s;
        kurvant::Outcome o;
        kurvant::comb_at_position(lock, o, std::move(p), at0, 4);
        ASSERT_TRUE(o.is_success());
    }
    GapRecord& r = dist.records[0];
    r.accumulate(s, at0.handle, {0, 0, 0}, 1, 7);     // exact: ignored
    r.accumulate(s, at0.handle, {0, 0, 1e-7}, 1, 7);  // 1e-14: ignored
    r.accumulate(s, at0.handle, {0, 0, 2}, 1, 3);     // row 1
    r.accumulate(s, at0.handle, {0, 0, 1}, 0, 5);     // row 0 (class 0)
    r.accumulate(s, at0.handle, {0, 0, 1}, 2, 9);     // row 0 (class 2)
    r.accumulate(s, at0.handle, {0, 0, 0.5}, 2, 9);   // smaller: kept at 1
    EXPECT_EQ(r.max[1], 4.0);
    EXPECT_EQ(r.max[0], 1.0);
    EXPECT_EQ(r.worst[1].size(), 1u);
    EXPECT_EQ(r.worst[0], (std::map<int32_t, double>{{5, 1.0}, {9, 1.0}}));
    int32_t e = -1;
    double g = -1;
    ASSERT_TRUE(dist.worst_entry(0, 0, 0, e, g));
    EXPECT_EQ(e, 9); // equal gaps: the larger index first
    ASSERT_TRUE(dist.worst_entry(0, 0, 1, e, g));
    EXPECT_EQ(e, 5);
    EXPECT_FALSE(dist.worst_entry(0, 0, 2, e, g));
    dist.cache[0] = 3.0;
    dist.reset();
    EXPECT_EQ(dist.cached_gap(0), -1.0);
    EXPECT_EQ(r.max[0], 0.0);
    EXPECT_TRUE(r.worst[0].empty());
    EXPECT_FALSE(dist.worst_entry(0, 0, 0, e, g));
}

// Sample modes: border elements only, or inner ones only; the exact surface of a flat grid measures 0.
TEST_F(TSplineFitTest, SampleModesSplitBorderAndInnerElements)
{
    std::unique_ptr<HandQuads> h(tspline_test::grid_quads(3, 2));
    QuadMeshToTSpline converter(*h->impl, 1, current_version());
    QuadMeshToTSpline::Impl& c = converter.impl();
    const WeightSink all = sample_all(c), border = sample_all(c, 1), inner = sample_all(c, 2);
    EXPECT_EQ(all.vertices, 12);
    EXPECT_EQ(border.vertices, 10);
    EXPECT_EQ(inner.vertices, 2);
    EXPECT_EQ(all.edges, 17); // one inner sample per edge
    EXPECT_EQ(border.edges, 10);
    EXPECT_EQ(inner.edges, 7);
    EXPECT_EQ(border.faces, 0);
    EXPECT_EQ(inner.faces, 6);
    EXPECT_NEAR(all.residual, 0.0, 1e-20);
    EXPECT_EQ(c.max_squared_gap(0), 0.0);
    EXPECT_EQ(c.max_squared_gap(1), 0.0);
}

// The target of a face made by refinement follows its origins; a chain of origins in a circle is 110.
TEST_F(TSplineFitTest, TargetsFollowFaceOriginsAndACircleFails)
{
    std::unique_ptr<HandQuads> h(tspline_test::grid_quads(2, 1, {}, [](double _x, double _y) { return _x * _y; }));
    QuadMeshToTSpline converter(*h->impl, 3, current_version());
    QuadMeshToTSpline::Impl& c = converter.impl();
    c.face_origins[5] = {1, 0.5, 0.25};
    c.face_origins[6] = {5, 0.25, 0.25};
    const Point3 direct = h->impl->evaluate(1, 0.85, 0.6), followed = c.evaluate_quad_mesh(6, 0.1, 0.1);
    EXPECT_EQ(followed.x, direct.x);
    EXPECT_EQ(followed.z, direct.z);
    EXPECT_EQ(code_of([&] { c.evaluate_quad_mesh(1, 1.5, 0.0); }), 100);
    c.face_origins[1] = {6, 0.0, 0.0};
    EXPECT_EQ(code_of([&] { c.evaluate_quad_mesh(6, 0.1, 0.1); }), 110);
    c.face_origins.clear();
}

// A closed surface has no border to fit; its interior fit moves every grip (rows list) and does not raise
// the weighted residual.
TEST_F(TSplineFitTest, ClosedSurfaceFitsItsInteriorOnly)
{
    QuadMeshToTSpline converter(tspline_test::engine_quads("sphere966"), 3, current_version());
    QuadMeshToTSpline::Impl& c = converter.impl();
    const kurvant::Surface before = c.surface;
    EXPECT_FALSE(c.fit_boundary());
    EXPECT_TRUE(c.surface == before);
    const double r0 = sample_all(c).residual;
    c.dist.cache[0] = 5.0;
    c.fit_interior();
    EXPECT_EQ(c.dist.cached_gap(0), -1.0); // reset after the move
    const double r1 = sample_all(c).residual;
    EXPECT_LT(r1, r0);
    // A second fit of the same surface cannot improve on the least-squares optimum.
    c.fit_interior();
    EXPECT_NEAR(sample_all(c).residual, r1, 1e-9 * r1);
}

double bump(double _x, double _y) { return 0.3 * std::sin(_x) * std::cos(0.7 * _y); }

// The boundary fit cuts the border at its corners (a grid's four, none on mushroom's round rim) and keeps the
// chain ends on the quad mesh's corners; the interior fit then keeps every border grip bit for bit, moves
// the others and does not raise the weighted residual.
TEST_F(TSplineFitTest, OpenSurfaceFitsBorderChainsThenTheInterior)
{
    std::unique_ptr<HandQuads> grid(tspline_test::grid_quads(6, 4, {}, bump));
    for (const char* name : {"grid", "mushroom"}) {
        SCOPED_TRACE(name);
        const bool is_grid = std::string(name) == "grid";
        const QuadMesh::Impl& quads = is_grid ? *grid->impl : tspline_test::engine_quads(name);
        QuadMeshToTSpline converter(quads, 3, current_version());
        QuadMeshToTSpline::Impl& c = converter.impl();
        ASSERT_TRUE(c.fit_boundary());
        std::vector<Verrix::Vector3T<double>> points;
        quads.vertex_positions(points);
        int corners = 0;
        {
            const ChainLock lock(c.surface);
            const kurvant_TSplineSurface* s = lock.surface();
            for (uint32_t l = 0; l < kurvant_TSplineSurface_topoEnd(s, kurvant::LINK); ++l) {
                const uint32_t o = kurvant_Link_opp(s, l);
                if (!kurvant_Link_exists(s, l) || !kurvant_Link_isOnBorder(s, o) || kurvant_Link_isOnBorder(s, l))
                    continue;
                const uint32_t v = kurvant_Link_vert(s, l);
                if (!kurvant_FnCrease_isCreased_VertI(s, v))
                    continue;
                ++corners;
                kurvant::IFacePos q(lock, kurvant_Link_face(s, l));
                q.rotate_to(kurvant::link_is{l});
                const Point3 expected = c.evaluate_quad_mesh(q.first_face().index, q[0].u, q[0].v);
                const auto g = kurvant::grip_point(lock, v);
                EXPECT_EQ(g[0], expected.x) << v;
                EXPECT_EQ(g[1], expected.y) << v;
                EXPECT_EQ(g[2], expected.z) << v;
                EXPECT_NEAR(g[2], points[v].z, 1e-9) << v;
            }
        }
        EXPECT_EQ(corners, is_grid ? 4 : 0);
        const auto grips = all_grips(c.surface);
        const double r0 = sample_all(c).residual;
        c.fit_interior();
        const auto after = all_grips(c.surface);
        const ChainLock lock(c.surface);
        int border = 0, moved = 0;
        for (uint32_t v = 0; v < after.size(); ++v) {
            if (kurvant_Vert_isOnBorder(lock.surface(), v)) {
                ++border;
                EXPECT_EQ(after[v], grips[v]) << v;
            } else {
                moved += after[v] != grips[v];
            }
        }
        EXPECT_GT(border, 15);
        EXPECT_GT(moved, (int(after.size()) - border) / 2);
        EXPECT_LE(sample_all(c).residual, r0 * (1 + 1e-12) + 1e-20); // the grid's bilinear quads are exact
    }
}

// With compound grips at a border vertex, the chain starts there: the second grip along the border lies at
// P0 + (Q - P0) n / 3, Q the target one sample step along; at an inner vertex the compound-grip
// constraints hold after the interior fit.
TEST_F(TSplineFitTest, CompoundGripsFixChainTangentsAndKeepTheirConstraints)
{
    const QuadMesh::Impl& quads = tspline_test::engine_quads("mushroom");
    QuadMeshToTSpline converter(quads, 3, current_version());
    QuadMeshToTSpline::Impl& c = converter.impl();
    // A border vertex a of three edges, its border link l towards b, b not a corner.
    uint32_t a = kurvant::INVALID_INDEX, l = kurvant::INVALID_INDEX, b = kurvant::INVALID_INDEX;
    int wedge = -1;
    std::vector<uint32_t> spoke_end(4, kurvant::INVALID_INDEX);
    {
        const ChainLock lock(c.surface);
        const kurvant_TSplineSurface* s = lock.surface();
        for (uint32_t k = 0; k < kurvant_TSplineSurface_topoEnd(s, kurvant::LINK) && a == kurvant::INVALID_INDEX; ++k) {
            const uint32_t o = kurvant_Link_opp(s, k);
            if (!kurvant_Link_exists(s, k) || kurvant_Link_isOnBorder(s, k) || !kurvant_Link_isOnBorder(s, o))
                continue;
            const uint32_t v = kurvant_Link_vert(s, k), w = kurvant_Link_vert(s, o);
            if (kurvant_Vert_valence(s, v) == 3 && !kurvant_FnCrease_isCreased_VertI(s, w) &&
                !kurvant_FnCrease_isCreased_VertI(s, v)) {
                a = v;
                l = k;
                b = w;
            }
        }
        ASSERT_NE(a, kurvant::INVALID_INDEX);
        for (const kurvant::Spoke& sp : kurvant::vertex_spokes(lock, a))
            if (sp.link == l)
                wedge = sp.wedge;
        ASSERT_GE(wedge, 0);
    }
    const int sdim[4] = {wedge == 0 ? 2 : 1, wedge == 1 ? 2 : 1, wedge == 2 ? 2 : 1, wedge == 3 ? 2 : 1};
    const int tdim[4] = {1, 1, 1, 1};
    std::vector<uint32_t> table;
    for (int w = 0; w < 4; ++w) {
        table.push_back(a);
        if (w == wedge)
            table.push_back(b);
    }
    kurvant::SingleSurfaceEdit hook;
    hook.call = [&](kurvant::EditLock& _e, int&) -> uint8_t {
        return kurvant_test_setCompoundGrips(_e.op, a, sdim, tdim, table.data()) ? kurvant::EDITED : kurvant::FAILED;
    };
    ASSERT_EQ(kurvant::single_surface_edit(c.surface, kurvant::ReferenceTracker(), hook).code, kurvant::EDITED);
    ASSERT_TRUE(c.fit_boundary());
    const ChainLock lock(c.surface);
    kurvant::IFacePos q(lock, kurvant_Link_face(lock.surface(), l));
    q.rotate_to(kurvant::link_is{l});
    const double len = kurvant_Edge_interval(lock.surface(), kurvant_Link_edge(lock.surface(), l));
    const Point3 p0 = c.evaluate_quad_mesh(q.first_face().index, q[0].u, q[0].v);
    const auto uv = q.position_along(q[0], len / c.divisions);
    const Point3 q1 = c.evaluate_quad_mesh(q.first_face().index, uv.first, uv.second);
    const double f = c.divisions / 3.0;
    const auto ga = kurvant::grip_point(lock, a), gb = kurvant::grip_point(lock, b);
    EXPECT_EQ(ga[0], p0.x);
    EXPECT_EQ(ga[2], p0.z);
    EXPECT_NEAR(gb[0], p0.x + (q1.x - p0.x) * f, 1e-12);
    EXPECT_NEAR(gb[1], p0.y + (q1.y - p0.y) * f, 1e-12);
    EXPECT_NEAR(gb[2], p0.z + (q1.z - p0.z) * f, 1e-12);
}

TEST_F(TSplineFitTest, CompoundGripConstraintsHoldAfterTheInteriorFit)
{
    const QuadMesh::Impl& quads = tspline_test::engine_quads("mushroom");
    QuadMeshToTSpline converter(quads, 3, current_version());
    QuadMeshToTSpline::Impl& c = converter.impl();
    // An inner vertex of four edges whose neighbours and their neighbours are inner too.
    uint32_t v = kurvant::INVALID_INDEX;
    uint32_t n[4], d[4];
    {
        const ChainLock lock(c.surface);
        const kurvant_TSplineSurface* s = lock.surface();
        for (uint32_t x = 0; x < kurvant_TSplineSurface_topoEnd(s, kurvant::VERTEX) && v == kurvant::INVALID_INDEX; ++x) {
            if (kurvant_Vert_valence(s, x) != 4 || kurvant_Vert_isOnBorder(s, x))
                continue;
            const kurvant::IVertSpokes spokes = kurvant::vertex_spokes(lock, x);
            bool inner = true;
            for (int w = 0; w < 4; ++w) {
                const uint32_t k = spokes[size_t(w)].link;
                n[w] = kurvant_Link_vert(s, kurvant_Link_opp(s, k));
                d[w] = kurvant_Link_vert(s, kurvant_Link_next(s, kurvant_Link_next(s, k)));
                inner = inner && !kurvant_Vert_isOnBorder(s, n[w]) && !kurvant_Vert_isOnBorder(s, d[w]);
            }
            if (inner && x > 100)
                v = x;
        }
        ASSERT_NE(v, kurvant::INVALID_INDEX);
    }
    const int two[4] = {2, 2, 2, 2};
    std::vector<uint32_t> table; // per wedge: (0,0) v, (0,1) n[w+1], (1,0) n[w], (1,1) d[w]
    for (int w = 0; w < 4; ++w)
        table.insert(table.end(), {v, n[(w + 1) % 4], n[w], d[w]});
    kurvant::SingleSurfaceEdit hook;
    hook.call = [&](kurvant::EditLock& _e, int&) -> uint8_t {
        return kurvant_test_setCompoundGrips(_e.op, v, two, two, table.data()) ? kurvant::EDITED : kurvant::FAILED;
    };
    ASSERT_EQ(kurvant::single_surface_edit(c.surface, kurvant::ReferenceTracker(), hook).code, kurvant::EDITED);
    c.fit_boundary();
    c.fit_interior();
    const ChainLock lock(c.surface);
    auto x = [&](uint32_t _g) {
        const auto p = kurvant::grip_point(lock, _g);
        return Eigen::Vector3d(p[0], p[1], p[2]);
    };
    // The six rows (knot intervals 1): G = (H + E) / 2 for (k, l) = (0, 0), (0, 1), (1, 0), (1, 1), (2, 1), (3, 1).
    const double size = 100.0;
    EXPECT_LE((x(n[0]) - 0.5 * (x(d[0]) + x(d[3]))).norm(), 1e-9 * size);
    EXPECT_LE((x(n[1]) - 0.5 * (x(d[1]) + x(d[0]))).norm(), 1e-9 * size);
    EXPECT_LE((x(v) - 0.5 * (x(n[1]) + x(n[3]))).norm(), 1e-9 * size);
    EXPECT_LE((x(v) - 0.5 * (x(n[2]) + x(n[0]))).norm(), 1e-9 * size);
    EXPECT_LE((x(n[2]) - 0.5 * (x(d[2]) + x(d[1]))).norm(), 1e-9 * size);
    EXPECT_LE((x(n[3]) - 0.5 * (x(d[3]) + x(d[2]))).norm(), 1e-9 * size);
}

// The driver's loops, counted as kernel edits and measurements.
TEST_F(TSplineFitTest, DriverLoopCases)
{
    const QuadMesh::Impl& quads = tspline_test::engine_quads("mushroom");
    struct Case
    {
        const char* what;
        double interior_tolerance;
        int interior_iterations;
        double boundary_tolerance;
        int boundary_iterations;
        int boundary_fits, interior_fits, refinements, subdivided, measurements;
    };
    const Case cases[] = {
        {"defaults", -1, 2, -1, 2, 1, 1, 0, 0, 0},
        {"boundary tolerance 0, limit 3", -1, 2, 0, 3, 3, 1, 2, 0, 2},
        {"boundary limit 1", -1, 2, 0.5, 1, 1, 1, 0, 0, 0},
        {"interior tolerance 0", 0, 5, -1, 2, 1, 1, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const kurvant::Surface s = approximate(quads, k.interior_tolerance, k.interior_iterations, k.boundary_tolerance,
                                               k.boundary_iterations, 3, current_version());
        const ApproximationStats& st = approximation_stats();
        EXPECT_EQ(st.boundary_fits, k.boundary_fits);
        EXPECT_EQ(st.interior_fits, k.interior_fits);
        EXPECT_EQ(st.refinements, k.refinements);
        EXPECT_EQ(st.subdivided_faces, k.subdivided);
        EXPECT_EQ(st.measurements, k.measurements);
        const ChainLock lock(s);
        EXPECT_EQ(kurvant_TSplineSurface_topoEnd(lock.surface(), kurvant::FACE), uint32_t(quads.quad_number()));
    }
    // A tolerance on a mirrored quad mesh: 117 before anything is built; without tolerances it builds.
    const QuadMesh::Impl& mirrored = tspline_test::mirrored_mushroom();
    EXPECT_EQ(code_of([&] { approximate(mirrored, 0.001, 2, -1, 2, 3, current_version()); }), 117);
    EXPECT_EQ(code_of([&] { approximate(mirrored, -1, 2, 0.0, 2, 3, current_version()); }), 117);
    EXPECT_EQ(approximation_stats().boundary_fits, 0);
    const auto mark = tspline_test::Report::instance().mark();
    {
        tspline_test::ChecksumLevel level(2);
        const kurvant::Surface s = approximate(mirrored, -1, 2, -1, 2, 3, current_version());
        EXPECT_FALSE(s.is_null());
    }
    EXPECT_EQ(tspline_test::Report::instance().lines("Export::TSpline::approximate-symmetry-build", mark),
              std::vector<std::string>{"    Export::TSpline::approximate-symmetry-build: 0"});
}

// Refinement selects at most 500 faces per record and row, ties to the larger index, and subdivides each
// once; unselected faces keep their domain.
TEST_F(TSplineFitTest, RefinementSelectsThe500WorstFaces)
{
    std::unique_ptr<HandQuads> h(tspline_test::grid_quads(30, 20));
    QuadMeshToTSpline converter(*h->impl, 3, current_version());
    QuadMeshToTSpline::Impl& c = converter.impl();
    for (int32_t f = 0; f < 600; ++f)
        c.dist.records[2].worst[0][f] = 1.0;
    c.dist.records[2].worst[1][3] = 9.0; // the face record's border row is never used
    ASSERT_TRUE(c.refine(0.5, 0.0));
    const ChainLock lock(c.surface);
    EXPECT_EQ(kurvant_TSplineSurface_topoEnd(lock.surface(), kurvant::FACE), 600u + 3 * 500);
    EXPECT_EQ(c.face_origins.size(), 1500u);
    for (uint32_t f : {0u, 3u, 99u, 100u, 599u}) {
        double r[4] = {0, 0, 0, 0};
        kurvant_Face_range(lock.surface(), f, r);
        EXPECT_EQ(r[1], f < 100 ? 1.0 : 0.5) << f;
    }
    EXPECT_EQ(c.dist.cached_gap(0), -1.0);
    // Every new face's target follows its origin into a quad of the grid: the surface of the flat grid is
    // still exact.
    EXPECT_EQ(c.max_squared_gap(0), 0.0);
    EXPECT_EQ(c.max_squared_gap(1), 0.0);
}

// A compression that renumbers faces re-keys their origins and the origin faces the entries name; a face
// without origin is the quad of its index, so renumbering one fails the refinement with 110.
TEST_F(TSplineFitTest, CompressionReKeysFaceOriginsOrFails)
{
    std::unique_ptr<HandQuads> h(tspline_test::grid_quads(3, 1));
    auto delete_first_face = [](kurvant::Surface& _s) {
        kurvant::SingleSurfaceEdit del;
        del.call = [](kurvant::EditLock& _e, int&) -> uint8_t {
            const uint32_t face = 0;
            return kurvant_test_deleteFaces(_e.op, &face, 1) ? kurvant::EDITED : kurvant::FAILED;
        };
        return kurvant::single_surface_edit(_s, kurvant::ReferenceTracker(), del).code;
    };
    {
        QuadMeshToTSpline converter(*h->impl, 3, current_version());
        QuadMeshToTSpline::Impl& c = converter.impl();
        c.face_origins[1] = {7, 0.0, 0.0};
        c.face_origins[2] = {1, 0.5, 0.0};
        ASSERT_EQ(delete_first_face(c.surface), kurvant::EDITED);
        ASSERT_TRUE(c.refine(0.0, 0.0));
        ASSERT_EQ(c.face_origins.size(), 2u);
        EXPECT_EQ(c.face_origins.at(0).face, 7u);
        EXPECT_EQ(c.face_origins.at(1).face, 0u);
        EXPECT_EQ(c.face_origins.at(1).du, 0.5);
        const ChainLock lock(c.surface);
        EXPECT_EQ(kurvant_TSplineSurface_topoEnd(lock.surface(), kurvant::FACE), 2u);
    }
    {
        QuadMeshToTSpline converter(*h->impl, 3, current_version());
        QuadMeshToTSpline::Impl& c = converter.impl();
        c.face_origins[2] = {1, 0.5, 0.0};
        ASSERT_EQ(delete_first_face(c.surface), kurvant::EDITED);
        EXPECT_EQ(code_of([&] { c.refine(0.0, 0.0); }), 110);
    }
}

// Failures on every path release what they took: the fixture checks the kernel's live objects and the
// edit mutex after the test, each case checks the mutex and the counts itself.
TEST_F(TSplineFitTest, FailuresLeaveNoKernelObjectsAndTheMutexFree)
{
    std::unique_ptr<HandQuads> grid(tspline_test::grid_quads(3, 2, {}, bump));
    const QuadMesh::Impl& mushroom = tspline_test::engine_quads("mushroom");
    auto aborted = [](const std::function<void()>& _run) {
        Progress::Context& p = Progress::context();
        p.state = Progress::ABORT_REQUESTED;
        p.in_call = true;
        const int code = code_of(_run);
        p.in_call = false;
        p.state = Progress::RUNNING;
        return code;
    };
    struct Case
    {
        const char* what;
        std::function<int()> run;
        int code;
    };
    const Case cases[] = {
        {"abort while building", [&] { return aborted([&] { QuadMeshToTSpline c(mushroom, 3, current_version()); }); }, 2},
        {"abort while fitting",
         [&] {
             QuadMeshToTSpline c(mushroom, 3, current_version());
             return aborted([&] { fit_loops(c.impl(), 0.001, 12, 0.001, 12); });
         },
         2},
        {"target outside its quad",
         [&] {
             QuadMeshToTSpline c(*grid->impl, 3, current_version());
             c.impl().face_origins[3] = {0, 0.9, 0.0};
             return code_of([&] { c.impl().fit_interior(); });
         },
         100},
        {"origins in a circle",
         [&] {
             QuadMeshToTSpline c(*grid->impl, 3, current_version());
             c.impl().face_origins[3] = {4, 0.0, 0.0};
             c.impl().face_origins[4] = {3, 0.0, 0.0};
             return code_of([&] { c.impl().fit_boundary(); });
         },
         110},
        {"a vertex whose first face is bad",
         [&] {
             QuadMeshToTSpline c(*grid->impl, 3, current_version());
             kurvant::SingleSurfaceEdit empty;
             empty.call = [&](kurvant::EditLock& _e, int&) -> uint8_t {
                 const uint32_t edge = kurvant_Link_edge(_e.lock.surface(), kurvant_Face_originLink(_e.lock.surface(), 0));
                 return kurvant_test_setEdgeInterval(_e.op, edge, 0.0) ? kurvant::EDITED : kurvant::FAILED;
             };
             if (kurvant::single_surface_edit(c.impl().surface, kurvant::ReferenceTracker(), empty).code != kurvant::EDITED)
                 return -1;
             return code_of([&] { c.impl().fit_interior(); });
         },
         1},
        {"refused quads", [&] {
             HandQuads bad({{0, 0, 0}, {1, 0, 0}, {1, HUGE_VAL, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
             return code_of([&] { approximate(*bad.impl, 0.001, 3, 0.001, 3, 3, current_version()); });
         }, 111},
        {"no quad mesh", [&] {
             HandQuads none({}, {});
             none.impl->quad_mesh.reset();
             return code_of([&] { approximate(*none.impl, -1, 2, -1, 2, 3, current_version()); });
         }, 99},
    };
    for (const Case& k : cases) {
        kurvant_test_Counts before{}, after{};
        kurvant_test_counts(&before);
        EXPECT_EQ(k.run(), k.code) << k.what;
        kurvant_test_counts(&after);
        EXPECT_EQ(before, after) << k.what;
        EXPECT_TRUE(kurvant_test::mutex_free_for_another_thread()) << k.what;
    }
}

} // namespace
