// Hole filling: faces cut from loops, fans around a new centre, and the unsupported face size.
#include "Ostara/fill_hole.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>
#include <stdexcept>

// GCC 12 takes Eigen's packet copies between fixed 3-vectors and dynamic matrix columns for reads past
// the vector (-Warray-bounds); the packet path runs only for 4 or more rows, which these never have.
#pragma GCC diagnostic ignored "-Warray-bounds"

namespace {

using Loop = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct Fixture
{
    explicit Fixture(int posy_, const std::vector<Eigen::Vector3f>& points) : posy(posy_)
    {
        positions.resize(3, Eigen::Index(points.size()));
        normals.resize(3, Eigen::Index(points.size()));
        for (std::size_t i = 0; i < points.size(); ++i) {
            positions.col(Eigen::Index(i)) = points[i];
            normals.col(Eigen::Index(i)) = Eigen::Vector3f(0, 0, 1);
        }
        faces.resize(posy, 1);
        vertex_count = std::uint32_t(points.size());
    }
    Ostara::FaceBuilder builder() { return {posy, face_count, faces, positions, normals, vertex_count}; }
    std::vector<std::uint32_t> face(std::uint32_t f) const
    {
        std::vector<std::uint32_t> out;
        for (int k = 0; k < posy; ++k)
            out.push_back(faces(k, f));
        return out;
    }

    int posy;
    std::uint32_t face_count = 0, vertex_count = 0;
    Ostara::MatrixXu faces;
    Ostara::MatrixXf positions, normals;
};

Loop loop_of(std::uint32_t n)
{
    Loop loop;
    for (std::uint32_t i = 0; i < n; ++i)
        loop.emplace_back(i, 0);
    return loop;
}

std::vector<Eigen::Vector3f> regular_polygon(int n)
{
    std::vector<Eigen::Vector3f> p;
    for (int i = 0; i < n; ++i)
        p.emplace_back(std::cos(2 * float(M_PI) * i / n), std::sin(2 * float(M_PI) * i / n), 0);
    return p;
}

TEST(FillHole, LoopsOfTwoOrFewerWriteNothing)
{
    Fixture fx(4, regular_polygon(2));
    auto builder = fx.builder();
    Loop loop = loop_of(2);
    EXPECT_TRUE(Ostara::fill_hole(builder, loop).empty());
    EXPECT_EQ(fx.face_count, 0u);
}

TEST(FillHole, QuadLoopIsOneFaceAndHexagonRectangleIsCutAtItsRightAngles)
{
    Fixture quad(4, regular_polygon(4));
    auto qb = quad.builder();
    Loop four = loop_of(4);
    EXPECT_TRUE(Ostara::fill_hole(qb, four).empty());
    ASSERT_EQ(quad.face_count, 1u);
    EXPECT_EQ(quad.face(0), (std::vector<std::uint32_t>{0, 1, 2, 3}));

    // A 2 x 1 rectangle with corners 0, 2, 3, 5 and edge midpoints 1, 4: the cut runs from 1 to 4.
    Fixture rect(4, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {0, 1, 0}});
    auto rb = rect.builder();
    Loop six = loop_of(6);
    EXPECT_TRUE(Ostara::fill_hole(rb, six).empty());
    ASSERT_EQ(rect.face_count, 2u);
    EXPECT_EQ(rect.face(0), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(rect.face(1), (std::vector<std::uint32_t>{0, 1, 4, 5})); // the rest of the loop, in loop order
}

TEST(FillHole, CutsAvoidEdgesTheMeshAlreadyHasAndRecordTheirOwn)
{
    // The 2 x 1 rectangle of above, whose best cut (1 to 4) is already an edge: the cut takes the best
    // of the other starts instead, so that edge does not get a third and fourth face.
    const std::vector<Eigen::Vector3f> rectangle = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {0, 1, 0}};
    using Edge = std::pair<std::uint32_t, std::uint32_t>;
    struct Case
    {
        std::vector<Edge> known;
        std::set<Edge> allowed_cuts; // lower index first
    };
    const std::vector<Case> cases = {
        {{}, {{1, 4}}},
        {{{4, 1}}, {{0, 3}, {2, 5}}}, // the two outer cuts cost the same up to rounding
        {{{1, 4}, {3, 0}}, {{2, 5}}},
        {{{1, 4}, {0, 3}, {2, 5}}, {{1, 4}}}, // every cut is known: the best one is taken all the same
    };
    for (const Case& test : cases) {
        Fixture rect(4, rectangle);
        std::unordered_set<std::uint64_t> edges;
        for (const auto& [a, b] : test.known)
            edges.insert(Ostara::FaceBuilder::edge_key(a, b));
        auto builder = rect.builder();
        builder.edges = &edges;
        Loop six = loop_of(6);
        EXPECT_TRUE(Ostara::fill_hole(builder, six).empty());
        ASSERT_EQ(rect.face_count, 2u);
        const std::vector<std::uint32_t> first = rect.face(0);
        const Edge cut = std::minmax(first.front(), first.back());
        EXPECT_EQ(test.allowed_cuts.count(cut), 1u) << "cut " << cut.first << "-" << cut.second;
        EXPECT_EQ(edges.count(Ostara::FaceBuilder::edge_key(cut.first, cut.second)), 1u);
        // The second face covers the remaining corners and shares only the cut with the first.
        std::set<std::uint32_t> all(first.begin(), first.end());
        const std::vector<std::uint32_t> second = rect.face(1);
        all.insert(second.begin(), second.end());
        EXPECT_EQ(all.size(), 6u);
    }

    // A loop that visits vertex 0 twice (0 1 2 0 3 4): its cheapest cut runs between the two visits and
    // would make the face (0 1 2 0); a cut between distinct vertices is taken instead.
    Fixture pinch(4, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}});
    auto pb = pinch.builder();
    Loop loop = {{0, 0}, {1, 0}, {2, 0}, {0, 0}, {3, 0}, {4, 0}};
    Ostara::fill_hole(pb, loop);
    EXPECT_EQ(pinch.face_count, 2u);
    for (std::uint32_t f = 0; f < pinch.face_count; ++f) {
        const std::vector<std::uint32_t> face = pinch.face(f);
        EXPECT_EQ(std::set<std::uint32_t>(face.begin(), face.end()).size(), 4u) << "face " << f;
    }
}

TEST(FillHole, TrianglesAndPentagonsBecomeFansAroundANewCentre)
{
    for (int n : {3, 5}) {
        Fixture fx(4, regular_polygon(n));
        auto builder = fx.builder();
        Loop loop = loop_of(std::uint32_t(n));
        const std::vector<std::uint32_t> fan = Ostara::fill_hole(builder, loop);
        ASSERT_EQ(fan.size(), std::size_t(n));
        ASSERT_EQ(fx.vertex_count, std::uint32_t(n) + 1);
        const std::uint32_t z = std::uint32_t(n);
        EXPECT_NEAR(fx.positions.col(z).norm(), 0.0f, 1e-6f); // plain average of the loop
        EXPECT_NEAR(fx.normals.col(z).z(), 1.0f, 1e-6f);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(fx.face(fan[i]), (std::vector<std::uint32_t>{std::uint32_t(i), std::uint32_t((i + 1) % n), z, z}));
    }
}

// Without fans (quad-dominant output) every loop stays as many faces as the lattice has cells in it: a
// triangle is one face (a, b, c, c), a pentagon a quad and a triangle, a heptagon a quad and a pentagon's
// worth; no centre vertex is added.
TEST(FillHole, WithoutFansTrianglesStayOneFaceAndPentagonsTwo)
{
    for (const auto& [n, faces] : std::vector<std::pair<int, std::uint32_t>>{{3, 1}, {5, 2}, {7, 3}}) {
        Fixture fx(4, regular_polygon(n));
        auto builder = fx.builder();
        builder.fans = false;
        Loop loop = loop_of(std::uint32_t(n));
        EXPECT_TRUE(Ostara::fill_hole(builder, loop).empty()) << n;
        EXPECT_EQ(fx.vertex_count, std::uint32_t(n)) << n;
        ASSERT_EQ(fx.face_count, faces) << n;
        std::multiset<std::uint32_t> corners; // each face's distinct corners
        std::uint32_t triangles = 0;
        for (std::uint32_t f = 0; f < fx.face_count; ++f) {
            const std::vector<std::uint32_t> c = fx.face(f);
            const std::set<std::uint32_t> distinct(c.begin(), c.end());
            triangles += distinct.size() == 3 ? 1 : 0;
            if (distinct.size() == 3)
                EXPECT_EQ(c[2], c[3]) << n; // stored as (a, b, c, c)
            corners.insert(distinct.begin(), distinct.end());
        }
        EXPECT_EQ(triangles, 1u) << n;
        EXPECT_EQ(corners.size(), std::size_t(n) + 2 * (faces - 1)) << n; // each cut's two ends are shared
    }
}

TEST(FillHole, TriangularLatticeCutsEarsAndOtherFaceSizesFail)
{
    Fixture tri(3, regular_polygon(5));
    auto tb = tri.builder();
    Loop five = loop_of(5);
    EXPECT_TRUE(Ostara::fill_hole(tb, five).empty());
    EXPECT_EQ(tri.face_count, 3u);
    EXPECT_EQ(tri.vertex_count, 5u);

    Fixture odd(5, regular_polygon(6));
    auto ob = odd.builder();
    Loop six = loop_of(6);
    EXPECT_THROW(Ostara::fill_hole(ob, six), std::runtime_error);
}

} // namespace
