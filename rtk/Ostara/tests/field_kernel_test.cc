// Single smoothing passes on a hand-made level: a triangle of three vertices in the z = 0 plane.
#include "Ostara/field.hh"
#include "Ostara/hierarchy.hh"

#include <gtest/gtest.h>

#include <cmath>

using namespace Ostara;

namespace {

const Vector3f X = Vector3f::UnitX(), Y = Vector3f::UnitY(), Z = Vector3f::UnitZ();

// Level 0 only: vertices 0, 1, 2 all linked to each other with the given weight, one colour class each.
void make_level(MultiResolutionHierarchy& h, float weight)
{
    std::vector<std::uint32_t> counts = {0, 2, 2, 2};
    AdjacencyMatrix adj = AdjacencyMatrix::from_run_lengths(counts);
    const std::uint32_t ids[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    for (std::uint32_t i = 0; i < 3; ++i)
        for (int k = 0; k < 2; ++k)
            adj[i][k] = Link{ids[i][k], weight, {0, 0}};
    h.adjacency.push_back(std::move(adj));
    h.positions.push_back((MatrixXf(3, 3) << 0, 1, 0, 0, 0, 1, 0, 0, 0).finished());
    h.normals.push_back(Z.replicate(1, 3));
    h.areas.push_back(VectorXf::Ones(3));
    h.colour_classes.push_back({{0}, {1}, {2}});
    h.orientation_field.push_back((MatrixXf(3, 3) << 1, 0, 1, 0, 1, 0, 0, 0, 0).finished());
    h.position_field.push_back(h.positions[0]);
    h.orientation_constraints.emplace_back();
    h.position_constraints.emplace_back();
    h.orientation_constraint_weights.emplace_back();
    h.position_constraint_weights.emplace_back();
    h.scale = 1.0f;
}

const PhaseProgress ignore = [](std::uint32_t) {};

} // namespace

TEST(OrientationPass, SmoothsTowardsNeighboursAndReportsEveryPhase)
{
    MultiResolutionHierarchy h;
    make_level(h, 1.0f);
    col3(h.orientation_field[0], 0) = Vector3f(std::cos(0.3f), std::sin(0.3f), 0.0f);
    std::vector<std::uint32_t> phases;
    smooth_orientation_level(h, 0, pair_orientations_extrinsic_4, turn_quarters,
                             [&](std::uint32_t n) { phases.push_back(n); });
    EXPECT_EQ(phases, (std::vector<std::uint32_t>{1, 1, 1}));
    // After one pass all three crosses agree with the axis directions (Y is X turned a quarter).
    for (int i = 0; i < 3; ++i) {
        const Vector3f q = h.orientation_field[0].col(i);
        EXPECT_NEAR(q.norm(), 1.0f, 1e-5f);
        EXPECT_NEAR(std::abs(q.x()) * std::abs(q.y()), 0.0f, 0.05f) << i << ": " << q.transpose();
    }
}

TEST(OrientationPass, ZeroWeightsLeaveVerticesAloneEvenWithConstraints)
{
    MultiResolutionHierarchy h;
    make_level(h, 0.0f);
    h.allocate_constraints();
    col3(h.orientation_constraints[0], 0) = Y;
    h.orientation_constraint_weights[0][0] = 1.0f;
    const MatrixXf before = h.orientation_field[0];
    smooth_orientation_level(h, 0, pair_orientations_extrinsic_4, turn_quarters, ignore);
    smooth_position_level(h, 0, pair_positions_extrinsic_4, grid_round_4, ignore);
    EXPECT_EQ(h.orientation_field[0], before);
    EXPECT_EQ(h.position_field[0], h.positions[0]);
}

TEST(OrientationPass, FullWeightConstraintWins)
{
    MultiResolutionHierarchy h;
    make_level(h, 1.0f);
    h.allocate_constraints();
    const Vector3f c = Vector3f(1, 2, 0).normalized();
    col3(h.orientation_constraints[0], 1) = c;
    h.orientation_constraint_weights[0][1] = 1.0f;
    smooth_orientation_level(h, 0, pair_orientations_extrinsic_4, turn_quarters, ignore);
    const Vector3f q = h.orientation_field[0].col(1);
    // One of the four representatives of the constraint's cross.
    const float best = std::max(std::abs(q.dot(c)), std::abs(q.dot(Z.cross(c))));
    EXPECT_NEAR(best, 1.0f, 1e-5f) << q.transpose();
}

TEST(OrientationPass, FreezeStoresLowTwoBitsAndFrozenPassUsesThem)
{
    MultiResolutionHierarchy h;
    make_level(h, 1.0f);
    // Vertex 1 at +60 degrees of vertex 0: the symmetry-6 index of the pair is (0, 5), stored as rot 1.
    col3(h.orientation_field[0], 1) = rotate60_once(X, Z);
    freeze_orientations(h, 0, pair_orientation_indices_extrinsic_6);
    EXPECT_TRUE(h.frozen_orientation);
    const Link& link01 = h.adjacency[0][0][0];
    ASSERT_EQ(link01.id, 1u);
    EXPECT_EQ(jump_rot(link01.jumps[0]), 0);
    EXPECT_EQ(jump_rot(link01.jumps[1]), 1);

    // Symmetry 4 with consistent axis-aligned crosses: the frozen pass reproduces them.
    MultiResolutionHierarchy g;
    make_level(g, 1.0f);
    freeze_orientations(g, 0, pair_orientation_indices_extrinsic_4);
    const MatrixXf before = g.orientation_field[0];
    smooth_orientation_level(g, 0, pair_orientations_extrinsic_4, turn_quarters, ignore);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Vector3f(g.orientation_field[0].col(i)).isApprox(Vector3f(before.col(i)), 1e-5f)) << i;
}

TEST(PositionPass, ConstraintLatticeIsSharedAndKeptWhenFrozen)
{
    MultiResolutionHierarchy h;
    make_level(h, 1.0f);
    h.orientation_field[0].setZero();
    h.orientation_field[0].row(0).setOnes(); // every q = X
    h.allocate_constraints();
    // Vertex 2 wants a lattice point on the line y = 0.5 (free along X).
    col3(h.position_constraints[0], 2) = Vector3f(7.0f, 0.5f, 0.0f);
    col3(h.orientation_constraints[0], 2) = X;
    h.position_constraint_weights[0][2] = 1.0f;
    col3(h.position_field[0], 0) = Vector3f(0.2f, 0.1f, 0.0f);
    // Differences of lattice origins in whole steps along X and Y: the three lattices coincide.
    const auto expect_common_lattice = [&](const char* when) {
        for (int i = 1; i < 3; ++i) {
            const Vector3f d = h.position_field[0].col(i) - h.position_field[0].col(0);
            EXPECT_NEAR(d.x() - std::round(d.x()), 0.0f, 1e-4f) << when << " " << i;
            EXPECT_NEAR(d.y() - std::round(d.y()), 0.0f, 1e-4f) << when << " " << i;
        }
    };
    for (int pass = 0; pass < 10; ++pass)
        smooth_position_level(h, 0, pair_positions_extrinsic_4, grid_round_4, ignore);
    expect_common_lattice("smoothed");
    // The constrained vertex's lattice passes through the line y = 0.5 (free along X).
    EXPECT_NEAR(std::abs(std::fmod(h.position_field[0](1, 2) - 0.5f, 1.0f)), 0.0f, 1e-5f);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(h.position_field[0](2, i), 0.0f, 1e-6f); // stays in the tangent plane

    freeze_positions(h, 0, pair_position_indices_extrinsic_4);
    EXPECT_TRUE(h.frozen_position);
    smooth_position_level(h, 0, pair_positions_extrinsic_4, grid_round_4, ignore);
    expect_common_lattice("frozen");
}
