/*
 * Checks quad extraction on hand-made integer layouts and flip removal on real meshes. The
 * extraction tests fill a solver with a flat lattice instead of running the field stages, so exact
 * counts and positions are known beforehand. The flip tests run the fields and the integer stage
 * first; one then repairs a coarse level of an edge-graph hierarchy, carries the result down to
 * level 0 and copies it back into the solver. That test needs an external minisat, while the last
 * one expects untouched edge differences when the pass is off or its solver cannot be found.
 */
#include "Velund/quad_extraction.hh"

#include "Velund/edge_diff_subdivision.hh"
#include "Velund/flip_removal.hh"
#include "Velund/local_sat.hh"

#include "test_data.hh"
#include "quad_shapes.hh"
#include "test_meshes.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

using namespace velcore;

namespace {

// A solver holding a flat triangle grid (spacing `size / n`) whose integer layout is the lattice index
// floor(coordinate / cell + 0.25) of every vertex: a consistent edge graph without flips, where vertices
// with one index collapse into one quad vertex.
void set_up_lattice(Solver& s, int n, double size, double cell)
{
    const velund_test::Mesh mesh = velund_test::grid(n, size);
    std::vector<Eigen::Vector2i> index(mesh.V.cols());
    Eigen::MatrixXd lattice_points = Eigen::MatrixXd::Zero(3, mesh.V.cols());
    for (int v = 0; v < mesh.V.cols(); ++v) {
        // The added 0.25 keeps grid coordinates off the steps of floor, so a rounding error cannot
        // change an index. With spacing 0.5 and cell 1, coordinates 1.0 and 1.5 give 1.25 and
        // 1.75, both index 1, while 2.0 starts index 2.
        index[v] = Eigen::Vector2i(static_cast<int>(std::floor(mesh.V(0, v) / cell + 0.25)),
                                   static_cast<int>(std::floor(mesh.V(1, v) / cell + 0.25)));
        lattice_points.col(v) = Eigen::Vector3d(index[v].x() * cell, index[v].y() * cell, 0.0);
    }
    velund_test::set_flat_level(s.hierarchy, mesh.V, mesh.F, lattice_points, cell);
    velund_test::LatticeEdgeGraph g = velund_test::lattice_edge_graph(mesh.F, index);
    s.edge_vertices = std::move(g.edge_vertices);
    s.edge_diff = std::move(g.edge_diff);
    s.face_edge_ids = std::move(g.face_edge_ids);
    s.face_edge_rotations = std::move(g.face_edge_rotations);
    // Two entries per edge, one for each component of its difference; 1 leaves the component free
    // to change.
    s.allow_change.assign(2 * s.edge_diff.size(), 1);
}

int flipped(const Hierarchy& h, int level)
{
    return h.count_flipped_faces(level);
}

} // namespace

TEST(QuadExtraction, LatticeOfTheMeshItselfGivesItsSquares)
{
    // Nothing collapses, so the coarsest edge-graph level is level 0 itself. The outer loop of the
    // 7 x 7 result has 28 vertices and stays open.
    Solver s;
    set_up_lattice(s, 7, 7.0, 1.0);
    extract_quads(s);
    // Eight vertices a side give 64 positions, and the 98 triangles pair up into 49 squares.
    EXPECT_EQ(s.quad_faces.size(), 49u);
    EXPECT_EQ(s.quad_positions.size(), 64u);
    for (const Eigen::Vector4i& q : s.quad_faces) {
        // Unit squares, counter-clockwise seen from +z.
        const Eigen::Vector3d a = s.quad_positions[q[0]], b = s.quad_positions[q[1]], c = s.quad_positions[q[2]];
        EXPECT_NEAR((b - a).norm(), 1.0, 1e-12);
        EXPECT_NEAR((b - a).cross(c - b).z(), 1.0, 1e-12);
    }
}

TEST(QuadExtraction, VerticesOfOneLatticePointCollapseIntoOneQuadVertex)
{
    Solver s;
    set_up_lattice(s, 14, 7.0, 1.0);   // mesh spacing 0.5, lattice spacing 1: pairs of rows collapse
    extract_quads(s);
    EXPECT_EQ(s.quad_faces.size(), 49u);
    ASSERT_EQ(s.quad_positions.size(), 64u);
    std::size_t members = 0;
    for (std::size_t v = 0; v < s.quad_positions.size(); ++v) {
        members += s.quad_vertex_sets[v].size();
        const Eigen::Vector3d p = s.quad_positions[v];
        EXPECT_NEAR(p.x(), std::round(p.x()), 1e-12);   // the mean of equal lattice points
        EXPECT_NEAR(p.y(), std::round(p.y()), 1e-12);
    }
    // All 15 x 15 mesh vertices must be in the groups: 49 groups of 4, 14 of 2 along the last row
    // and column, which have no partner row, and 1 at their corner.
    EXPECT_EQ(members, 225u);
    EXPECT_EQ(s.vertex_groups.component_count, 64);
}

TEST(FlipRemoval, SatLevelRepairLeavesFacesClosedAndRemovesFlips)
{
    ASSERT_TRUE(find_sat_solver().has_value()) << "the project needs minisat on PATH";
    Solver s;
    velund_test::run_fields(s, velund_test::read_off(testdata::mesh_path("elephant")), {1500, 0, 0, 0, 0});
    velund_test::run_integer_stage(s);
    Hierarchy& h = s.hierarchy;
    subdivide_edgeDiff({h.triangles, h.positions[0], h.normals[0], h.orientation_field[0], h.position_field[0],
                        h.scale_field[0], s.vertex_halfedge, h.opposite_half_edge, s.boundary, s.non_manifold,
                        s.edge_diff, s.edge_vertices, s.face_edge_rotations, s.face_edge_ids, s.sharp_halfedges},
                       s.singularities, 1);
    // Sized after the subdivision, so that its length fits the edge list that call leaves.
    s.allow_change.assign(2 * s.edge_diff.size(), 1);
    remove_flips_hierarchical(s);
    Hierarchy level;
    DownsampleEdgeGraph(level, s.face_edge_rotations, s.face_edge_ids, s.edge_diff, s.allow_change, -1);
    ASSERT_GT(level.edge_level_count(), 5);
    const int top = 5;   // where the satisfiability pass starts
    const int before = flipped(level, top);
    // Without a flip at this level the later check for fewer flips could not hold.
    ASSERT_GT(before, 0);
    const int flipped_finest = flipped(level, 0);
    // A fixed component never changes.
    int fixed_edge = -1;
    // Takes an edge of the first flipped face, where the repair has a reason to change values.
    for (int f = 0; f < static_cast<int>(level.face_edges[top].size()) && fixed_edge < 0; ++f)
        if (level.face_orientation(top, f) < 0)
            fixed_edge = level.face_edges[top][f][0];
    // Edge e owns mask entries 2e and 2e + 1, so edge 10 would have entry 21 cleared here.
    level.edge_change_mask[top][2 * fixed_edge + 1] = 0;
    const Eigen::Vector2i fixed_value = level.edge_differences[top][fixed_edge];

    const int remaining = level.fix_flips_with_sat(top, 1);
    EXPECT_EQ(remaining, flipped(level, top));
    EXPECT_LT(remaining, before);
    EXPECT_EQ(level.edge_differences[top][fixed_edge], fixed_value);
    // Goes from coarse to fine, levels 5 to 1, because each step hands its result to the next
    // finer level.
    for (int l = top; l > 0; --l)
        level.PushDownwardFlip(l);   // throws if a face of a finer level no longer closes
    EXPECT_LE(flipped(level, 0), flipped_finest);
    // The closing check reads the solver, not the hierarchy, so the repaired level has to be
    // copied back first.
    level.take_finest_level(s.face_edge_rotations, s.face_edge_ids, s.edge_diff);
    EXPECT_EQ(velund_test::open_faces(s), 0);
}

TEST(FlipRemoval, SatPassWithoutFlagOrSolverChangesNothing)
{
    Solver s;
    velund_test::run_fields(s, velund_test::read_off(testdata::mesh_path("fandisk")), {600, 0, 0, 0, 0});
    velund_test::run_integer_stage(s);
    const EdgePairs before = s.edge_diff;
    testing::internal::CaptureStdout();
    remove_flips_with_sat(s);   // flag clear
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(s.edge_diff == before);

    s.sat_flip_removal = 1;
    // Configuring accepts a path that does not exist; its absence only shows when the pass runs.
    ASSERT_TRUE(configure_sat_solver("/nonexistent/minisat"));
    testing::internal::CaptureStdout();
    remove_flips_with_sat(s);
    const std::string printed = testing::internal::GetCapturedStdout();
    // The path is not part of the solver object, so it is replaced here before it can affect later
    // tests in the same process.
    configure_sat_solver("");
    EXPECT_EQ(printed, "minisat not found, \"-sat\" will not be used!\n");
    EXPECT_TRUE(s.edge_diff == before);
}
