// The continuous UV sanitizer on small fixtures (seam chains, a cone, a seam loop, a rotated chart crossed
// by a feature curve, no seams at all) and on the decimated copies of real meshes after their relaxed
// stage. Everything a run promises is checked independently in exact rationals (GMP, doubles converted
// exactly): corners agree across every interior edge through the cached transitions, each feature curve's
// constant coordinate agrees at both ends, translations and feature corners lie on the grid of M and every
// other corner exactly half a step off it, and the solved system is the exact solution of its rows (rank
// taken modulo a large prime).
#include "Verrix/IGM/Rounding/ContinuousUVSanitizer.hh"
#include "Verrix/IGM/Rounding/DifferentialRounding.hh"
#include "Verrix/IGM/Core/IGMError.hh"

#include "ParamFixtures.hh"
#include "SanitizerFixtures.hh"
#include "Shapes.hh"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>

namespace IGM {
namespace {

// ---------------------------------------------------------------------------------------------------
// Exact checks

struct QPoint
{
    mpq_class u, v;
};

QPoint exact(const Vec2& _p) { return {mpq_class(_p[0]), mpq_class(_p[1])}; }

// R^r p + t, R (u, v) = (-v, u), in rationals.
QPoint apply_exact(const TransitionFunction& _t, const QPoint& _p)
{
    QPoint q = _p;
    for (int i = 0; i < _t.rotation; ++i)
        q = {-q.v, q.u};
    q.u += mpq_class(_t.tu);
    q.v += mpq_class(_t.tv);
    return q;
}

bool same(const QPoint& _a, const QPoint& _b) { return _a.u == _b.u && _a.v == _b.v; }

TransitionFunction table(const ContinuousUVSanitizer& _s, HH _h)
{
    TransitionFunction t;
    _s.transition(t, _h);
    return t;
}

Vec2 corner(const ContinuousUVSanitizer& _s, HH _h)
{
    Vec2 p;
    _s.uv(p, _h);
    return p;
}

// Multiples of the spacing of doubles at M (on the grid) and odd multiples of half of it.
bool on_grid(double _x, double _m) { const double k = _x / std::ldexp(_m, -52); return std::isfinite(k) && std::floor(k) == k; }
bool half_off_grid(double _x, double _m)
{
    const double k = _x / std::ldexp(_m, -52) - 0.5;
    return std::isfinite(k) && std::floor(k) == k;
}

// The rank of the rows over the integers modulo the prime 2^61 - 1 (halves by the inverse of 2).
int rank_modulo_prime(const std::vector<SparseRow>& _rows)
{
    using u64 = std::uint64_t;
    const u64 p = (u64(1) << 61) - 1;
    auto mul = [&](u64 _a, u64 _b) { return u64((unsigned __int128)_a * _b % p); };
    auto power = [&](u64 _a, u64 _e) {
        u64 r = 1;
        for (; _e; _e >>= 1, _a = mul(_a, _a))
            if (_e & 1)
                r = mul(r, _a);
        return r;
    };
    const u64 half = power(2, p - 2);
    auto residue = [&](double _x) {
        const u64 magnitude = std::fabs(_x) == 0.5 ? half : u64(std::llround(std::fabs(_x)));
        return _x < 0.0 ? (p - magnitude) % p : magnitude;
    };
    std::map<int, std::map<int, u64>> pivots; // leading column -> row scaled to a leading 1
    for (const SparseRow& row : _rows) {
        std::map<int, u64> r;
        for (const auto& [c, x] : row)
            if (x != 0.0)
                r[c] = residue(x);
        while (!r.empty()) {
            const auto [c, a] = *r.begin();
            const auto it = pivots.find(c);
            if (it == pivots.end()) {
                const u64 inv = power(a, p - 2);
                for (auto& entry : r)
                    entry.second = mul(entry.second, inv);
                pivots.emplace(c, std::move(r));
                break;
            }
            for (const auto& [k, b] : it->second) {
                u64& x = r[k];
                x = (x + p - mul(a, b)) % p;
                if (x == 0)
                    r.erase(k);
            }
        }
    }
    return int(pivots.size());
}

bool is_identity(const RationalExpression& _e, int _i)
{
    return _e.size() == 1 && _e.begin()->first == _i && _e.begin()->second == Rational(1);
}

mpq_class exact(const Rational& _r)
{
    mpq_class q(mpz_class(std::to_string(_r.numerator())), mpz_class(std::to_string(_r.denominator())));
    q.canonicalize();
    return q;
}

struct Defects
{
    int edge_corners = 0;       // corners across an interior edge not exactly the transition of the near one
    int circulation = 0;        // consecutive corners of a non-feature vertex not == through the table
    int invalid_paths = 0;
    int paths = 0;              // paths whose ends disagree in the constant coordinate
    int translations = 0;       // table translations of interior edges off the grid
    int feature_corners = 0;    // feature-vertex corners off the grid
    int other_corners = 0;      // other corners not exactly half a step off the grid
    int unsatisfied_rows = 0;   // rows the final values do not satisfy exactly
    int uses_dependent = 0;     // expressions that refer to a dependent variable
    int substituted_rows = 0;   // rows not exactly 0 with the expressions substituted
    int rank_mismatch = 0;      // |rank - dependent variables|
};

Defects check_sanitized(const ContinuousUVSanitizer& _s, const std::vector<FeaturePath>& _paths)
{
    Defects d;
    const TriMesh& m = _s.mesh();
    const double grid = _s.grid();
    for (EH e : m.edges()) {
        if (!has_two_faces(m, e))
            continue;
        const HH h0 = m.halfedge_handle(e, 0), h1 = m.halfedge_handle(e, 1);
        const TransitionFunction t0 = table(_s, h0), t1 = table(_s, h1);
        d.edge_corners += !same(apply_exact(t0, exact(corner(_s, h0))), exact(corner(_s, m.prev_halfedge_handle(h1))));
        d.edge_corners += !same(apply_exact(t0, exact(corner(_s, m.prev_halfedge_handle(h0)))), exact(corner(_s, h1)));
        d.edge_corners += !same(apply_exact(t1, exact(corner(_s, h1))), exact(corner(_s, m.prev_halfedge_handle(h0))));
        d.edge_corners += !same(apply_exact(t1, exact(corner(_s, m.prev_halfedge_handle(h1)))), exact(corner(_s, h0)));
        for (const TransitionFunction& t : {t0, t1})
            d.translations += !on_grid(t.tu, grid) || !on_grid(t.tv, grid);
    }
    for (VH v : m.vertices()) {
        if (skipped(m, v))
            continue;
        const bool feature = is_feature(m, v);
        for (HH h : m.vih_range(v))
            if (m.face_handle(h).is_valid()) {
                const Vec2 p = corner(_s, h);
                if (feature)
                    d.feature_corners += !on_grid(p[0], grid) || !on_grid(p[1], grid);
                else
                    d.other_corners += !half_off_grid(p[0], grid) || !half_off_grid(p[1], grid);
            }
        if (feature || !m.halfedge_handle(v).is_valid())
            continue;
        std::vector<HH> out;
        for (HH o : m.voh_range(v))
            out.push_back(o);
        for (std::size_t i = 0; i + 1 < out.size(); ++i) {
            const HH a = m.opposite_halfedge_handle(out[i]), b = m.opposite_halfedge_handle(out[i + 1]);
            if (!m.face_handle(a).is_valid() || !m.face_handle(b).is_valid())
                continue;
            Vec2 p = corner(_s, a);
            table(_s, out[i + 1]).apply(p[0], p[1]);
            d.circulation += !(p == corner(_s, b));
        }
    }
    for (const FeaturePath& path : _paths) {
        if (!path.is_valid(m)) {
            ++d.invalid_paths;
            continue;
        }
        const HH start(path.closed ? path.crossings.back() : path.start);
        const HH end(path.closed ? path.crossings.back() : path.end);
        QPoint x = exact(corner(_s, start));
        for (int c : path.crossings)
            x = apply_exact(table(_s, m.opposite_halfedge_handle(HH(c))), x);
        const QPoint y = exact(corner(_s, end));
        d.paths += path.v_axis ? x.v != y.v : x.u != y.u;
    }

    const auto& rows = _s.rows();
    const auto& expressions = _s.expressions();
    const auto& values = _s.values();
    const int n = _s.columns();
    int dependent = 0;
    for (int i = 0; i < n; ++i) {
        if (is_identity(expressions[std::size_t(i)], i))
            continue;
        ++dependent;
        for (const auto& [k, r] : expressions[std::size_t(i)])
            d.uses_dependent += !r.is_zero() && !is_identity(expressions[std::size_t(k)], k);
    }
    for (const SparseRow& row : rows) {
        mpq_class at_values = 0;
        std::map<int, mpq_class> substituted;
        for (const auto& [c, a] : row) {
            at_values += mpq_class(a) * mpq_class(values[std::size_t(c)]);
            for (const auto& [k, r] : expressions[std::size_t(c)])
                substituted[k] += mpq_class(a) * exact(r);
        }
        d.unsatisfied_rows += at_values != 0;
        bool zero = true;
        for (const auto& [k, q] : substituted)
            zero = zero && q == 0;
        d.substituted_rows += !zero;
    }
    d.rank_mismatch = std::abs(rank_modulo_prime(rows) - dependent);
    return d;
}

void expect_sanitized(const ContinuousUVSanitizer& _s, const std::vector<FeaturePath>& _paths)
{
    const Defects d = check_sanitized(_s, _paths);
    EXPECT_EQ(d.edge_corners, 0);
    EXPECT_EQ(d.circulation, 0);
    EXPECT_EQ(d.invalid_paths, 0);
    EXPECT_EQ(d.paths, 0);
    EXPECT_EQ(d.translations, 0);
    EXPECT_EQ(d.feature_corners, 0);
    EXPECT_EQ(d.other_corners, 0);
    EXPECT_EQ(d.unsatisfied_rows, 0);
    EXPECT_EQ(d.uses_dependent, 0);
    EXPECT_EQ(d.substituted_rows, 0);
    EXPECT_EQ(d.rank_mismatch, 0);
    const SanitizerReport report = _s.verify();
    EXPECT_EQ(report.mismatches, 0u);
}

// ---------------------------------------------------------------------------------------------------
// Fixtures

// Vertex (i, j) of test::make_grid(n, n).
VH grid_vertex(int _n, int _i, int _j) { return VH(_j * (_n + 1) + _i); }

Vec3 centroid(const TriMesh& _m, FH _f) { return _m.calc_face_centroid(_f); }

// The 4 x 4 grid split by a seam along x = 2: the faces right of it are charted with u - 3 (so C = 4, B = 3).
std::unique_ptr<test::SanitizerFixture> translated_half()
{
    std::vector<std::pair<int, int>> seams;
    for (int j = 0; j < 4; ++j)
        seams.emplace_back(grid_vertex(4, 2, j).idx(), grid_vertex(4, 2, j + 1).idx());
    auto uv = [](const TriMesh& _m, FH _f, VH _v) {
        const Vec3 p = _m.point(_v);
        return Vec2(p[0] - (centroid(_m, _f)[0] > 2.0 ? 3.0 : 0.0), p[1]);
    };
    return test::sanitizer_fixture(test::make_grid(4, 4), uv, seams);
}

TEST(ContinuousUVSanitizer, SnapsToTheSpacingOfDoublesAtM)
{
    const double m = 32.0, ulp = std::ldexp(1.0, -47);
    struct Case
    {
        double x, expected;
    };
    const Case cases[] = {
        {0.0, 0.0}, {-0.0, 0.0}, {1.0, 1.0}, {-3.25, -3.25}, {5 * ulp, 5 * ulp},
        {0.1, std::ldexp(std::nearbyint(std::ldexp(0.1, 47)), -47)},
        {-0.1, -std::ldexp(std::nearbyint(std::ldexp(0.1, 47)), -47)},
        {2.5 * ulp, 2.0 * ulp}, // a tie goes to the even multiple
        {1e-30, 0.0},
    };
    for (const Case& c : cases) {
        const double s = snap_to_grid(c.x, m);
        EXPECT_EQ(s, c.expected) << c.x;
        EXPECT_FALSE(std::signbit(s) && s == 0.0) << c.x;
        EXPECT_EQ(snap_to_grid(s, m), s) << c.x;
    }
}

// No seam and no feature vertex: no unknowns and no rows; every vertex's corners are its first corner
// snapped with M and moved half a step: +u +v inside, by the boundary rule on the boundary.
TEST(ContinuousUVSanitizer, WithoutSeamsEveryVertexIsSnappedAndNudged)
{
    TriMesh grid = test::make_grid(3, 3);
    std::vector<Vec2> start(grid.n_vertices());
    for (VH v : grid.vertices()) {
        const Vec3 p = grid.point(v);
        const bool inside = !grid.is_boundary(v);
        start[std::size_t(v.idx())] =
            Vec2(p[0] + (inside ? 0.1 * std::sin(7.0 * v.idx()) : 0.0), p[1] + (inside ? 0.1 * std::cos(3.0 * v.idx()) : 0.0));
    }
    auto f = test::sanitizer_fixture(std::move(grid), [&](const TriMesh&, FH, VH _v) { return start[std::size_t(_v.idx())]; }, {});
    ContinuousUVSanitizer& s = *f->sanitizer;
    s.sanitize({});
    EXPECT_EQ(s.columns(), 0);
    EXPECT_TRUE(s.rows().empty());
    EXPECT_EQ(s.branch_point_count(), 0);
    // C = 3 (the boundary), B = 0: M = 2^(ceil(log2 4) + 2) = 16, left as it is through the snapping.
    EXPECT_EQ(s.grid(), 16.0);
    EXPECT_EQ(s.nudge_step(), std::ldexp(16.0, -53));
    EXPECT_EQ(s.nudge_offset(), 0.0);
    expect_sanitized(s, {});

    const TriMesh& d = f->decimated();
    const double step = s.nudge_step();
    // Boundary vertices: the side of the bottom edge moves down in v, the others up.
    const std::map<int, std::pair<double, double>> boundary = {
        {grid_vertex(3, 1, 0).idx(), {step, -step}}, {grid_vertex(3, 0, 1).idx(), {step, step}},
        {grid_vertex(3, 3, 1).idx(), {step, step}},  {grid_vertex(3, 1, 3).idx(), {step, step}},
        {grid_vertex(3, 0, 0).idx(), {step, step}},
    };
    for (VH v : d.vertices()) {
        const Vec2 p0 = start[std::size_t(v.idx())];
        std::pair<double, double> move {step, step};
        if (d.is_boundary(v)) {
            const auto it = boundary.find(v.idx());
            if (it == boundary.end())
                continue;
            move = it->second;
        }
        const Vec2 expected(snap_to_grid(p0[0], 16.0) + move.first, snap_to_grid(p0[1], 16.0) + move.second);
        for (HH h : d.vih_range(v)) {
            if (d.face_handle(h).is_valid()) {
                EXPECT_EQ(corner(s, h), expected) << "vertex " << v.idx();
            }
        }
    }
}

// A seam chain between two boundary branch points: one translation unknown shared by all its edges, the
// halfedges pointing away from the chain's first branch point secondary, M = 32 for C = 4 and B = 3, and the
// translation kept exactly.
TEST(ContinuousUVSanitizer, SeamChainSharesOneTranslation)
{
    auto f = translated_half();
    ContinuousUVSanitizer& s = *f->sanitizer;
    const TriMesh& d = f->decimated();
    s.sanitize({});
    EXPECT_EQ(s.grid(), 32.0);
    EXPECT_EQ(s.nudge_step(), 32.0 * std::ldexp(1.0, -53));

    const VH bottom = grid_vertex(4, 2, 0), top = grid_vertex(4, 2, 4);
    for (VH v : d.vertices())
        EXPECT_EQ(s.is_branch_point(v), v == bottom || v == top) << v.idx();
    EXPECT_EQ(s.branch_point_count(), 2);
    // Two wedges at each branch point, one translation.
    EXPECT_EQ(s.first_translation_column(), 8);
    EXPECT_EQ(s.columns(), 10);
    for (HH h : d.halfedges()) {
        const Vec3 a = d.point(d.from_vertex_handle(h)), b = d.point(d.to_vertex_handle(h));
        const bool seam = a[0] == 2.0 && b[0] == 2.0;
        EXPECT_EQ(s.translation_variable(h), seam ? 0 : -1) << h.idx();
        EXPECT_EQ(s.is_secondary(h), seam && b[1] > a[1]) << h.idx();
        if (seam && d.face_handle(h).is_valid() && centroid(d, d.face_handle(h))[0] < 2.0) {
            const TransitionFunction t = table(s, h);
            EXPECT_EQ(t.rotation, 0);
            EXPECT_EQ(t.tu, -3.0);
            EXPECT_EQ(t.tv, 0.0);
        }
    }
    EXPECT_EQ(s.branch_warnings(), 0);
    expect_sanitized(s, {});

    // verify sees a corner moved by one step.
    Vec2& p = f->accessor->uv_ref(d.halfedge_handle(grid_vertex(4, 2, 2)));
    p[0] += std::ldexp(32.0, -52);
    EXPECT_GT(s.verify().mismatches, 0u);
}

// release frees what sanitize built: the accessor then answers with the wrapped accessor's transitions,
// and a later sanitize builds what it builds after a run that was not released.
TEST(ContinuousUVSanitizer, ReleaseFreesTheRunAndAnotherRunBuildsItAgain)
{
    auto f = translated_half(), kept = translated_half();
    ContinuousUVSanitizer& s = *f->sanitizer;
    const TriMesh& d = f->decimated();
    s.sanitize({});
    kept->sanitizer->sanitize({});
    kept->sanitizer->sanitize({});
    ASSERT_GT(s.columns(), 0);
    s.release();
    EXPECT_EQ(s.columns(), 0);
    EXPECT_TRUE(s.rows().empty());
    EXPECT_TRUE(s.expressions().empty());
    EXPECT_TRUE(s.values().empty());
    int compared = 0;
    for (HH h : d.halfedges()) {
        TransitionFunction got, wrapped;
        s.transition(got, h);
        f->accessor->transition(wrapped, h);
        EXPECT_EQ(got.rotation, wrapped.rotation) << h.idx();
        EXPECT_EQ(got.tu, wrapped.tu) << h.idx();
        EXPECT_EQ(got.tv, wrapped.tv) << h.idx();
        compared += wrapped.tu != 0.0;
    }
    EXPECT_GT(compared, 0) << "the seam's translation is among the transitions compared";

    s.sanitize({});
    EXPECT_EQ(s.grid(), kept->sanitizer->grid());
    EXPECT_EQ(s.columns(), kept->sanitizer->columns());
    EXPECT_EQ(s.rows().size(), kept->sanitizer->rows().size());
    EXPECT_EQ(s.values(), kept->sanitizer->values());
    expect_sanitized(s, {});
}

// A ring of eight triangles around a centre vertex, in two charts of four triangles each, with two seams
// from the centre to the rim. Each triangle spans `sector` degrees at the centre in its chart.
std::unique_ptr<test::SanitizerFixture> ring(double _sector_degrees)
{
    TriMesh mesh;
    make_status(mesh);
    mesh.add_vertex(Vec3(0, 0, 0));
    for (int k = 0; k < 8; ++k)
        mesh.add_vertex(Vec3(std::cos(k * M_PI / 4), std::sin(k * M_PI / 4), 0));
    for (int i = 0; i < 8; ++i)
        mesh.add_face(VH(0), VH(1 + i), VH(1 + (i + 1) % 8));
    const double a = _sector_degrees * M_PI / 180.0;
    auto uv = [a](const TriMesh&, FH _f, VH _v) {
        if (_v.idx() == 0)
            return Vec2(0.25, -0.5);
        const int i = _f.idx() % 4;
        const int k = (_v.idx() - 1 == _f.idx()) ? i : i + 1; // first or second rim vertex of the face
        return Vec2(0.25 + std::cos(k * a), -0.5 + std::sin(k * a));
    };
    return test::sanitizer_fixture(std::move(mesh), uv, {{0, 5}, {0, 1}});
}

TEST(ContinuousUVSanitizer, BranchPointsByRotationSum)
{
    struct Case
    {
        double sector;
        bool centre_branches; // quarter turns around the centre: 2 (a cone), 4 (none)
    };
    for (const Case c : {Case {22.5, true}, Case {45.0, false}}) {
        SCOPED_TRACE(c.sector);
        auto f = ring(c.sector);
        ContinuousUVSanitizer& s = *f->sanitizer;
        s.sanitize({});
        EXPECT_EQ(s.is_branch_point(VH(0)), c.centre_branches);
        // The seams end on the rim: one seam edge each.
        EXPECT_TRUE(s.is_branch_point(VH(1)));
        EXPECT_TRUE(s.is_branch_point(VH(5)));
        EXPECT_EQ(s.branch_point_count(), c.centre_branches ? 3 : 2);
        expect_sanitized(s, {});
    }
}

// A seam loop that leaves a boundary vertex and comes back to it: one chain, so the branch point sees its
// unknown twice and warns once.
std::unique_ptr<test::SanitizerFixture> seam_loop()
{
    const int b = grid_vertex(4, 2, 0).idx(), p = grid_vertex(4, 3, 1).idx(), q = grid_vertex(4, 3, 2).idx(),
              r = grid_vertex(4, 2, 1).idx();
    // Inside the loop: the triangles (2,0)(3,1)(2,1) and (2,1)(3,1)(3,2), charted with (+0.5, +0.25).
    auto uv = [](const TriMesh& _m, FH _f, VH _v) {
        const Vec3 c = centroid(_m, _f), x = _m.point(_v);
        const bool inside = (c - Vec3(7.0 / 3.0, 2.0 / 3.0, 0.0)).norm() < 1e-9 || (c - Vec3(8.0 / 3.0, 4.0 / 3.0, 0.0)).norm() < 1e-9;
        return Vec2(x[0] + (inside ? 0.5 : 0.0), x[1] + (inside ? 0.25 : 0.0));
    };
    return test::sanitizer_fixture(test::make_grid(4, 4), uv, {{b, p}, {p, q}, {q, r}, {r, b}});
}

TEST(ContinuousUVSanitizer, SeamLoopThroughOneBranchPointWarnsOnce)
{
    auto f = seam_loop();
    ContinuousUVSanitizer& s = *f->sanitizer;
    s.sanitize({});
    EXPECT_EQ(s.branch_point_count(), 1);
    EXPECT_TRUE(s.is_branch_point(grid_vertex(4, 2, 0)));
    EXPECT_EQ(s.columns(), s.first_translation_column() + 2);
    EXPECT_EQ(s.branch_warnings(), 1);
    expect_sanitized(s, {});
    // The loop's translation stays (0.5, 0.25) from outside in.
    const TriMesh& d = f->decimated();
    const HH h = d.find_halfedge(grid_vertex(4, 2, 1), grid_vertex(4, 2, 0));
    const HH outside = centroid(d, d.face_handle(h))[0] < 2.0 ? h : d.opposite_halfedge_handle(h);
    const TransitionFunction t = table(s, outside);
    EXPECT_EQ(t.tu, 0.5);
    EXPECT_EQ(t.tv, 0.25);
}

// A feature curve along y = 2 from (0, 2) to (4, 2) across a seam at x = 2 behind which the chart is turned
// a quarter and moved, every vertex off by up to 3e-5: the curve's ends agree exactly through the seam's
// solved transition, and its inner vertices carry the same coordinate, half a step off.
TEST(ContinuousUVSanitizer, FeatureCurveAcrossATurnedSeamBecomesIsoParametric)
{
    TriMesh grid = test::make_grid(4, 4);
    std::vector<std::pair<int, int>> seams;
    for (int j = 0; j < 4; ++j)
        seams.emplace_back(grid_vertex(4, 2, j).idx(), grid_vertex(4, 2, j + 1).idx());
    for (int i = 0; i < 4; ++i)
        grid.status(grid.edge_handle(grid.find_halfedge(grid_vertex(4, i, 2), grid_vertex(4, i + 1, 2)))).set_feature(true);
    grid.status(grid_vertex(4, 0, 2)).set_feature(true);
    grid.status(grid_vertex(4, 4, 2)).set_feature(true);
    std::vector<Vec2> start(grid.n_vertices());
    for (VH v : grid.vertices()) {
        const Vec3 p = grid.point(v);
        start[std::size_t(v.idx())] = Vec2(p[0] + 3e-5 * std::sin(7.0 * v.idx() + 1.0), p[1] + 3e-5 * std::cos(5.0 * v.idx()));
    }
    std::vector<bool> right(grid.n_faces());
    for (FH f : grid.faces())
        right[std::size_t(f.idx())] = grid.calc_face_centroid(f)[0] > 2.0;
    // Right of the seam: (u, v) = (10 - y, x - 1), the left chart turned a quarter and moved.
    auto uv = [&](const TriMesh&, FH _f, VH _v) {
        const Vec2 p = start[std::size_t(_v.idx())];
        return right[std::size_t(_f.idx())] ? Vec2(10.0 - p[1], p[0] - 1.0) : p;
    };
    auto f = test::sanitizer_fixture(std::move(grid), uv, seams);
    ContinuousUVSanitizer& s = *f->sanitizer;
    const TriMesh& d = f->decimated();
    std::vector<FeaturePath> paths;
    collect_feature_paths(*f->accessor, paths);
    ASSERT_EQ(paths.size(), 1u);
    ASSERT_FALSE(paths[0].crossings.empty());
    s.sanitize(paths);
    EXPECT_EQ(s.rows().size(), 1u + 2u * 2u); // the curve and the seam corners at both branch points
    expect_sanitized(s, paths);

    // The curve's coordinate: v of the start in the left chart, u of the end in the right chart.
    double left_v = 0.0, right_u = 0.0;
    for (HH h : d.vih_range(grid_vertex(4, 0, 2)))
        if (d.face_handle(h).is_valid())
            left_v = corner(s, h)[1];
    for (HH h : d.vih_range(grid_vertex(4, 4, 2)))
        if (d.face_handle(h).is_valid())
            right_u = corner(s, h)[0];
    for (int i = 1; i < 4; ++i) {
        const VH w = grid_vertex(4, i, 2);
        for (HH h : d.vih_range(w)) {
            if (!d.face_handle(h).is_valid())
                continue;
            const bool in_right = centroid(d, d.face_handle(h))[0] > 2.0;
            const double value = in_right ? corner(s, h)[0] : corner(s, h)[1];
            const double curve = in_right ? right_u : left_v;
            EXPECT_EQ(std::fabs(value - curve), s.nudge_step()) << "vertex " << i;
        }
    }
    // Nothing moved by more than the input's disagreement.
    OpenMesh::HPropHandleT<Vec2> in_uv;
    f->mesh.get_property_handle(in_uv, "IGM:uv");
    for (HH h : d.halfedges()) {
        if (d.face_handle(h).is_valid()) {
            EXPECT_LT((corner(s, h) - f->mesh.property(in_uv, h)).norm(), 2e-4) << h.idx();
        }
    }
}

// The 4 x 4 grid without its cells left of x = 2 below y = 2 (an L), vertices numbered row by row.
TriMesh l_shape(std::map<std::pair<int, int>, VH>& _vertex)
{
    TriMesh mesh;
    make_status(mesh);
    auto kept = [](int _i, int _j) { return !(_i < 2 && _j < 2); };
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 4; ++i) {
            bool used = false;
            for (int cj = j - 1; cj <= j; ++cj)
                for (int ci = i - 1; ci <= i; ++ci)
                    used = used || (ci >= 0 && cj >= 0 && ci < 4 && cj < 4 && kept(ci, cj));
            if (used)
                _vertex[{i, j}] = mesh.add_vertex(Vec3(i, j, 0));
        }
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            if (kept(i, j)) {
                mesh.add_face(_vertex[{i, j}], _vertex[{i + 1, j}], _vertex[{i + 1, j + 1}]);
                mesh.add_face(_vertex[{i, j}], _vertex[{i + 1, j + 1}], _vertex[{i, j + 1}]);
            }
    return mesh;
}

// The feature curve y = 2 of the L runs inside from (4, 2) to (2, 2) and then along the boundary, whose
// faces lie above it: walked from (4, 2), the curve continues on the faceless side of the boundary edges.
// Its corners are aligned in the faces above those edges, exactly as inside. (The rounding marks a boundary
// vertex with one feature boundary edge, such as (2, 2), as a feature vertex; the mark is cleared here to
// reach the case.)
TEST(ContinuousUVSanitizer, FeatureCurveContinuingAlongTheBoundaryOnItsFacelessSide)
{
    std::map<std::pair<int, int>, VH> vertex;
    TriMesh mesh = l_shape(vertex);
    for (int i = 0; i < 4; ++i)
        mesh.status(mesh.edge_handle(mesh.find_halfedge(vertex[{i, 2}], vertex[{i + 1, 2}]))).set_feature(true);
    mesh.status(vertex[{0, 2}]).set_feature(true);
    mesh.status(vertex[{4, 2}]).set_feature(true);
    std::vector<Vec2> start(mesh.n_vertices());
    for (VH v : mesh.vertices()) {
        const Vec3 p = mesh.point(v);
        start[std::size_t(v.idx())] = Vec2(p[0] + 3e-5 * std::sin(3.0 * v.idx()), p[1] + 3e-5 * std::cos(11.0 * v.idx()));
    }
    auto f = test::sanitizer_fixture(std::move(mesh), [&](const TriMesh&, FH, VH _v) { return start[std::size_t(_v.idx())]; }, {});
    TriMesh& d = f->decimated();
    ASSERT_TRUE(is_feature(d, vertex[{2, 2}]));
    d.status(vertex[{2, 2}]).set_feature(false);
    ASSERT_FALSE(d.face_handle(d.find_halfedge(vertex[{2, 2}], vertex[{1, 2}])).is_valid());
    ContinuousUVSanitizer& s = *f->sanitizer;
    std::vector<FeaturePath> paths;
    collect_feature_paths(*f->accessor, paths);
    ASSERT_EQ(paths.size(), 1u);
    s.sanitize(paths);
    expect_sanitized(s, paths);
    double curve = 0.0;
    for (HH h : d.vih_range(vertex[{4, 2}]))
        if (d.face_handle(h).is_valid())
            curve = corner(s, h)[1];
    EXPECT_EQ(curve, [&] {
        for (HH h : d.vih_range(vertex[{0, 2}]))
            if (d.face_handle(h).is_valid())
                return corner(s, h)[1];
        return 0.0;
    }());
    for (int i = 1; i < 4; ++i)
        for (HH h : d.vih_range(vertex[{i, 2}])) {
            if (d.face_handle(h).is_valid()) {
                EXPECT_EQ(std::fabs(corner(s, h)[1] - curve), s.nudge_step()) << "vertex " << i;
            }
        }
}

TEST(ContinuousUVSanitizer, NonFiniteOrUnboundedUVsHaveNoGrid)
{
    const double huge = 1.7e308;
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -huge}) {
        SCOPED_TRACE(bad);
        auto f = translated_half();
        TriMesh& d = f->decimated();
        f->accessor->uv_ref(d.halfedge_handle(FH(0)))[1] = bad;
        try {
            f->sanitizer->sanitize({});
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.code, 1);
        }
    }
}

TEST(ContinuousUVSanitizer, PathToACornerWithoutUnknownIsRefused)
{
    auto f = translated_half();
    TriMesh& d = f->decimated();
    d.status(grid_vertex(4, 0, 2)).set_feature(true);
    // From the feature vertex (0, 2) to (1, 2), which is neither a feature vertex nor a branch point.
    const HH along = d.find_halfedge(grid_vertex(4, 0, 2), grid_vertex(4, 1, 2));
    const HH h = d.face_handle(along).is_valid() ? along : d.opposite_halfedge_handle(along);
    FeaturePath path;
    path.start = d.prev_halfedge_handle(h).idx();
    path.end = h.idx();
    ASSERT_TRUE(path.is_valid(d));
    try {
        f->sanitizer->sanitize({path});
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code, 1);
    }
}

// A closed path that winds three times around the inner end of a seam crosses its chain three times in the
// same sense: the coefficient 3 is outside the elimination's domain, and its error ends the run.
TEST(ContinuousUVSanitizer, ErrorsOfTheExactEliminationEndTheRun)
{
    TriMesh grid = test::make_grid(4, 4);
    const VH centre = grid_vertex(4, 2, 2);
    std::vector<bool> moved(grid.n_faces());
    for (FH f : grid.faces()) {
        const Vec3 c = grid.calc_face_centroid(f);
        moved[std::size_t(f.idx())] = c[0] > 2.0 && c[1] < 2.0;
    }
    auto uv = [&](const TriMesh& _m, FH _f, VH _v) {
        const Vec3 p = _m.point(_v);
        return Vec2(p[0] + (moved[std::size_t(_f.idx())] ? 0.5 : 0.0), p[1]);
    };
    auto f = test::sanitizer_fixture(
        std::move(grid), uv,
        {{grid_vertex(4, 2, 0).idx(), grid_vertex(4, 2, 1).idx()}, {grid_vertex(4, 2, 1).idx(), centre.idx()}});
    const TriMesh& d = f->decimated();

    // Clockwise around the centre: each crossing enters the next face through its edge to the centre.
    std::vector<int> once;
    const HH s = d.halfedge_handle(centre);
    HH o = s;
    do {
        // o leaves the centre; the crossing into face(o)'s clockwise neighbour points at the centre.
        once.push_back(d.opposite_halfedge_handle(o).idx());
        o = d.next_halfedge_handle(d.opposite_halfedge_handle(o));
    } while (o != s);
    FeaturePath loop;
    loop.closed = true;
    for (int round = 0; round < 3; ++round)
        loop.crossings.insert(loop.crossings.end(), once.begin(), once.end());
    ASSERT_TRUE(loop.is_valid(d));
    FeaturePath twice = loop;
    twice.crossings.resize(2 * once.size());
    // Twice around gives the coefficient 2, still exact; three times raises.
    EXPECT_NO_THROW(f->sanitizer->sanitize({twice}));
    try {
        f->sanitizer->sanitize({loop});
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code, 1);
    }
}

// ---------------------------------------------------------------------------------------------------
// Real meshes after the relaxed stage

class SanitizerOnRelaxed : public ::testing::TestWithParam<const char*>
{
};

TEST_P(SanitizerOnRelaxed, ExactlyConsistentAndIsoParametric)
{
    TriMesh mesh = test::load_mesh(GetParam());
    auto p = test::relaxed_parametrization(mesh);
    DifferentialRounding& r = p->rounding();
    r.build_decimated_mesh();
    const int singularities = int(r.collect_singularities().size());
    test::SanitizerRun run = test::prepare_sanitizer(r, singularities);
    const TriMesh& d = r.decimated_mesh();
    std::vector<Vec2> before(d.n_halfedges());
    for (HH h : d.halfedges())
        before[std::size_t(h.idx())] = d.property(r.uv, h);

    ContinuousUVSanitizer& s = *run.sanitizer;
    ASSERT_NO_THROW(s.sanitize(run.paths));
    expect_sanitized(s, run.paths);
    EXPECT_EQ(s.branch_warnings(), 0);
    // Every path gave its row, and the corners moved by no more than the relaxed map's disagreements.
    int path_rows = 0;
    for (const FeaturePath& path : run.paths)
        path_rows += path.is_valid(d);
    EXPECT_EQ(path_rows, int(run.paths.size()));
    double moved = 0.0;
    for (HH h : d.halfedges())
        if (d.face_handle(h).is_valid())
            moved = std::max(moved, (d.property(r.uv, h) - before[std::size_t(h.idx())]).norm());
    EXPECT_LT(moved, 1e-3);
    std::printf("%s: %zu vertices, %d branch points, %d columns, %zu rows, %zu paths, M %g, moved %.3g\n", GetParam(),
                d.n_vertices(), s.branch_point_count(), s.columns(), s.rows().size(), run.paths.size(), s.grid(), moved);
}

INSTANTIATE_TEST_SUITE_P(Meshes, SanitizerOnRelaxed, ::testing::Values("fandisk", "elephant", "knot1", "mushroom"),
                         [](const auto& _info) { return std::string(_info.param); });

} // namespace
} // namespace IGM
