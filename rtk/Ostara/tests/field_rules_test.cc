/*
 * Checks the rules for pairs of directions, for lattice points and for lattice offsets one call at
 * a time, on inputs small enough to work out by hand. Most tests are tables: a row holds function
 * pointers, inputs and the expected result, and one loop runs the rows and prints enough of the
 * row to find it on failure. The data lies mainly in the z = 0 plane with normal Z, so a quarter
 * turn of v is simply Z x v. The tests share only constants and a comparison helper, so they can
 * run in any order.
 */
#include "Ostara/field.hh"
#include "Ostara/singularities.hh"

#include <gtest/gtest.h>

#include <cmath>

using namespace Ostara;

namespace {

const Vector3f X = Vector3f::UnitX(), Y = Vector3f::UnitY(), Z = Vector3f::UnitZ();

// The tolerance is absolute, which suits the vectors of about unit size used here. A NaN component
// makes the comparison false, so a broken result fails instead of slipping through.
bool near(const Vector3f& a, const Vector3f& b, float tolerance = 1e-5f) { return (a - b).norm() <= tolerance; }

} // namespace

TEST(OrientationRules, ExtrinsicPairsAndIndices)
{
    const Vector3f diagonal = Vector3f(1, 1, 0).normalized();
    struct Case
    {
        const char* name;
        OrientationCompat rule;
        OrientationIndex index;
        Vector3f q0, q1, first, second;
        Vector2i picked;
    };
    // Indices count turns about the normal that bring each input to its pick. For "rosy4 quarter",
    // Y needs three quarter turns (Y, -X, -Y, X) to reach X, hence {0, 3}.
    const Case cases[] = {
        {"rosy2 opposite", pair_orientations_extrinsic_2, pair_orientation_indices_extrinsic_2, X, -X, X, X, {0, 1}},
        {"rosy2 same", pair_orientations_extrinsic_2, pair_orientation_indices_extrinsic_2, X, X, X, X, {0, 0}},
        {"rosy4 quarter", pair_orientations_extrinsic_4, pair_orientation_indices_extrinsic_4, X, Y, X, X, {0, 3}},
        {"rosy4 tie at 45", pair_orientations_extrinsic_4, pair_orientation_indices_extrinsic_4, X, diagonal, X, diagonal, {0, 0}},
        {"rosy4 negated", pair_orientations_extrinsic_4, pair_orientation_indices_extrinsic_4, X, -X, X, X, {0, 2}},
        // Lines at +-60 degrees score 1 first: the -60 degree candidate of q0 against the negated +60 degree
        // candidate of q1.
        {"rosy6 sixth", pair_orientations_extrinsic_6, pair_orientation_indices_extrinsic_6, X,
         rotate60_once(X, Z), rotate60_once(X, -Z), rotate60_once(X, -Z), {0, 5}},
    };
    for (const Case& c : cases) {
        const VectorPair pair = c.rule(c.q0, Z, c.q1, Z);
        EXPECT_TRUE(near(pair.first, c.first)) << c.name << ": " << pair.first.transpose();
        EXPECT_TRUE(near(pair.second, c.second)) << c.name << ": " << pair.second.transpose();
        // The index function runs on the same input as the rule, so a change to the candidate
        // order or tie-breaking of one without the other shows up here.
        EXPECT_EQ(c.index(c.q0, Z, c.q1, Z), c.picked) << c.name;
    }
}

// The intrinsic rules keep q0 as it is and turn only q1, so a row needs just the second pick and
// one step count.
TEST(OrientationRules, IntrinsicPairsAndIndices)
{
    const Vector3f diagonal = Vector3f(1, 1, 0).normalized();
    struct Case
    {
        const char* name;
        OrientationCompat rule;
        OrientationIndex index;
        Vector3f q1, second;
        int steps;
    };
    // Steps are again turns of q1 about Z: -Y reaches X after one quarter turn and Y after three.
    // For the tie, the diagonal at 45 degrees turned three quarters ends at 315 degrees, which is
    // the negated Z x diagonal.
    const Case cases[] = {
        {"rosy2 opposite", pair_orientations_intrinsic_2, pair_orientation_indices_intrinsic_2, -X, X, 1},
        {"rosy4 quarter", pair_orientations_intrinsic_4, pair_orientation_indices_intrinsic_4, Y, X, 3},
        {"rosy4 minus quarter", pair_orientations_intrinsic_4, pair_orientation_indices_intrinsic_4, -Y, X, 1},
        {"rosy4 same", pair_orientations_intrinsic_4, pair_orientation_indices_intrinsic_4, X, X, 0},
        // |b| == |h|: the tie goes to n x q1.
        {"rosy4 tie", pair_orientations_intrinsic_4, pair_orientation_indices_intrinsic_4, diagonal,
         Z.cross(diagonal) * std::copysign(1.0f, X.dot(Z.cross(diagonal))), 3},
        {"rosy6 sixth", pair_orientations_intrinsic_6, pair_orientation_indices_intrinsic_6, rotate60_once(X, Z), X, 5},
        {"rosy6 opposite", pair_orientations_intrinsic_6, pair_orientation_indices_intrinsic_6, -X, X, 3},
    };
    for (const Case& c : cases) {
        const VectorPair pair = c.rule(X, Z, c.q1, Z);
        // Exact equality is meant: q0 has to come back without any rounding.
        EXPECT_EQ(pair.first, X) << c.name;
        EXPECT_TRUE(near(pair.second, c.second)) << c.name << ": " << pair.second.transpose();
        EXPECT_EQ(c.index(X, Z, c.q1, Z), Vector2i(0, c.steps)) << c.name;
    }
}

TEST(OrientationRules, IndexStepsReproduceTheChosenRepresentative)
{
    // Turning q1 by the reported steps (minus x) about the normal gives a vector parallel to q0's pick.
    for (int k = 0; k < 12; ++k) {
        // Twelve angles from 0.1 to 5.6 radians go nearly once round the circle, so q1 falls in
        // each quadrant.
        const float angle = 0.1f + k * 0.5f;
        const Vector3f q1(std::cos(angle), std::sin(angle), 0.0f);
        const Vector2i steps = pair_orientation_indices_extrinsic_4(X, Z, q1, Z);
        const Vector3f a = turn_quarters(X, Z, steps.x()), b = turn_quarters(q1, Z, steps.y());
        // The best of four representatives is at most 45 degrees away, and cos 45 is about 0.707,
        // so 0.7 leaves a little room for rounding. The tightest angle here is 5.6, which is 0.683
        // short of a full turn and gives about 0.776.
        EXPECT_GT(a.dot(b), 0.7f) << angle;
    }
}

TEST(Rotations, StepsAndErrors)
{
    // v has no component along Z. Otherwise three sixths or two quarters would not give -v.
    const Vector3f v(0.3f, -0.8f, 0.0f);
    EXPECT_TRUE(near(rotate60(v, Z, 3), -v));
    EXPECT_TRUE(near(turn_quarters(v, Z, 2), -v));
    EXPECT_TRUE(near(turn_quarters(v, Z, 1), Z.cross(v)));
    // Step counts above one are accepted for half turns, and an odd count negates.
    EXPECT_TRUE(near(turn_halves(v, Z, 3), -v));
    // Turning back by 6 - k undoes k steps. The modulo matters for k = 0, where 6 would be out of
    // range and throw.
    for (int k = 0; k < 6; ++k)
        EXPECT_TRUE(near(rotate60(rotate60(v, Z, k), Z, (6 - k) % 6), v)) << k;
    EXPECT_TRUE(near(rotate60(v, Z, 2), rotate60_once(rotate60_once(v, Z), Z)));
    // Valid steps are 0 to 5. Both neighbours of that range must throw, not wrap.
    EXPECT_THROW(rotate60(v, Z, 6), std::runtime_error);
    EXPECT_THROW(rotate60(v, Z, -1), std::runtime_error);
}

TEST(Rotations, CarryIntoTangentPlane)
{
    // Same normals (dot >= 0.9999): unchanged.
    EXPECT_EQ(carry_into_tangent_plane(X, Z, Z), X);
    // A quarter tilt carries the tangent into the new plane.
    const Vector3f carried = carry_into_tangent_plane(X, Z, Y);
    // Only the plane and the length are checked, so the test does not depend on the direction the
    // tangent takes within the new plane.
    EXPECT_NEAR(carried.dot(Y), 0.0f, 1e-6f);
    EXPECT_NEAR(carried.norm(), 1.0f, 1e-6f);
    // Exactly opposite normals have no rotation axis: finite result, no division by zero.
    const Vector3f opposite = carry_into_tangent_plane(X, Z, -Z);
    EXPECT_TRUE(opposite.allFinite());
    // The intrinsic pair rules get opposite normals too. No particular direction is expected, only
    // finite numbers.
    const VectorPair pair = pair_orientations_intrinsic_4(X, Z, Y, -Z);
    EXPECT_TRUE(pair.second.allFinite());
    const VectorPair points =
        pair_positions_intrinsic_4(Vector3f::Zero(), Z, X, Vector3f::Zero(), X, -Z, Y, X, 1.0f, 1.0f);
    EXPECT_TRUE(points.second.allFinite());
}

TEST(LatticeRules, RoundingAndFloorTable)
{
    const Vector3f o = Vector3f::Zero();
    struct Case
    {
        const char* name;
        Vector3f (*fn)(const Vector3f&, const Vector3f&, const Vector3f&, const Vector3f&, float, float);
        Vector3f p, expected;
    };
    // Height of an equilateral triangle with side 1. The second axis of the triangular lattice is
    // 60 degrees from X, so lattice point (0, 1) lies at (0.5, h).
    const float h = 0.8660254f;
    // For "floor3", the point (1, 1) has lattice coordinates of about (0.42, 1.15), which floor to
    // (0, 1) and so to (0.5, h). For the round3 tie, (0.5, 0.2) is equally far from (0, 0) and (1,
    // 0), and the first is kept.
    const Case cases[] = {
        {"round4 halves away from zero", grid_round_4, {0.5f, -1.5f, 0}, {1, -2, 0}},
        {"floor4", grid_floor_4, {0.5f, -1.5f, 0}, {0, -2, 0}},
        {"round4 near", grid_round_4, {2.2f, 0.7f, 0}, {2, 1, 0}},
        {"round3 tie keeps first corner", grid_round_3, {0.5f, 0.2f, 0}, {0, 0, 0}},
        {"round3 upper corner", grid_round_3, {0.5f, 0.8f, 0}, {0.5f, h, 0}},
        {"floor3", grid_floor_3, {1.0f, 1.0f, 0}, {0.5f, h, 0}},
        {"floor3 origin cell", grid_floor_3, {0.9f, 0.8f, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(near(c.fn(o, X, Z, c.p, 1.0f, 1.0f), c.expected)) << c.name << ": "
                                                                      << c.fn(o, X, Z, c.p, 1.0f, 1.0f).transpose();
    // The index variants return whole lattice steps where the others return points, and must round
    // halves and negative values the same way.
    EXPECT_EQ(grid_round_index_4(o, X, Z, Vector3f(0.5f, -1.5f, 0), 1.0f, 1.0f), Vector2i(1, -2));
    EXPECT_EQ(grid_floor_index_4(o, X, Z, Vector3f(0.5f, -1.5f, 0), 1.0f, 1.0f), Vector2i(0, -2));
    EXPECT_EQ(grid_round_index_3(o, X, Z, Vector3f(0.5f, 0.8f, 0), 1.0f, 1.0f), Vector2i(0, 1));
    // Scale 2 with its inverse.
    EXPECT_TRUE(near(grid_round_4(o, X, Z, Vector3f(2.9f, -1.1f, 0), 2.0f, 0.5f), Vector3f(2, -2, 0)));
    // Far-away points and zero scale give saturated, finite lattice indices instead of wrapping.
    const Vector2i far = grid_round_index_4(o, X, Z, Vector3f(1e20f, -1e20f, 0), 1.0f, 1.0f);
    // Only the signs are tested, so the exact value at which an index saturates stays free to
    // change.
    EXPECT_GT(far.x(), 0);
    EXPECT_LT(far.y(), 0);
    // The inverse scale is NaN here, and the expected index is still a defined (0, 0).
    EXPECT_EQ(grid_floor_index_4(o, X, Z, Vector3f(1, 1, 0), 0.0f, std::numeric_limits<float>::quiet_NaN()),
              Vector2i(0, 0));
}

TEST(LatticeRules, MeetingPointAndPositionPairs)
{
    // With both normals equal to Z, the meeting point is the midpoint.
    EXPECT_TRUE(near(tangent_meeting_point(Vector3f(0, 0, 0), Z, Vector3f(2, 1, 0), Z), Vector3f(1, 0.5f, 0)));

    // Two copies of one lattice (origins one step apart) agree exactly.
    const Vector3f p0(0.1f, 0.1f, 0), p1(1.1f, 0.2f, 0), o0(0.3f, 0.4f, 0), o1 = o0 + X;
    // One list can hold the extrinsic and intrinsic rules of both lattices because they share a
    // signature.
    for (PositionCompat rule : {pair_positions_extrinsic_4, pair_positions_extrinsic_3, pair_positions_intrinsic_4,
                                pair_positions_intrinsic_3}) {
        const VectorPair pair = rule(p0, Z, X, o0, p1, Z, X, o1, 1.0f, 1.0f);
        EXPECT_LT((pair.first - pair.second).norm(), 1e-5f);
    }
    // Starts at an impossible value, so the check below fails if the function never writes the
    // error.
    float error = -1.0f;
    const IndexPair picked = pair_position_indices_extrinsic_4(p0, Z, X, o0, p1, Z, X, o1, 1.0f, 1.0f, &error);
    EXPECT_NEAR(error, 0.0f, 1e-8f);
    // A shared point satisfies o0 + a = o1 + b, and o1 = o0 + X, so a - b = (1, 0).
    EXPECT_EQ(picked.first - picked.second, Vector2i(1, 0)); // o1's lattice is shifted by one step along q

    // Intrinsic with equal normals: the second point is grid_round(o1, q1, n0, o0).
    const Vector3f q1 = Vector3f(1, 1, 0).normalized(), o_shift(0.25f, 0.1f, 0);
    // q1 is turned 45 degrees against X, so the two lattices do not coincide and the rounding has
    // real work to do.
    const VectorPair pair = pair_positions_intrinsic_4(p0, Z, X, o0, p1, Z, q1, o_shift, 1.0f, 1.0f);
    EXPECT_EQ(pair.first, o0);
    EXPECT_TRUE(near(pair.second, grid_round_4(o_shift, q1, Z, o0, 1.0f, 1.0f)));
}

TEST(OffsetTurns, Table)
{
    struct Case
    {
        Vector2i (*fn)(const Vector2i&, int);
        Vector2i in;
        int k;
        Vector2i out;
    };
    // A quarter turn maps (x, y) to (-y, x), and a sixth maps it to (-y, x + y): (1, 0), (0, 1),
    // (-1, 1), (-1, 0). Six sixths give the input back, and the count -2 leaves it unchanged where
    // rotate60 would throw.
    const Case cases[] = {
        {turn_offset_quarter, {1, 0}, 1, {0, 1}},   {turn_offset_quarter, {1, 0}, 2, {-1, 0}},
        {turn_offset_quarter, {1, 0}, 3, {0, -1}},  {turn_offset_quarter, {2, 3}, 0, {2, 3}},
        {turn_offset_half, {2, -3}, 1, {-2, 3}},    {turn_offset_half, {2, -3}, 2, {2, -3}},
        {turn_offset_sixth, {1, 0}, 1, {0, 1}},     {turn_offset_sixth, {1, 0}, 2, {-1, 1}},
        {turn_offset_sixth, {1, 0}, 3, {-1, 0}},    {turn_offset_sixth, {1, 0}, 6, {1, 0}},
        {turn_offset_sixth, {1, 0}, -2, {1, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.fn(c.in, c.k), c.out) << c.in.transpose() << " k=" << c.k;
}
