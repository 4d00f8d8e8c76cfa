/*
 * Checks the three field passes, orientation, scale and position, on small generated meshes whose
 * right answer is known. Each test loads a mesh into a solver, lets it build its multi-level
 * hierarchy, then calls the passes directly on that hierarchy, which they change in place. The
 * checks read the fields back from it and test properties such as alignment, bounds and
 * finiteness, not stored results. Later passes rely on earlier ones, so orientation is relaxed
 * before scales are solved and positions last.
 */
#include "Velund/field_math.hh"
#include "Velund/optimizer.hh"
#include "Velund/solver.hh"
#include "test_meshes.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velcore;

namespace {

// The mesh and the adaptive flag go in first and the box scaling comes before initialisation, so
// the hierarchy is built from the scaled vertices.
void prepare(Solver& s, const velund_test::Mesh& m, int target, int adaptive = 0)
{
    s.vertices = m.V;
    s.faces = m.F;
    s.adaptive_scale = adaptive;
    s.normalize_to_unit_box();
    s.initialize_for_face_count(target);
}

// Smallest |cos| of the best match between neighbouring crosses on level 0.
double worst_alignment(const Hierarchy& h)
{
    // 1.0 is the largest cosine, so links can only lower it, and a level without links returns
    // 1.0.
    double worst = 1.0;
    for (size_t i = 0; i < h.neighbours[0].size(); ++i)
        for (const Link& link : h.neighbours[0][i]) {
            const auto [a, b] = orientation_match_4(h.orientation_field[0].col(static_cast<Eigen::Index>(i)),
                                                    h.normals[0].col(static_cast<Eigen::Index>(i)),
                                                    h.orientation_field[0].col(link.id), h.normals[0].col(link.id));
            worst = std::min(worst, a.normalized().dot(b.normalized()));
        }
    return worst;
}

// Keeps only the finest vertex level.
void keep_finest_level(Hierarchy& h)
{
    // All per-level arrays must shrink together, or their level counts disagree. With one level
    // left, no coarser field can influence the result.
    for (auto* levels : {&h.positions, &h.normals, &h.orientation_field, &h.position_field, &h.scale_field,
                         &h.scale_gradient, &h.direction_constraints, &h.position_constraints})
        levels->resize(1);
    h.areas.resize(1);
    h.neighbours.resize(1);
    h.colour_classes.resize(1);
    h.direction_weights.resize(1);
    h.position_weights.resize(1);
    h.parent.clear();
    h.children.clear();
}

} // namespace

TEST(Optimizer, OrientationSmoothingAlignsAFlatField)
{
    Solver s;
    prepare(s, velund_test::grid(6), 200);
    // With a single level the test would pass without exercising the coarse levels.
    ASSERT_GT(s.hierarchy.level_count(), 1);
    // Crosses repeat every quarter turn, so on a flat mesh the best match is at most 45 degrees
    // off, a cosine of about 0.707. The limits 0.9 and 0.999 are about 26 and 2.6 degrees.
    EXPECT_LT(worst_alignment(s.hierarchy), 0.9); // random start
    relax_orientation_field(s.hierarchy);
    EXPECT_GT(worst_alignment(s.hierarchy), 0.999);
    s.find_orientation_singularities();
    EXPECT_TRUE(s.singularities.empty());
}

TEST(Optimizer, DirectionConstraintsAndFreeVertices)
{
    Solver s;
    prepare(s, velund_test::grid(6), 200);
    Hierarchy& h = s.hierarchy;
    // Every vertex constrained to a direction 30 degrees off the x axis.
    const Eigen::Vector3d d(std::cos(0.5236), std::sin(0.5236), 0);
    std::vector<RTK::FieldConstraint> records;
    for (Eigen::Index v = 0; v < h.positions[0].cols(); ++v) {
        RTK::FieldConstraint c;
        c.vertex = static_cast<int>(v);
        c.position_flag = 0;
        for (int k = 0; k < 3; ++k)
            c.direction[k] = static_cast<float>(d[k]);
        records.push_back(c);
    }
    s.set_up_constraints(records);
    keep_finest_level(h);
    // Vertex 0 loses its links: it keeps its starting direction whatever its constraint.
    const Eigen::Vector3d kept = h.orientation_field[0].col(0);
    // This clears just the links stored at vertex 0; its neighbours' links back to it keep their
    // weights.
    for (Link& link : h.neighbours[0][0])
        link.weight = 0;
    relax_orientation_field(h);
    // Exact equality: even renormalising this vertex with a rounding change would fail.
    EXPECT_EQ(Eigen::Vector3d(h.orientation_field[0].col(0)), kept);
    for (Eigen::Index v = 1; v < h.positions[0].cols(); ++v) {
        const auto [a, b] = orientation_match_4(d, h.normals[0].col(v), h.orientation_field[0].col(v), h.normals[0].col(v));
        // A gap of 1e-5 in the cosine is about 0.26 degrees, far above the rounding from storing
        // the direction as float.
        EXPECT_NEAR(a.dot(b), 1.0, 1e-5) << v;
    }
}

TEST(Optimizer, ScaleField)
{
    {
        Solver s;
        prepare(s, velund_test::icosphere(2), 100);
        solve_scale_field(s.hierarchy, s.vertex_density, 0);
        for (const Eigen::MatrixXd& level : s.hierarchy.scale_field)
            EXPECT_TRUE((level.array() == 1.0).all());
    }
    // With a zero gradient the system keeps uniform initial scales: 1 when the size factors reach the target
    // length, 0.75 when they lie far below it.
    for (const auto& [factor, expected] : {std::pair{10.0, 1.0}, std::pair{1e-4, 0.75}}) {
        Solver s;
        prepare(s, velund_test::icosphere(2), 100, 1);
        const Eigen::VectorXd factors = Eigen::VectorXd::Constant(s.hierarchy.positions[0].cols(), factor);
        solve_scale_field(s.hierarchy, factors, 1);
        for (const Eigen::MatrixXd& level : s.hierarchy.scale_field)
            EXPECT_NEAR((level.array() - expected).abs().maxCoeff(), 0.0, 1e-9) << factor;
    }
    // A growing gradient gives larger scales downstream and stays finite.
    Solver s;
    prepare(s, velund_test::grid(8), 100, 1);
    relax_orientation_field(s.hierarchy);
    s.hierarchy.scale_gradient[0].setConstant(0.5);
    // Factors of 10 start the scales at a uniform 1, so any spread must come from the gradient.
    solve_scale_field(s.hierarchy, Eigen::VectorXd::Constant(s.hierarchy.positions[0].cols(), 10.0), 1);
    EXPECT_TRUE(s.hierarchy.scale_field[0].allFinite());
    EXPECT_GT(s.hierarchy.scale_field[0].maxCoeff() - s.hierarchy.scale_field[0].minCoeff(), 0.01);

    // A non-finite gradient poisons the system: the solve falls back to the initial scales.
    s.hierarchy.scale_gradient[0](0, 3) = std::numeric_limits<double>::quiet_NaN();
    // One bad entry at vertex 3 must reset the scales of the whole mesh, to exactly 0.75 on each
    // level.
    solve_scale_field(s.hierarchy, Eigen::VectorXd::Constant(s.hierarchy.positions[0].cols(), 1e-4), 1);
    for (const Eigen::MatrixXd& level : s.hierarchy.scale_field)
        EXPECT_TRUE((level.array() == 0.75).all());
}

TEST(Optimizer, PositionFieldFormsOneLatticeOnAFlatGrid)
{
    Solver s;
    prepare(s, velund_test::grid(8), 100);
    Hierarchy& h = s.hierarchy;
    relax_orientation_field(h);
    // Flag 0 makes each scale 1, so the lattice cell is the plain target length used in the bounds
    // below.
    solve_scale_field(h, s.vertex_density, 0);
    relax_position_field(h, 1);
    const double len = h.target_edge_length;
    for (Eigen::Index i = 0; i < h.positions[0].cols(); ++i) {
        const Eigen::Vector3d v = h.positions[0].col(i), o = h.position_field[0].col(i);
        // Each point is the lattice point nearest its vertex: within half a cell per axis.
        const Eigen::Vector3d q = h.orientation_field[0].col(i).normalized(), t = Eigen::Vector3d(h.normals[0].col(i)).cross(q);
        // With a length of 0.1, for example, the offset along either axis may reach 0.05; 1e-9
        // absorbs rounding.
        EXPECT_LE(std::abs((v - o).dot(q)), 0.5 * len + 1e-9);
        EXPECT_LE(std::abs((v - o).dot(t)), 0.5 * len + 1e-9);
    }
    s.adaptive_scale = 1;
    s.find_position_singularities();
    EXPECT_TRUE(s.position_singularities.empty());
}
