// The constrained cross field with a recording engine: which mesh and chains the engine gets, how the
// field of the subdivided mesh comes back to the task's faces, which singularities survive, and how the
// first failing engine call ends the run.
#include "RetopologyEditor/constrained_cross_field.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/interrupter.hh"
#include "foundation_test_helpers.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using RTK::MeshPath;
using RTK::MeshTopology;
using RTK::Outcome;
using RTK::RetopologyEngineBase;
using RTK::TriangleInterpolant;
using rtk_test::MessageRecorder;

// Adds no settings to the base. The function under test needs some parameter set to pass on, and
// RecordingEngine never reads the one it gets.
class NoParameters : public RetopologyEngineBase::Parameters
{
public:
    std::unique_ptr<Parameters> clone() const override { return std::make_unique<NoParameters>(*this); }
};

// Records what it is given; answers with a field made by `make_field` and the given singularities;
// fails the named call when asked.
class RecordingEngine : public RetopologyEngineBase
{
public:
    int engine_type() const override { return 7; }
    Outcome engine_set_input_mesh(const MeshTopology& mesh) override
    {
        // The name is logged before the answer is chosen, so a failing call still appears as the
        // last entry of `calls`.
        calls.push_back("mesh");
        mesh_faces = mesh.num_faces();
        mesh_vertices = mesh.num_vertices();
        // Positions are copied because the tests read them after the run, when a cut mesh made
        // inside it may be gone.
        positions.clear();
        for (int v = 0; v < mesh.num_vertices(); ++v)
            positions.push_back(mesh.vertex(v));
        return answer("mesh");
    }
    Outcome engine_set_curves(const Polylines& c) override
    {
        calls.push_back("curves");
        curves = c;
        return answer("curves");
    }
    Outcome engine_set_symmetry_curves(const Polylines& c) override
    {
        calls.push_back("symmetry");
        symmetry = c;
        return answer("symmetry");
    }
    Outcome engine_convert_parameters_to_proxy(const RTK::MeshDecimationMapping&, const MeshTopology&,
                                               Parameters&) override
    {
        // Leaves no entry in `calls`, so the expected sequences say nothing about this conversion.
        return Outcome();
    }
    Outcome engine_compute_cross_field(const Parameters&) override
    {
        calls.push_back("compute");
        // The move lists are read from the base at compute time, so a test sees what was in place
        // when the field was computed, not what was set later.
        moves = {_src_vertices, _dst_vertices};
        return answer("compute");
    }
    Outcome engine_get_cross_field(std::vector<FaceCross>& out) override
    {
        calls.push_back("field");
        // The answer is sized by the mesh last handed in. After a cut it has one cross per piece,
        // and the code under test has to bring it back to one per original face.
        out.assign(size_t(mesh_faces), FaceCross());
        for (int f = 0; f < mesh_faces; ++f)
            out[size_t(f)] = make_field(f);
        return answer("field");
    }
    Outcome engine_get_singularities(std::vector<Singularity>& out) override
    {
        calls.push_back("singularities");
        // The list goes out whatever the outcome is, and without checking that the vertices exist
        // in the mesh; the filtering is left to the code under test.
        out = singularities;
        return answer("singularities");
    }
    Outcome engine_compute_quads(const Parameters&, const std::vector<int>&, MeshTopology&) override
    {
        return Outcome();
    }
    Outcome engine_mirror_quads(const MeshTopology&, const std::vector<int>&, MeshTopology&) override
    {
        return Outcome();
    }

    // `fail_at` wins over `singularity_answer`, so a test that sets both gets the failure when the
    // singularities are fetched.
    Outcome answer(const std::string& call) const
    {
        if (call == fail_at)
            return RTK::make_failure_outcome(13, "failed " + call);
        if (call == "singularities")
            return singularity_answer;
        return Outcome();
    }

    // Must match one of the names pushed to `calls` to have an effect.
    std::string fail_at;
    // Lets a test send a successful outcome that still carries an error number and a message.
    Outcome singularity_answer;
    std::function<FaceCross(int)> make_field = [](int) {
        FaceCross c;
        c.first[0] = 1.0f;
        c.second[1] = 1.0f;
        return c;
    };
    std::vector<Singularity> singularities;

    // Compared as a whole, so a missing, extra or swapped call makes a test fail.
    std::vector<std::string> calls;
    int mesh_faces = 0, mesh_vertices = 0;
    std::vector<RTK::GePoint3<float>> positions;
    // Both stay empty when their call is not made, which is what cases without chains expect.
    Polylines curves, symmetry;
    std::pair<std::vector<int>, std::vector<int>> moves;
};

struct FieldRun
{
    Outcome outcome;
    std::vector<int> face_map;
    std::vector<RetopologyEngineBase::FaceCross> field;
    std::vector<RetopologyEngineBase::Singularity> singularities;
};

struct Inputs
{
    // `curves` and `closed` run in parallel, one flag per curve.
    std::vector<MeshPath> curves;
    std::vector<bool> closed;
    RetopologyEngineBase::Polylines symmetry;
    bool hard_edges = false;
    // Expected to reach the engine unchanged, where they are recorded in `moves`.
    std::vector<int> src, dst;
};

// The two literal `false` switches stay fixed, so `hard_edges` is the one switch these tests vary.
FieldRun run(RecordingEngine& engine, const MeshTopology& mesh, const Inputs& in, RTK::Interrupter* interrupter = nullptr)
{
    FieldRun r;
    // No face has a negative index, so a surviving -5 would show that the vector was never
    // written.
    r.face_map = {-5}; // replaced by the run
    r.outcome = RTK::compute_constrained_cross_field(engine, NoParameters(), mesh, in.curves, in.closed, in.symmetry,
                                                     false, false, in.hard_edges, in.src, in.dst, interrupter,
                                                     r.face_map, r.field, r.singularities);
    return r;
}

// Vertices are numbered row by row, five to a row, so 0, 1 and 2 lie on the bottom side. The two
// hard edges touch at vertex 1 but are expected as two chains, {0, 1} and {1, 2}, not as one
// joined chain.
MeshTopology grid_with_hard_edge()
{
    MeshTopology grid = rtk_test::make_grid(4, 4, true);
    // The neighbour table and the search tree are built here, while the mesh can still be changed;
    // the tests hold it as const.
    grid.update_vertex_neighbours();
    grid.build_bvh(5);
    grid.add_hard_edge({0, 1});
    grid.add_hard_edge({1, 2});
    return grid;
}

// A straight curve across the grid from (0.5, 0.3) to (3.5, 2.7), through the triangles.
MeshPath diagonal_curve(const MeshTopology& grid)
{
    return MeshPathTools::curve_points_to_mesh_path(grid, {{0.5f, 0.3f, 0.0f}, {3.5f, 2.7f, 0.0f}}, false);
}

TEST(ConstrainedCrossField, WithoutCurvesTheEngineGetsTheMeshItselfAndTheSwitchedChains)
{
    const MeshTopology grid = grid_with_hard_edge();
    struct Case
    {
        const char* name;
        Inputs in;
        std::vector<std::string> calls;
        RetopologyEngineBase::Polylines curves;
    };
    Inputs plain;
    Inputs hard;
    hard.hard_edges = true;
    Inputs empty_first; // a first curve without positions inserts nothing, later curves included
    empty_first.curves = {{}, diagonal_curve(grid)};
    empty_first.closed = {false, false};
    Inputs everything = hard;
    // With five vertices to a row, 0, 5 and 10 run up the left side of the grid.
    everything.symmetry = {{0, 5, 10}};
    everything.src = {6};
    everything.dst = {7};
    // "curves" and "symmetry" are expected just when there are chains to hand over, and then
    // between "mesh" and "compute".
    const Case cases[] = {
        {"plain", plain, {"mesh", "compute", "field", "singularities"}, {}},
        {"hard edges", hard, {"mesh", "curves", "compute", "field", "singularities"}, {{0, 1}, {1, 2}}},
        {"empty first curve", empty_first, {"mesh", "compute", "field", "singularities"}, {}},
        {"symmetry and moves", everything, {"mesh", "curves", "symmetry", "compute", "field", "singularities"},
         {{0, 1}, {1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEngine engine;
        RTK::Interrupter interrupter;
        const FieldRun r = run(engine, grid, c.in, &interrupter);
        EXPECT_EQ(r.outcome.code, 0);
        EXPECT_EQ(engine.calls, c.calls);
        EXPECT_EQ(engine.mesh_faces, grid.num_faces());
        EXPECT_EQ(engine.curves, c.curves);
        EXPECT_EQ(engine.symmetry, c.in.symmetry);
        EXPECT_EQ(engine.moves.first, c.in.src);
        EXPECT_EQ(engine.moves.second, c.in.dst);
        EXPECT_EQ(engine.interrupter(), &interrupter);
        // An empty map means that nothing was cut and the engine's faces are the task's own; the
        // -5 put in by run() must be gone.
        EXPECT_TRUE(r.face_map.empty());
        ASSERT_EQ(int(r.field.size()), grid.num_faces());
        EXPECT_EQ(r.field[3].first[0], 1.0f);
    }
}

TEST(ConstrainedCrossField, CurvesAreCutIntoTheMeshAndTheFieldComesBackPerFace)
{
    const MeshTopology grid = grid_with_hard_edge();
    RecordingEngine engine;
    // Each piece of a face gets a first direction turned by its piece number, so a face's result is the
    // normalised sum of its pieces' directions.
    engine.make_field = [](int f) {
        RetopologyEngineBase::FaceCross c;
        // The angle is 0, 0.1 or 0.2 radians, so face 4 of the cut mesh gets 0.1. Directions this
        // close cannot cancel, whichever pieces end up in one face.
        const double a = 0.1 * (f % 3);
        c.first[0] = float(std::cos(a));
        c.first[1] = float(std::sin(a));
        c.second[0] = float(-std::sin(a));
        c.second[1] = float(std::cos(a));
        return c;
    };
    Inputs in;
    in.curves = {diagonal_curve(grid)};
    in.closed = {false};
    in.hard_edges = true;
    const FieldRun r = run(engine, grid, in);
    ASSERT_EQ(r.outcome.code, 0);
    EXPECT_GT(engine.mesh_faces, grid.num_faces());
    // The index is a face of the cut mesh, the value the original face it was cut from.
    ASSERT_EQ(int(r.face_map.size()), engine.mesh_faces);
    // The curve's chain runs over new vertices from near (0.5, 0.3) to near (3.5, 2.7); the hard-edge
    // chains follow it and name the grid's own vertices.
    ASSERT_EQ(engine.curves.size(), 3u);
    // The line rises 0.8 per unit of x, so it crosses x = 1, 2, 3 and y = 1, 2 at five different
    // points, even before the diagonals are counted.
    EXPECT_GE(engine.curves[0].size(), 4u);
    const RTK::GePoint3<float> from(0.5f, 0.3f, 0.0f), to(3.5f, 2.7f, 0.0f);
    // The curve's ends lie inside faces and are left out of the cut: the chain runs from the first to the
    // last edge the curve crosses, all on the curve.
    EXPECT_LT((engine.positions[engine.curves[0].front()] - from).length(), 1.0f);
    // The line crosses x = 3 at (3, 2.3), about 0.64 from this end, so the last crossing can be no
    // farther away. The same holds at the start with (1, 0.7).
    EXPECT_LT((engine.positions[engine.curves[0].back()] - to).length(), 1.0f);
    for (int v : engine.curves[0]) {
        RTK::GePoint3<float> q;
        // The distance is squared, so the bound allows 1e-5 in length.
        EXPECT_LT(GeomUtils::point_segment_distance2(engine.positions[v], from, to, q), 1e-10) << "vertex " << v;
    }
    EXPECT_EQ(engine.curves[1], (std::vector<int>{0, 1}));
    EXPECT_EQ(engine.curves[2], (std::vector<int>{1, 2}));
    ASSERT_EQ(int(r.field.size()), grid.num_faces());
    for (int f = 0; f < grid.num_faces(); ++f) {
        // The expected value is rebuilt from the map: each piece counts the same, whatever its
        // area. Two pieces at 0 and 0.1 radians would give 0.05.
        double sx = 0.0, sy = 0.0;
        for (size_t i = 0; i < r.face_map.size(); ++i)
            if (r.face_map[i] == f) {
                const auto c = engine.make_field(int(i));
                sx += c.first[0];
                sy += c.first[1];
            }
        const double norm = std::hypot(sx, sy);
        ASSERT_GT(norm, 0.0) << "face " << f << " has no piece";
        EXPECT_NEAR(r.field[f].first[0], sx / norm, 1e-6);
        EXPECT_NEAR(r.field[f].first[1], sy / norm, 1e-6);
        // The second direction is made orthogonal to the first and of unit length.
        const double dot = r.field[f].first[0] * r.field[f].second[0] + r.field[f].first[1] * r.field[f].second[1];
        EXPECT_NEAR(dot, 0.0, 1e-6);
        EXPECT_NEAR(std::hypot(r.field[f].second[0], r.field[f].second[1]), 1.0, 1e-6);
    }
}

TEST(ConstrainedCrossField, OppositePiecesCancelToAZeroFirstDirection)
{
    RetopologyEngineBase::FaceCross up, down;
    up.first[0] = 1.0f;
    up.second[1] = 2.0f;
    down.first[0] = -1.0f;
    down.second[1] = 2.0f;
    down.second[2] = 0.5f;
    // The map puts the first two crosses into face 0 and the third into face 1; the last argument
    // is the number of original faces.
    const auto field = RTK::carry_cross_field_back({up, down, up}, {0, 0, 1}, 2);
    ASSERT_EQ(field.size(), 2u);
    // The sum 1 - 1 has no length to divide by, so the result must be exactly zero and not NaN.
    EXPECT_EQ(field[0].first[0], 0.0f);
    EXPECT_EQ(field[0].first[1], 0.0f);
    EXPECT_EQ(field[0].first[2], 0.0f);
    // Only normalised: (0, 4, 0.5) / |.|
    const double n = std::hypot(4.0, 0.5);
    EXPECT_NEAR(field[0].second[1], 4.0 / n, 1e-6);
    EXPECT_NEAR(field[0].second[2], 0.5 / n, 1e-6);
    EXPECT_EQ(field[1].first[0], 1.0f);
    // A face with a single piece is normalised too: (0, 2, 0) becomes (0, 1, 0).
    EXPECT_EQ(field[1].second[1], 1.0f);
}

TEST(ConstrainedCrossField, OnlySingularitiesOnTheTaskMeshVerticesAreKept)
{
    const MeshTopology grid = grid_with_hard_edge();
    RecordingEngine engine;
    // The grid's own vertices are 0 to 24, so 26 can only be a vertex added by the cut.
    const int inserted = grid.num_vertices() + 1;
    engine.singularities = {{3, 0, 0, 0, 3, false}, {inserted, 0, 0, 0, 5, false}, {7, 0, 0, 0, 5, true}};
    // Code 0 is a success, yet the error number and message have to reach the caller along with
    // the filtered list.
    engine.singularity_answer = Outcome{0, 24, "note"};
    Inputs in;
    in.curves = {diagonal_curve(grid)};
    in.closed = {false};
    const FieldRun r = run(engine, grid, in);
    EXPECT_EQ(r.outcome.code, 0);
    EXPECT_EQ(r.outcome.error, 24);
    EXPECT_EQ(r.outcome.message, "note");
    ASSERT_EQ(r.singularities.size(), 2u);
    EXPECT_EQ(r.singularities[0].vertex, 3);
    EXPECT_EQ(r.singularities[1].vertex, 7);
}

TEST(ConstrainedCrossField, TheFirstFailingEngineCallDecides)
{
    const MeshTopology grid = grid_with_hard_edge();
    struct Case
    {
        const char* fail_at;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"mesh", {"mesh"}},
        {"curves", {"mesh", "curves"}},
        {"compute", {"mesh", "curves", "compute"}},
        {"field", {"mesh", "curves", "compute", "field"}},
        {"singularities", {"mesh", "curves", "compute", "field", "singularities"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail_at);
        RecordingEngine engine;
        engine.fail_at = c.fail_at;
        Inputs in;
        // The curve is needed for the "curves" case, as without any chain that call would not be
        // made and could not fail.
        in.curves = {diagonal_curve(grid)};
        in.closed = {false};
        const FieldRun r = run(engine, grid, in);
        EXPECT_EQ(r.outcome.code, 3);
        EXPECT_EQ(r.outcome.error, 13);
        EXPECT_EQ(r.outcome.message, std::string("failed ") + c.fail_at);
        // Nothing may be called after the failure, so each list ends with the failing name.
        EXPECT_EQ(engine.calls, c.calls);
        // The face map written before the engine ran stays.
        EXPECT_FALSE(r.face_map.empty());
        // Being non-empty is not enough, since run() starts the map with one entry.
        EXPECT_NE(r.face_map.front(), -5);
    }
}

} // namespace
