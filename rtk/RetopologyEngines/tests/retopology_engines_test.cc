// The adapter interface without real engine runs: factory and parameter records, the base's state rules
// (with a scripted engine), the unsupported operations and wrong records of each adapter, the conversion
// of library codes and exception texts, field constraints and the mirror of a quad mesh.
#include "RetopologyEngines/ostara_engine.hh"
#include "RetopologyEngines/remesher_adapter.hh"
#include "RetopologyEngines/velund_engine.hh"
#include "RetopologyEngines/verrix_engine.hh"

#include "Decimation/mesh_decimation_mapping.hh"
#include "Foundation/interrupter.hh"
#include "foundation_test_helpers.hh"

#include "Verrix/Base/Outcome.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using RTK::MeshTopology;
using RTK::Outcome;
using RTK::RetopologyEngineBase;
using rtk_test::MessageRecorder;

// A triangle mesh: two triangles forming a unit square.
MeshTopology square()
{
    // Counterclockwise seen from +z. The faces share the diagonal 0-2, and vertex 2 sits at (1, 1,
    // 0), which the singularity test further down reads back as its expected position.
    return rtk_test::make_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
}

// Types 0, 1 and 2 are the accepted range, and -1 and 3 probe both of its ends. A fresh engine
// must report the type it was made for and start with no cross field and no interrupter.
TEST(RetopologyEngineFactory, MakesTheThreeEnginesAndRefusesOthers)
{
    EXPECT_TRUE(RetopologyEngineBase::is_retopology_engine_supported(0));
    EXPECT_TRUE(RetopologyEngineBase::is_retopology_engine_supported(1));
    EXPECT_TRUE(RetopologyEngineBase::is_retopology_engine_supported(2));
    EXPECT_FALSE(RetopologyEngineBase::is_retopology_engine_supported(-1));
    EXPECT_FALSE(RetopologyEngineBase::is_retopology_engine_supported(3));
    for (int type = 0; type < 3; ++type) {
        const auto engine = RetopologyEngineBase::create_retopology_engine(type);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(engine->engine_type(), type);
        EXPECT_FALSE(engine->cross_field_computed());
        EXPECT_EQ(engine->interrupter(), nullptr);
    }
    // The recorder does not throw here, so the factory runs on past its failed assertion and the
    // null result can be checked. The next check searches for the asserted expression itself, so
    // rewording that condition breaks this test.
    MessageRecorder recorder(/*throw_on_assert=*/false);
    EXPECT_EQ(RetopologyEngineBase::create_retopology_engine(3), nullptr);
    EXPECT_NE(recorder.text(RTK::Message::Assert).find("is_retopology_engine_supported(type)"), std::string::npos);
}

TEST(RetopologyEngineParameters, CloneCopiesEveryFieldAndStaysApart)
{
    RTK::VerrixEngine::Parameters verrix;
    verrix.face_scale_factors = {{1.0f, 2.0f}, {3.0f, 4.0f}, {5.0f, 6.0f}};
    verrix.refinement_level = 3;
    auto copy = verrix.clone();
    // clone() hands back a base pointer. A null cast would mean that the copy had lost the
    // engine's own record type and with it the engine's own fields.
    auto* verrix_copy = dynamic_cast<RTK::VerrixEngine::Parameters*>(copy.get());
    ASSERT_NE(verrix_copy, nullptr);
    EXPECT_EQ(verrix_copy->face_scale_factors, verrix.face_scale_factors);
    EXPECT_EQ(verrix_copy->refinement_level, 3);
    // Writing into the copy's vector shows that the two records share no storage: the source must
    // still hold 1.0 afterwards.
    verrix_copy->face_scale_factors[0].first = 9.0f;
    EXPECT_EQ(verrix.face_scale_factors[0].first, 1.0f);

    RTK::OstaraEngine::Parameters ostara;
    ostara.crease_angle = 0.5;
    const auto ostara_copy = ostara.clone();
    ASSERT_NE(dynamic_cast<RTK::OstaraEngine::Parameters*>(ostara_copy.get()), nullptr);
    EXPECT_EQ(dynamic_cast<RTK::OstaraEngine::Parameters&>(*ostara_copy).crease_angle, 0.5);
    RTK::VelundEngine::Parameters velund;
    velund.sat_flip_removal = true;
    const auto velund_copy = velund.clone();
    EXPECT_TRUE(dynamic_cast<RTK::VelundEngine::Parameters&>(*velund_copy).sat_flip_removal);

    // The editor's initial settings.
    const RTK::VerrixEngine::Parameters initial;
    // These are exact comparisons with the defaults, so a changed default has to be changed here
    // too.
    EXPECT_EQ(initial.regularity, 0.5);
    EXPECT_EQ(initial.target_edge_length, 0.7071);
    EXPECT_FALSE(initial.use_target_face_number);
    EXPECT_EQ(RTK::OstaraEngine::Parameters().smoothing_iterations, 2);
    EXPECT_TRUE(RTK::OstaraEngine::Parameters().pure_quad);
    EXPECT_EQ(RTK::VelundEngine::Parameters().target_face_number, 1000);
}

// An engine whose operations do what the test scripts.
class ScriptedEngine : public RetopologyEngineBase
{
public:
    // Call counters of the two compute hooks. The tests read them to tell whether the base class
    // ran a stage or skipped it.
    int cross_fields = 0;
    int quads = 0;
    // What the input hook returns. The default is a success; a test puts a failure here to play an
    // engine that refuses its mesh.
    Outcome input_outcome;
    // Makes the cross field hook raise the interrupter while it still reports success, so that the
    // base can learn of the interruption only from the interrupter.
    bool interrupt_in_cross_field = false;
    // Standard throws something derived from std::exception, Other throws a plain int. The base
    // treats the two differently in compute_quads.
    enum class Throw
    {
        Nothing,
        Standard,
        Other
    } throw_in_quads = Throw::Nothing;

    // Outside the factory's range of 0 to 2, so this engine is constructed directly by the tests.
    int engine_type() const override { return 7; }
    Outcome engine_set_input_mesh(const MeshTopology&) override { return input_outcome; }
    Outcome engine_set_curves(const Polylines&) override { return Outcome(); }
    Outcome engine_set_symmetry_curves(const Polylines&) override { return Outcome(); }
    Outcome engine_convert_parameters_to_proxy(const RTK::MeshDecimationMapping&, const MeshTopology&,
                                               Parameters&) override
    {
        return Outcome();
    }
    Outcome engine_compute_cross_field(const Parameters&) override
    {
        ++cross_fields;
        // The pointer is tested because most of the scripted calls run without an interrupter set.
        if (interrupt_in_cross_field && _interrupter)
            _interrupter->interrupt();
        return Outcome();
    }
    Outcome engine_get_cross_field(std::vector<FaceCross>&) override { return Outcome(); }
    Outcome engine_get_singularities(std::vector<Singularity>&) override { return Outcome(); }
    Outcome engine_compute_quads(const Parameters&, const std::vector<int>&, MeshTopology& out) override
    {
        // Counted before the throw, so a call that ends in an exception counts as well.
        ++quads;
        if (throw_in_quads == Throw::Standard)
            throw std::runtime_error("quads went wrong");
        if (throw_in_quads == Throw::Other)
            throw 5;
        // A grid of one cell, which differs in face count from the two triangles of square(). A
        // test can therefore tell whether its output mesh was written.
        out = rtk_test::make_grid(1, 1, false);
        return Outcome();
    }
    Outcome engine_mirror_quads(const MeshTopology&, const std::vector<int>&, MeshTopology&) override
    {
        throw std::logic_error("mirror went wrong");
    }
};

// The copy an engine keeps has to carry what describes the shape, with vertex fans and search
// tree, while data the engines do without is left out. The source is prepared with both kinds so
// that each omission can be seen.
TEST(RetopologyEngineBase, InputCopyKeepsShapeFansAndTreeButNotNormalsUvsOrFaceNeighbours)
{
    // A mesh prepared as the editor prepares its input.
    MeshTopology prepared = rtk_test::make_grid(4, 3, true);
    prepared.update_vertex_neighbours();
    prepared.compute_vertex_normals();
    // The entries need not be real neighbours. The array only has to be filled, so that an empty
    // one in the copy proves that it was left out.
    prepared.face_neighbours().assign(std::size_t(prepared.num_faces()), {-1, -1, -1});
    prepared.ensure_bvh(5);
    RTK::OstaraEngine engine;
    ASSERT_EQ(engine.set_input_mesh(prepared).code, 0);
    const MeshTopology& copy = engine.input_mesh();
    ASSERT_EQ(copy.num_vertices(), prepared.num_vertices());
    ASSERT_EQ(copy.num_faces(), prepared.num_faces());
    for (int f = 0; f < prepared.num_faces(); ++f)
        EXPECT_EQ(copy.face(f), prepared.face(f));
    for (int v = 0; v < prepared.num_vertices(); ++v) {
        EXPECT_EQ(copy.vertex(v), prepared.vertex(v));
        // Compares the stored neighbour lists as they are, so the order within a fan has to
        // survive the copy too.
        EXPECT_EQ(copy.vertex_neighbours(v), prepared.vertex_neighbours(v));
    }
    EXPECT_TRUE(copy.has_bvh());
    EXPECT_EQ(copy.num_normals(), 0);
    EXPECT_FALSE(copy.has_normal_indices());
    EXPECT_TRUE(copy.face_neighbours().empty());
    // The caller's mesh is untouched.
    EXPECT_GT(prepared.num_normals(), 0);
    EXPECT_EQ(prepared.face_neighbours().size(), std::size_t(prepared.num_faces()));
}

// The Verrix adapter keeps a plain triangle mesh as positions and corners; what input_mesh() gives back
// is the shape copy the other adapters keep, whichever way the input was held.
struct CompactProbe : RTK::VerrixEngine
{
    // An empty _input_mesh beside a nonzero vertex count means that the input is held as bare
    // positions and corners. An empty input gives false. Calling input_mesh() first would spoil
    // the answer, because it builds the full mesh.
    bool held_compact() const { return _input_mesh.num_vertices() == 0 && input_vertex_count() > 0; }
};

// Compares two meshes down to the vertex records. The counts are asserted first because the loops
// index both meshes by the expected size; a failed ASSERT leaves only this helper, and the calling
// test goes on with its next check.
void expect_same_shape(const MeshTopology& copy, const MeshTopology& expected, const char* name)
{
    ASSERT_EQ(copy.num_vertices(), expected.num_vertices()) << name;
    ASSERT_EQ(copy.num_faces(), expected.num_faces()) << name;
    EXPECT_EQ(copy.maintain_vertex_neighbours(), expected.maintain_vertex_neighbours()) << name;
    EXPECT_EQ(copy.vertex_neighbours_up_to_date(), expected.vertex_neighbours_up_to_date()) << name;
    EXPECT_EQ(copy.has_bvh(), expected.has_bvh()) << name;
    EXPECT_EQ(copy.hard_edges(), expected.hard_edges()) << name;
    EXPECT_EQ(copy.num_deleted_faces(), expected.num_deleted_faces()) << name;
    for (int f = 0; f < expected.num_faces(); ++f)
        EXPECT_EQ(copy.face(f), expected.face(f)) << name << " face " << f;
    for (int v = 0; v < expected.num_vertices(); ++v) {
        // The raw records are compared instead of positions alone, so that a mesh rebuilt from the
        // compact form must agree in fan counts, neighbour order and hard edges.
        const MeshTopology::Vertex& a = copy.vertex_record(v);
        const MeshTopology::Vertex& b = expected.vertex_record(v);
        EXPECT_TRUE(a.active == b.active && a.position == b.position && a.num_open_fans == b.num_open_fans &&
                    a.num_closed_fans == b.num_closed_fans && a.neighbours == b.neighbours &&
                    a.hard_edge_neighbours == b.hard_edge_neighbours)
            << name << " vertex " << v;
    }
}

// Each case goes into an Ostara adapter, which keeps the full copy and serves as the reference,
// and into a Verrix probe, which may hold the input compactly. Whatever the probe chose, its
// input_mesh() must equal the reference.
TEST(RetopologyEngineBase, CompactInputGivesBackTheShapeCopy)
{
    // Assertions are recorded without throwing, since the case with quads trips the Verrix
    // adapter's triangle check and the loop has to go on after it.
    MessageRecorder quiet(/*throw_on_assert=*/false);
    const auto grid = [] { return rtk_test::make_grid(4, 3, true); };
    struct Case
    {
        const char* name;
        MeshTopology mesh;
        int compact; // 1 held compact, 0 copied, -1 either
    };
    std::vector<Case> cases;
    cases.push_back({"plain", grid(), 1});
    {
        MeshTopology m = grid();
        m.compute_vertex_normals();
        m.face_neighbours().assign(std::size_t(m.num_faces()), {-1, -1, -1});
        cases.push_back({"normals and face neighbours (left out either way)", std::move(m), 1});
    }
    {
        // Positions and corners cannot express a hard edge, so a mesh that has one must be copied
        // whole or the edge would be lost.
        MeshTopology m = grid();
        m.add_hard_edge({0, 1});
        cases.push_back({"hard edge", std::move(m), 0});
    }
    {
        // The same holds for a search tree: its presence is part of the shape that is compared,
        // and the compact form has no place for it.
        MeshTopology m = grid();
        m.ensure_bvh(5);
        cases.push_back({"tree", std::move(m), 0});
    }
    {
        // Writing a face directly leaves the fans out of date. Rebuilding them from the corners
        // would turn them into current ones and differ from the reference, so this mesh has to be
        // copied. Vertices 0, 1 and 6 are corners of the first cell, as a row has five vertices.
        MeshTopology m = grid();
        const int corners[3] = {0, 1, 6};
        m.set_face(0, 3, corners);
        cases.push_back({"stale fans", std::move(m), 0});
    }
    {
        MeshTopology m = rtk_test::make_grid(2, 2, false);
        cases.push_back({"quads", std::move(m), 0});
    }
    {
        // Fans repaired in place by an edit: kept compact only when a rebuild gives the same fans.
        MeshTopology m = grid();
        // The point lies in the first cell with x greater than y, so it is strictly inside one
        // triangle and not on the diagonal from 0 to 6.
        const int v = m.add_vertex(RTK::GePoint3<float>(0.75f, 0.25f, 0.0f));
        m.split_triangle(v, 0);
        cases.push_back({"split triangle", std::move(m), -1});
    }
    // With five vertices to a row, 0-1 is an edge on the border, 6-7 and 5-6 run along the grid
    // inside it, 1-6 runs across, and 6-12 is a cell's diagonal. Each is split at its midpoint.
    for (const auto& [p, q] : std::vector<std::pair<int, int>> {{0, 1}, {6, 7}, {1, 6}, {5, 6}, {6, 12}}) {
        MeshTopology m = grid();
        const RTK::GePoint3<float> a = m.vertex(p), b = m.vertex(q);
        const int v = m.add_vertex(RTK::GePoint3<float>(0.5f * (a.x + b.x), 0.5f * (a.y + b.y), 0.0f));
        m.split_edge(v, p, q);
        cases.push_back({"split edge", std::move(m), -1});
    }
    // The compact() call below tidies the mesh after the deletion. It has nothing to do with the
    // compact form in which the adapter may hold its input.
    for (int f : {0, 5, 11}) {
        MeshTopology m = grid();
        m.delete_face(f);
        m.compact();
        cases.push_back({"deleted face, compacted", std::move(m), -1});
    }
    {
        // An interior vertex's closed fan rebuilt from its corners in another order starts elsewhere.
        MeshTopology m = grid();
        // Vertex 6 lies at (1, 1), inside the grid, so its fan is closed. Rotating the corners by
        // one keeps their cyclic order and moves only the start, which a rebuild from the faces
        // would not reproduce.
        std::vector<MeshTopology::FaceCorner> corners = m.vertex_face_corners(6);
        std::rotate(corners.begin(), corners.begin() + 1, corners.end());
        m.rebuild_vertex_fans({6}, {{6, corners}});
        cases.push_back({"fan started elsewhere", std::move(m), 0});
    }
    for (Case& c : cases) {
        // The outcomes of both set_input_mesh() calls go unchecked, because the Verrix adapter
        // refuses the quads. The checks below still apply to that case, so a refused input has to
        // stay readable through the counts and input_mesh().
        RTK::OstaraEngine full;
        full.set_input_mesh(c.mesh);
        CompactProbe probe;
        probe.set_input_mesh(c.mesh);
        // Has to come before the first input_mesh() call, which ends the compact state. Cases
        // marked -1 leave the choice to the adapter and are judged only by the shape they give
        // back.
        if (c.compact >= 0)
            EXPECT_EQ(probe.held_compact(), c.compact == 1) << c.name;
        EXPECT_EQ(probe.input_vertex_count(), c.mesh.num_vertices()) << c.name;
        EXPECT_EQ(probe.input_face_count(), c.mesh.num_faces()) << c.name;
        expect_same_shape(probe.input_mesh(), full.input_mesh(), c.name);
        EXPECT_FALSE(probe.held_compact()) << c.name; // built by the first input_mesh()
        // The second call reads the mesh that the first one built, which must not have changed in
        // between.
        expect_same_shape(probe.input_mesh(), full.input_mesh(), c.name);
    }
}

// Follows one engine through its states, so the steps depend on each other: every expected counter
// value includes the calls made before it.
TEST(RetopologyEngineBase, CrossFieldStateFollowsInputMovesAndInterrupts)
{
    // The scripted hooks ignore their parameters, so any engine's record will do.
    const RTK::OstaraEngine::Parameters parameters;
    ScriptedEngine engine;
    MeshTopology out;
    ASSERT_EQ(engine.set_input_mesh(square()).code, 0);
    EXPECT_EQ(engine.input_mesh().num_faces(), 2);

    // compute_quads computes the missing cross field first, and later goes straight to the quads.
    EXPECT_EQ(engine.compute_quads(parameters, {}, out).code, 0);
    EXPECT_EQ(engine.cross_fields, 1);
    EXPECT_TRUE(engine.cross_field_computed());
    // The field is still valid, so only the quads counter moves: one field and two quad runs so
    // far.
    EXPECT_EQ(engine.compute_quads(parameters, {}, out).code, 0);
    EXPECT_EQ(engine.cross_fields, 1);
    EXPECT_EQ(engine.quads, 2);

    // A second explicit cross field is an assertion.
    {
        // The throwing recorder turns the assertion into an exception that can be expected. Its
        // block ends right after, so the following steps run without it.
        MessageRecorder recorder(/*throw_on_assert=*/true);
        EXPECT_ANY_THROW(engine.compute_cross_field(parameters));
    }
    // Moves make the next quads recompute the field.
    EXPECT_EQ(engine.set_singularity_moves({0}, {1}).code, 0);
    // Setting moves invalidates the field at once and does not wait for the next compute call.
    EXPECT_FALSE(engine.cross_field_computed());
    EXPECT_EQ(engine.compute_quads(parameters, {}, out).code, 0);
    // The field was computed a second time, and the quads hook has now run three times.
    EXPECT_EQ(engine.cross_fields, 2);

    // A failing input keeps the state; a successful one forgets the field.
    engine.input_outcome = RTK::make_failure_outcome(19, "refused");
    // The field checked next is the one recomputed after the moves. A refused mesh must not throw
    // it away.
    EXPECT_EQ(engine.set_input_mesh(square()).error, 19);
    EXPECT_TRUE(engine.cross_field_computed());
    engine.input_outcome = Outcome();
    EXPECT_EQ(engine.set_input_mesh(square()).code, 0);
    EXPECT_FALSE(engine.cross_field_computed());

    // An interruption noticed right after the field: success, no quads, output untouched.
    RTK::Interrupter interrupter;
    // The successful input above dropped the field, so the next compute_quads() has to compute it
    // again and passes through the hook that interrupts.
    engine.set_interrupter(&interrupter);
    engine.interrupt_in_cross_field = true;
    MeshTopology untouched = square();
    const Outcome o = engine.compute_quads(parameters, {}, untouched);
    EXPECT_EQ(o.code, 0);
    // Still the three runs from before: after the interrupted field the quads hook was not
    // reached.
    EXPECT_EQ(engine.quads, 3);
    // Had the hook run, its grid of one cell would have replaced the two triangles.
    EXPECT_EQ(untouched.num_faces(), 2);
    // A field during which the interrupter was raised does not count as computed, although its
    // hook returned success. A later call therefore starts from the field again.
    EXPECT_FALSE(engine.cross_field_computed());
}

// A std::exception leaving a hook becomes an outcome with code 3 in the quads case, carrying error
// 42 for quads or 43 for the mirror, and with what() as the message. Anything else that is thrown
// passes through compute_quads() to the caller.
TEST(RetopologyEngineBase, ExceptionsOfQuadsAndMirrorBecomeTheirErrors)
{
    const RTK::OstaraEngine::Parameters parameters;
    ScriptedEngine engine;
    MeshTopology out;
    ASSERT_EQ(engine.set_input_mesh(square()).code, 0);
    engine.throw_in_quads = ScriptedEngine::Throw::Standard;
    const Outcome quads = engine.compute_quads(parameters, {}, out);
    EXPECT_EQ(quads.code, 3);
    EXPECT_EQ(quads.error, 42);
    EXPECT_EQ(quads.message, "quads went wrong");
    engine.throw_in_quads = ScriptedEngine::Throw::Other;
    EXPECT_THROW(engine.compute_quads(parameters, {}, out), int); // for the task manager
    // The same mesh can serve as input and output here because the scripted mirror hook throws
    // before it touches either.
    const Outcome mirror = engine.mirror_quads(out, {}, out);
    EXPECT_EQ(mirror.error, 43);
    EXPECT_EQ(mirror.message, "mirror went wrong");
    // Created only now, so that the assertion about unequal list lengths throws: two vertices to
    // move against a single target.
    MessageRecorder recorder(/*throw_on_assert=*/true);
    EXPECT_ANY_THROW(engine.set_singularity_moves({1, 2}, {3}));
}

// What the Ostara and Velund adapters cannot do, whatever the input.
TEST(RemesherAdapters, UnsupportedOperationsAndWrongRecords)
{
    // One row per adapter. Both go through the same steps and differ only in error numbers and in
    // the name at the start of their texts.
    struct Case
    {
        int type;
        int symmetry_error;
        std::string symmetry_text;
        int wrong_error;
        std::string engine_name;
    };
    const std::vector<Case> cases = {
        {1, 20, "OstaraEngine::engine_set_symmetry_curves not supported", 21, "OstaraEngine"},
        {2, 30, "VelundEngine::engine_set_symmetry_curves not supported", 31, "VelundEngine"},
    };
    const RTK::VerrixEngine::Parameters verrix_parameters;
    for (const Case& c : cases) {
        const auto engine = RetopologyEngineBase::create_retopology_engine(c.type);
        ASSERT_EQ(engine->set_input_mesh(square()).code, 0);
        const Outcome symmetry = engine->set_symmetry_curves({{0, 1, 2}});
        EXPECT_EQ(symmetry.code, 3);
        EXPECT_EQ(symmetry.error, c.symmetry_error);
        EXPECT_EQ(symmetry.message, c.symmetry_text);
        EXPECT_EQ(engine->set_curves({{0, 1}}).code, 0);
        // A Verrix record is accepted by this conversion in both adapters. The compute calls
        // further down do check the record's type and refuse the same one.
        RTK::VerrixEngine::Parameters converted = verrix_parameters;
        EXPECT_EQ(engine->convert_parameters_to_proxy(RTK::MeshDecimationMapping(), square(), converted).code, 0);
        // Starts with the wrong size and a nonzero entry, so that the call has to resize the
        // vector to the square's two faces and also clear what the caller had left in it.
        std::vector<RetopologyEngineBase::FaceCross> crosses(5);
        crosses[0].first[0] = 1.0f;
        EXPECT_EQ(engine->get_cross_field(crosses).code, 0);
        ASSERT_EQ(crosses.size(), 2u);
        EXPECT_EQ(crosses[0].first[0], 0.0f);
        MeshTopology out;
        const Outcome mirror = engine->mirror_quads(square(), {0, 1}, out);
        EXPECT_EQ(mirror.error, 43);
        EXPECT_EQ(mirror.message, c.engine_name + "::engine_mirror_quads not supported");
        const Outcome field = engine->compute_cross_field(verrix_parameters);
        EXPECT_EQ(field.error, c.wrong_error);
        EXPECT_EQ(field.message, c.engine_name + "::engine_compute_cross_field() called with parameters of wrong type");
        // Calls the hook directly. Through compute_quads() the missing cross field would be
        // computed first and fail there, and the check inside the quads hook would not be reached.
        const Outcome quads = engine->engine_compute_quads(verrix_parameters, {}, out);
        EXPECT_EQ(quads.error, c.wrong_error);
        EXPECT_EQ(quads.message, c.engine_name + "::engine_compute_quads() called with parameters of wrong type");
    }
    // The Verrix adapter with another engine's record.
    RTK::VerrixEngine verrix;
    ASSERT_EQ(verrix.set_input_mesh(square()).code, 0);
    const RTK::OstaraEngine::Parameters ostara_parameters;
    MeshTopology out;
    // Both calls run, in this order, before the loop body sees either outcome. The expected text
    // names compute_quads() for the cross field as well, so the two cannot be told apart by their
    // message.
    for (const Outcome& o : {verrix.compute_cross_field(ostara_parameters), verrix.engine_compute_quads(ostara_parameters, {}, out)}) {
        EXPECT_EQ(o.error, 5);
        EXPECT_EQ(o.message, "VerrixEngine::compute_quads() called with parameters of wrong type");
    }
    // Not const, unlike the record above, because the conversion takes its parameters by mutable
    // reference.
    RTK::OstaraEngine::Parameters proxy_parameters;
    const Outcome proxy = verrix.convert_parameters_to_proxy(RTK::MeshDecimationMapping(), square(), proxy_parameters);
    EXPECT_EQ(proxy.error, 5);
    EXPECT_EQ(proxy.message, "VerrixEngine::engine_convert_parameters_to_proxy() called with parameters of wrong type");
}

// A mesh without vertices and faces is refused by both adapters, each with its own number and a
// text that names the method.
TEST(RemesherAdapters, RefusedInputsGiveTheirErrors)
{
    const MeshTopology empty;
    const Outcome ostara = RTK::OstaraEngine().set_input_mesh(empty);
    EXPECT_EQ(ostara.error, 19);
    EXPECT_EQ(ostara.message, "in OstaraEngine::engine_set_input_mesh()");
    const Outcome velund = RTK::VelundEngine().set_input_mesh(empty);
    EXPECT_EQ(velund.error, 29);
    EXPECT_EQ(velund.message, "in VelundEngine::engine_set_input_mesh()");
}

// A face that is not a triangle is refused with its index where the assertion does not throw (and the
// assertion throws where it does): the engine never gets a polygon's first corners as a triangle.
TEST(VerrixAdapter, InputWithAFaceThatIsNotATriangleIsRefused)
{
    // Each case puts one bad face beside a proper triangle, once in second and once in first
    // place, so the reported index has to be the real one and not a fixed zero.
    struct Case
    {
        const char* name;
        std::vector<std::vector<int>> faces;
        int face; // the refused face
    };
    const std::vector<Case> cases = {
        {"quad", {{0, 1, 2}, {0, 2, 3, 4}}, 1},
        {"two corners", {{0, 1}, {0, 2, 3}}, 0},
    };
    for (const Case& c : cases) {
        // Five vertices serve both cases. The second one leaves vertices 1 and 4 without a
        // triangle, and the refusal must still be about the face.
        const MeshTopology mesh = rtk_test::make_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}}, c.faces);
        {
            MessageRecorder recorder; // assertions report without throwing
            RTK::VerrixEngine verrix;
            const Outcome o = verrix.set_input_mesh(mesh);
            EXPECT_TRUE(recorder.has_assert()) << c.name;
            EXPECT_EQ(o.code, 3) << c.name;
            EXPECT_EQ(o.error, 4) << c.name;
            // The quad must give "input face 1 has 4 corners" and the other case "input face 0 has
            // 2 corners".
            EXPECT_NE(o.message.find("input face " + std::to_string(c.face) + " has " +
                                     std::to_string(c.faces[std::size_t(c.face)].size()) + " corners"),
                      std::string::npos)
                << c.name << ": " << o.message;
            // Nothing was imported: the cross field has no work mesh.
            EXPECT_NE(verrix.compute_cross_field(RTK::VerrixEngine::Parameters()).code, 0) << c.name;
        }
        // The recorder that does not throw went out of scope with the block above, so this one
        // decides what the assertion does for the same mesh.
        MessageRecorder throwing(true);
        RTK::VerrixEngine verrix;
        EXPECT_ANY_THROW(verrix.set_input_mesh(mesh)) << c.name;
    }
}

TEST(RemesherAdapters, ExceptionTextsGiveTheirErrors)
{
    // Each known text has its own number, and 41 is the fallback. "bad allocatio", one letter
    // short of "bad allocation", shows that a text which only begins like a known one is not
    // enough.
    const std::vector<std::pair<std::string, int>> velund = {
        {"subdivide_edgeDiff error: edge diff should be lower than 1\n", 37},
        {"optimizer optimize_positions_fixed error: Equation has nan.\n", 38},
        {"Field-math TravelField error: next edge not found.\n", 39},
        {"bad allocation", 40},
        {"bad allocatio", 41},
        {"hierarchy PushDownwardFlip error: consecutive edge.\n", 41},
        {"", 41},
    };
    for (const auto& [text, error] : velund) {
        const Outcome o = RTK::VelundEngine::exception_outcome(text);
        EXPECT_EQ(o.code, 3);
        EXPECT_EQ(o.error, error) << text;
        EXPECT_EQ(o.message, text);
    }
    // By type: libstdc++'s std::bad_alloc says "std::bad_alloc", and still gives 40.
    const Outcome bad_alloc = RTK::VelundEngine::exception_outcome(std::bad_alloc());
    // The overload taking an exception has to look at its type, because what() differs between
    // standard libraries and the text alone could end at the fallback 41.
    EXPECT_EQ(bad_alloc.error, 40);
    EXPECT_EQ(bad_alloc.message, std::bad_alloc().what());
    // Other exceptions are judged by their text. The ending differs from the row above and still
    // gives 37, so the match does not cover the whole message.
    EXPECT_EQ(RTK::VelundEngine::exception_outcome(std::runtime_error("subdivide_edgeDiff error: x")).error, 37);
    // Here a longer text that starts with the known one also gives 27, while the shorter "Internal
    // error" falls back to 28. Running out of memory has no number of its own in this adapter.
    const std::vector<std::pair<std::string, int>> ostara = {
        {"Internal error in extraction", 27},
        {"Internal error in extraction: the graph has a dangling edge", 27},
        {"Internal error", 28},
        {"std::bad_alloc", 28},
    };
    for (const auto& [text, error] : ostara) {
        const Outcome o = RTK::OstaraEngine::exception_outcome(text);
        EXPECT_EQ(o.error, error) << text;
        EXPECT_EQ(o.message, text);
    }
}

// Converts one library outcome per table row and checks the three things a caller sees: the error
// number, the message with the library's code and text at its end, and the line written to the
// log.
TEST(VerrixAdapter, ConvertsEveryLibraryCodeByItsRow)
{
    struct Row
    {
        int code;
        int error;
        std::string message_start;
    };
    // Sorted by the library's code. The adapter's numbers do not follow that order (113 gives 11,
    // for instance), so neither can be computed from the other.
    const std::vector<Row> rows = {
        {9, 7, "The specified edge constraints are too close to each other."},
        {10, 6, "The input mesh has long thin triangles."},
        {57, 8, "The input mesh has too many faces and vertices."},
        {58, 9, "The input mesh has no faces with 3 or more vertices."},
        {59, 10, "The input mesh has multiple components.  Separate the individual components of the mesh and then "
                 "apply retopology to each component separately."},
        {84, 12, "Failed to apply edge constraints."},
        {86, 13, "The input mesh has long thin triangles.  Remesh the mesh to reshape the thin triangles."},
        {87, 14, "The cross field was not computed properly."},
        {89, 15, "The cross field was not computed properly."},
        {105, 16, "The input mesh has very small features."},
        {106, 17, "Too many output quads requested."},
        {113, 11, "The input mesh is non-manifold."},
    };
    for (const Row& row : rows) {
        MessageRecorder recorder;
        const Verrix::Outcome library(static_cast<Verrix::Outcome::ErrorIndex>(row.code));
        const Outcome o = RTK::convert_outcome(library);
        EXPECT_EQ(o.code, 3);
        EXPECT_EQ(o.error, row.error) << row.code;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(o.message.rfind(row.message_start, 0), 0u) << o.message;
        // The engine's own code and text close the message.
        const std::string engine = "  (Verrix code " + std::to_string(row.code) + ": " + library.error_message() + ")";
        // The sizes are unsigned. Without this stop a message shorter than the suffix would make
        // the subtraction below wrap around.
        ASSERT_GE(o.message.size(), engine.size()) << o.message;
        EXPECT_EQ(o.message.substr(o.message.size() - engine.size()), engine) << o.message;
        EXPECT_EQ(recorder.text(RTK::Message::Error), "Verrix failure (code=" + std::to_string(row.code) + "):\n     " +
                                                          library.error_message() + "\n");
    }
    {
        MessageRecorder recorder;
        EXPECT_EQ(RTK::convert_outcome(Verrix::Outcome()).code, 0);
        const Outcome aborted = RTK::convert_outcome(Verrix::Outcome(Verrix::Outcome::PROGRESS_ABORTED));
        EXPECT_EQ(aborted.error, 18);
        EXPECT_EQ(aborted.message, "Aborted as requested");
        EXPECT_TRUE(recorder.messages.empty()); // code 2 is not logged
    }
    MessageRecorder recorder;
    // A code without a row above. It gets the general error 4 and a message that quotes the code
    // and adds advice on remeshing.
    const Verrix::Outcome unlisted(static_cast<Verrix::Outcome::ErrorIndex>(51));
    const Outcome o = RTK::convert_outcome(unlisted);
    EXPECT_EQ(o.error, 4);
    EXPECT_EQ(o.message, std::string("Verrix returned an error code (51) with the following message: ") +
                             unlisted.error_message() +
                             "\nThis may be fixed by remeshing your input to make it more regular and remove "
                             "self-intersections and long thin triangles.");
    EXPECT_EQ(recorder.text(RTK::Message::Error).rfind("Verrix failure (code=51):\n", 0), 0u);
}

// The remaining time of the progress lines: elapsed / fraction - elapsed while every stage keeps within
// its expected work; after a stage's fraction falls back (it outran its expectation) "unknown" (-1) until
// the next stage, whatever the pipeline fraction says.
TEST(VerrixAdapter, RemainingTimeIsUnknownOnceAStageOutrunsItsExpectedWork)
{
    // One progress report and the remaining time expected after it, in the same unit as elapsed.
    struct Record
    {
        // Null stands for a report made before any stage has begun.
        const char* stage;
        double stage_fraction, pipeline_fraction;
        long long elapsed;
        int remaining;
    };
    // For example 10 / 0.25 - 10 = 30, and 27 / 0.436 - 27 = 34.9, which is cut to 34. In the
    // third run the stage falls from 0.9 to 0.55 and the answer stays -1 even when it climbs back
    // to 0.9. The next stage gives 180 / 0.6 - 180 = 120 again.
    const std::vector<std::vector<Record>> runs = {
        // stages within their expectation
        {{"Import", 0.5, 0.25, 10, 30}, {"Import", 0.9, 0.5, 20, 20}, {"Compute Map", 0.1, 0.8, 40, 10}},
        // nothing done yet: nothing to tell from
        {{nullptr, 0.0, 0.0, 0, -1}, {"Import", 0.0, 0.0, 3, -1}, {"Import", 0.2, 0.1, 4, 36}},
        // the relaxed map outruns its ticks: the pipeline creeps near one half, the estimate would echo
        // the elapsed time; it says "unknown" instead until the next stage starts
        {{"Compute Relaxed Map", 0.9, 0.436, 27, 34},
         {"Compute Relaxed Map", 0.55, 0.44, 40, -1},
         {"Compute Relaxed Map", 0.9, 0.49, 100, -1},
         {"Compute Relaxed Map", 0.5, 0.501, 174, -1},
         {"Compute Quantized Map", 0.2, 0.6, 180, 120}},
        // a fraction that stays where it was is no fall-back
        {{"Layout", 0.3, 0.5, 10, 10}, {"Layout", 0.3, 0.5, 12, 12}},
    };
    for (std::size_t r = 0; r < runs.size(); ++r) {
        // One estimator per run: it remembers the stage and its last fraction, so records must be
        // fed in order and runs must not share it.
        RTK::VerrixRemainingTime estimate;
        for (std::size_t k = 0; k < runs[r].size(); ++k) {
            const Record& record = runs[r][k];
            EXPECT_EQ(estimate.estimate(record.stage, record.stage_fraction, record.pipeline_fraction, record.elapsed),
                      record.remaining)
                << "run " << r << " record " << k;
        }
    }
}

TEST(VerrixInputMapping, CrossesAreAreaWeightedAndUncoveredFacesStayZero)
{
    using Engine = RTK::VerrixEngine;
    Engine::InputMapping mapping;
    // Work faces 0 and 1 lie in input face 0 (areas 1 and 3), work face 2 in no input face, input face 1
    // holds none.
    mapping.work_to_input_vertex = {0, 1, 2, -1};
    // The inverse of the table above for the three input vertices. Work vertex 3 appears nowhere
    // in it, because it has no input vertex.
    mapping.input_to_work_vertex = {0, 1, 2};
    mapping.work_to_input_face = {0, 0, -1};
    // Weights 1 and 3 make the second work face count three times as much as the first. The area
    // of work face 2 must have no effect, as it belongs to no input face.
    mapping.work_face_area = {1.0f, 3.0f, 2.0f};
    // Six numbers per work face: the first three are one direction of the cross, the last three
    // the other.
    const std::vector<Engine::WorkCross> work = {
        {1, 0, 0, 0, 1, 0}, {0, 1, 0, -1, 0, 0}, {0, 0, 1, 0, 0, 1}};
    const auto crosses = Engine::crosses_on_input(mapping, work, 2);
    ASSERT_EQ(crosses.size(), 2u);
    // First direction: (1 * (1, 0, 0) + 3 * (0, 1, 0)) / 4 = (0.25, 0.75, 0). Second: (1 * (0, 1,
    // 0) + 3 * (-1, 0, 0)) / 4 = (-0.75, 0.25, 0). The mean is not scaled back to unit length.
    EXPECT_FLOAT_EQ(crosses[0].first[0], 0.25f);
    EXPECT_FLOAT_EQ(crosses[0].first[1], 0.75f);
    EXPECT_FLOAT_EQ(crosses[0].second[0], -0.75f);
    EXPECT_FLOAT_EQ(crosses[0].second[1], 0.25f);
    // No work face lies in input face 1, so its total area is zero. It has to come out as zeros
    // and not as the result of a division by zero.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(crosses[1].first[k], 0.0f);
        EXPECT_EQ(crosses[1].second[k], 0.0f);
    }
    // The identity copies face by face.
    const auto copied = Engine::crosses_on_input(Engine::InputMapping(), work, 3);
    // A default mapping has empty tables and means that work and input faces are the same.
    ASSERT_EQ(copied.size(), 3u);
    EXPECT_EQ(copied[1].first[1], 1.0f);
    EXPECT_EQ(copied[2].second[2], 1.0f);

    // Singularities: work vertex 3 has no input vertex and is dropped; others name input vertices.
    const MeshTopology input = square();
    // Each entry is work vertex, valence and boundary flag. Vertex 3 maps to -1, and 7 lies beyond
    // the table's four entries; both must be dropped, the latter without reading past the end.
    // Only vertex 2 remains.
    const auto singular = Engine::singularities_on_input(mapping, {{3, 5, false}, {2, 3, true}, {7, 5, false}}, input);
    ASSERT_EQ(singular.size(), 1u);
    EXPECT_EQ(singular[0].vertex, 2);
    EXPECT_EQ(singular[0].valence, 3);
    EXPECT_TRUE(singular[0].on_boundary);
    // The coordinates come from the input mesh: vertex 2 of the square is at (1, 1, 0).
    EXPECT_EQ(singular[0].x, 1.0f);
    EXPECT_EQ(singular[0].y, 1.0f);
    // Without a mapping the work vertex is the input vertex.
    EXPECT_EQ(Engine::singularities_on_input(Engine::InputMapping(), {{3, 5, false}}, input).at(0).vertex, 3);
}

TEST(FieldConstraints, OneVertexCurvesAndStraightCurvesOnAFlatRegion)
{
    // Four by two cells give five vertices to a row, so 5 to 9 are the middle row and vertex 6
    // lies at (1, 1).
    const MeshTopology grid = rtk_test::make_grid(4, 2, true);
    std::vector<std::array<float, 3>> positions;
    for (int v = 0; v < grid.num_vertices(); ++v)
        positions.push_back({grid.vertex(v).x, grid.vertex(v).y, grid.vertex(v).z});
    // Flattened to three corners per triangle, the form in which build_field_constraints() takes
    // the faces.
    std::vector<int> triangles;
    for (int f = 0; f < grid.num_faces(); ++f)
        triangles.insert(triangles.end(), grid.face(f).begin(), grid.face(f).end());

    // A single vertex has no neighbour on its curve to give a direction. The position is still
    // constrained, and the direction stays zero.
    const auto single = RTK::build_field_constraints({{6}}, positions, triangles);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].vertex, 6);
    EXPECT_EQ(single[0].position_flag, 1);
    EXPECT_EQ(single[0].position[0], 1.0f);
    EXPECT_EQ(single[0].position[1], 1.0f);
    for (float d : single[0].direction)
        EXPECT_EQ(d, 0.0f);

    // The middle row, left to right: every direction is +x; a vertex on two curves gives two constraints.
    const auto row = RTK::build_field_constraints({{5, 6, 7, 8, 9}, {7, 2}}, positions, triangles);
    // Five constraints from the first curve and two from the second, in the order of the curves.
    // Vertex 7 is on both and is not merged.
    ASSERT_EQ(row.size(), 7u);
    for (int j = 0; j < 5; ++j) {
        EXPECT_EQ(row[std::size_t(j)].vertex, 5 + j);
        EXPECT_NEAR(row[std::size_t(j)].direction[0], 1.0f, 1e-6f);
        EXPECT_NEAR(row[std::size_t(j)].direction[1], 0.0f, 1e-6f);
        EXPECT_NEAR(row[std::size_t(j)].direction[2], 0.0f, 1e-6f);
    }
    // The second curve runs from vertex 7 at (2, 1) down to vertex 2 at (2, 0), hence the
    // direction -y. The first curve's entry for vertex 7 stands at index 2 and keeps its +x.
    EXPECT_EQ(row[5].vertex, 7);
    EXPECT_NEAR(row[5].direction[1], -1.0f, 1e-6f);
}

// A quad half-sphere made here: latitude rings from the pole down to the equator (the cut, z = 0).
struct QuadHalfSphere
{
    // Quads are stored flat with four corners each, on_cut has one flag per vertex, and cut_chain
    // walks round the equator and ends on the vertex it began with.
    std::vector<std::array<double, 3>> positions;
    std::vector<int> quads;
    std::vector<char> on_cut;
    std::vector<int> cut_chain;
};

// The number of segments must be even, since each quad at the pole spans two of them. The result
// has 1 + rings * segments vertices: 33 for 4 rings of 8.
QuadHalfSphere quad_half_sphere(int rings, int segments)
{
    QuadHalfSphere s;
    const double pi = std::acos(-1.0);
    // Ring r = 1 .. rings at polar angle r / rings * 90 degrees; the pole is a fan of quads made of two
    // ring segments and the pole vertex.
    s.positions.push_back({0.0, 0.0, 1.0});
    for (int r = 1; r <= rings; ++r) {
        const double theta = 0.5 * pi * r / rings;
        for (int k = 0; k < segments; ++k) {
            const double phi = 2.0 * pi * k / segments;
            // The last ring gets an exact zero for z, because the cosine of a rounded right angle
            // is a tiny nonzero number and the cut would not lie exactly in the plane.
            s.positions.push_back({std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                   r == rings ? 0.0 : std::cos(theta)});
        }
    }
    // Vertex 0 is the pole, so rings start at 1. The modulo closes each ring: with 8 segments,
    // id(4, 8) is id(4, 0) = 25.
    const auto id = [segments](int r, int k) { return 1 + (r - 1) * segments + (k % segments); };
    for (int k = 0; k < segments; k += 2)
        s.quads.insert(s.quads.end(), {0, id(1, k), id(1, k + 1), id(1, k + 2)});
    // These quads walk their edge on the upper ring against the direction of the neighbour above,
    // so both sides of the mesh face outwards alike. The closedness check further down relies on
    // this winding.
    for (int r = 1; r < rings; ++r)
        for (int k = 0; k < segments; ++k)
            s.quads.insert(s.quads.end(), {id(r, k), id(r + 1, k), id(r + 1, k + 1), id(r, k + 1)});
    s.on_cut.assign(s.positions.size(), 0);
    // Runs one step past the last segment, so the chain repeats its first vertex at the end.
    // Setting that vertex's flag twice does no harm.
    for (int k = 0; k <= segments; ++k) {
        s.on_cut[std::size_t(id(rings, k))] = 1;
        s.cut_chain.push_back(id(rings, k));
    }
    return s;
}

TEST(VerrixMirror, HalfSphereBecomesAClosedManifoldSphere)
{
    QuadHalfSphere s = quad_half_sphere(4, 8);
    // n is the 33 vertices, m the 28 quads (4 at the pole and 3 * 8 between the rings), and k the
    // 8 vertices on the cut.
    const std::size_t n = s.positions.size();
    const std::size_t m = s.quads.size() / 4;
    const std::size_t k = 8;
    // mirror_quad_mesh() extends positions and quads in place, so the state before it is kept for
    // the comparisons.
    const std::vector<int> original_quads = s.quads;
    const std::vector<std::array<double, 3>> original_positions = s.positions;

    std::array<double, 3> point{}, normal{};
    RTK::fit_symmetry_plane(s.positions, s.cut_chain, 1e-9, point, normal);
    // The fit may return the normal pointing to either side of the plane, so only its size along z
    // is checked.
    EXPECT_NEAR(std::abs(normal[2]), 1.0, 1e-12);
    EXPECT_NEAR(point[2], 0.0, 1e-12);

    std::map<int, int> map;
    RTK::mirror_quad_mesh(s.positions, s.quads, s.on_cut, point, normal, map);
    // Vertices on the cut are shared by both halves and not doubled: 2 * 33 - 8 = 58. The quads
    // double to 56, which makes 224 corner entries.
    ASSERT_EQ(s.positions.size(), 2 * n - k);
    ASSERT_EQ(s.quads.size(), 8 * m);
    // Every original vertex gets an entry, also those on the cut, whose entry is -1 instead of a
    // new index.
    EXPECT_EQ(map.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        if (s.on_cut[i]) {
            EXPECT_EQ(map[int(i)], -1);
            continue;
        }
        const auto& mirrored = s.positions[std::size_t(map[int(i)])];
        EXPECT_NEAR(mirrored[0], original_positions[i][0], 1e-12);
        EXPECT_NEAR(mirrored[2], -original_positions[i][2], 1e-12);
    }
    // A vertex on the cut is its own mirror image. Its map entry is -1, so it must not be looked
    // up there.
    const auto image = [&](int v) { return s.on_cut[std::size_t(v)] ? v : map[v]; };
    // The mirrored quads follow the m originals in the same order. Each keeps its first corner and
    // reverses the rest, because a reflection flips the winding and the copies would otherwise
    // face inwards.
    for (std::size_t j = 0; j < m; ++j) {
        const int* q = &original_quads[4 * j];
        const int* c = &s.quads[4 * (m + j)];
        EXPECT_EQ(c[0], image(q[0]));
        EXPECT_EQ(c[1], image(q[3]));
        EXPECT_EQ(c[2], image(q[2]));
        EXPECT_EQ(c[3], image(q[1]));
    }
    // Closed and manifold: every directed edge appears once and its reverse once.
    std::map<std::pair<int, int>, int> directed;
    // A count above one would mean a doubled quad or two neighbours wound against each other; a
    // missing reverse would mean an open border, for instance a cut that was not joined. The 56
    // quads give 224 directed edges.
    for (std::size_t j = 0; j < s.quads.size(); j += 4)
        for (int e = 0; e < 4; ++e)
            ++directed[{s.quads[j + std::size_t(e)], s.quads[j + std::size_t((e + 1) % 4)]}];
    for (const auto& [edge, count] : directed) {
        EXPECT_EQ(count, 1);
        EXPECT_EQ(directed.count({edge.second, edge.first}), 1u) << edge.first << " " << edge.second;
    }
}

// A plane needs three points that are not on one line. The first chain repeats a single point, the
// second has three on the x axis, and both must end in a failed assertion instead of a meaningless
// normal.
TEST(VerrixMirror, AChainWithoutAPlaneFailsItsAssertion)
{
    const std::vector<std::array<double, 3>> positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    std::array<double, 3> point{}, normal{};
    MessageRecorder recorder(/*throw_on_assert=*/true);
    EXPECT_ANY_THROW(RTK::fit_symmetry_plane(positions, {0, 0}, 1e-6, point, normal));
    // Read before the second call, so the expected expression is known to come from the chain with
    // the repeated point.
    EXPECT_NE(recorder.text(RTK::Message::Assert).find("n_lngt_sqr > eps_sqr"), std::string::npos);
    EXPECT_ANY_THROW(RTK::fit_symmetry_plane(positions, {0, 1, 2}, 1e-6, point, normal)); // collinear
}

} // namespace
