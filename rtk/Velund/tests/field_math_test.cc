#include "Velund/field_math.hh"

#include <gtest/gtest.h>

#include <cmath>

using namespace velcore;

namespace {

const Vector3d ex(1, 0, 0), ey(0, 1, 0), ez(0, 0, 1);

void expect_near(const Vector3d& a, const Vector3d& b, double tol = 1e-12)
{
    EXPECT_NEAR((a - b).norm(), 0.0, tol) << a.transpose() << " vs " << b.transpose();
}

} // namespace

TEST(FieldMath, OrientationMatchOfIdenticalAndTurnedCrosses)
{
    auto [a, b] = orientation_match_4(ex, ez, ex, ez);
    expect_near(a, ex);
    expect_near(b, ex);
    // Second cross turned by 90 degrees: its matching representative is the first cross's q.
    std::tie(a, b) = orientation_match_4(ex, ez, ey, ez);
    expect_near(a, ex);
    expect_near(b, ex);
    // Opposite direction: the sign is folded into the second result.
    std::tie(a, b) = orientation_match_4(ex, ez, -ex, ez);
    expect_near(b, ex);
}

TEST(FieldMath, OrientationMatchTieKeepsFirstPair)
{
    const Vector3d d = Vector3d(1, 1, 0).normalized();
    // All four |dot| values are equal: the pair (0, 0) wins.
    auto [a, b] = orientation_match_4(ex, ez, d, ez);
    expect_near(a, ex);
    expect_near(b, d);
}

TEST(FieldMath, OrientationMatchIndex)
{
    struct Case
    {
        Vector3d qb;
        int ka, kb;
    };
    const Case cases[] = {{ex, 0, 0}, {-ex, 0, 2}, {ey, 0, 3}, {-ey, 0, 1}};
    for (const Case& c : cases) {
        const auto [ka, kb] = orientation_match_index_4(ex, ez, c.qb, ez);
        EXPECT_EQ(ka, c.ka);
        EXPECT_EQ(kb, c.kb) << c.qb.transpose();
        // Turning both by their indices aligns them.
        EXPECT_GT(rotate_quarter_turns(ex, ez, ka).dot(rotate_quarter_turns(c.qb, ez, kb)), 0.99);
    }
}

TEST(FieldMath, TangentMiddlePointAndLatticeFloor)
{
    expect_near(tangent_middle_point(Vector3d(0, 0, 0), ez, Vector3d(2, 4, 0), ez), Vector3d(1, 2, 0));
    // A point on a lattice point comes back unchanged; one inside a cell goes to its lower corner.
    const Vector3d o(0.5, 0.25, 0);
    expect_near(lattice_floor(o, ex, ez, Vector3d(0.5 + 0.25, 0.25 - 0.375, 0), 0.125, 0.125, 8, 8),
                Vector3d(0.75, -0.125, 0));
    expect_near(lattice_floor(o, ex, ez, Vector3d(0.5625, 0.3, 0), 0.125, 0.125, 8, 8), Vector3d(0.5, 0.25, 0));
    // Halves round away from zero: 0.5 steps along x go up, -0.5 steps along y go down.
    expect_near(lattice_round(o, ex, ez, Vector3d(0.5625, 0.25 - 0.0625, 0), 0.125, 0.125, 8, 8),
                Vector3d(0.625, 0.125, 0));
}

TEST(FieldMath, PositionMatchOfEqualLatticesGivesEqualPoints)
{
    const Vector3d o(0.03, -0.02, 0);
    const auto [u, w] = position_match_4(Vector3d(0, 0, 0), ez, ex, o, Vector3d(0.25, 0.1, 0), ez, ex, o, 0.1,
                                         0.1, 10, 10, 0.1, 0.1, 10, 10);
    expect_near(u, w, 1e-12);
    const auto [ia, ib] = match_lattice_indices(Vector3d(0, 0, 0), ez, ex, o, Vector3d(0.25, 0.1, 0), ez, ex, o,
                                                0.1, 0.1, 10, 10, 0.1, 0.1, 10, 10);
    EXPECT_EQ(ia, ib);
}

TEST(FieldMath, QuarterTurns)
{
    expect_near(rotate_quarter_turns(ex, ez, 0), ex);
    expect_near(rotate_quarter_turns(ex, ez, 1), ey);
    expect_near(rotate_quarter_turns(ex, ez, 2), -ex);
    expect_near(rotate_quarter_turns(ex, ez, 3), -ey);
    EXPECT_EQ(rotate_int_quarter_turns(Vector2i(2, 1), 1), Vector2i(-1, 2));
    EXPECT_EQ(rotate_int_quarter_turns(Vector2i(2, 1), 2), Vector2i(-2, -1));
    EXPECT_EQ(rotate_int_quarter_turns(Vector2i(2, 1), 3), Vector2i(1, -2));
    EXPECT_EQ(rotate_int_quarter_turns(Vector2i(2, 1), 4), Vector2i(2, 1));
}

TEST(FieldMath, TurnIntoPlaneAndNearestCrossDirection)
{
    expect_near(turn_into_plane(ex, ez, ez), ex);
    expect_near(turn_into_plane(ex, ez, -ez), -ex);
    // Turning the normal z onto x takes x to -z.
    expect_near(turn_into_plane(ex, ez, ex), -ez, 1e-12);
    expect_near(nearest_cross_direction(ez, ex, Vector3d(-0.9, 0.1, 0)), -ex);
    expect_near(nearest_cross_direction(ez, ex, Vector3d(0.1, 0.9, 0)), ey);
}

TEST(FieldMath, FastAcosIsClose)
{
    for (double x = -1.0; x <= 1.0; x += 0.125)
        EXPECT_NEAR(fast_acos(x), std::acos(x), 1e-4) << x;
}
