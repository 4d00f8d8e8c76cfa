// Rings of faces between two rims and the rim of a fan, as the tubes that give lost handles back use them.
#include "Ostara/handles.hh"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Ostara::Corners;

// Corners 0 .. n - 1 on a circle of radius 1 at height 0 and corners n .. n + m - 1 on one at height 1,
// each given in the order the faces closing it run: the lower counter-clockwise seen from above, the
// upper clockwise, as the ends of a cylinder facing outwards are closed.
struct Rims
{
    Corners a, b;
    std::vector<Eigen::Vector3f> points;
};

Rims rims(std::size_t n, std::size_t m)
{
    Rims r;
    const float two_pi = 6.2831853f;
    for (std::size_t i = 0; i < n; ++i) {
        r.a.push_back(std::uint32_t(i));
        const float t = two_pi * float(i) / float(n);
        r.points.push_back({std::cos(t), std::sin(t), 0.0f});
    }
    for (std::size_t j = 0; j < m; ++j) {
        r.b.push_back(std::uint32_t(n + m - 1 - j)); // clockwise
        const float t = two_pi * float(j) / float(m) + 0.1f;
        r.points.push_back({std::cos(t), std::sin(t), 1.0f});
    }
    return r;
}

TEST(RingFaces, JoinRimsOfAnySizeIntoAnOrientedTubeWithoutTwist)
{
    struct Case
    {
        std::size_t n, m;
        bool quads_only;
        std::size_t quads, triangles;
    };
    for (const Case c : {Case{8, 8, true, 8, 0}, Case{4, 6, true, 5, 0}, Case{6, 4, true, 5, 0}, Case{4, 7, false, 4, 3},
                         Case{5, 3, false, 3, 2}}) {
        const Rims r = rims(c.n, c.m);
        const std::string label = std::to_string(c.n) + " and " + std::to_string(c.m) + (c.quads_only ? ", quads" : "");
        const std::vector<Corners> ring =
            Ostara::ring_faces(r.a, r.b, [&r](std::uint32_t v) { return r.points[v]; }, c.quads_only);
        std::size_t quads = 0, triangles = 0;
        std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
        for (const Corners& f : ring) {
            quads += f.size() == 4 ? 1 : 0;
            triangles += f.size() == 3 ? 1 : 0;
            for (std::size_t k = 0; k < f.size(); ++k)
                ++directed[{f[k], f[(k + 1) % f.size()]}];
            // Outwards: the face's normal points away from the axis.
            Eigen::Vector3f centre = Eigen::Vector3f::Zero(), normal = Eigen::Vector3f::Zero();
            for (std::uint32_t v : f)
                centre += r.points[v] / float(f.size());
            for (std::size_t k = 0; k < f.size(); ++k)
                normal += (r.points[f[k]] - centre).cross(r.points[f[(k + 1) % f.size()]] - centre);
            EXPECT_GT(normal.dot(Eigen::Vector3f(centre.x(), centre.y(), 0.0f)), 0.0f) << label;
        }
        EXPECT_EQ(quads, c.quads) << label;
        EXPECT_EQ(triangles, c.triangles) << label;
        // Every rim edge once, the way the rim runs; every rung twice, once each way.
        for (const Corners* rim : {&r.a, &r.b})
            for (std::size_t k = 0; k < rim->size(); ++k) {
                const std::uint32_t x = (*rim)[k], y = (*rim)[(k + 1) % rim->size()];
                EXPECT_EQ(directed[std::make_pair(x, y)], 1) << label << ": rim edge " << x << "-" << y;
                EXPECT_EQ(directed.count(std::make_pair(y, x)), 0u) << label;
            }
        for (const auto& [edge, count] : directed) {
            const bool rung = (edge.first < c.n) != (edge.second < c.n);
            if (!rung)
                continue;
            EXPECT_EQ(count, 1) << label;
            EXPECT_EQ(directed.count(std::make_pair(edge.second, edge.first)), 1u) << label << ": rung " << edge.first << "-" << edge.second;
            // No twist: a rung climbs at most a quarter turn round the axis.
            const Eigen::Vector3f p = r.points[edge.first], q = r.points[edge.second];
            EXPECT_GT(p.x() * q.x() + p.y() * q.y(), 0.0f) << label;
        }
    }
}

// Two holes of one piece, a long one (24 corners on an ellipse 16 long and 2 wide) and a small one (8
// corners on a circle of radius 0.5 over one end of it): the tube joins the small hole to the run of 8
// corners of the long one nearest to it, closed by a chord (what is left of the long hole is closed as a
// hole of its own), so the ring is 8 quads with an edge of each rim. Without the cut the ring joined all
// 24 corners to the 8.
TEST(PlanHandleTubes, ALongHoleIsCutDownToTheSmallHolesSizeNearIt)
{
    Rims r;
    const float two_pi = 6.2831853f;
    for (std::uint32_t i = 0; i < 24; ++i) {
        r.a.push_back(i);
        const float t = two_pi * float(i) / 24.0f;
        r.points.push_back({8.0f * std::cos(t), std::sin(t), 0.0f});
    }
    for (std::uint32_t j = 0; j < 8; ++j) {
        r.b.push_back(24 + 7 - j); // clockwise
        const float t = two_pi * float(j) / 8.0f;
        r.points.push_back({7.0f + 0.5f * std::cos(t), 0.5f * std::sin(t), 1.0f});
    }
    // Two faces far off join the holes into one piece without an edge between them.
    for (int k = 0; k < 4; ++k)
        r.points.push_back({0.0f, 20.0f + float(k), 0.0f});
    const std::vector<Corners> faces = {{r.a[0], 32, 33, 34}, {r.b[0], 34, 33, 35}};
    const std::vector<Corners> holes = {r.a, r.b};
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> splits;
    const Ostara::PointOf point = [&r](std::uint32_t v) { return r.points[v]; };
    const Ostara::HandleSurface surface{faces, point, holes, splits, 0, true};
    const std::vector<Ostara::TubePlan> plans = Ostara::plan_handle_tubes(surface, 0);
    ASSERT_EQ(plans.size(), 1u);
    const Ostara::TubePlan& plan = plans[0];
    ASSERT_EQ(plan.a.size(), 8u) << "the long hole's rim is cut down to 8 corners";
    EXPECT_EQ(plan.b, r.b);
    // A run of the long rim in its order, on the end under the small hole.
    const auto at = std::find(r.a.begin(), r.a.end(), plan.a[0]);
    ASSERT_NE(at, r.a.end());
    for (std::size_t i = 0; i < plan.a.size(); ++i) {
        EXPECT_EQ(plan.a[i], r.a[(std::size_t(at - r.a.begin()) + i) % r.a.size()]) << "corner " << i;
        EXPECT_GT(r.points[plan.a[i]].x(), 4.0f) << "corner " << i << " under the small hole";
    }
    ASSERT_EQ(plan.ring.size(), 8u);
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    for (const Corners& f : plan.ring) {
        EXPECT_EQ(f.size(), 4u);
        for (std::size_t k = 0; k < f.size(); ++k)
            ++directed[{f[k], f[(k + 1) % f.size()]}];
    }
    for (const Corners* rim : {&plan.a, &plan.b})
        for (std::size_t k = 0; k < rim->size(); ++k)
            EXPECT_EQ((directed[{(*rim)[k], (*rim)[(k + 1) % rim->size()]}]), 1) << "rim edge " << k << ", the chord last";
}

TEST(FanRim, IsTheCornersRoundTheCentreInTheFacesOrderOrNothingWhenTheFanIsOpen)
{
    // Quads (0, 1, 2, 3) and (0, 3, 4, 1) close round 0: the rim runs 1, 2, 3, 4.
    const Corners q1{0, 1, 2, 3}, q2{0, 3, 4, 1}, t{0, 3, 5};
    EXPECT_EQ(Ostara::fan_rim(0, {&q1, &q2}), (Corners{1, 2, 3, 4}));
    EXPECT_TRUE(Ostara::fan_rim(0, {&q1}).empty()) << "one quad leaves the fan open";
    EXPECT_TRUE(Ostara::fan_rim(0, {&q1, &t}).empty()) << "the triangle's edge 3 -> 5 does not close it";
    EXPECT_TRUE(Ostara::fan_rim(7, {&q1, &q2}).empty()) << "7 is no corner of the faces";
}

// A torus (core circle of radius 1 round the z axis, tube radius r): the point at angle u round the core
// and v round the tube.
Eigen::Vector3f torus_point(float u, float v, float r)
{
    return {(1.0f + r * std::cos(v)) * std::cos(u), (1.0f + r * std::cos(v)) * std::sin(u), r * std::sin(v)};
}

// The extracted surface of a torus: n x 4 quads, facing out, on a tube of radius 0.24 (inside the
// input's 0.3), vertex i * 4 + j at the i-th step round the core and the j-th round the tube. With cut,
// the ring of quads between steps 0 and 1 is taken out and each stump is capped with one quad, as the
// extraction leaves a handle it cut through; the caps are the last two faces.
struct QuadTorus
{
    std::vector<Corners> faces;
    std::vector<Eigen::Vector3f> points;
};

QuadTorus quad_torus(std::uint32_t n, bool cut)
{
    const float two_pi = 6.2831853f;
    QuadTorus t;
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = 0; j < 4; ++j)
            t.points.push_back(torus_point(two_pi * float(i) / float(n), two_pi * (float(j) + 0.5f) / 4.0f, 0.24f));
    const auto at = [n](std::uint32_t i, std::uint32_t j) { return (i % n) * 4 + j % 4; };
    for (std::uint32_t i = cut ? 1 : 0; i < n; ++i)
        for (std::uint32_t j = 0; j < 4; ++j)
            t.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
    if (cut) {
        t.faces.push_back({at(0, 3), at(0, 2), at(0, 1), at(0, 0)});
        t.faces.push_back({at(1, 0), at(1, 1), at(1, 2), at(1, 3)});
    }
    return t;
}

// The input: a finer triangulated torus of tube radius r, facing out.
struct TriangleTorus
{
    Eigen::Matrix<std::uint32_t, Eigen::Dynamic, Eigen::Dynamic> triangles;
    Eigen::MatrixXf positions;
};

TriangleTorus triangle_torus(std::uint32_t n, std::uint32_t m, float r)
{
    const float two_pi = 6.2831853f;
    TriangleTorus t;
    t.positions.resize(3, Eigen::Index(n * m));
    t.triangles.resize(3, Eigen::Index(2 * n * m));
    const auto at = [n, m](std::uint32_t i, std::uint32_t j) { return (i % n) * m + j % m; };
    Eigen::Index f = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = 0; j < m; ++j) {
            const Eigen::Vector3f p = torus_point(two_pi * float(i) / float(n), two_pi * float(j) / float(m), r);
            for (int a = 0; a < 3; ++a)
                t.positions(a, Eigen::Index(at(i, j))) = p[a];
            t.triangles.col(f++) << at(i, j), at(i + 1, j), at(i + 1, j + 1);
            t.triangles.col(f++) << at(i, j), at(i + 1, j + 1), at(i, j + 1);
        }
    return t;
}

template <int TenthsOfRadius> bool inside_torus(const Eigen::Vector3f& p)
{
    const float across = std::hypot(p.x(), p.y()) - 1.0f, r = float(TenthsOfRadius) / 10.0f;
    return across * across + p.z() * p.z() < r * r;
}

// V - E + F of faces, and whether every edge has two faces running it opposite ways.
std::pair<long, bool> euler_and_closed(const std::vector<Corners>& faces)
{
    std::set<std::uint32_t> used;
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    for (const Corners& f : faces)
        for (std::size_t k = 0; k < f.size(); ++k) {
            used.insert(f[k]);
            ++directed[{f[k], f[(k + 1) % f.size()]}];
        }
    bool closed = true;
    for (const auto& [edge, count] : directed) {
        const auto back = directed.find({edge.second, edge.first});
        closed = closed && count == 1 && back != directed.end() && back->second == 1;
    }
    return {long(used.size()) - long(directed.size() / 2) + long(faces.size()), closed};
}

// The faces of a closed surface of Euler characteristic 2 once the planner, asked for one handle more,
// has made its tube from pairs: the faces it gives up taken out, its ring added. Fails (and gives the
// faces unchanged) unless it makes exactly one tube.
std::vector<Corners> with_one_tube(const std::vector<Corners>& faces, const Ostara::PointOf& point,
                                   const std::vector<Ostara::FacePair>& pairs)
{
    const std::vector<Corners> holes;
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> split_pairs;
    const Ostara::HandleSurface shape{faces, point, holes, split_pairs, 2, true, &pairs};
    const std::vector<Ostara::TubePlan> plans = Ostara::plan_handle_tubes(shape, 0);
    EXPECT_EQ(plans.size(), 1u);
    if (plans.size() != 1)
        return faces;
    std::vector<Corners> tubed;
    for (std::size_t f = 0; f < faces.size(); ++f)
        if (std::find(plans[0].removed.begin(), plans[0].removed.end(), f) == plans[0].removed.end())
            tubed.push_back(faces[f]);
    tubed.insert(tubed.end(), plans[0].ring.begin(), plans[0].ring.end());
    return tubed;
}

// The input runs across a cut the surface does not have: the edges of the input that cross it join
// vertices whose nearest surface vertices lie round the whole torus from each other. The cut gives one
// pair, its two caps (which face each other across a gap inside the input), and the planner turns the
// pair into a ring that gives the handle back.
TEST(FacesAcrossCuts, FindOneFacingPairPerCutOfAHandleInsideTheInput)
{
    const TriangleTorus input = triangle_torus(96, 24, 0.3f);
    struct Case
    {
        const char* label;
        bool cut;
        bool (*inside)(const Eigen::Vector3f&);
        bool pair;
    };
    for (const Case& c : {Case{"cut", true, inside_torus<3>, true}, Case{"whole torus", false, inside_torus<3>, false}}) {
        SCOPED_TRACE(c.label);
        const QuadTorus surface = quad_torus(16, c.cut);
        const Ostara::PointOf point = [&surface](std::uint32_t v) { return surface.points[v]; };
        const Ostara::InputTriangles triangles{input.triangles, input.positions, c.inside};
        const std::vector<Ostara::FacePair> pairs = Ostara::faces_across_cuts(surface.faces, point, triangles);
        if (!c.pair) {
            EXPECT_TRUE(pairs.empty());
            continue;
        }
        const std::size_t cap0 = surface.faces.size() - 2, cap1 = surface.faces.size() - 1;
        ASSERT_EQ(pairs.size(), 1u);
        EXPECT_EQ(std::minmax(pairs[0].first, pairs[0].second), std::minmax(cap0, cap1));

        ASSERT_EQ(euler_and_closed(surface.faces), std::make_pair(2l, true));
        const std::vector<Corners> tubed = with_one_tube(surface.faces, point, pairs);
        EXPECT_EQ(tubed.size(), surface.faces.size() + 2) << "two faces given up, a ring of four added";
        EXPECT_EQ(euler_and_closed(tubed), std::make_pair(0l, true));
    }
}

// The extracted surface of a torus whose hole the extraction filled: a closed box of quads, facing out,
// over [-1.5, 1.5]^2 x [-0.5, 0.5], with n steps along x and y and two along z.
QuadTorus filled_box(int n)
{
    QuadTorus box;
    std::map<std::array<int, 3>, std::uint32_t> index;
    const auto vertex = [&](std::array<int, 3> c) {
        const auto [it, fresh] = index.try_emplace(c, std::uint32_t(box.points.size()));
        if (fresh)
            box.points.push_back({3.0f * float(c[0]) / float(n) - 1.5f, 3.0f * float(c[1]) / float(n) - 1.5f,
                                  0.5f * float(c[2]) - 0.5f});
        return it->second;
    };
    const int size[3] = {n, n, 2};
    // Each side: the axis it is normal to, which end, and its two in-plane axes in an order that faces
    // out.
    for (int axis = 0; axis < 3; ++axis)
        for (int end = 0; end < 2; ++end) {
            int s = (axis + 1) % 3, t = (axis + 2) % 3;
            if (end == 0)
                std::swap(s, t);
            for (int i = 0; i < size[s]; ++i)
                for (int j = 0; j < size[t]; ++j) {
                    Corners q;
                    for (const auto& [di, dj] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{1, 1}, std::pair{0, 1}}) {
                        std::array<int, 3> c{};
                        c[std::size_t(axis)] = end * size[axis];
                        c[std::size_t(s)] = i + di;
                        c[std::size_t(t)] = j + dj;
                        q.push_back(vertex(c));
                    }
                    box.faces.push_back(q);
                }
        }
    return box;
}

// Where the extraction filled a handle's hole, the input's wall round the hole runs from the surface's
// front to its back, which lie far apart along the surface. The hole gives one pair, a face of the front
// and one of the back facing away from each other across a gap outside the input, and the planner's ring
// through the hole gives the handle back.
TEST(FacesAcrossCuts, FindOnePairAcrossAFilledHole)
{
    const TriangleTorus input = triangle_torus(96, 24, 0.5f);
    const QuadTorus surface = filled_box(12);
    ASSERT_EQ(euler_and_closed(surface.faces), std::make_pair(2l, true));
    const Ostara::PointOf point = [&surface](std::uint32_t v) { return surface.points[v]; };
    // Where the gap between front and back were inside the input, there would be no hole to open.
    const auto everywhere = [](const Eigen::Vector3f&) { return true; };
    EXPECT_TRUE(Ostara::faces_across_cuts(surface.faces, point, {input.triangles, input.positions, everywhere}).empty());
    const Ostara::InputTriangles triangles{input.triangles, input.positions, inside_torus<5>};
    const std::vector<Ostara::FacePair> pairs = Ostara::faces_across_cuts(surface.faces, point, triangles);
    ASSERT_EQ(pairs.size(), 1u);
    for (const std::size_t f : {pairs[0].first, pairs[0].second}) {
        Eigen::Vector3f centre = Eigen::Vector3f::Zero();
        for (std::uint32_t v : surface.faces[f])
            centre += surface.points[v] / 4.0f;
        EXPECT_LT(std::hypot(centre.x(), centre.y()), 0.5f) << "face " << f << " lies over the hole";
    }
    const float z0 = surface.points[surface.faces[pairs[0].first][0]].z();
    const float z1 = surface.points[surface.faces[pairs[0].second][0]].z();
    EXPECT_EQ(std::minmax(z0, z1), std::minmax(-0.5f, 0.5f)) << "one on the front, one on the back";

    const std::vector<Corners> tubed = with_one_tube(surface.faces, point, pairs);
    EXPECT_EQ(euler_and_closed(tubed), std::make_pair(0l, true));
}

// Two tori as one input: a slender one (tube radius 0.1 about a circle of radius 1) and one shrunk to
// 0.05 of that size with a tube radius of 0.3, at (3, 0, 0). A ball of radius 0.5 holds the whole small
// torus, a patch of genus 1; on the slender one it wraps round the tube into an annulus (Euler
// characteristic 0 like the small torus, but two boundary loops), which holds no handle. Balls of 0.02
// are disks on both.
TEST(SmallInputHandles, FindAHandleInsideABallButNoTubeTheBallWrapsRound)
{
    const TriangleTorus slender = triangle_torus(96, 12, 0.1f), small = triangle_torus(24, 12, 0.3f);
    TriangleTorus both;
    const Eigen::Index n = slender.positions.cols();
    both.positions.resize(3, n + small.positions.cols());
    both.positions << slender.positions, (0.05f * small.positions).colwise() + Eigen::Vector3f(3.0f, 0.0f, 0.0f);
    both.triangles.resize(3, slender.triangles.cols() + small.triangles.cols());
    both.triangles << slender.triangles, (small.triangles.array() + std::uint32_t(n)).matrix();
    const Ostara::InputTriangles input{both.triangles, both.positions, [](const Eigen::Vector3f&) { return false; }};
    struct Case
    {
        float radius;
        std::size_t places;
    };
    for (const Case c : {Case{0.5f, 1}, Case{0.02f, 0}}) {
        const std::vector<Eigen::Vector3f> places = Ostara::small_input_handles(input, c.radius);
        ASSERT_EQ(places.size(), c.places) << "radius " << c.radius;
        for (const Eigen::Vector3f& p : places)
            EXPECT_LT((p - Eigen::Vector3f(3.0f, 0.0f, 0.0f)).norm(), 0.1f) << "on the small torus";
    }
}

// A place where a ball of the input holds a handle is kept only where the surface's ball of the same
// radius there holds fewer: the torus's surface keeps it, the surface that cut the torus's tube through
// and capped both stumps and the box over its filled hole lack it; a ball too small to hold the input's
// handle asks for nothing.
TEST(HandlesTheSurfaceLacks, AreThePlacesWhereTheSurfacesBallHoldsFewerHandles)
{
    const TriangleTorus torus = triangle_torus(48, 12, 0.3f);
    const Ostara::InputTriangles input{torus.triangles, torus.positions, [](const Eigen::Vector3f&) { return false; }};
    const std::vector<Eigen::Vector3f> places{Eigen::Vector3f(1.3f, 0.0f, 0.0f)};
    struct Case
    {
        const char* label;
        QuadTorus surface;
        float radius;
        std::size_t lacking;
    };
    const std::vector<Case> cases = {
        {"the torus", quad_torus(16, false), 20.0f, 0},
        {"the torus cut through", quad_torus(16, true), 20.0f, 1},
        {"the box over the hole", filled_box(12), 20.0f, 1},
        {"a small ball on the cut torus", quad_torus(16, true), 0.2f, 0},
    };
    for (const Case& c : cases) {
        const Ostara::PointOf point = [&c](std::uint32_t v) { return c.surface.points[v]; };
        const std::vector<long> genus = Ostara::input_genus_at(input, places, c.radius);
        const std::vector<Eigen::Vector3f> lacking =
            Ostara::handles_the_surface_lacks(c.surface.faces, point, places, genus, c.radius);
        EXPECT_EQ(lacking.size(), c.lacking) << c.label;
    }
}

// A plate thinner than the faces over it: filled_box(12) flattened to 0.04 thick, as triangles. A face
// whose edge runs from the top to the bottom through the plate's middle leaves the input (the input
// joins the two sides only round the rim, 1.5 or more away, against faces of about 0.25); faces on one
// side stay on it, and so does a face across the plate next to its rim (0.54 round it).
TEST(FacesOffInput, AFaceAcrossAThinPlateLeavesTheInputAndFacesAlongItDoNot)
{
    const QuadTorus box = filled_box(12);
    TriangleTorus plate;
    plate.positions.resize(3, Eigen::Index(box.points.size()));
    for (std::size_t v = 0; v < box.points.size(); ++v)
        plate.positions.col(Eigen::Index(v)) << box.points[v].x(), box.points[v].y(), 0.04f * box.points[v].z();
    plate.triangles.resize(3, Eigen::Index(2 * box.faces.size()));
    for (std::size_t f = 0; f < box.faces.size(); ++f) {
        const Corners& q = box.faces[f];
        plate.triangles.col(Eigen::Index(2 * f)) << q[0], q[1], q[2];
        plate.triangles.col(Eigen::Index(2 * f + 1)) << q[0], q[2], q[3];
    }
    const auto vertex_at = [&](float x, float y, float z) {
        for (Eigen::Index v = 0; v < plate.positions.cols(); ++v)
            if ((plate.positions.col(v) - Eigen::Vector3f(x, y, z)).norm() < 1e-4f)
                return std::uint32_t(v);
        ADD_FAILURE() << "no plate vertex at " << x << " " << y << " " << z;
        return std::uint32_t(0);
    };
    // The surface's vertices are the plate's own, so each is its own image.
    const Ostara::PointOf point = [&](std::uint32_t v) -> Eigen::Vector3f { return plate.positions.col(Eigen::Index(v)); };
    const Ostara::ImageOf image = [](std::uint32_t v) { return v; };
    const Ostara::InputTriangles input{plate.triangles, plate.positions, [](const Eigen::Vector3f&) { return false; }};
    const float top = 0.02f, bottom = -0.02f, step = 0.25f;
    struct Case
    {
        const char* label;
        Corners face;
        bool off;
    };
    const std::vector<Case> cases = {
        {"on the top", {vertex_at(0, 0, top), vertex_at(step, 0, top), vertex_at(step, step, top), vertex_at(0, step, top)}, false},
        {"on the bottom", {vertex_at(0, 0, bottom), vertex_at(0, step, bottom), vertex_at(step, step, bottom), vertex_at(step, 0, bottom)}, false},
        {"across the middle", {vertex_at(0, 0, top), vertex_at(0, 0, bottom), vertex_at(0, step, bottom), vertex_at(0, step, top)}, true},
        {"across by the rim", {vertex_at(1.25f, 0, top), vertex_at(1.25f, 0, bottom), vertex_at(1.25f, step, bottom), vertex_at(1.25f, step, top)}, false},
    };
    std::vector<Corners> faces;
    for (const Case& c : cases)
        faces.push_back(c.face);
    const std::vector<std::size_t> off = Ostara::faces_off_input(faces, point, input, image, 4.0f);
    for (std::size_t f = 0; f < cases.size(); ++f)
        EXPECT_EQ(std::count(off.begin(), off.end(), f), cases[f].off ? 1 : 0) << cases[f].label;
}

} // namespace
