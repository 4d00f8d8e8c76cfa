// Rings of faces between two rims and the rim of a fan, as the tubes that give lost handles back use them.
#include "Ostara/handles.hh"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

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

TEST(FanRim, IsTheCornersRoundTheCentreInTheFacesOrderOrNothingWhenTheFanIsOpen)
{
    // Quads (0, 1, 2, 3) and (0, 3, 4, 1) close round 0: the rim runs 1, 2, 3, 4.
    const Corners q1{0, 1, 2, 3}, q2{0, 3, 4, 1}, t{0, 3, 5};
    EXPECT_EQ(Ostara::fan_rim(0, {&q1, &q2}), (Corners{1, 2, 3, 4}));
    EXPECT_TRUE(Ostara::fan_rim(0, {&q1}).empty()) << "one quad leaves the fan open";
    EXPECT_TRUE(Ostara::fan_rim(0, {&q1, &t}).empty()) << "the triangle's edge 3 -> 5 does not close it";
    EXPECT_TRUE(Ostara::fan_rim(7, {&q1, &q2}).empty()) << "7 is no corner of the faces";
}

} // namespace
