// Mirror symmetry of the stand-in kernel's surfaces (reflection, discovery, the recorded planes and their
// validity) and the grip and plane transforms.
#include "SurfaceFixtures.hh"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

using namespace kurvant_fixtures;

namespace {

constexpr double MAXD = DBL_MAX;

// The Cartesian point of the surface at (u, v) of a face's domain.
std::array<double, 3> eval(const kurvant_TSplineSurface* _s, uint32_t _face, double _u, double _v)
{
    const kurvant_SurfPos pos{_u, _v, _face, -1, nullptr};
    kurvant_Comb* c = kurvant_CFnExtract_getSurfComb_SurfPos(_s, &pos, 0);
    double h[4];
    kurvant_Comb_getPoint(c, _s, h);
    kurvant_destroyComb(c);
    return {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
}

int reflect(Chain& _c, const kurvant_PlaneFrame& _f, uint32_t* _manips = nullptr, bool _flag = false,
            double _value = 0.0)
{
    return _c.edit([&](kurvant_TopologyManip* _op) { return kurvant_FnSymmetry_reflectAxial(_op, &_f, _flag, _value); },
                   _manips);
}

int discover(Chain& _c, uint32_t _a, uint32_t _b, const kurvant_PlaneFrame& _f, uint32_t* _manips = nullptr)
{
    return _c.edit(
        [&](kurvant_TopologyManip* _op) { return kurvant_FnSymmetry_discoverAxial_FaceFacePair(_op, _a, _b, &_f); },
        _manips);
}

// All grips, in index order.
std::vector<Point> grips(const kurvant_TSplineSurface* _s)
{
    std::vector<Point> out;
    for (uint32_t g = 0; g < kurvant_TSplineSurface_topoEnd(_s, 4); ++g)
        if (kurvant_Grip_exists(_s, g))
            out.push_back(grip(_s, g));
    return out;
}

bool moves(Chain& _c, std::initializer_list<std::pair<uint32_t, Point>> _moves)
{
    return _c.edit([&](kurvant_TopologyManip* _op) {
        bool ok = true;
        for (const auto& [g, p] : _moves)
            ok = kurvant_FnGrip_moveGripSym(_op, g, p.data(), 4) && ok;
        return ok;
    });
}

const std::array<double, 16> IDENTITY = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

} // namespace

TEST(Symmetry, ReflectionAppendsTheMirrorImageWeldedOnThePlane)
{
    // A 3 x 2 grid over x in [0, 3], bent in z, reflected across x = 0: the column x = 0 is welded.
    Chain c(grid(3, 2, 0.0, [](double _x, double _y) { return 0.1 * _x * _x + 0.05 * _y; }));
    const kurvant_TSplineSurface* before = c.surface();
    const uint32_t faces = live_count(before, 1), edges = live_count(before, 0);
    ASSERT_EQ(faces, 6u);
    EXPECT_EQ(kurvant_CFnSymmetry_reflectionCount(before), 0u);
    EXPECT_TRUE(kurvant_CFnSymmetry_hasValidSymmetry(before)); // no plane: nothing to break

    uint32_t manips = 0;
    EXPECT_EQ(reflect(c, frame({0, 5, 7}, {-2, 0, 0}), &manips), 0);
    EXPECT_GT(manips, 0u);
    const kurvant_TSplineSurface* s = c.surface();
    EXPECT_EQ(live_count(s, 3), 12u + 9u); // 3 vertices on the plane shared
    EXPECT_EQ(live_count(s, 1), 2 * faces);
    EXPECT_EQ(live_count(s, 0), 2 * edges - 2); // the two edges on the plane shared
    EXPECT_TRUE(kurvant_FnGuarantee_isExtractable(s));
    EXPECT_EQ(kurvant_CFnSymmetry_reflectionCount(s), 1u);
    EXPECT_TRUE(kurvant_CFnSymmetry_hasValidSymmetry(s));

    // The welded middle vertex (0, 1) is no longer on the border; its edge to (0, 0) is inside.
    EXPECT_FALSE(kurvant_Vert_isOnBorder(s, 4));
    EXPECT_EQ(kurvant_Vert_valence(s, 4), 4);
    uint32_t border = 0;
    for (uint32_t e = 0; e < kurvant_TSplineSurface_topoEnd(s, 0); ++e)
        border += kurvant_Edge_exists(s, e) && kurvant_Edge_isOnBorder(s, e) ? 1 : 0;
    EXPECT_EQ(border, 2u * (3 + 2 + 3)); // the border of a 6 x 2 grid

    // Each image face is the mirror of its face with u and v exchanged; it turns the other way.
    for (uint32_t f = 0; f < faces; ++f)
        for (const auto& [u, v] : {std::pair{0.25, 0.5}, std::pair{0.9, 0.1}, std::pair{0.0, 1.0}}) {
            const auto p = eval(s, f, u, v), q = eval(s, faces + f, v, u);
            EXPECT_NEAR(q[0], -p[0], 1e-12);
            EXPECT_NEAR(q[1], p[1], 1e-12);
            EXPECT_NEAR(q[2], p[2], 1e-12);
        }

    // The recorded frame: unit normal, origin on the plane, orthonormal axes, matching offset.
    kurvant_PlaneFrame r;
    ASSERT_TRUE(kurvant_CFnSymmetry_getReflectionPlane(s, 0, &r));
    EXPECT_FALSE(kurvant_CFnSymmetry_getReflectionPlane(s, 1, &r));
    EXPECT_DOUBLE_EQ(std::fabs(r.normal[0]), 1.0);
    EXPECT_EQ(r.normal[3], 0.0);
    EXPECT_EQ(r.origin[0], 0.0);
    EXPECT_EQ(r.origin[1], 5.0);
    EXPECT_EQ(r.origin[3], 1.0);
    EXPECT_EQ(r.offset, 0.0);
    EXPECT_NEAR(r.axis_u[0] * r.normal[0] + r.axis_u[1] * r.normal[1] + r.axis_u[2] * r.normal[2], 0.0, 1e-15);
    EXPECT_NEAR(r.axis_v[0] * r.axis_u[0] + r.axis_v[1] * r.axis_u[1] + r.axis_v[2] * r.axis_u[2], 0.0, 1e-15);
}

TEST(Symmetry, ReflectionCopiesTJunctionsIntervalsAndCreases)
{
    // A 2 x 1 grid: vertices 0 1 2 along y = 0, 3 4 5 along y = 1.
    Chain c(grid(2, 1));
    uint32_t top = UINT32_MAX; // the top side of the right face, from (1, 1) to (2, 1)
    const kurvant_TSplineSurface* s0 = c.surface();
    for (uint32_t e = 0; e < kurvant_TSplineSurface_topoEnd(s0, 0); ++e) {
        const uint32_t l = kurvant_Edge_originLink(s0, e);
        const uint32_t a = kurvant_Link_vert(s0, l), b = kurvant_Link_vert(s0, kurvant_Link_next(s0, l));
        if ((a == 4 && b == 5) || (a == 5 && b == 4))
            top = e;
    }
    ASSERT_NE(top, UINT32_MAX);
    const uint32_t creased = 3; // the left side x = 0 of the left face
    c.edit([&](kurvant_TopologyManip* _op) {
        EXPECT_TRUE(kurvant_test_setEdgeInterval(_op, top, 3.0));
        const std::vector<uint32_t> edges{creased};
        const Held<uint32_t> held(edges);
        return kurvant_FnCrease_nurbsCreaseSym_EdgeSet(_op, held.get(), true);
    });
    const uint32_t t = c.edit([&](kurvant_TopologyManip* _op) { return kurvant_test_splitEdge(_op, top); });
    ASSERT_NE(t, UINT32_MAX);
    const auto count_tjunctions = [](const kurvant_TSplineSurface* _s) {
        uint32_t n = 0;
        for (uint32_t l = 0; l < kurvant_TSplineSurface_topoEnd(_s, 2); ++l)
            n += kurvant_Link_exists(_s, l) && kurvant_Link_valenceOffset(_s, l) == 1 ? 1 : 0;
        return n;
    };
    const kurvant_TSplineSurface* before = c.surface();
    const uint32_t tjunctions = count_tjunctions(before);
    ASSERT_GE(tjunctions, 1u);
    ASSERT_TRUE(kurvant_FnCrease_isCreased_EdgeI(before, creased));

    // Reflect across y = 0 (the bottom row lies on it).
    ASSERT_GE(reflect(c, frame({0, 0, 0}, {0, 1, 0})), 0);
    const kurvant_TSplineSurface* s = c.surface();
    EXPECT_EQ(live_count(s, 3), 2u * 7 - 3);
    uint32_t creases = 0, intervals = 0;
    for (uint32_t e = 0; e < kurvant_TSplineSurface_topoEnd(s, 0); ++e) {
        if (!kurvant_Edge_exists(s, e))
            continue;
        creases += kurvant_FnCrease_isCreased_EdgeI(s, e) ? 1 : 0;
        intervals += kurvant_Edge_interval(s, e) == 1.5 ? 1 : 0;
    }
    EXPECT_EQ(creases, 2u);   // the crease (x = 0, off the plane) and its image
    EXPECT_EQ(intervals, 4u); // both halves of the split edge and their images
    EXPECT_EQ(count_tjunctions(s), 2 * tjunctions);
    EXPECT_TRUE(kurvant_CFnSymmetry_hasValidSymmetry(s));
}

TEST(Symmetry, ReflectionRefusals)
{
    // Two quads lying in the plane x = 0: their shared edge would be doubled by its image.
    const std::vector<Point> flat = {{0, 0, 0, 1}, {0, 1, 0, 1}, {0, 2, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 1}, {0, 2, 1, 1}};
    const kurvant_PlaneFrame x0 = frame({0, 0, 0}, {1, 0, 0});
    kurvant_PlaneFrame not_finite = x0;
    not_finite.origin[1] = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        const char* name;
        kurvant_PlaneFrame frame;
        bool flag;
        double value;
        bool flat;
    } cases[] = {
        {"zero normal", frame({0, 0, 0}, {0, 0, 0}), false, 0.0, false},
        {"not finite", not_finite, false, 0.0, false},
        {"flag", x0, true, 0.0, false},
        {"value", x0, false, 0.5, false},
        {"shared edge on the plane", x0, false, 0.0, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Chain c(k.flat ? make_surface(flat, {{0, 1, 4, 3}, {1, 2, 5, 4}}) : grid(2, 2));
        const std::vector<Point> before = grips(c.surface());
        const uint32_t faces = live_count(c.surface(), 1);
        uint32_t manips = 7;
        EXPECT_EQ(reflect(c, k.frame, &manips, k.flag, k.value), -1);
        EXPECT_EQ(manips, 0u);
        EXPECT_EQ(grips(c.surface()), before);
        EXPECT_EQ(live_count(c.surface(), 1), faces);
        EXPECT_EQ(kurvant_CFnSymmetry_reflectionCount(c.surface()), 0u);
    }
    EXPECT_EQ(kurvant_FnSymmetry_reflectAxial(nullptr, &x0, false, 0.0), -1);
}

TEST(Symmetry, ASingleQuadInThePlaneClosesIntoAPillow)
{
    Chain c(make_surface({{0, 0, 0, 1}, {0, 1, 0, 1}, {0, 1, 1, 1}, {0, 0, 1, 1}}, {{0, 1, 2, 3}}));
    ASSERT_EQ(reflect(c, frame({0, 0, 0}, {1, 0, 0})), 0);
    const kurvant_TSplineSurface* s = c.surface();
    EXPECT_EQ(live_count(s, 3), 4u);
    EXPECT_EQ(live_count(s, 1), 2u);
    EXPECT_EQ(live_count(s, 0), 4u);
    for (uint32_t e = 0; e < kurvant_TSplineSurface_topoEnd(s, 0); ++e)
        if (kurvant_Edge_exists(s, e)) {
            EXPECT_FALSE(kurvant_Edge_isOnBorder(s, e));
        }
}

TEST(Symmetry, DiscoverySnapsANearlySymmetricSurface)
{
    // A 4 x 2 grid over x in [-2, 2], symmetric across x = 0 but for small offsets; face 0 (the left
    // bottom quad) mirrors onto face 3.
    // Size: the diagonal of [-2, 2] x [0, 2] x [-0.2, 0.8].
    const double size = std::sqrt(21.0);
    Chain c(grid(4, 2, -2.0, [](double _x, double _y) { return 0.2 * _x * _x - 0.1 * _y; }));
    ASSERT_TRUE(moves(c, {{0, {-2.0 + 3e-7 * size, 0, 0.8, 1}}, {7, {0.0 + 2e-7 * size, 1, -0.1, 1}}}));
    // A weighted pair, (-1, 1, 0.1) and (1, 1, 0.1), whose weights differ by a trifle.
    const double w = 2 * (1 + 1e-8);
    ASSERT_TRUE(moves(c, {{6, {-1 * 2.0, 1 * 2.0, 0.1 * 2.0, 2.0}}, {8, {w, w, 0.1 * w, w}}}));
    const kurvant_PlaneFrame plane = frame({0, 0, 0}, {1, 0, 0});

    uint32_t manips = 0;
    EXPECT_EQ(discover(c, 0, 3, plane, &manips), 0);
    EXPECT_GT(manips, 0u);
    const kurvant_TSplineSurface* s = c.surface();
    EXPECT_EQ(kurvant_CFnSymmetry_reflectionCount(s), 1u);
    EXPECT_TRUE(kurvant_CFnSymmetry_hasValidSymmetry(s));
    EXPECT_EQ(live_count(s, 1), 8u); // nothing appended
    // Exact symmetry: grip (i, j) and (4 - i, j) mirror each other; the middle column lies on the plane.
    for (uint32_t j = 0; j <= 2; ++j)
        for (uint32_t i = 0; i <= 4; ++i) {
            const Point p = grip(s, j * 5 + i), q = grip(s, j * 5 + 4 - i);
            EXPECT_EQ(p[0], -q[0]) << i << " " << j;
            EXPECT_EQ(p[1], q[1]);
            EXPECT_EQ(p[2], q[2]);
            EXPECT_EQ(p[3], q[3]);
        }
    EXPECT_EQ(grip(s, 7)[0], 0.0);
    EXPECT_NEAR(grip(s, 0)[0], -2.0 + 1.5e-7 * size, 1e-15);
}

TEST(Symmetry, DiscoveryRefusals)
{
    const kurvant_PlaneFrame x0 = frame({0, 0, 0}, {1, 0, 0});
    const double size = std::sqrt(4.0 * 4.0 + 2.0 * 2.0); // the flat grid's diagonal
    const struct
    {
        const char* name;
        uint32_t a, b;
        kurvant_PlaneFrame plane;
        double offset; // moved off symmetry, in units of the size
    } cases[] = {
        {"grip beyond the tolerance", 0, 3, x0, 3e-6},
        {"faces that are not mirror images", 0, 2, x0, 0.0},
        {"face a missing", 99, 3, x0, 0.0},
        {"face b missing", 0, 99, x0, 0.0},
        {"zero normal", 0, 3, frame({0, 0, 0}, {0, 0, 0}), 0.0},
        {"plane of no symmetry", 0, 3, frame({0.5, 0, 0}, {1, 0, 0}), 0.0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Chain c(grid(4, 2, -2.0));
        if (k.offset != 0.0) {
            ASSERT_TRUE(moves(c, {{0, {-2.0 + k.offset * size, 0, 0, 1}}}));
        }
        const std::vector<Point> before = grips(c.surface());
        uint32_t manips = 7;
        EXPECT_EQ(discover(c, k.a, k.b, k.plane, &manips), -1);
        EXPECT_EQ(manips, 0u);
        EXPECT_EQ(grips(c.surface()), before);
        EXPECT_EQ(kurvant_CFnSymmetry_reflectionCount(c.surface()), 0u);
    }

    // Grips that mirror but faces that do not: the same vertices joined differently on the two sides.
    const std::vector<Point> points = {{-1, 0, 0, 1}, {0, 0, 0, 1}, {1, 0, 0, 1}, {-1, 1, 0, 1}, {0, 1, 0, 1},
                                       {1, 1, 0, 1}, {-1, 2, 0, 1}, {0, 2, 0, 1}, {1, 2, 0, 1}};
    Chain c(make_surface(points, {{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8}, {4, 8, 7}}));
    EXPECT_EQ(discover(c, 0, 1, x0), -1);
}

TEST(Symmetry, ValidityFollowsTheGrips)
{
    Chain c(grid(2, 1));
    ASSERT_EQ(reflect(c, frame({0, 0, 0}, {1, 0, 0})), 0);
    EXPECT_TRUE(kurvant_CFnSymmetry_hasValidSymmetry(c.surface()));
    // Moving one grip breaks the symmetry; putting it back restores it.
    const Point g = grip(c.surface(), 2);
    ASSERT_TRUE(moves(c, {{2, {g[0], g[1], g[2] + 1e-6, 1}}}));
    EXPECT_FALSE(kurvant_CFnSymmetry_hasValidSymmetry(c.surface()));
    ASSERT_TRUE(moves(c, {{2, g}}));
    EXPECT_TRUE(kurvant_CFnSymmetry_hasValidSymmetry(c.surface()));
    // A second plane: the reflection across it keeps the first symmetry.
    ASSERT_EQ(reflect(c, frame({0, 3, 0}, {0, 1, 0})), 1);
    EXPECT_TRUE(kurvant_CFnSymmetry_hasValidSymmetry(c.surface()));
    EXPECT_EQ(kurvant_CFnSymmetry_reflectionCount(c.surface()), 2u);
    EXPECT_FALSE(kurvant_CFnSymmetry_hasValidSymmetry(nullptr));
    EXPECT_EQ(kurvant_CFnSymmetry_reflectionCount(nullptr), 0u);
}

TEST(Symmetry, GripTransformMovesPointsAndKeepsWeights)
{
    Chain c(grid(1, 1));
    // Grip 1 with weight 2 at (4, 2, 0); grip 2 a direction (weight 0).
    ASSERT_TRUE(moves(c, {{1, {8, 4, 0, 2}}, {2, {4, 2, 0, 0}}}));
    // Scale by 2, then move by (10, -3, 5).
    const std::array<double, 16> m = {2, 0, 0, 10, 0, 2, 0, -3, 0, 0, 2, 5, 0, 0, 0, 1};
    uint32_t manips = 0;
    EXPECT_TRUE(c.edit([&](kurvant_TopologyManip* _op) { return kurvant_FnGrip_transform(_op, m.data(), false); }, &manips));
    EXPECT_GT(manips, 0u);
    const kurvant_TSplineSurface* s = c.surface();
    EXPECT_EQ(grip(s, 0), (Point{10, -3, 5, 1}));
    EXPECT_EQ(grip(s, 1), (Point{2 * 18, 2 * 1, 2 * 5, 2}));
    EXPECT_EQ(grip(s, 2), (Point{8, 4, 0, 0}));
    EXPECT_EQ(grip(s, 3), (Point{12, -1, 5, 1}));

    // Refusals leave every grip as it was.
    const std::vector<Point> before = grips(s);
    std::array<double, 16> nan = m, projective = IDENTITY;
    nan[5] = std::numeric_limits<double>::quiet_NaN();
    projective[12] = -0.1; // sends x = 10, where grip 0 now lies, to infinity
    for (const auto& [matrix, flag] : {std::pair{m, true}, std::pair{nan, false}, std::pair{projective, false}}) {
        manips = 7;
        EXPECT_FALSE(c.edit([&](kurvant_TopologyManip* _op) { return kurvant_FnGrip_transform(_op, matrix.data(), flag); }, &manips));
        EXPECT_EQ(manips, 0u);
        EXPECT_EQ(grips(c.surface()), before);
    }
    // The identity changes nothing.
    manips = 7;
    EXPECT_TRUE(c.edit([&](kurvant_TopologyManip* _op) { return kurvant_FnGrip_transform(_op, IDENTITY.data(), false); }, &manips));
    EXPECT_EQ(manips, 0u);
    EXPECT_FALSE(kurvant_FnGrip_transform(nullptr, IDENTITY.data(), false));
}

TEST(Symmetry, PlaneTransformKeepsTheSymmetryOfATransformedSurface)
{
    // A tilted plane through the origin, normal (1, 1, 0); the surface z = 0.3 x y is symmetric across it.
    Chain c(grid(2, 2, 0.0, [](double _x, double _y) { return 0.3 * _x * _y; }));
    ASSERT_EQ(reflect(c, frame({0, 0, 0}, {1, 1, 0})), 0);
    ASSERT_TRUE(kurvant_CFnSymmetry_hasValidSymmetry(c.surface()));
    // Scale by 2.5 and move by (10, -3, 5): grips and plane together keep the symmetry.
    const std::array<double, 16> m = {2.5, 0, 0, 10, 0, 2.5, 0, -3, 0, 0, 2.5, 5, 0, 0, 0, 1};
    uint32_t manips = 0;
    EXPECT_TRUE(c.edit([&](kurvant_TopologyManip* _op) {
        return kurvant_FnGrip_transform(_op, m.data(), false) && kurvant_FnSymmetry_transform(_op, m.data());
    }, &manips));
    EXPECT_GT(manips, 0u);
    EXPECT_TRUE(kurvant_CFnSymmetry_hasValidSymmetry(c.surface()));
    kurvant_PlaneFrame r;
    ASSERT_TRUE(kurvant_CFnSymmetry_getReflectionPlane(c.surface(), 0, &r));
    const double k = 1.0 / std::sqrt(2.0), sign = r.normal[0] > 0 ? 1.0 : -1.0;
    EXPECT_NEAR(r.normal[0], sign * k, 1e-15);
    EXPECT_NEAR(r.normal[1], sign * k, 1e-15);
    EXPECT_NEAR(r.offset, sign * -7 * k, 1e-14); // through (10, -3, 5)
    // Moving the grips alone breaks it.
    EXPECT_TRUE(c.edit([&](kurvant_TopologyManip* _op) { return kurvant_FnGrip_transform(_op, m.data(), false); }));
    EXPECT_FALSE(kurvant_CFnSymmetry_hasValidSymmetry(c.surface()));

    // A non-uniform scale moves the plane as a plane of points: (t, -t, z) goes to (2 t + 10, -t - 3,
    // z / 2 + 5), the plane x + 2 y - 4 = 0.
    Chain d(grid(2, 2));
    ASSERT_EQ(reflect(d, frame({0, 0, 0}, {1, 1, 0})), 0);
    const std::array<double, 16> skew = {2, 0, 0, 10, 0, 1, 0, -3, 0, 0, 0.5, 5, 0, 0, 0, 1};
    EXPECT_TRUE(d.edit([&](kurvant_TopologyManip* _op) { return kurvant_FnSymmetry_transform(_op, skew.data()); }));
    ASSERT_TRUE(kurvant_CFnSymmetry_getReflectionPlane(d.surface(), 0, &r));
    const double q = 1.0 / std::sqrt(5.0), s2 = r.normal[0] > 0 ? 1.0 : -1.0;
    EXPECT_NEAR(r.normal[0], s2 * q, 1e-15);
    EXPECT_NEAR(r.normal[1], s2 * 2 * q, 1e-15);
    EXPECT_NEAR(r.normal[2], 0.0, 1e-15);
    EXPECT_NEAR(r.offset, s2 * -4 * q, 1e-14);
    EXPECT_NEAR(r.origin[0] + 2 * r.origin[1] - 4, 0.0, 1e-14);
    EXPECT_EQ(r.origin[3], 1.0);

    // A matrix that flattens the plane is refused and leaves it as it was.
    const std::array<double, 16> flatten = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    Chain e(grid(1, 1));
    ASSERT_EQ(reflect(e, frame({0, 0, 0}, {1, 0, 0})), 0); // spanned by y and z
    kurvant_PlaneFrame kept;
    ASSERT_TRUE(kurvant_CFnSymmetry_getReflectionPlane(e.surface(), 0, &kept));
    EXPECT_FALSE(e.edit([&](kurvant_TopologyManip* _op) { return kurvant_FnSymmetry_transform(_op, flatten.data()); }));
    ASSERT_TRUE(kurvant_CFnSymmetry_getReflectionPlane(e.surface(), 0, &r));
    EXPECT_EQ(std::memcmp(&r, &kept, sizeof r), 0);
    // Without planes there is nothing to move.
    Chain f(grid(1, 1));
    uint32_t none = 7;
    EXPECT_TRUE(f.edit([&](kurvant_TopologyManip* _op) { return kurvant_FnSymmetry_transform(_op, m.data()); }, &none));
    EXPECT_EQ(none, 0u);
}

TEST(Symmetry, TheTestHookBreaksSymmetryEditsAfterSomeSuccesses)
{
    Chain c(grid(2, 1));
    const kurvant_PlaneFrame x0 = frame({0, 0, 0}, {1, 0, 0}), y0 = frame({0, 0, 0}, {0, 1, 0});
    kurvant_test_failSymmetryAfter(1);
    EXPECT_EQ(reflect(c, x0), 0);
    uint32_t manips = 7;
    EXPECT_EQ(reflect(c, y0, &manips), -1);
    EXPECT_EQ(manips, 0u);
    EXPECT_EQ(discover(c, 0, 2, x0), -1); // a true symmetry, refused while the hook holds
    EXPECT_EQ(kurvant_CFnSymmetry_reflectionCount(c.surface()), 1u);
    EXPECT_EQ(live_count(c.surface(), 1), 4u);
    kurvant_test_failSymmetryAfter(-1);
    EXPECT_EQ(discover(c, 0, 2, x0), 1);
    EXPECT_EQ(reflect(c, y0), 2);
    kurvant_test_failSymmetryAfter(0);
    EXPECT_EQ(reflect(c, frame({0, 5, 0}, {0, 1, 0})), -1);
    kurvant_test_failSymmetryAfter(-1);
}
