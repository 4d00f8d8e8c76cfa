// Solving both fields coarse to fine over real meshes, as the optimiser does: six passes per level, each
// finished level handed down to the next finer one.
#include "Ostara/field.hh"
#include "Ostara/hierarchy.hh"
#include "Ostara/mesh_preparation.hh"
#include "Ostara/singularities.hh"
#include "solve_fields.hh"
#include "test_meshes.hh"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <set>

using namespace Ostara;
using ostara_test::Mesh;

namespace {

// Turns a mesh and a wanted face count into a ready hierarchy. The scale has to be computed first,
// because preparation takes it as input; the creases are collected but not used by these tests.
void prepare(const Mesh& mesh, int face_count, MultiResolutionHierarchy& h)
{
    MeshStats stats;
    std::set<std::uint32_t> creases;
    double scale = -1.0;
    compute_scale(mesh.V, mesh.F, true, scale, face_count, -1, stats);
    prepare_mesh(mesh.V, mesh.F, static_cast<float>(scale), -1.0f, true, {}, stats, h, creases);
}

void solve_orientations(MultiResolutionHierarchy& h)
{
    std::uint64_t processed = 0;
    ostara_test::solve_orientations(h, [&](std::uint32_t n) { processed += n; });
    // The 6ull keeps the product in 64 bits, matching the type of the sum.
    EXPECT_EQ(processed, 6ull * h.total_size); // the progress counts add up to six passes per vertex
}

using ostara_test::solve_positions;

// Smoothness energy of the level-0 cross field: the sum over edges of the squared angle between the two
// crosses after matching their representatives (4-symmetric, extrinsic).
double orientation_energy(const MultiResolutionHierarchy& h)
{
    double energy = 0.0;
    const AdjacencyMatrix& adj = h.adjacency[0];
    const MatrixXf& Q = h.orientation_field[0];
    const MatrixXf& N = h.normals[0];
    for (std::uint32_t i = 0; i < h.size(0); ++i)
        for (const Link* l = adj[i]; l != adj[i + 1]; ++l) {
            // Links are stored from both ends, so skipping lower neighbours counts each edge once.
            if (l->id < i)
                continue;
            const VectorPair pair = pair_orientations_extrinsic_4(Q.col(i), N.col(i), Q.col(l->id), N.col(l->id));
            // Rounding can push the dot product of two unit vectors just past 1, where acos
            // returns NaN and would spoil the whole sum.
            const double c = std::clamp(static_cast<double>(pair.first.normalized().dot(pair.second.normalized())), -1.0, 1.0);
            energy += std::acos(c) * std::acos(c);
        }
    return energy;
}

// Fraction of level-0 edges whose ends sit on the same or neighbouring lattice points.
double lattice_consistency(const MultiResolutionHierarchy& h)
{
    // Here edges are visited from both ends, which raises both counters alike and leaves the
    // result a fraction.
    std::size_t good = 0, total = 0;
    const AdjacencyMatrix& adj = h.adjacency[0];
    const float s = h.scale;
    for (std::uint32_t i = 0; i < h.size(0); ++i)
        for (const Link* l = adj[i]; l != adj[i + 1]; ++l) {
            const std::uint32_t j = l->id;
            // The crosses are matched first, because lattice steps at the two ends can only be
            // compared when both are measured along corresponding axes.
            const VectorPair q = pair_orientations_extrinsic_4(h.orientation_field[0].col(i), h.normals[0].col(i),
                                                                h.orientation_field[0].col(j), h.normals[0].col(j));
            const IndexPair t = pair_position_indices_extrinsic_4(
                h.positions[0].col(i), h.normals[0].col(i), q.first.normalized(), h.position_field[0].col(i),
                h.positions[0].col(j), h.normals[0].col(j), q.second.normalized(), h.position_field[0].col(j), s,
                1.0f / s, nullptr);
            // The larger component decides, so diagonal neighbours count as good: (2, 1) against
            // (1, 2) gives (1, 1) and passes, while (2, 0) against (0, 0) fails.
            const Vector2i d = (t.first - t.second).cwiseAbs();
            good += d.maxCoeff() <= 1 ? 1 : 0;
            ++total;
        }
    // Without edges this is 0 / 0, a NaN, and the greater-than checks on it fail.
    return static_cast<double>(good) / static_cast<double>(total);
}

int signed_singularity_sum(const MultiResolutionHierarchy& h)
{
    OrientationSingularities singularities;
    list_orientation_singularities(h, singularities, true, 4);
    int sum = 0;
    for (const auto& [face, index] : singularities)
        sum += index == 1 ? 1 : -1;
    return sum;
}

struct Shape
{
    const char* name;
    Mesh mesh;
    int face_count;
    // 2 for a closed surface of sphere type and 0 for a torus. It fixes the expected sum of
    // singularities.
    int euler_characteristic;
};

std::vector<Shape> shapes()
{
    return {{"sphere", ostara_test::read_off("sphere966"), 400, 2},
            {"torus", ostara_test::make_torus(48, 16), 300, 0},
            {"fandisk", ostara_test::read_off("fandisk"), 1500, 2}};
}

} // namespace

TEST(FieldSolve, SmoothsOrientationAndKeepsTheIndexTheorem)
{
    for (Shape& shape : shapes()) {
        MultiResolutionHierarchy h;
        prepare(shape.mesh, shape.face_count, h);
        // Has to be measured before solving, since the solve overwrites the field in place. The
        // bound below is relative to it, so it needs no tuning per mesh.
        const double random_energy = orientation_energy(h);
        solve_orientations(h);
        const double solved_energy = orientation_energy(h);
        EXPECT_LT(solved_energy, 0.05 * random_energy) << shape.name << ": " << random_energy << " -> " << solved_energy;
        // By the Poincare-Hopf theorem the indices of a field on a closed surface add up to its
        // Euler characteristic. Here they are counted in quarters, so the sum is 8 for the sphere
        // and fandisk and 0 for the torus.
        EXPECT_EQ(signed_singularity_sum(h), 4 * shape.euler_characteristic) << shape.name;

        // Positions come second because their lattices are aligned to the solved orientations.
        solve_positions(h);
        EXPECT_GT(lattice_consistency(h), 0.95) << shape.name;
        PositionSingularities position_singularities;
        compute_position_singularities(h, {}, position_singularities, true, 4, 4);
        // Integer division: the limit is a tenth of the face count, rounded down.
        EXPECT_LT(position_singularities.size(), h.faces.cols() / 10) << shape.name;
    }
}

TEST(FieldSolve, FreezingKeepsTheSolvedFieldStable)
{
    MultiResolutionHierarchy h;
    prepare(ostara_test::make_torus(48, 16), 300, h);
    solve_orientations(h);
    solve_positions(h);
    const double energy = orientation_energy(h);
    // Freezing stores the matchings of the current field, so it has to follow the solve. Frozen
    // any earlier, the links would hold the choices of an unsolved field.
    freeze_orientations(h, 0, pair_orientation_indices_extrinsic_4);
    freeze_positions(h, 0, pair_position_indices_extrinsic_4);
    ASSERT_TRUE(h.frozen_orientation && h.frozen_position);
    for (int pass = 0; pass < 3; ++pass) {
        smooth_orientation_level(h, 0, pair_orientations_extrinsic_4, turn_quarters, [](std::uint32_t) {});
        smooth_position_level(h, 0, pair_positions_extrinsic_4, grid_round_4, [](std::uint32_t) {});
    }
    // The small constant keeps the bound usable when the solved energy is close to zero, where a
    // pure factor would leave no room for rounding.
    EXPECT_LT(orientation_energy(h), 1.5 * energy + 1e-3);
    EXPECT_GT(lattice_consistency(h), 0.95);
}

TEST(FieldSolve, DeterministicModeIsIdenticalForOneAndEightThreads)
{
    const Mesh mesh = ostara_test::read_off("fandisk");
    std::vector<MatrixXf> orientation, position;
    for (int threads : {1, 8}) {
        // The limit lasts as long as this object, so it covers one whole run and is lifted before
        // the next sets its own.
        tbb::global_control control(tbb::global_control::max_allowed_parallelism, threads);
        MultiResolutionHierarchy h;
        // Each run starts again from the mesh, so preparation is compared across thread counts as
        // well as the solve.
        prepare(mesh, 1500, h);
        solve_orientations(h);
        h.coarsen_orientation_field(4);
        solve_positions(h);
        orientation.push_back(h.orientation_field[0]);
        position.push_back(h.position_field[0]);
    }
    // Compared exactly, without tolerance: floating-point sums taken in another order would
    // already differ in the last bits.
    EXPECT_EQ(orientation[0], orientation[1]);
    EXPECT_EQ(position[0], position[1]);
}

TEST(Singularities, SymmetryChecksAndEmptyMeshes)
{
    MultiResolutionHierarchy h;
    // Both maps start with an entry, so a map left alone by a throwing call can be told from one
    // that was cleared.
    OrientationSingularities orientation{{3, 1}};
    PositionSingularities position{{4, Vector2i(1, 0)}};
    EXPECT_THROW(list_orientation_singularities(h, orientation, true, 3), std::runtime_error);
    EXPECT_EQ(orientation.size(), 1u); // untouched
    // Orientation symmetry 4 with position symmetry 6, and 5 with 4, are refused, while the pair 6
    // and 3 is accepted further down.
    EXPECT_THROW(compute_position_singularities(h, {}, position, true, 4, 6), std::runtime_error);
    EXPECT_THROW(compute_position_singularities(h, {}, position, true, 5, 4), std::runtime_error);
    EXPECT_EQ(position.size(), 1u);
    list_orientation_singularities(h, orientation, false, 6); // no faces: empty map
    compute_position_singularities(h, {}, position, false, 6, 3);
    EXPECT_TRUE(orientation.empty());
    EXPECT_TRUE(position.empty());
}

TEST(Singularities, SkippedFacesAreNeverListed)
{
    MultiResolutionHierarchy h;
    prepare(ostara_test::read_off("sphere966"), 400, h);
    // Random fields: many position singularities; skipping them all leaves none.
    PositionSingularities all, rest;
    compute_position_singularities(h, {}, all, true, 4, 4);
    // Without this check, an empty first list would let the test pass without skipping anything.
    ASSERT_FALSE(all.empty());
    OrientationSingularities skip;
    for (const auto& [face, offset] : all)
        skip[face] = 1;
    compute_position_singularities(h, skip, rest, true, 4, 4);
    EXPECT_TRUE(rest.empty());
    // The intrinsic rules and other symmetries run on the same data.
    OrientationSingularities six;
    list_orientation_singularities(h, six, false, 6);
    for (const auto& [face, index] : six)
        EXPECT_TRUE(index == 1 || index == 5);
}
