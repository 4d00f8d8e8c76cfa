#include "test_data.hh"
#include "test_meshes.hh"

#include "Velund/quad_layout.hh"

#include <gtest/gtest.h>

#include <algorithm>

using namespace velund_test;

namespace {

int singularity_sum(const velcore::Solver& solver)
{
    int sum = 0;
    for (const auto& [face, index] : solver.singularities)
        sum += index == 1 ? 1 : -1;
    return sum;
}

} // namespace

TEST(VelundPipeline, OrientationSingularitiesFollowEulerCharacteristic)
{
    struct Case
    {
        const char* name;
        Mesh mesh;
        int expected;
    };
    const Case cases[] = {{"icosphere", icosphere(3), 8},
                          {"sphere", read_off(testdata::mesh_path("sphere")), 8},
                          {"torus", torus(40, 16), 0}};
    for (const Case& c : cases) {
        velcore::Solver solver;
        run_fields(solver, c.mesh, PipelineOptions{});
        EXPECT_EQ(singularity_sum(solver), c.expected) << c.name;
        EXPECT_FALSE(solver.singularities.empty() && c.expected != 0) << c.name;
    }
}

TEST(VelundPipeline, IntegerFlowClosesEveryTriangleOnRealMeshes)
{
    struct Case
    {
        const char* name;
        PipelineOptions options;
    };
    const Case cases[] = {{"fandisk", {1500, 1, 0, 0, 0}},
                          {"sphere", {300, 0, 0, 0, 0}},
                          {"elephant", {600, 0, 0, 1, 0}},
                          {"elephant-with-holes", {1000, 0, 1, 0, 0}},
                          {"fandisk", {800, 1, 0, 0, 1}}};
    for (const Case& c : cases) {
        velcore::Solver solver;
        run_fields(solver, read_off(testdata::mesh_path(c.name)), c.options);
        run_integer_stage(solver);
        EXPECT_EQ(open_faces(solver), 0) << c.name;
        EXPECT_FALSE(solver.edge_diff.empty());
        EXPECT_TRUE(solver.hierarchy.scale_field[0].allFinite()) << c.name;
    }
}

TEST(VelundPipeline, TwoRunsGiveIdenticalEdgeDifferences)
{
    const Mesh mesh = read_off(testdata::mesh_path("fandisk"));
    velcore::Solver a, b;
    for (velcore::Solver* s : {&a, &b}) {
        run_fields(*s, mesh, {1000, 1, 0, 0, 0});
        run_integer_stage(*s);
    }
    ASSERT_EQ(a.edge_diff.size(), b.edge_diff.size());
    EXPECT_TRUE(a.edge_diff == b.edge_diff);
    EXPECT_TRUE(a.face_edge_rotations == b.face_edge_rotations);
    EXPECT_EQ(a.singularities, b.singularities);
}

TEST(VelundPipeline, AdaptiveScaleAfterAPlainSetUp)
{
    // The first field pass leaves adaptive scale on; a second pass on the same solver then estimates the
    // slopes although the set-up ran without adaptive scale.
    velcore::Solver solver;
    run_fields(solver, torus(30, 12), PipelineOptions{});
    ASSERT_EQ(solver.adaptive_scale, 1);
    EXPECT_TRUE(solver.face_inverse_frames.empty());
    solver.estimate_scale_slopes();
    EXPECT_EQ(solver.face_inverse_frames.size(), static_cast<size_t>(solver.hierarchy.triangles.cols()));
    EXPECT_TRUE(solver.face_slopes.allFinite());
    EXPECT_TRUE(solver.hierarchy.scale_gradient[0].allFinite());
    velcore::solve_scale_field(solver.hierarchy, solver.vertex_density, 1);
    EXPECT_TRUE(solver.hierarchy.scale_field[0].allFinite());
}

// The faults by which the layout compares two solves: two input pieces (two separate triangles), quads
// over them given by their corners and the input vertices each quad vertex stands for.
TEST(VelundPipeline, LayoutFaultsCountLostAndSplitPiecesHandlesAndFarInputVertices)
{
    velcore::Solver s;
    s.hierarchy.target_edge_length = 1.0;
    Eigen::MatrixXd V(3, 6);
    V << 0, 1, 0, 10, 11, 10, //
        0, 0, 1, 0, 0, 1,     //
        0, 0, 0, 0, 0, 0;
    s.hierarchy.positions = {V};
    s.hierarchy.triangles.resize(3, 2);
    s.hierarchy.triangles << 0, 3, 1, 4, 2, 5;
    const std::vector<Eigen::Vector3d> corners = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                                  {10, 0, 0}, {11, 0, 0}, {11, 1, 0}, {10, 1, 0}};
    struct Case
    {
        const char* name;
        std::vector<Eigen::Vector4i> quads;
        std::vector<std::vector<int>> sets; // input vertices of each quad vertex
        Eigen::Vector3d shift;              // added to the first piece's quad vertices
        velcore::LayoutFaults expected;
        double reach; // the farthest input vertex's distance from the quad vertices, not rounded down
    };
    const std::vector<std::vector<int>> both = {{0}, {1}, {}, {2}, {3}, {4}, {}, {5}};
    const Case cases[] = {
        {"both pieces", {{0, 1, 2, 3}, {4, 5, 6, 7}}, both, Eigen::Vector3d::Zero(), {0, 0, 0}, 0.0},
        // One disc for the input's two: the Euler characteristic is 1 short too.
        {"second piece lost", {{0, 1, 2, 3}}, both, Eigen::Vector3d::Zero(), {1, 0, 10, 1}, 10.0},
        {"first piece in two, second lost", {{0, 1, 2, 3}, {4, 5, 6, 7}}, {{0}, {1}, {}, {2}, {0}, {1}, {}, {2}},
         Eigen::Vector3d::Zero(), {1, 1, 0}, 0.0},
        {"first piece's quad moved off", {{0, 1, 2, 3}, {4, 5, 6, 7}}, both, Eigen::Vector3d(0, 0, 3.5), {0, 0, 3}, 3.5},
        // Both input pieces under one quad piece.
        {"pieces joined at a vertex", {{0, 1, 2, 3}, {3, 5, 6, 7}}, both, Eigen::Vector3d::Zero(), {0, 1, 1, 1}, 1.0},
        // Both pieces covered by one disc each, the first closed into a sphere by a second quad on
        // its corners: a handle count the input does not have.
        {"first piece closed up", {{0, 1, 2, 3}, {0, 3, 2, 1}, {4, 5, 6, 7}}, both, Eigen::Vector3d::Zero(),
         {0, 0, 0, 1}, 0.0},
    };
    for (const Case& c : cases) {
        s.quad_faces = c.quads;
        s.quad_vertex_sets = c.sets;
        s.quad_positions = corners;
        for (int i = 0; i < 4; ++i)
            s.quad_positions[i] += c.shift;
        const velcore::LayoutFaults faults = velcore::layout_faults(s);
        EXPECT_EQ(faults.uncovered_pieces, c.expected.uncovered_pieces) << c.name;
        EXPECT_EQ(faults.extra_pieces, c.expected.extra_pieces) << c.name;
        EXPECT_EQ(faults.far_lengths, c.expected.far_lengths) << c.name;
        EXPECT_NEAR(faults.far_reach, c.reach, 1e-12) << c.name;
        EXPECT_EQ(faults.euler_gap, c.expected.euler_gap) << c.name;
        EXPECT_EQ(faults.any(), c.expected.uncovered_pieces + c.expected.extra_pieces + c.expected.euler_gap > 0 ||
                                    c.expected.far_lengths > 1)
            << c.name;
    }
}

// A band of two triangles across the rim of a thin plate: vertices 0 and 1 on the top crease (sharp edge
// 0-1), 2 and 3 on the bottom crease (sharp edge 3-2), the band edges 1-2, 0-2 and 1-3 between them. Only
// a band edge whose ends' normals are more than 120 degrees apart loses its difference, and only with the
// sharp flag and both ends on creases.
TEST(VelundPipeline, ABandEdgeBetweenCreasesFacingApartLosesItsDifference)
{
    struct Case
    {
        const char* name;
        Eigen::Vector3d bottom_normal; // normal of vertices 2 and 3 (0 and 1 have +z)
        int preserve_sharp;
        bool bottom_crease_sharp;
        bool cleared; // the three band edges
    };
    const double c = std::cos(2.0 * std::acos(-1.0) / 3.0); // 120 degrees
    const double s = std::sin(2.0 * std::acos(-1.0) / 3.0);
    const Case cases[] = {
        {"opposite normals", {0, 0, -1}, 1, true, true},
        {"a little over 120 degrees", {0, -s + 0.02, c - 0.02}, 1, true, true},
        {"a little under 120 degrees", {0, -s - 0.02, c + 0.02}, 1, true, false},
        {"perpendicular normals", {0, 1, 0}, 1, true, false},
        {"without the sharp flag", {0, 0, -1}, 0, true, false},
        {"bottom crease not sharp", {0, 0, -1}, 1, false, false},
    };
    for (const Case& k : cases) {
        velcore::Solver solver;
        solver.preserve_sharp = k.preserve_sharp;
        solver.hierarchy.triangles.resize(3, 2);
        solver.hierarchy.triangles << 0, 1, //
            1, 3,                          //
            2, 2;
        Eigen::MatrixXd N(3, 4);
        const Eigen::Vector3d bottom = k.bottom_normal.normalized();
        N.col(0) = N.col(1) = Eigen::Vector3d(0, 0, 1);
        N.col(2) = N.col(3) = bottom;
        solver.hierarchy.normals = {N};
        // Edges: 0 (0,1), 1 (1,2), 2 (0,2), 3 (1,3), 4 (2,3).
        solver.edge_vertices = {{0, 1}, {1, 2}, {0, 2}, {1, 3}, {2, 3}};
        solver.face_edge_ids = {{0, 1, 2}, {3, 4, 1}};
        solver.sharp_halfedges = {1, 0, 0, 0, k.bottom_crease_sharp ? 1 : 0, 0};
        solver.edge_diff.assign(5, Eigen::Vector2i(3, -5));

        velcore::clear_differences_between_opposite_crease_normals(solver);
        EXPECT_EQ(solver.edge_diff[0], Eigen::Vector2i(3, -5)) << k.name << ": sharp edge 0-1";
        EXPECT_EQ(solver.edge_diff[4], Eigen::Vector2i(3, -5)) << k.name << ": edge 2-3";
        for (int e : {1, 2, 3})
            EXPECT_EQ(solver.edge_diff[e], k.cleared ? Eigen::Vector2i(0, 0) : Eigen::Vector2i(3, -5))
                << k.name << ": band edge " << e;
    }
}

// A 2 x 3 lattice rectangle in two triangles: the second triangle in a frame turned a quarter or a half
// turn, with one side's difference stored in a frame a quarter turn from the triangle's, or folded back
// over the first.
TEST(VelundPipeline, LatticeAreaCountsFoldedCellsAgainstTheOthers)
{
    struct Case
    {
        const char* name;
        Eigen::Vector3i second_rotations; // quarter turns into the second triangle's frame
        Eigen::Vector2i edge_2_3;         // stored difference of the edge from 2 to 3
        double area;
    };
    const Case cases[] = {
        {"flat", {0, 0, 2}, {-2, 0}, 6},
        {"second triangle turned a quarter", {1, 1, 3}, {-2, 0}, 6},
        {"second triangle turned a half", {2, 2, 0}, {-2, 0}, 6},
        {"a side stored in a turned frame", {0, 1, 2}, {0, 2}, 6},
        {"second triangle folded over the first", {0, 0, 2}, {2, 0}, 0},
    };
    for (const Case& k : cases) {
        velcore::Solver solver;
        solver.hierarchy.triangles.resize(3, 2);
        solver.hierarchy.triangles << 0, 0, //
            1, 2,                          //
            2, 3;
        // Lattice points 0 (0, 0), 1 (2, 0), 2 (2, 3), 3 (0, 3); edges 0 (0,1), 1 (1,2), 2 (0,2), 3 (2,3), 4 (0,3).
        solver.edge_vertices = {{0, 1}, {1, 2}, {0, 2}, {2, 3}, {0, 3}};
        solver.edge_diff = {{2, 0}, {0, 3}, {2, 3}, k.edge_2_3, {0, 3}};
        solver.face_edge_ids = {{0, 1, 2}, {2, 3, 4}};
        solver.face_edge_rotations = {{0, 0, 2}, k.second_rotations};
        EXPECT_DOUBLE_EQ(velcore::lattice_area(solver), k.area) << k.name;
    }
}

// The lattice area is a draw near the length the search predicts: the search goes on until a re-solve comes
// within the re-solve tolerance (here tighter than the first one) or the re-solves run out, keeps the solve
// nearest to the goal among those that may be kept, and tells whether it ended on one within its tolerance.
TEST(VelundPipeline, LatticeLengthSearchKeepsTheSolveNearestToTheGoal)
{
    struct Case
    {
        const char* name;
        std::vector<double> areas; // lattice area of each solve, in order, for a goal of 1000
        int solves;                // solves made before the search ends
        int best;
        bool reached;                  // the search ends on a solve within its tolerance
        std::vector<int> refused = {}; // solves that may not be kept
    };
    const Case cases[] = {
        {"first solve within its tolerance", {965}, 1, 0, true},
        {"a re-solve 3% off does not end the search", {900, 970, 1010, 1300}, 3, 2, true},
        {"first solve nearest", {1050, 900, 1100, 1080, 920, 1070, 930}, 7, 0, false},
        {"no solve within the tolerance: all re-solves run", {900, 1100, 920, 1080, 950, 1060, 940, 1000}, 7, 4,
         false},
        {"a first solve 3.5% off is kept at once, a re-solve as close is not", {850, 965, 1035, 985}, 4, 3, true},
        {"a re-solve on the goal that may not be kept does not end the search", {850, 1000, 1030, 990}, 4, 3, true,
         {1}},
        {"no re-solve may be kept: the first stays", {850, 1000, 1000, 1000, 1000, 1000, 1000}, 7, 0, false,
         {1, 2, 3, 4, 5, 6}},
        {"the last re-solve within the tolerance", {850, 1100, 920, 1080, 950, 1060, 990}, 7, 6, true},
    };
    velcore::LatticeSearchRules rules;
    rules.first_tolerance = 0.04;
    rules.retry_tolerance = 0.02;
    rules.retries = 6;
    for (const Case& c : cases) {
        velcore::LatticeLengthSearch search(1000, rules);
        double length = 0.05;
        std::size_t next = 0;
        while (!search.done() && next < c.areas.size()) {
            const bool eligible =
                std::find(c.refused.begin(), c.refused.end(), static_cast<int>(next)) == c.refused.end();
            search.record(length, c.areas[next++], eligible);
            if (!search.done()) {
                const double following = search.next_length();
                EXPECT_GE(following, length / 1.25 - 1e-12) << c.name;
                EXPECT_LE(following, length * 1.25 + 1e-12) << c.name;
                length = following;
            }
        }
        EXPECT_TRUE(search.done()) << c.name;
        EXPECT_EQ(search.solves(), c.solves) << c.name;
        EXPECT_EQ(search.best(), c.best) << c.name;
        EXPECT_DOUBLE_EQ(search.best_miss(), search.miss(c.areas[c.best])) << c.name;
        EXPECT_EQ(search.reached(), c.reached) << c.name;
    }
}

// The next length is the one that the mean of area times squared length predicts for the goal, within a
// step of 1.25 from the last length.
TEST(VelundPipeline, LatticeLengthSearchPredictsTheLengthFromTheMeanOfTheSolves)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<double, double>> solves; // (length, area)
        double next;
        bool last_refused = false; // the last solve may not be kept: it still counts for the length
    };
    const Case cases[] = {
        {"one solve short by a fifth", {{1.0, 810}}, 0.9},
        {"far short: one step", {{1.0, 250}}, 0.8},
        {"far over: one step", {{1.0, 4000}}, 1.25},
        {"two solves averaged", {{1.0, 810}, {0.9, 1000 * 0.99 / 0.81}}, std::sqrt((810 + 990) / 2.0 / 1000)},
        {"a solve that may not be kept is averaged too",
         {{1.0, 810}, {0.9, 1000 * 0.99 / 0.81}},
         std::sqrt((810 + 990) / 2.0 / 1000),
         true},
    };
    for (const Case& c : cases) {
        velcore::LatticeLengthSearch search(1000);
        for (std::size_t k = 0; k < c.solves.size(); ++k)
            search.record(c.solves[k].first, c.solves[k].second, !(c.last_refused && k + 1 == c.solves.size()));
        EXPECT_NEAR(search.next_length(), c.next, 1e-12) << c.name;
    }
}

// The flow shears the whole lattice over on the coarse polyhedra: their orientation fields turn along the
// faces (the pyramid's apex holds four singularities for a cone of 109 degrees), so the position field's
// dislocations are many and of one sign, and closing them carries each across the surface. Their lattice
// keeps less than half the area it had before the flow; on a smooth mesh or a polyhedron whose corners the
// field matches, the flow changes it by a fifth at most.
TEST(VelundPipeline, TheFlowShearsTheLatticeOverOnlyWhereTheFieldTurnsAlongTheFaces)
{
    struct Case
    {
        const char* name;
        int faces;
        bool sheared;
    };
    const Case cases[] = {{"pyramid", 2000, true},     {"tetrahedron", 5000, true}, {"octahedron", 2000, false},
                          {"cube", 2000, false},       {"bunny00", 2000, false},    {"fandisk", 2000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.faces));
        velcore::Solver solver;
        run_fields(solver, read_off(testdata::mesh_path(c.name)), {c.faces, 0, 0, 0, 0});
        solver.build_edge_graph();
        solver.allow_change.assign(2 * solver.edge_diff.size(), 1);
        solver.build_integer_constraints();
        const double before = velcore::lattice_area(solver);
        solver.solve_integer_flow();
        const double after = velcore::lattice_area(solver);
        ASSERT_EQ(open_faces(solver), 0);
        EXPECT_NEAR(before / c.faces, 1.0, 0.1);
        EXPECT_EQ(velcore::flow_sheared_the_lattice(before, after), c.sheared) << before << " -> " << after;
    }
}

// On the coarse polyhedra the crosses compared as they stand in space settle along the creases, and a field
// along the creases does not fit corners that are not cones of whole quarter turns: it turns along the flat
// faces, and the flow shears the lattice (the first solve keeps less than three quarters of its area). The
// field smoothed again from there with the crosses compared in one tangent plane turns over the surface
// only near the corners: on the tetrahedra it holds the 8 singularities their corners ask for (10 as the
// crosses stand in space, a pair on the creases), and the flow keeps more of the lattice, above that line
// (pyramid 0.15 -> 1.10, tetrahedron 0.64 -> 1.06 at 1000 and 0.28 -> 1.28 at 5000, reference_tetrahedron
// 0.71 -> 0.82).
// On the cube the field along the creases fits every corner, and the first solve keeps its lattice.
TEST(VelundPipeline, AFieldComparedInTangentPlanesFitsTheCornersOfACoarsePolyhedron)
{
    struct Case
    {
        const char* name;
        int faces;
        bool turned; // the first solve keeps less than turned_field_lattice_share
        // Singular faces of the field compared in space and in tangent planes.
        int singularities_in_space, singularities_turned;
    };
    const Case cases[] = {{"pyramid", 1000, true, 8, 10},
                          {"tetrahedron", 1000, true, 10, 8},
                          {"reference_tetrahedron", 1000, true, 10, 8},
                          {"tetrahedron", 5000, true, 10, 8},
                          {"cube", 1000, false, 8, 0}};
    const auto share_kept = [](velcore::Solver& solver) {
        solver.build_edge_graph();
        solver.allow_change.assign(2 * solver.edge_diff.size(), 1);
        solver.build_integer_constraints();
        const double before = velcore::lattice_area(solver);
        solver.solve_integer_flow();
        EXPECT_EQ(open_faces(solver), 0);
        return velcore::lattice_share_kept(before, velcore::lattice_area(solver));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.faces));
        velcore::Solver solver;
        run_fields(solver, read_off(testdata::mesh_path(c.name)), {c.faces, 0, 0, 0, 0});
        EXPECT_EQ(static_cast<int>(solver.singularities.size()), c.singularities_in_space);
        const double in_space = share_kept(solver);
        EXPECT_EQ(in_space < velcore::turned_field_lattice_share, c.turned) << in_space;
        if (!c.turned)
            continue;
        velcore::relax_orientation_field(solver.hierarchy, velcore::CrossComparison::in_tangent_plane);
        solver.find_orientation_singularities();
        velcore::relax_position_field(solver.hierarchy, 1);
        solver.find_position_singularities();
        EXPECT_EQ(static_cast<int>(solver.singularities.size()), c.singularities_turned);
        const double in_tangent_planes = share_kept(solver);
        EXPECT_GT(in_tangent_planes, in_space);
        EXPECT_GE(in_tangent_planes, velcore::turned_field_lattice_share) << in_space << " -> " << in_tangent_planes;
    }
}
