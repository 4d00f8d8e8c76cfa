/*
 * Decimates real meshes and small bumped or flat grids and checks both the reduced mesh and the
 * mapping that carries positions between input and output. The larger tests share one path: a
 * triangulated copy of the input is reduced by decimate() while a mapping attached to the input
 * records the removals, and the copy becomes the output to query. The smaller tests drive a single
 * removal by hand through MaxDeviation, or call the removal and hole rules directly. Tolerances on
 * the real meshes are scaled by the bounding box diagonal, whereas results that should be
 * reproduced are compared exactly.
 */
#include "Decimation/decimate_mesh.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "foundation_test_helpers.hh"
#include "test_data.hh"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

namespace {

using RTK::GePoint3;
using RTK::MeshDecimationMapping;
using RTK::MeshTopology;
using RTK::TriangleInterpolant;
using TI = TriangleInterpolant;

// Length of the bounding box diagonal, the unit in which distance errors are expressed so that one
// tolerance suits meshes of different size.
double diagonal(const MeshTopology& mesh)
{
    GePoint3<float> lo, hi;
    mesh.bounding_box(lo, hi);
    return std::sqrt(double((hi - lo).length2()));
}

// Vertices minus edges plus faces, which stays constant as long as decimation neither opens nor
// closes a handle or hole. Inactive vertices and those without neighbours are left out, since each
// would raise the sum by one without belonging to the surface.
int euler_characteristic(const MeshTopology& mesh)
{
    int vertices = 0;
    for (int v = 0; v < mesh.num_vertices(); ++v)
        vertices += mesh.vertex_active(v) && !mesh.vertex_neighbours(v).empty();
    return vertices - int(mesh.edges().size()) + mesh.num_live_faces();
}

// Passes when the fan check reports nothing and every vertex has exactly one closed fan and no
// open one. A boundary vertex fails through its open fan, and a vertex where two sheets touch
// fails through its second closed fan.
bool closed_manifold(const MeshTopology& mesh)
{
    if (!mesh.check_vertex_fans().empty())
        return false;
    for (int v = 0; v < mesh.num_vertices(); ++v)
        if (!(mesh.num_closed_fans(v) == 1 && mesh.num_open_fans(v) == 0))
            return false;
    return true;
}

// The mapping is given the address of input, so a run is filled in place and passed by reference;
// input has to stay where it is for as long as the mapping is queried.
struct DecimationRun
{
    MeshTopology input, output;
    MeshDecimationMapping mapping;
    // A squared distance: take the square root before comparing it with a length.
    double deviation = 0;
};

// Expects run.input to be filled in beforehand. The input itself is left as it was, because
// decimate() works on a triangulated copy and the mapping needs the original for its backward
// queries.
void run_decimation(DecimationRun& run, int target)
{
    MeshTopology working = run.input.triangulated();
    run.mapping.attach(&run.input);
    run.deviation = RTK::decimate(run.input, working, true, target, 0, 2.0, nullptr, run.mapping);
    run.output = working;
}

// A random TRIANGLE position of a random face.
TI random_position(const MeshTopology& mesh, std::mt19937& rng)
{
    std::uniform_int_distribution<int> face(0, mesh.num_faces() - 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double u = unit(rng), v = unit(rng);
    // Folds the half of the unit square outside the triangle back into it, which keeps the
    // distribution uniform: u = 0.7, v = 0.6 becomes u = 0.3, v = 0.4.
    if (u + v > 1)
        u = 1 - u, v = 1 - v;
    return TI::make_triangle(face(rng), u, v);
}

// Checks the properties every decimation must keep and the mapping queries on a real mesh.
void check_real_mesh(const char* name, int target, int euler)
{
    SCOPED_TRACE(name);
    DecimationRun run;
    run.input = rtk_test::load_off(testdata::mesh_path(name).string());
    // The input has to be closed with the expected Euler number first, otherwise the same checks
    // on the output would say nothing about the decimation. A failed ASSERT leaves this helper
    // only, not the calling test.
    ASSERT_TRUE(closed_manifold(run.input));
    ASSERT_EQ(euler_characteristic(run.input), euler);
    run_decimation(run, target);
    const MeshTopology& out = run.output;
    EXPECT_LE(out.num_faces(), target);
    // Replacing a closed fan of n triangles by n - 2 takes away two faces, so a run should stop
    // close to its target. For a target of 2000 the two bounds accept 1997 to 2000 faces.
    EXPECT_GT(out.num_faces(), target - 4);
    EXPECT_TRUE(closed_manifold(out));
    EXPECT_EQ(euler_characteristic(out), euler);
    const double diag = diagonal(run.input);
    run.input.build_bvh(5);

    // Every decimated vertex maps onto the input surface.
    double worst = 0;
    for (int v = 0; v < out.num_vertices(); ++v) {
        const GePoint3<float> p = run.mapping.map_point(out, out.vertex(v));
        int face = -1, sub = -1;
        GePoint3<float> foot, normal;
        float uv[2];
        const double d = run.input.find_closest_point(p, 0, face, sub, foot, normal, uv);
        worst = std::max(worst, d);
    }
    EXPECT_LE(worst, 1e-5 * diag);

    // Random positions go forward and back.
    std::mt19937 rng(17);
    std::vector<double> errors;
    for (int i = 0; i < 10000; ++i) {
        const TI p = random_position(run.input, rng);
        const TI f = run.mapping.map_position_forward(out, p);
        ASSERT_TRUE(f.is_valid());
        const TI b = run.mapping.map_position_backward(out, f);
        ASSERT_TRUE(b.is_valid());
        // The round trip error is measured in space on the input mesh, not by comparing face and
        // weights, since one point on an edge can be written as a position on either of its faces.
        errors.push_back(std::sqrt(double((b.position(run.input) - p.position(run.input)).length2())) / diag);
    }
    // Both the count by upper_bound and the percentiles read by index below need ascending order.
    std::sort(errors.begin(), errors.end());
    // Number of errors strictly greater than t: upper_bound finds the first such entry, and
    // everything from there to the end counts.
    const auto above = [&](double t) { return errors.end() - std::upper_bound(errors.begin(), errors.end(), t); };
    std::printf("%s: round trips above 1e-6: %d, 1e-5: %d, 1e-4: %d, 1e-3: %d of %zu\n", name, int(above(1e-6)),
                int(above(1e-5)), int(above(1e-4)), int(above(1e-3)), errors.size());
    std::printf("%s: round trip / diagonal: median %.3g, 99%% %.3g, max %.3g; max deviation %.3g\n", name,
                errors[errors.size() / 2], errors[errors.size() * 99 / 100], errors.back(), std::sqrt(run.deviation) / diag);
    // With 10000 samples the index is 9899, the 9900th smallest error. Up to 100 round trips may
    // therefore exceed 1e-5 of the diagonal, but none may exceed 1e-3.
    EXPECT_LE(errors[errors.size() * 99 / 100 - 1], 1e-5);
    EXPECT_LE(errors.back(), 1e-3);

    // Constant per-face values pass unchanged.
    std::vector<std::array<float, 2>> values(run.input.num_faces(), {0.25f, 3.0f});
    // However the values of several input faces are combined for one output face, equal values
    // have to come out equal. The comparison is exact, so weights that do not sum to one would
    // show up here.
    for (const auto& pair : run.mapping.compute_face_scale_factors(out, values)) {
        EXPECT_EQ(pair[0], 0.25f);
        EXPECT_EQ(pair[1], 3.0f);
    }

    // The mapping block survives a save and load into a mapping attached to the same mesh.
    std::stringstream block(std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(run.mapping.save(block));
    MeshDecimationMapping loaded;
    // The new mapping is attached to the input before the block is loaded, and its answers then
    // have to equal those of the original mapping exactly, not within a tolerance.
    loaded.attach(&run.input);
    std::string reason;
    ASSERT_TRUE(loaded.load(block, &reason)) << reason;
    for (int i = 0; i < 200; ++i) {
        const TI p = random_position(run.input, rng);
        EXPECT_EQ(loaded.map_position_forward(out, p), run.mapping.map_position_forward(out, p));
    }
}

TEST(Decimation, FandiskTo2000)
{
    // For a connected closed orientable surface the Euler number is 2 - 2g with g handles, so 2
    // means a surface like a sphere.
    check_real_mesh("fandisk", 2000, 2);
}

TEST(Decimation, ElephantTo1000)
{
    // Here 2 - 2g = -4 gives g = 3, so this mesh checks that handles survive the reduction.
    check_real_mesh("elephant", 1000, -4);
}

TEST(Decimation, SameResultForAnyThreadCount)
{
    std::string blocks[2];
    std::string objs[2];
    int i = 0;
    for (int threads : {1, 8}) {
        // The limit lasts for one pass of the loop. TBB applies the smallest limit alive, so a
        // limit of 1 still in force would hold the second run to one thread as well.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        DecimationRun run;
        run.input = rtk_test::load_off(testdata::mesh_path("fandisk").string());
        run_decimation(run, 2000);
        // The saved block is compared byte for byte, so the two runs must agree on the whole
        // recorded mapping and not merely on an equivalent final mesh.
        std::ostringstream block(std::ios::binary);
        run.mapping.save(block);
        blocks[i] = block.str();
        std::ostringstream mesh;
        for (int v = 0; v < run.output.num_vertices(); ++v)
            mesh << run.output.vertex(v).x << run.output.vertex(v).y << run.output.vertex(v).z;
        for (int f = 0; f < run.output.num_faces(); ++f)
            for (int v : run.output.face(f))
                mesh << v << ' ';
        objs[i] = mesh.str();
        ++i;
    }
    EXPECT_EQ(blocks[0], blocks[1]);
    EXPECT_EQ(objs[0], objs[1]);
}

// Every progress value with the working mesh's live face count at that moment (the driver's thread
// reports, between its changes of the mesh).
class ProgressRecorder : public RTK::Interrupter
{
public:
    // Keeps a reference, not a copy, so that each report sees the face count of the mesh being
    // reduced; the mesh must outlive the recorder.
    explicit ProgressRecorder(const MeshTopology& working) : _working(working) {}
    void set_progress(double value) override
    {
        // The base class still receives the value, so recording adds to its behaviour instead of
        // replacing it.
        RTK::Interrupter::set_progress(value);
        reports.push_back({value, _working.num_live_faces()});
    }
    std::vector<std::pair<double, int>> reports;

private:
    const MeshTopology& _working;
};

TEST(Decimation, ProgressFollowsTheEvaluationThenTheRemovals)
{
    const MeshTopology input = rtk_test::load_off(testdata::mesh_path("fandisk").string());
    MeshTopology working = input.triangulated();
    MeshDecimationMapping mapping;
    mapping.attach(&input);
    ProgressRecorder progress(working);
    // The number of faces to remove, and so the denominator of the progress share checked below.
    const int target = 2000, steps = input.num_faces() - target;
    RTK::decimate(input, working, true, target, 0, 2.0, &progress, mapping);
    const auto& reports = progress.reports;
    ASSERT_GT(reports.size(), 100u);
    // The first evaluation (nothing removed yet) reports its blocks up to a tenth.
    std::size_t k = 0;
    double last = 0;
    // Walks over the reports made while the face count is still that of the input; k ends at the
    // first report after a removal. Values have to rise strictly in this phase.
    for (; k < reports.size() && reports[k].second == input.num_faces(); ++k) {
        EXPECT_GT(reports[k].first, last);
        last = reports[k].first;
    }
    ASSERT_GE(k, 2u);
    // The evaluation phase has to end on exactly 0.1, where the removal phase takes over.
    EXPECT_EQ(reports[k - 1].first, 0.1);
    // Then each removal in proportion to the faces removed, and 1 at the end.
    ASSERT_EQ(reports.back().first, 1.0);
    // The last report is left out because it is the closing 1.0 checked above. Halfway through the
    // removals the share is 0.5 and the expected value 0.1 + 0.9 * 0.5 = 0.55. Equal neighbouring
    // values are allowed here, unlike in the evaluation phase.
    for (; k + 1 < reports.size(); ++k) {
        const double share = double(input.num_faces() - reports[k].second) / steps;
        EXPECT_NEAR(reports[k].first, 0.1 + 0.9 * share, 1e-12) << k;
        EXPECT_GE(reports[k].first, last) << k;
        last = reports[k].first;
    }
    // The last report before the closing one is already at 1, so its share is 1 and the face count
    // has reached the target exactly.
    EXPECT_NEAR(last, 1.0, 1e-12);
}

TEST(Decimation, RunWithoutOperationsIsIdentity)
{
    DecimationRun run;
    run.input = rtk_test::make_grid(3, 3, true);
    // The target equals the current face count, so there is nothing to remove. Positions must then
    // come back identical in both directions, which also rules out any renumbering.
    run_decimation(run, run.input.num_faces());
    EXPECT_EQ(run.mapping.num_operations(), 0);
    std::mt19937 rng(1);
    for (int i = 0; i < 50; ++i) {
        const TI p = random_position(run.input, rng);
        EXPECT_EQ(run.mapping.map_position_forward(run.output, p), p);
        EXPECT_EQ(run.mapping.map_position_backward(run.output, p), p);
    }
}

TEST(Decimation, RemovedVertexMapsToItsCentreAndSamplesFollow)
{
    // A bumped grid: removing the raised middle vertex moves it onto the new triangles.
    DecimationRun run;
    run.input = rtk_test::make_grid(2, 2, true);
    run.input.vertex(4).z = 0.25f;
    MeshTopology working = run.input.triangulated();
    run.mapping.attach(&run.input);
    RTK::MaxDeviation store(working.num_vertices(), working.num_faces());
    // One removal by hand, in the order the steps depend on: prepare the candidate, measure its
    // deviation, apply it to the mesh and then record it in the mapping.
    ASSERT_TRUE(store.prepare_vertex_removal(working, run.mapping, 2.0, 4));
    const double deviation = store.removal_deviation(run.input, working, run.mapping, 4);
    EXPECT_NEAR(deviation, 0.25 * 0.25, 1e-6); // the removed vertex lands 0.25 below itself
    ASSERT_TRUE(store.apply_vertex_removal(run.input, working, run.mapping, 2.0, 4));
    const auto op = store.candidate(4);
    run.mapping.record_operation(working, op);
    // The removed vertex's point is now a sample where the remap's centre lies.
    bool found = false;
    // The sample has to keep the original coordinates of the vertex, at height 0.25, and not the
    // place it maps to on the flat triangles.
    for (const auto& s : store.all_samples())
        found = found || s.point == run.input.vertex(4);
    EXPECT_TRUE(found);
    // The mapping is finalized while the mesh still has its old numbering; compact() then closes
    // the gaps, and the queries below use the compacted mesh.
    run.mapping.finalize(working);
    working.compact();
    const TI f = run.mapping.map_position_forward(working, TI::make_vertex(4));
    // The middle vertex stood at (1, 1, 0.25). Its neighbours all lie at height 0, so its image is
    // expected directly below, at (1, 1, 0).
    ASSERT_TRUE(f.is_valid());
    const GePoint3<float> q = f.position(working);
    EXPECT_NEAR(q.x, 1.0f, 1e-5f);
    EXPECT_NEAR(q.y, 1.0f, 1e-5f);
    EXPECT_NEAR(q.z, 0.0f, 1e-6f);
    // Going back must give the vertex itself, not a triangle position that happens to lie at the
    // same point.
    EXPECT_EQ(run.mapping.map_position_backward(working, f), TI::make_vertex(4));
    // Untouched corner vertices keep their place up to renumbering.
    const TI corner = run.mapping.map_position_forward(working, TI::make_vertex(8));
    ASSERT_TRUE(corner.is_vertex());
    EXPECT_EQ(working.vertex(corner.vertex()), run.input.vertex(8));
}

TEST(Decimation, FaceConversionMatchesThePositionConversion)
{
    // The removal of a bumped grid's middle vertex: positions on its fan faces convert in two steps (the
    // face once, then each position) exactly as one at a time; a face outside the fan converts neither way.
    MeshTopology grid = rtk_test::make_grid(2, 2, true);
    grid.vertex(4).z = 0.25f;
    grid.vertex(0).z = 0.1f;
    MeshDecimationMapping mapping;
    mapping.attach(&grid);
    RTK::MaxDeviation store(grid.num_vertices(), grid.num_faces());
    // The removal is prepared but not applied, so the fan around vertex 4 can still be read from
    // the grid below.
    ASSERT_TRUE(store.prepare_vertex_removal(grid, mapping, 2.0, 4));
    const MeshDecimationMapping::Operation& op = store.candidate(4);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The limiting cases come first: the three corners, the middles of two edges, and a weight
    // just beyond 1 as rounding could produce. Random interior positions follow.
    std::vector<std::pair<double, double>> weights = {{0, 0}, {1, 0}, {0, 1}, {0.5, 0.5}, {0, 0.5}, {1.0 + 1e-7, 0}};
    for (int i = 0; i < 200; ++i) {
        double u = unit(rng), v = unit(rng);
        if (u + v > 1)
            u = 1 - u, v = 1 - v;
        weights.push_back({u, v});
    }
    std::vector<int> fan;
    for (const auto& e : grid.vertex_neighbours(4))
        fan.push_back(e.face);
    int converted_faces = 0;
    for (int f = 0; f < grid.num_faces(); ++f) {
        SCOPED_TRACE(f);
        // The support lists the three corners of the face in the face's own order, the order to
        // which the position's weights refer.
        MeshDecimationMapping::Support support;
        for (int i = 0; i < 3; ++i)
            support.v[i] = grid.face_vertex_index(f, i);
        support.count = 3;
        MeshDecimationMapping::Operation::FaceConversion conversion;
        const bool prepared = op.prepare_src_face_conversion(support, conversion);
        // Preparation must succeed for exactly the faces of the fan, and the conversion of single
        // positions must agree with it on every face.
        EXPECT_EQ(prepared, std::count(fan.begin(), fan.end(), f) == 1);
        converted_faces += prepared;
        for (const auto& [u, v] : weights) {
            const TI position = TI::make_triangle(f, u, v);
            TI one_at_a_time;
            const bool converted = op.convert_to_renumbered_src_pos(position, support, one_at_a_time);
            ASSERT_EQ(converted, prepared);
            // Exact equality: the two-step route has to return the same position bit for bit, so
            // either can stand in for the other.
            if (converted)
                EXPECT_EQ(op.convert_src_face_position(conversion, position), one_at_a_time);
        }
    }
    // Guards against the loop passing without having compared anything: every fan face must have
    // been converted.
    EXPECT_EQ(converted_faces, int(fan.size()));
}

TEST(Decimation, RemovabilityRules)
{
    // Octahedron: every vertex has four neighbours and can go; a tetrahedron's vertex cannot (its three
    // neighbours already bound a face).
    MeshTopology tetra = rtk_test::make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                             {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}});
    MeshDecimationMapping mapping;
    mapping.attach(&tetra);
    std::vector<int> ring;
    for (const auto& e : tetra.vertex_neighbours(0))
        ring.push_back(e.vertex);
    EXPECT_FALSE(mapping.can_remove_vertex(tetra, 0, ring));

    MeshTopology grid = rtk_test::make_grid(2, 2, true);
    mapping.attach(&grid);
    auto ring_of = [&](int v) {
        std::vector<int> r;
        for (const auto& e : grid.vertex_neighbours(v))
            r.push_back(e.vertex);
        return r;
    };
    EXPECT_TRUE(mapping.can_remove_vertex(grid, 4, ring_of(4)));  // interior
    EXPECT_TRUE(mapping.can_remove_vertex(grid, 1, ring_of(1)));  // boundary
    ASSERT_EQ(ring_of(2).size(), 2u); // a corner in one triangle: the hole is the single edge left
    EXPECT_TRUE(mapping.can_remove_vertex(grid, 2, ring_of(2)));
    std::vector<int> repeated = ring_of(4);
    // A ring that passes through the same vertex twice does not bound a simple hole.
    repeated[1] = repeated[0];
    EXPECT_FALSE(mapping.can_remove_vertex(grid, 4, repeated));

    // Hard edges: two hard neighbours next to each other in the fan (d = 1) block the removal; across
    // the fan (d >= 2 both ways) they do not.
    const std::vector<int> r4 = ring_of(4);
    for (int d : {1, 2, 3}) {
        // A fresh copy for each d, so that the hard edges of one pass do not add to those of the
        // next. Each edge is given with its smaller vertex index first.
        MeshTopology g = grid;
        g.add_hard_edge({std::min(4, r4[0]), std::max(4, r4[0])});
        g.add_hard_edge({std::min(4, r4[d]), std::max(4, r4[d])});
        g.update_hard_edges();
        MeshDecimationMapping m;
        m.set_preserve_hard_edges(true);
        m.attach(&g);
        const int n = int(r4.size());
        // d and n - d are the distances between the two hard neighbours both ways round the ring.
        // With n = 6, d = 1 is refused, while d = 2 (2 and 4) and d = 3 (3 and 3) are accepted.
        EXPECT_EQ(m.can_remove_vertex(g, 4, r4), d >= 2 && n - d >= 2) << d;
    }
}

TEST(Decimation, HoleConstraints)
{
    // A hexagon fan around vertex 0 whose ring vertex at position 2 has only three neighbours.
    MeshTopology grid = rtk_test::make_grid(4, 4, true);
    MeshDecimationMapping mapping;
    mapping.attach(&grid);
    const int v = 12; // the middle vertex of the 5 x 5 grid
    std::vector<int> ring;
    for (const auto& e : grid.vertex_neighbours(v))
        ring.push_back(e.vertex);
    RTK::HoleConstraints matrix;
    ASSERT_TRUE(RTK::build_hole_constraints(grid, mapping, v, true, ring, matrix));
    const int n = int(ring.size());
    for (int i = 0; i < n; ++i)
        for (int l = i + 2; l < n; ++l) {
            // Positions 0 and n - 1 are neighbours round the ring, so that pair is a side of the
            // hole and not a diagonal. For n = 6 the loops leave nine diagonals.
            if (i == 0 && l == n - 1)
                continue;
            bool joined = false;
            for (const auto& e : grid.vertex_neighbours(ring[i]))
                joined = joined || e.vertex == ring[l];
            // Entries are addressed by ring position, not vertex index. 0 forbids a diagonal
            // because the mesh already has an edge between those two vertices; 1 permits it.
            EXPECT_EQ(matrix[i][l], joined ? 0 : 1) << i << " " << l;
        }
    // A required diagonal that the triangulation lacks is refused.
    std::vector<std::array<int, 3>> fan;
    // Triangulates the hole from ring position 0, again in ring positions: for n = 6 the triangles
    // are 0 1 2, 0 2 3, 0 3 4 and 0 4 5.
    for (int k = 1; k + 1 < n; ++k)
        fan.push_back({0, k, k + 1});
    EXPECT_TRUE(RTK::triangulation_respects_constraints(ring, matrix, fan));
    RTK::HoleConstraints required = matrix;
    // The value 2 makes a diagonal compulsory. Every diagonal of the fan starts at position 0, so
    // 1-4 is not among them and the same triangulation is now refused.
    required[1][4] = 2;
    EXPECT_FALSE(RTK::triangulation_respects_constraints(ring, required, fan));
}

} // namespace
