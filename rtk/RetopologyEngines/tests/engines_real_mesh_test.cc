// The three adapters on real meshes: the same quads as the engines called directly on the same float
// positions, singularities and crosses read back on the input, the library's refusals and failures, and the
// user's cancel during the quads.
#include "direct_engine_calls.hh"

#include "Foundation/Geometry/geom_utils.hh"
#include "Foundation/interrupter.hh"
#include "RetopologyEditor/task_manager.hh"
#include "RetopologyEngines/ostara_engine.hh"
#include "RetopologyEngines/remesher_adapter.hh"
#include "RetopologyEngines/velund_engine.hh"
#include "RetopologyEngines/verrix_engine.hh"
#include "foundation_test_helpers.hh"
#include "test_meshes.hh"

#include "Verrix/Base/Outcome.hh"
#include "Verrix/Progress/Progress.hh"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace {

using RTK::MeshTopology;
using RTK::Outcome;
using RTK::RetopologyEngineBase;
using rtk_test::MessageRecorder;

MeshTopology load(const std::string& name)
{
    return engine_tests::load_mesh(name);
}

// Length of the bounding box diagonal. Position tolerances are multiples of it, so one factor
// suits meshes of different size: 1e-6 on a diagonal of 2 allows 2e-6.
double diagonal(const MeshTopology& mesh)
{
    RTK::GePoint3<float> lo, hi;
    mesh.bounding_box(lo, hi);
    return double((hi - lo).length());
}

// Turns on the face target and its tolerance; the other settings stay at the record's defaults,
// for the adapter and the direct calls alike.
RTK::VerrixEngine::Parameters verrix_parameters(int faces)
{
    RTK::VerrixEngine::Parameters p;
    p.use_target_face_number = true;
    p.target_face_number = faces;
    p.use_target_face_number_tolerance = true;
    return p;
}

// Builds the record of the engine's own class behind the base pointer, which `direct` later casts
// back. A type other than Verrix or Ostara falls to Velund.
std::unique_ptr<RetopologyEngineBase::Parameters> parameters_for(int type, int faces)
{
    switch (type) {
    case RetopologyEngineBase::Verrix:
        return std::make_unique<RTK::VerrixEngine::Parameters>(verrix_parameters(faces));
    case RetopologyEngineBase::Ostara: {
        auto p = std::make_unique<RTK::OstaraEngine::Parameters>();
        p->target_face_number = faces;
        // The comparison runs the library twice, once in the adapter and once directly, and needs
        // the same quads both times.
        p->deterministic = true;
        return p;
    }
    default: {
        auto p = std::make_unique<RTK::VelundEngine::Parameters>();
        p->target_face_number = faces;
        return p;
    }
    }
}

// The record has to be of the class that belongs to `type`: the casts are to references, so a
// mismatch throws std::bad_cast instead of running with the wrong settings.
direct_engines::Result direct(int type, const MeshTopology& mesh, const RetopologyEngineBase::Parameters& p)
{
    switch (type) {
    case RetopologyEngineBase::Verrix:
        // Leaves the field target at 0, so the comparison holds as long as the adapter keeps the
        // quads of its first field.
        return direct_engines::verrix(mesh, dynamic_cast<const RTK::VerrixEngine::Parameters&>(p));
    case RetopologyEngineBase::Ostara:
        return direct_engines::ostara(mesh, dynamic_cast<const RTK::OstaraEngine::Parameters&>(p));
    default:
        return direct_engines::velund(mesh, dynamic_cast<const RTK::VelundEngine::Parameters&>(p));
    }
}

// The adapter's quads against the direct calls' result: the same faces, corner by corner, and the same
// positions within `tolerance`.
::testing::AssertionResult same_quads(const MeshTopology& quads, const direct_engines::Result& expected, double tolerance)
{
    // Checked first because a failed direct run may still carry some positions and quads.
    if (!expected.error.empty())
        return ::testing::AssertionFailure() << "direct calls: " << expected.error;
    // No quads at all is a failure, so two empty results do not pass as equal. Equal sizes also
    // keep the indexing below in range.
    if (quads.num_faces() == 0 || std::size_t(quads.num_faces()) != expected.quads.size() / 4 ||
        std::size_t(quads.num_vertices()) != expected.positions.size())
        return ::testing::AssertionFailure() << "adapter " << quads.num_faces() << " quads, " << quads.num_vertices()
                                             << " vertices; direct " << expected.quads.size() / 4 << " quads, "
                                             << expected.positions.size() << " vertices";
    // Corners are compared in order, so the same quad started at another corner, 1 2 3 0 for 0 1 2
    // 3, counts as different.
    for (int f = 0; f < quads.num_faces(); ++f)
        for (int k = 0; k < 4; ++k)
            if (quads.face(f)[std::size_t(k)] != expected.quads[4 * std::size_t(f) + std::size_t(k)])
                return ::testing::AssertionFailure() << "quad " << f << " differs";
    // The negated <= makes a NaN coordinate fail; a plain > would be false for it and let it pass.
    for (int v = 0; v < quads.num_vertices(); ++v)
        for (int k = 0; k < 3; ++k)
            if (!(std::abs(double(quads.vertex(v)[k]) - double(expected.positions[std::size_t(v)][std::size_t(k)])) <= tolerance))
                return ::testing::AssertionFailure() << "vertex " << v << " differs";
    return ::testing::AssertionSuccess();
}

// One engine on one mesh at one face target. `type` goes to the engine factory and also indexes
// the names in case_name, so it has to be 0, 1 or 2.
struct Case
{
    int type;
    const char* mesh;
    int faces;
};

// Gives names such as Ostara_fandisk_1000. GoogleTest accepts letters, digits and underscores
// here, so a mesh name with a dash or a dot would not do.
std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    static const char* const names[] = {"Verrix", "Ostara", "Velund"};
    return std::string(names[info.param.type]) + "_" + info.param.mesh + "_" + std::to_string(info.param.faces);
}

class AdapterAgainstDirectCalls : public ::testing::TestWithParam<Case>
{
};

// Takes one engine through input, cross field and quads, then runs the direct calls with the same
// record and compares. Singularities and crosses are read from the engine afterwards, in the
// numbering of the input mesh.
TEST_P(AdapterAgainstDirectCalls, SameQuadsAndResultsOnTheInput)
{
    const Case c = GetParam();
    MessageRecorder quiet; // the adapters' progress lines
    const MeshTopology mesh = load(c.mesh);
    const auto parameters = parameters_for(c.type, c.faces);
    const auto engine = RetopologyEngineBase::create_retopology_engine(c.type);
    ASSERT_NE(engine, nullptr);
    MeshTopology quads;
    Outcome o = engine->set_input_mesh(mesh);
    ASSERT_EQ(o.code, 0) << o.message;
    o = engine->compute_cross_field(*parameters);
    ASSERT_EQ(o.code, 0) << o.message;
    o = engine->compute_quads(*parameters, {}, quads);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(o.message, "");

    ASSERT_TRUE(same_quads(quads, direct(c.type, mesh, *parameters), 1e-6 * diagonal(mesh)));

    std::vector<RetopologyEngineBase::Singularity> singularities;
    ASSERT_EQ(engine->get_singularities(singularities).code, 0);
    EXPECT_FALSE(singularities.empty());
    for (const auto& s : singularities) {
        ASSERT_GE(s.vertex, 0);
        ASSERT_LT(s.vertex, mesh.num_vertices());
        // For Ostara and Velund the valence has to be 3 or 5; for Verrix any valence passes.
        EXPECT_TRUE(s.valence == 3 || s.valence == 5 || c.type == RetopologyEngineBase::Verrix) << s.valence;
    }

    std::vector<RetopologyEngineBase::FaceCross> crosses;
    ASSERT_EQ(engine->get_cross_field(crosses).code, 0);
    ASSERT_EQ(crosses.size(), std::size_t(mesh.num_faces()));
    // Verrix gives two unit directions in the plane of each input face. The normals are taken from
    // the input, so a cross stored under the wrong face would stick out of the plane.
    if (c.type == RetopologyEngineBase::Verrix) {
        const auto& verrix = dynamic_cast<const RTK::VerrixEngine&>(*engine);
        ASSERT_FALSE(verrix.input_mapping().present()) << "the test meshes have no coincident vertices";
        for (int f = 0; f < mesh.num_faces(); ++f) {
            const auto& corners = mesh.face(f);
            const auto n = GeomUtils::triangle_normal(mesh.vertex(corners[0]), mesh.vertex(corners[1]), mesh.vertex(corners[2]));
            for (const float* d : {crosses[std::size_t(f)].first, crosses[std::size_t(f)].second}) {
                EXPECT_NEAR(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 1.0, 1e-3) << f;
                EXPECT_LE(std::abs(d[0] * n.x + d[1] * n.y + d[2] * n.z), 1e-3) << f;
            }
        }
    } else {
        // These two engines still return one entry per input face, and the test expects its first
        // component to be zero.
        for (const auto& cross : crosses)
            EXPECT_EQ(cross.first[0], 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Meshes, AdapterAgainstDirectCalls,
                         ::testing::Values(Case{0, "fandisk", 1000}, Case{0, "bunny00", 5000}, Case{1, "fandisk", 1000},
                                           Case{1, "bunny00", 5000}, Case{2, "fandisk", 1000}, Case{2, "bunny00", 5000}),
                         case_name);

// The target counts the faces of the output in both of Ostara's modes: the adapter sets the lattice for
// a quarter of it when every cell is split into four quads, for all of it otherwise.
TEST(OstaraAdapterTarget, FacesOfTheOutputInBothModes)
{
    MessageRecorder quiet;
    const MeshTopology mesh = load("fandisk");
    // A new engine for each combination keeps the field of one mode or target out of the next.
    for (const bool pure_quad : {true, false})
        for (const int target : {800, 3000}) {
            RTK::OstaraEngine::Parameters parameters;
            parameters.target_face_number = target;
            parameters.pure_quad = pure_quad;
            parameters.deterministic = true;
            const auto engine = RetopologyEngineBase::create_retopology_engine(RetopologyEngineBase::Ostara);
            MeshTopology quads;
            ASSERT_EQ(engine->set_input_mesh(mesh).code, 0);
            ASSERT_EQ(engine->compute_cross_field(parameters).code, 0);
            ASSERT_EQ(engine->compute_quads(parameters, {}, quads).code, 0);
            // Ten percent either way, 720 to 880 for 800. A pure quad run given the full target
            // would split some 800 cells into about 3200 faces and miss by far.
            EXPECT_NEAR(double(quads.num_faces()), double(target), 0.1 * target)
                << (pure_quad ? "pure quads" : "quad-dominant") << " at " << target;
        }
}

// A scan whose count misses the target: bunny00 (75,408 triangles) at 1000 quads gives 1,605 quads on the
// field of its curvature directions (396 cones), and the adapter then solves the field again weighed for
// the target. That output is the one of a field weighed from the start, within 10% of the target, and its
// cones are fewer than half. A later call for a target the first field meets (2000: 1,928 quads) starts
// from that first field again, not from the one weighed for the earlier call.
TEST(VerrixAdapterTarget, AMissedCountIsSolvedAgainWithTheFieldWeighedForTheTarget)
{
    MessageRecorder quiet;
    const MeshTopology mesh = load("bunny00");
    const double tolerance = 1e-6 * diagonal(mesh);
    RTK::VerrixEngine::Parameters parameters = verrix_parameters(1000);
    // One engine serves both targets, since the second half of the test is about what the first
    // half leaves in it.
    RTK::VerrixEngine engine;
    ASSERT_EQ(engine.set_input_mesh(mesh).code, 0);
    ASSERT_EQ(engine.compute_cross_field(parameters).code, 0);
    std::vector<RetopologyEngineBase::Singularity> first;
    ASSERT_EQ(engine.get_singularities(first).code, 0);
    MeshTopology quads;
    ASSERT_EQ(engine.compute_quads(parameters, {}, quads).code, 0);
    // Allows 900 to 1100 quads, so the first field's count could not pass.
    EXPECT_NEAR(double(quads.num_faces()), 1000.0, 100.0);
    // With a field target of 1000 the direct run weighs its field from the start, which the
    // adapter does only in its second solve.
    EXPECT_TRUE(same_quads(quads, direct_engines::verrix(mesh, parameters, 1000), tolerance));
    std::vector<RetopologyEngineBase::Singularity> weighed;
    // Read after the quads, so these are the cones of the field the adapter ended with and not of
    // the one computed above.
    ASSERT_EQ(engine.get_singularities(weighed).code, 0);
    // Doubling the smaller side avoids an integer division: with 396 cones at first, 197 pass and
    // 198 do not.
    EXPECT_LT(2 * weighed.size(), first.size()) << weighed.size() << " cones weighed for 1000 quads, " << first.size()
                                                << " first";

    // Neither the mesh nor the field is set again, so the next call has to go on with what the
    // engine holds.
    parameters.target_face_number = 2000;
    ASSERT_EQ(engine.compute_quads(parameters, {}, quads).code, 0);
    EXPECT_NEAR(double(quads.num_faces()), 2000.0, 200.0);
    // The reference has no field target, so quads still made on the field weighed for 1000 would
    // show as a difference.
    EXPECT_TRUE(same_quads(quads, direct_engines::verrix(mesh, parameters, 0), tolerance));
}

// A scan whose weighed field misses the target too: bull (12,396 triangles) at 1000 quads gives 2,183 quads
// on its first field and 2,086 on the one weighed for the target, at a worse distance. The adapter keeps
// the first field's quads and leaves that field in place (the same cones afterwards).
TEST(VerrixAdapterTarget, AWeighedFieldThatStillMissesGivesWayToTheFirst)
{
    MessageRecorder quiet;
    const MeshTopology mesh = load("bull");
    RTK::VerrixEngine::Parameters parameters = verrix_parameters(1000);
    RTK::VerrixEngine engine;
    ASSERT_EQ(engine.set_input_mesh(mesh).code, 0);
    ASSERT_EQ(engine.compute_cross_field(parameters).code, 0);
    std::vector<RetopologyEngineBase::Singularity> before, after;
    ASSERT_EQ(engine.get_singularities(before).code, 0);
    MeshTopology quads;
    ASSERT_EQ(engine.compute_quads(parameters, {}, quads).code, 0);
    // Above the 10% band, so the adapter has a reason to try the weighed field; with a count
    // inside it the fallback would not be tested.
    EXPECT_GT(quads.num_faces(), 1100) << "the case needs a count that misses";
    // The reference has no field target, so a match means that the first field's quads were
    // returned.
    EXPECT_TRUE(same_quads(quads, direct_engines::verrix(mesh, parameters, 0), 1e-6 * diagonal(mesh)));
    ASSERT_EQ(engine.get_singularities(after).code, 0);
    // Compares the number of cones, not their places.
    EXPECT_EQ(after.size(), before.size());
    // Repeats the adapter's second attempt directly. If it came to 1100 quads or fewer, the
    // adapter could rightly keep it, and the case would no longer cover the fallback.
    const direct_engines::Result weighed = direct_engines::verrix(mesh, parameters, 1000);
    ASSERT_EQ(weighed.error, "");
    EXPECT_GT(weighed.quads.size() / 4, 1100u) << "the weighed field is meant to miss as well";
}

// Two failures at different stages: the mesh of several components is refused as input, while the
// tetrahedron is accepted and fails in the quads call.
TEST(VerrixAdapterFailures, SeveralComponentsAndATetrahedron)
{
    RTK::VerrixEngine::Parameters parameters;
    {
        // Lives in its own block so that its messages stay apart from those of the tetrahedron
        // below.
        MessageRecorder recorder;
        RTK::VerrixEngine engine;
        const Outcome o = engine.set_input_mesh(load("blobby_3cc"));
        EXPECT_EQ(o.code, 3);
        EXPECT_EQ(o.error, 10);
        // The library's part of the text is fetched and not written out, so a change of its
        // wording does not break the test.
        EXPECT_EQ(o.message, "The input mesh has multiple components.  Separate the individual components of the mesh "
                             "and then apply retopology to each component separately.  (Verrix code 59: " +
                                 std::string(Verrix::Outcome(Verrix::Outcome::INPUT_MESH_MULTIPLE_COMPONENTS).error_message()) +
                                 ")");
        const std::string errors = recorder.text(RTK::Message::Error);
        // rfind from position 0 matches only at the very start, so the log has to begin with this
        // line. The search from 1 below then finds a second report if there is one.
        EXPECT_EQ(errors.rfind("Verrix failure (code=59):\n", 0), 0u) << errors;
        EXPECT_EQ(errors.find("Verrix failure", 1), std::string::npos) << errors;
    }
    MessageRecorder recorder;
    RTK::VerrixEngine engine;
    ASSERT_EQ(engine.set_input_mesh(load("tetrahedron")).code, 0);
    MeshTopology quads;
    // No cross field was asked for, so this call has to get one itself, and its failure must not
    // leave the field marked as computed.
    const Outcome o = engine.compute_quads(parameters, {}, quads);
    EXPECT_EQ(o.error, 13) << o.message;
    EXPECT_FALSE(engine.cross_field_computed());
    // The progress report is shared by the whole library, so one left behind by the failed call
    // would still be there for the next engine.
    EXPECT_EQ(Verrix::Progress::report(), nullptr);
}

// The library leaves out input vertices that no triangle uses: sphere966 with an unused vertex in front
// gives a work mesh with one vertex less in other numbers, and the adapter maps results back onto the input.
TEST(VerrixInputMapping, AnUnusedInputVertexShiftsTheWorkNumbers)
{
    MessageRecorder quiet;
    const MeshTopology sphere = load("sphere966");
    // The extra vertex takes number 0 and pushes the sphere's vertices up by one.
    std::vector<RTK::GePoint3<float>> points = {RTK::GePoint3<float>(0.0f, 0.0f, 0.0f)};
    for (int v = 0; v < sphere.num_vertices(); ++v)
        points.push_back(sphere.vertex(v));
    std::vector<std::vector<int>> faces;
    for (int f = 0; f < sphere.num_faces(); ++f) {
        // A copy, so the sphere's own faces stay as they are: 0 1 2 there becomes 1 2 3 here.
        std::vector<int> corners = sphere.face(f);
        for (int& c : corners)
            ++c;
        faces.push_back(corners);
    }
    const MeshTopology input = rtk_test::make_mesh(points, faces);

    RTK::VerrixEngine engine;
    ASSERT_EQ(engine.set_input_mesh(input).code, 0);
    RTK::VerrixEngine::Parameters parameters;
    const Outcome o = engine.compute_cross_field(parameters);
    ASSERT_EQ(o.code, 0) << o.message;
    const auto& mapping = engine.input_mapping();
    ASSERT_TRUE(mapping.present());
    ASSERT_EQ(mapping.work_to_input_vertex.size(), std::size_t(input.num_vertices() - 1));
    // -1 marks an input vertex without a counterpart in the work mesh.
    EXPECT_EQ(mapping.input_to_work_vertex[0], -1);
    for (std::size_t w = 0; w < mapping.work_to_input_vertex.size(); ++w) {
        // The two arrays have to be inverses of each other: work vertex 0 is input vertex 1, and
        // input vertex 1 is work vertex 0.
        EXPECT_EQ(mapping.work_to_input_vertex[w], int(w) + 1) << w;
        EXPECT_EQ(mapping.input_to_work_vertex[w + 1], int(w)) << w;
    }
    // No face was left out, so the faces keep their numbers although the vertices shift.
    ASSERT_EQ(mapping.work_to_input_face.size(), std::size_t(input.num_faces()));
    for (std::size_t f = 0; f < mapping.work_to_input_face.size(); ++f)
        EXPECT_EQ(mapping.work_to_input_face[f], int(f));

    std::vector<RetopologyEngineBase::FaceCross> crosses;
    ASSERT_EQ(engine.get_cross_field(crosses).code, 0);
    ASSERT_EQ(crosses.size(), std::size_t(input.num_faces()));
    // The normals come from the input's own triangles, so crosses given back under the wrong faces
    // would no longer be tangent.
    for (int f = 0; f < input.num_faces(); ++f) {
        const auto& c = input.face(f);
        const auto n = GeomUtils::triangle_normal(input.vertex(c[0]), input.vertex(c[1]), input.vertex(c[2]));
        for (const float* d : {crosses[std::size_t(f)].first, crosses[std::size_t(f)].second}) {
            EXPECT_NEAR(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 1.0, 1e-3) << f;
            EXPECT_LE(std::abs(d[0] * n.x + d[1] * n.y + d[2] * n.z), 1e-3) << f;
        }
    }
    std::vector<RetopologyEngineBase::Singularity> singularities;
    ASSERT_EQ(engine.get_singularities(singularities).code, 0);
    EXPECT_FALSE(singularities.empty());
    for (const auto& s : singularities) {
        // Vertex 0 belongs to no triangle and cannot be singular. A number left in work numbering
        // would be one too low, and the x compared below would then belong to another vertex.
        EXPECT_TRUE(s.vertex >= 1 && s.vertex < input.num_vertices()) << s.vertex;
        EXPECT_EQ(s.x, input.vertex(s.vertex).x);
    }
}

// An edge path of the mesh from vertex `start`, each step to the unvisited neighbour furthest along +x.
std::vector<int> edge_path_along_x(const MeshTopology& mesh, int start, int steps)
{
    // The path gets at most steps + 1 vertices. `visited` keeps a vertex from coming twice, so it
    // cannot run back and forth over one edge.
    std::vector<int> path = {start};
    std::set<int> visited = {start};
    for (int i = 0; i < steps; ++i) {
        // -1 means no candidate yet. The best neighbour may have a smaller x than the current
        // vertex; the path then goes on backwards instead of stopping.
        int best = -1;
        for (const auto& n : mesh.vertex_neighbours(path.back()))
            if (!visited.count(n.vertex) && (best < 0 || mesh.vertex(n.vertex).x > mesh.vertex(best).x))
                best = n.vertex;
        // Every neighbour is on the path already, so it ends shorter than asked and the caller has
        // to check its length.
        if (best < 0)
            break;
        path.push_back(best);
        visited.insert(best);
    }
    return path;
}

// Takes the minimum over squared distances and one root at the end. A chain of fewer than two
// vertices has no segment and gives 1e15, so it fails a tolerance check instead of passing it.
double distance_to_polyline(const RTK::GePoint3<float>& p, const MeshTopology& mesh, const std::vector<int>& chain)
{
    double best = 1e30;
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        RTK::GePoint3<float> closest;
        best = std::min(best, GeomUtils::point_segment_distance2(p, mesh.vertex(chain[i]), mesh.vertex(chain[i + 1]), closest));
    }
    return std::sqrt(best);
}

// `type` is 1 for Ostara or 2 for Velund. The test casts the engine to one of these two classes,
// so Verrix's 0 would throw there.
struct CurveCase
{
    int type;
    const char* mesh;
};

class RemesherGuideCurves : public ::testing::TestWithParam<CurveCase>
{
};

// The curve reaches the remesher as chains of edges of the mesh it uses (subdivided or not), with one
// constraint per chain vertex on the curve; the quads follow.
TEST_P(RemesherGuideCurves, BecomeEdgeChainsOfTheUsedMeshAndConstraintsAlongThem)
{
    const CurveCase c = GetParam();
    MessageRecorder quiet;
    const MeshTopology mesh = load(c.mesh);
    // The cube has few vertices, so its path takes two steps. The comparison goes through
    // std::string because == on two char pointers would compare addresses.
    const std::vector<int> curve = edge_path_along_x(mesh, 0, c.mesh == std::string("cube") ? 2 : 25);
    ASSERT_GE(curve.size(), 3u);
    const auto parameters = parameters_for(c.type, 1000);
    const auto engine = RetopologyEngineBase::create_retopology_engine(c.type);
    ASSERT_EQ(engine->set_input_mesh(mesh).code, 0);
    // The curves have to be in place before the field is computed, since they become its
    // constraints.
    ASSERT_EQ(engine->set_curves({curve}).code, 0);
    const Outcome o = engine->compute_cross_field(*parameters);
    ASSERT_EQ(o.code, 0) << o.message;

    const bool ostara = c.type == RetopologyEngineBase::Ostara;
    // These accessors belong to the two concrete classes, hence a cast in each branch.
    const auto& positions = ostara ? dynamic_cast<RTK::OstaraEngine&>(*engine).used_positions()
                                   : dynamic_cast<RTK::VelundEngine&>(*engine).used_positions();
    const auto& triangles = ostara ? dynamic_cast<RTK::OstaraEngine&>(*engine).used_triangles()
                                   : dynamic_cast<RTK::VelundEngine&>(*engine).used_triangles();
    const auto& remapped = ostara ? dynamic_cast<RTK::OstaraEngine&>(*engine).remapped_curves()
                                  : dynamic_cast<RTK::VelundEngine&>(*engine).remapped_curves();
    ASSERT_GE(positions.size(), std::size_t(mesh.num_vertices()));
    std::set<std::pair<int, int>> edges;
    for (std::size_t t = 0; t + 2 < triangles.size(); t += 3)
        for (std::size_t k = 0; k < 3; ++k) {
            const int a = triangles[t + k], b = triangles[t + (k + 1) % 3];
            // Stored with the smaller number first, so 7 to 3 and 3 to 7 are one edge; the lookup
            // below orders its pairs the same way.
            edges.insert({std::min(a, b), std::max(a, b)});
        }
    ASSERT_EQ(remapped.size(), 1u);
    const std::vector<int>& chain = remapped[0];
    // The ends of the curve have to keep their input numbers, even where the used mesh was
    // subdivided.
    EXPECT_EQ(chain.front(), curve.front());
    EXPECT_EQ(chain.back(), curve.back());
    // Splitting an edge adds vertices, so the chain may be longer than the curve but not shorter:
    // one of two edges cut in half turns 3 vertices into 4.
    EXPECT_GE(chain.size(), curve.size());
    if (c.mesh == std::string("cube")) {
        // Twelve triangles for a thousand faces: the remesher subdivided, and the curve's edges were split.
        EXPECT_GT(positions.size(), std::size_t(mesh.num_vertices()));
        EXPECT_GT(chain.size(), curve.size());
    }
    // A chain that jumped over a vertex would name a pair that is no edge of a used triangle.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i)
        EXPECT_TRUE(edges.count({std::min(chain[i], chain[i + 1]), std::max(chain[i], chain[i + 1])}))
            << chain[i] << " " << chain[i + 1];

    const auto constraints = RTK::build_field_constraints(remapped, positions, triangles);
    ASSERT_EQ(constraints.size(), chain.size());
    const double tolerance = 1e-5 * diagonal(mesh);
    for (const auto& constraint : constraints) {
        const RTK::GePoint3<float> p(constraint.position[0], constraint.position[1], constraint.position[2]);
        // Measured against the input curve and not the chain, so vertices added by subdivision
        // have to lie on it too.
        EXPECT_LE(distance_to_polyline(p, mesh, curve), tolerance);
        const double length = std::sqrt(double(constraint.direction[0]) * constraint.direction[0] +
                                        double(constraint.direction[1]) * constraint.direction[1] +
                                        double(constraint.direction[2]) * constraint.direction[2]);
        EXPECT_NEAR(length, 1.0, 1e-5);
    }
    MeshTopology quads;
    const Outcome q = engine->compute_quads(*parameters, {}, quads);
    EXPECT_EQ(q.code, 0) << q.message;
    EXPECT_GT(quads.num_faces(), 0);
}

INSTANTIATE_TEST_SUITE_P(Meshes, RemesherGuideCurves,
                         ::testing::Values(CurveCase{1, "fandisk"}, CurveCase{2, "fandisk"}, CurveCase{1, "cube"},
                                           CurveCase{2, "cube"}),
                         [](const ::testing::TestParamInfo<CurveCase>& info) {
                             return std::string(info.param.type == 1 ? "Ostara_" : "Velund_") + info.param.mesh;
                         });

class VerrixMirrorEndToEnd : public ::testing::TestWithParam<int>
{
};

// Cuts the hemisphere at its rim, makes quads for it and mirrors them. The counts and edges of the
// result then show whether the halves share the vertices of the cut.
TEST_P(VerrixMirrorEndToEnd, TheHemisphereAndItsMirrorCloseIntoOneManifold)
{
    const int level = GetParam();
    MessageRecorder quiet;
    std::vector<int> rim;
    // `rim` is filled here and becomes the symmetry curve, which has to be set before the quads
    // are computed.
    const MeshTopology input = engine_tests::hemisphere(16, 48, rim);
    RTK::VerrixEngine engine;
    ASSERT_EQ(engine.set_input_mesh(input).code, 0);
    const Outcome cut = engine.set_symmetry_curves({rim});
    ASSERT_EQ(cut.code, 0) << cut.message;
    RTK::VerrixEngine::Parameters parameters;
    parameters.use_target_face_number = true;
    parameters.target_face_number = 400;
    parameters.refinement_level = level;
    MeshTopology quads;
    const Outcome o = engine.compute_quads(parameters, {}, quads);
    ASSERT_EQ(o.code, 0) << o.message;
    ASSERT_EQ(engine.symmetry_cut_paths().size(), 1u);
    const std::vector<int>& chain = engine.symmetry_cut_paths()[0];
    // A set, so a vertex that the chain names twice is counted once in `k`.
    std::set<int> on_cut(chain.begin(), chain.end());

    MeshTopology mirrored;
    // `chain` has to come from the same extraction as `quads`, since it holds vertex numbers of
    // that output.
    const Outcome m = engine.mirror_quads(quads, chain, mirrored);
    ASSERT_EQ(m.code, 0) << m.message;
    const int n = quads.num_vertices(), k = int(on_cut.size()), faces = quads.num_faces();
    EXPECT_FALSE(quiet.has_assert()) << quiet.text(RTK::Message::Assert);
    EXPECT_GT(k, 8);
    // Vertices on the cut belong to both halves and are counted once: 450 vertices with 40 on the
    // cut give 860.
    EXPECT_EQ(mirrored.num_vertices(), 2 * n - k);
    EXPECT_EQ(mirrored.num_faces(), 2 * faces);
    // -1 says that the vertex has no copy of its own; at() throws if the map does not reach it.
    for (int v : on_cut)
        EXPECT_EQ(engine.mirror_vertex_map().at(v), -1);
    // Closed and manifold: every directed edge once, with its reverse once.
    std::map<std::pair<int, int>, int> directed;
    // Two neighbours with the same orientation run along their shared edge in opposite directions,
    // (5, 8) in one and (8, 5) in the other.
    for (int f = 0; f < mirrored.num_faces(); ++f)
        for (int e = 0; e < 4; ++e)
            ++directed[{mirrored.face(f)[std::size_t(e)], mirrored.face(f)[std::size_t((e + 1) % 4)]}];
    int open = 0, repeated = 0;
    for (const auto& [edge, count] : directed) {
        // A count of 2 means that two faces run along the edge the same way, as when the mirrored
        // half keeps its corner order.
        repeated += count != 1 ? 1 : 0;
        // A missing reverse means a boundary edge, which is how a rim that was not joined would
        // show.
        open += directed.count({edge.second, edge.first}) == 0 ? 1 : 0;
    }
    EXPECT_EQ(repeated, 0);
    EXPECT_EQ(open, 0);
    // The mirrored half lies below the plane.
    for (int v = n; v < mirrored.num_vertices(); ++v)
        EXPECT_LE(mirrored.vertex(v).z, 1e-4f) << v;
    // Another mesh than the last extraction's is refused.
    EXPECT_EQ(engine.mirror_quads(input, chain, mirrored).error, 43);
}

INSTANTIATE_TEST_SUITE_P(Levels, VerrixMirrorEndToEnd, ::testing::Values(1, 2));

// Interrupts at the first progress the engine reports once armed.
class ArmedInterrupter : public RTK::Interrupter
{
public:
    std::atomic<bool> armed{false};
    void set_progress(double value) override
    {
        // The base gets the value first, so the report that sets off the cancel is still recorded.
        Interrupter::set_progress(value);
        if (armed)
            interrupt();
    }
};

// What a cancelled engine has to report. The code is 3 for all three, while the error number tells
// them apart.
struct CancelCase
{
    int type;
    int error;
    const char* message;
};

std::string cancel_case_name(const ::testing::TestParamInfo<CancelCase>& info)
{
    static const char* const names[] = {"Verrix", "Ostara", "Velund"};
    return names[info.param.type];
}

class AdapterCancel : public ::testing::TestWithParam<CancelCase>
{
};

TEST_P(AdapterCancel, DuringTheQuadsEndsTheCallAndLeavesTheOutputAlone)
{
    const CancelCase c = GetParam();
    MessageRecorder recorder;
    const MeshTopology mesh = load("bunny00");
    const auto parameters = parameters_for(c.type, 5000);
    // Declared before the engine that is given its address, so it is destroyed after the engine.
    ArmedInterrupter interrupter;
    const auto engine = RetopologyEngineBase::create_retopology_engine(c.type);
    engine->set_interrupter(&interrupter);
    ASSERT_EQ(engine->set_input_mesh(mesh).code, 0);
    ASSERT_EQ(engine->compute_cross_field(*parameters).code, 0);
    // Armed only now, so that the cross field completes and the cancel falls in the quads.
    interrupter.armed = true;
    // One quad with four vertices, so that both an emptied and an overwritten output would show.
    MeshTopology out = rtk_test::make_grid(1, 1, false);
    const Outcome o = engine->compute_quads(*parameters, {}, out);
    EXPECT_EQ(o.code, 3);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(out.num_faces(), 1); // untouched
    EXPECT_EQ(out.num_vertices(), 4);
    if (c.type == RetopologyEngineBase::Verrix) {
        EXPECT_NE(recorder.text(RTK::Message::Error).find("Aborting retopology\n"), std::string::npos);
        EXPECT_EQ(Verrix::Progress::report(), nullptr);
        // The abort state does not outlive the call: a next adapter runs through.
        RTK::VerrixEngine next;
        MeshTopology quads;
        ASSERT_EQ(next.set_input_mesh(load("fandisk")).code, 0);
        const auto fandisk = parameters_for(c.type, 1000);
        // Has no interrupter and no separate cross field call before it, so the whole computation
        // runs inside this one.
        const Outcome again = next.compute_quads(*fandisk, {}, quads);
        EXPECT_EQ(again.code, 0) << again.message;
        EXPECT_GT(quads.num_faces(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, AdapterCancel,
                         ::testing::Values(CancelCase{0, 18, "Aborted as requested"},
                                           CancelCase{1, 25, "Interrupt Requested"},
                                           CancelCase{2, 35, "Interrupt Requested"}),
                         cancel_case_name);

// A retopology task as the editor runs one: the adapter's whole sequence on the task's thread.
class RetopologyTask : public RTK::TaskManager::Task
{
public:
    // The mesh is copied, so the task does not depend on the caller's. `state` is kept as a
    // reference and written as late as the destructor, so it has to outlive the task.
    RetopologyTask(const MeshTopology& mesh, int type, int faces, std::atomic<int>& state)
        : Task(Retopology, nullptr), _mesh(mesh), _type(type), _faces(faces), _state(state)
    {
    }
    // Marks the end of the object and not of the run: 1 is set when the run starts, 2 when its
    // engine calls are over, 3 here.
    ~RetopologyTask() override { _state = 3; }
    RTK::Outcome run() override
    {
        _state = 1;
        const auto parameters = parameters_for(_type, _faces);
        const auto engine = RetopologyEngineBase::create_retopology_engine(_type);
        // Gives the engine the task's own interrupter, so that an abort of the task can reach the
        // computation.
        engine->set_interrupter(&interrupter);
        RTK::Outcome o = engine->set_input_mesh(_mesh);
        MeshTopology quads;
        if (o.code == 0)
            o = engine->compute_quads(*parameters, {}, quads);
        // Set after a failure or a cancel too, so 2 says that the calls are over and not that they
        // succeeded.
        _state = 2;
        return o;
    }

private:
    MeshTopology _mesh;
    int _type;
    int _faces;
    std::atomic<int>& _state;
};

// Once the abort has detached the task, its pointer may no longer be valid, so the test follows it
// through `state` from there on.
TEST(AdapterCancel, DetachedAbortOfARunningTaskReturnsAtOnce)
{
    MessageRecorder recorder(/*throw_on_assert=*/true);
    const MeshTopology mesh = load("bunny00");
    // Outside the manager's block, so it outlives both the manager and the task that writes to it.
    std::atomic<int> state{0};
    {
        RTK::TaskManager manager;
        auto* task = new RetopologyTask(mesh, RetopologyEngineBase::Verrix, 5000, state);
        manager.add_task(task);
        using Status = RTK::TaskManager::Task::Status;
        // Polls until the engine reports progress, so the abort meets a running computation. A
        // task that ends early also leaves the loop and then fails the assertion below.
        while (task->status() == Status::Waiting || (task->status() == Status::Running && task->progress() <= 0.0))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(task->status(), Status::Running) << "the task ended before it reported progress";
        EXPECT_TRUE(task->abort(true));
        // 1 means that run() has not come to its end; after an abort that waited, 2 or 3 would be
        // found here.
        EXPECT_EQ(state.load(), 1) << "the abort waited for the task";
        // The task may write to `state` until its destructor has run, so leaving before 3 could
        // let it write to a variable that is gone.
        while (state.load() != 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(manager.num_tasks(), 0);
    }
    // Checked only after the task is destroyed, since a running one may still have its report in
    // place.
    EXPECT_EQ(Verrix::Progress::report(), nullptr);
}

} // namespace

TEST(VelundAdapterOrder, QuadsAgainOnTheSameFieldIsTheEnginesError)
{
    // The base class goes straight to the quads while the cross field is marked computed; Velund's
    // layout has rewritten its triangles by then, so the second call is refused instead of reading past
    // the corner arrays.
    RTK::VelundEngine engine;
    RTK::VelundEngine::Parameters parameters;
    parameters.target_face_number = 300;
    ASSERT_EQ(engine.set_input_mesh(load("sphere966")).code, 0);
    MeshTopology first, second;
    // Computes the cross field on the way to the quads and leaves it marked as computed, which is
    // what the second call meets.
    ASSERT_EQ(engine.compute_quads(parameters, {}, first).code, 0);
    EXPECT_GT(first.num_faces(), 0);
    // Same engine, same record and no new input, so nothing sends the engine back to its
    // preprocessing.
    const Outcome again = engine.compute_quads(parameters, {}, second);
    EXPECT_EQ(again.error, RTK::ErrorCode::VelundQuadsFailed);
    // `second` was empty before, and the refused call has to leave it so.
    EXPECT_EQ(second.num_faces(), 0);
}
