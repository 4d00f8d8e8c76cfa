// The element side of the retopology editors: what happens without an editor, the settings as the editor
// receives them, the editor table through clone and new input, and whole runs on the real editor (three
// engines on fandisk and bunny00, polled every 25 ms) against the engines called directly, with the hard
// edges of the angle source and the double flag call that a changed hard-edge set needs.
#include "ElementFixtures.h"
#include "RetopologyAnalytics.h"
#include "RetopologyComponentData.h"
#include "RouteMeshSummary.h"

#include "direct_engine_calls.hh"
#include "test_data.hh"

#include "Foundation/message.hh"
#include "cgal_ref.hh"

#include <ZendaSDK/Exceptions.h>
#include <ZendaSDK/HostServices.h>
#include <ZendaSDK/MNMesh.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Job = RTK::TaskManager::Task::Job;
using RTK::RetopologyEditor;

const bool kNoSources[7] = {false, false, false, false, false, false, false};

MNMesh Load(const char* name) { return remesh_fixtures::load(testdata::mesh_path(name).string()); }

std::unique_ptr<RetopologyComponentData> DataOf(const MNMesh& mesh)
{
    auto data = std::make_unique<RetopologyComponentData>();
    data->SetInputMergedMesh(mesh, nullptr, Matrix3(), true, true, false);
    return data;
}

// Largest distance from a vertex of `from` to the surface of `to` (faces fanned from corner 0).
double OneSided(const MNMesh& from, const MNMesh& to)
{
    std::vector<std::array<cgal_ref::Point, 3>> triangles;
    for (int j = 0; j < to.FNum(); ++j) {
        const MNFace& f = to.f[j];
        if (f.GetFlag(MN_DEAD))
            continue;
        for (int k = 1; k + 1 < f.deg; ++k) {
            const Point3 &a = to.P(f.vtx[0]), &b = to.P(f.vtx[k]), &c = to.P(f.vtx[k + 1]);
            triangles.push_back({cgal_ref::Point{a.x, a.y, a.z}, cgal_ref::Point{b.x, b.y, b.z},
                                 cgal_ref::Point{c.x, c.y, c.z}});
        }
    }
    const cgal_ref::TriangleTree tree(triangles);
    double d = 0.0;
    for (int v = 0; v < from.VNum(); ++v) {
        if (from.v[v].GetFlag(MN_DEAD))
            continue;
        const Point3& p = from.P(v);
        d = std::max(d, std::sqrt(tree.squared_distance({p.x, p.y, p.z})));
    }
    return d;
}

double Hausdorff(const MNMesh& a, const MNMesh& b) { return std::max(OneSided(a, b), OneSided(b, a)); }

MNMesh FromDirect(const direct_engines::Result& r)
{
    std::vector<Point3> points;
    for (const auto& p : r.positions)
        points.emplace_back(p[0], p[1], p[2]);
    std::vector<std::vector<int>> faces;
    for (std::size_t q = 0; q + 3 < r.quads.size(); q += 4)
        faces.push_back({r.quads[q], r.quads[q + 1], r.quads[q + 2], r.quads[q + 3]});
    return element_fixtures::make(points, faces);
}

// The job records an element's editor delivered.
struct Records {
    std::mutex mutex;
    std::vector<RetopologyEditor::JobInfo> all;

    RetopologyComponentData::JobInfoCallback Callback()
    {
        return [this](RetopologyEditor::JobInfo info) {
            std::lock_guard<std::mutex> lock(mutex);
            all.push_back(info);
        };
    }
    std::vector<RetopologyEditor::JobInfo> Finished()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<RetopologyEditor::JobInfo> out;
        for (const auto& r : all)
            if (r.report_type != 0)
                out.push_back(r);
        return out;
    }
    int FinishedOf(int job)
    {
        int n = 0;
        for (const auto& r : Finished())
            n += r.job == job ? 1 : 0;
        return n;
    }
};

// Starts the element and polls it every 25 ms as the retopology stage does, until its editor stops.
// True when no job failed.
bool RunJobs(RetopologyComponentData& data, int element, const bool* sources, int mapChannel, Records& records)
{
    if (!data.StartRetopology(records.Callback(), sources, mapChannel, element))
        return false;
    bool done = false, failed = false;
    while (!done) {
        data.UpdateRetopologyJobs(element);
        for (const auto& r : records.Finished()) {
            if (r.report_type == 2 && !failed)
                std::printf("job %d failed: error %d, %s\n", r.job, r.outcome.error, r.outcome.message.c_str());
            failed = failed || r.report_type == 2;
            done = done || r.report_type == 2 || r.job == Job::Retopology;
        }
        if (!done && !data.IsRetopologyJobRunning(element))
            done = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return !failed;
}

TEST(RetopologyJobs, WithoutAnEditorNothingRunsAndNothingChanges)
{
    auto data = DataOf(element_fixtures::bowTie());
    ASSERT_EQ(data->GetElementCount(), 2);
    data->SetElementMesh(2, 1, new MNMesh(*data->GetElementMesh(0, 1, false)));
    const MNMesh* level2 = data->GetElementMesh(2, 1, false);
    const int faces = level2->FNum();

    Records records;
    for (int e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        EXPECT_EQ(data->GetRetopologyEditor(e), nullptr);
        EXPECT_FALSE(data->StartRetopology(records.Callback(), kNoSources, -1, e));
        EXPECT_FALSE(data->IsRetopologyJobRunning(e));
        EXPECT_FALSE(data->CopyRetopologyResult(e));
        EXPECT_FALSE(data->UsesHardEdges(e));
        EXPECT_EQ(data->GetEditorInputTriangleCount(e), 0);
        data->UpdateRetopologyJobs(e);
        data->AbortRetopology(e);
        EXPECT_TRUE(data->IsEditorInputStale(e));
    }
    EXPECT_EQ(data->GetElementMesh(2, 0, false), nullptr);
    EXPECT_EQ(data->GetElementMesh(2, 1, false), level2);
    EXPECT_EQ(level2->FNum(), faces);
    EXPECT_TRUE(records.all.empty());

    // Every operation refuses an element outside the table.
    for (int bad : {-1, 2}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(data->CreateRetopologyEditor(bad), ZendaSDK::Util::TabOutOfRangeException);
        EXPECT_THROW(data->SetVerrixParameters(10, 10, 1, 0.5f, 0.5f, 0.5f, false, "", bad),
                     ZendaSDK::Util::TabOutOfRangeException);
        EXPECT_THROW(data->SetOstaraParameters(10, true, true, true, false, 30, 2, true, bad),
                     ZendaSDK::Util::TabOutOfRangeException);
        EXPECT_THROW(data->SetVelundParameters(10, false, true, false, bad), ZendaSDK::Util::TabOutOfRangeException);
        EXPECT_THROW(data->SetPreprocessOnlyParameters(10, bad), ZendaSDK::Util::TabOutOfRangeException);
        EXPECT_THROW(data->StartRetopology({}, kNoSources, -1, bad), ZendaSDK::Util::TabOutOfRangeException);
        EXPECT_THROW(data->IsRetopologyJobRunning(bad), ZendaSDK::Util::TabOutOfRangeException);
        EXPECT_THROW(data->UpdateRetopologyJobs(bad), ZendaSDK::Util::TabOutOfRangeException);
        EXPECT_THROW(data->AbortRetopology(bad), ZendaSDK::Util::TabOutOfRangeException);
        EXPECT_THROW(data->CopyRetopologyResult(bad), ZendaSDK::Util::TabOutOfRangeException);
        EXPECT_THROW(data->UsesHardEdges(bad), ZendaSDK::Util::TabOutOfRangeException);
        EXPECT_THROW(data->GetEditorInputTriangleCount(bad), ZendaSDK::Util::TabOutOfRangeException);
    }
}

TEST(RetopologyJobs, SettingsReachTheEditorClampedAndEngineFourKeepsTheEngine)
{
    auto data = DataOf(element_fixtures::bowTie());
    data->CreateRetopologyEditor(0);
    const RetopologyEditor* editor = data->GetRetopologyEditor(0);
    ASSERT_NE(editor, nullptr);
    for (int job = 0; job < RetopologyEditor::JobTable::count; ++job)
        EXPECT_FALSE(editor->jobs().state(job).auto_compute) << job;

    // Engine 4 on a new editor: the target and face-target switch, engine 0 kept.
    data->SetPreprocessOnlyParameters(-5, 0);
    EXPECT_EQ(data->GetRetopologyEditor(0), editor); // an existing editor stays
    EXPECT_EQ(editor->retopology_engine_type(), 0);
    EXPECT_EQ(editor->verrix_parameters().target_face_number, 1);
    EXPECT_TRUE(editor->verrix_parameters().use_target_face_number);

    data->SetVerrixParameters(700, -3.0f, 0, 1.5f, -0.5f, 0.25f, false, "", 0);
    EXPECT_EQ(editor->retopology_engine_type(), 0);
    EXPECT_EQ(editor->verrix_parameters().target_face_number, 700);
    EXPECT_TRUE(editor->verrix_parameters().use_target_face_number_tolerance);
    EXPECT_EQ(editor->verrix_parameters().target_face_number_tolerance_percent, 0.0);
    EXPECT_EQ(editor->verrix_parameters().refinement_level, 1);

    // A crease angle of 200 degrees reaches the engine as pi (while sharp creases are on).
    data->SetOstaraParameters(400, false, false, true, true, 200.0f, -2, true, 0);
    EXPECT_EQ(editor->retopology_engine_type(), 1);
    const auto& ostara = editor->ostara_parameters();
    EXPECT_EQ(ostara.target_face_number, 400);
    EXPECT_FALSE(ostara.pure_quad);
    EXPECT_FALSE(ostara.extrinsic);
    EXPECT_TRUE(ostara.align_to_boundaries);
    EXPECT_DOUBLE_EQ(ostara.crease_angle, double(3.1415927f));
    EXPECT_EQ(ostara.smoothing_iterations, 0);
    EXPECT_TRUE(ostara.deterministic);
    data->SetOstaraParameters(400, false, false, true, true, 90.0f, 2, true, 0);
    EXPECT_NEAR(editor->ostara_parameters().crease_angle, 3.1415927 / 2, 1e-6);

    // Engine 4 after Ostara keeps Ostara.
    data->SetPreprocessOnlyParameters(300, 0);
    EXPECT_EQ(editor->retopology_engine_type(), 1);
    EXPECT_EQ(editor->ostara_parameters().target_face_number, 300);

    data->SetVelundParameters(250, true, false, true, 0);
    EXPECT_EQ(editor->retopology_engine_type(), 2);
    EXPECT_EQ(editor->velund_parameters().target_face_number, 250);

    // A new editor replaces the old one with nothing carried over.
    data->CreateRetopologyEditor(0);
    EXPECT_EQ(data->GetRetopologyEditor(0)->retopology_engine_type(), 0);
}

TEST(RetopologyJobs, StartHandsTheTopologyOnceAndTheHardEdgesEveryTime)
{
    // Two elements: element 1 gets an editor, element 0 none. Element 1's edges are selected.
    auto data = DataOf(element_fixtures::bowTie());
    MNMesh* input = data->GetElementMesh(0, 1, false);
    for (int x = 0; x < input->ENum(); ++x)
        input->e[x].SetFlag(MN_SEL);
    data->SetVelundParameters(10, false, true, false, 1);
    RetopologyEditor* editor = data->GetRetopologyEditor(1);
    ASSERT_TRUE(data->IsEditorInputStale(1));
    ASSERT_TRUE(data->StartRetopology({}, kNoSources, -1, 1));
    data->AbortRetopology(1);
    EXPECT_FALSE(data->IsEditorInputStale(1));
    EXPECT_EQ(editor->input_mesh().num_faces(), 1);
    EXPECT_EQ(editor->input_mesh().num_vertices(), data->GetElementMesh(0, 1, false)->VNum());
    EXPECT_EQ(data->GetEditorInputTriangleCount(1), 1);
    EXPECT_TRUE(editor->input_mesh().hard_edges().empty());
    EXPECT_FALSE(data->UsesHardEdges(1));

    // The selection source: the selected edges become the editor's hard edges; with the source off again,
    // none.
    bool selection[7] = {false, false, false, false, false, true, false};
    ASSERT_TRUE(data->StartRetopology({}, selection, -1, 1));
    data->AbortRetopology(1);
    EXPECT_EQ(editor->input_mesh().hard_edges().size(), 3u);
    EXPECT_TRUE(data->UsesHardEdges(1));
    ASSERT_TRUE(data->StartRetopology({}, kNoSources, -1, 1));
    data->AbortRetopology(1);
    EXPECT_TRUE(editor->input_mesh().hard_edges().empty());
    EXPECT_FALSE(data->UsesHardEdges(1));

    // A clone has no editors and hands every element's topology to its new ones.
    std::unique_ptr<RetopologyComponentData> clone(static_cast<RetopologyComponentData*>(data->Clone()));
    for (int e = 0; e < 2; ++e) {
        EXPECT_EQ(clone->GetRetopologyEditor(e), nullptr);
        EXPECT_TRUE(clone->IsEditorInputStale(e));
    }
    EXPECT_EQ(data->GetRetopologyEditor(1), editor);

    // A new input deletes every editor; so does a full reset.
    data->SetInputMergedMesh(element_fixtures::bowTie(), nullptr, Matrix3(), true, true, false);
    EXPECT_EQ(data->GetRetopologyEditor(1), nullptr);
    data->CreateRetopologyEditor(0);
    data->ResetAll();
    EXPECT_EQ(data->GetElementCount(), 0);
}

// The usage figures come from the editors: element 0 (no editor) counts 0 triangles, element 1 its
// editor's triangle and its hard edges; a second node without elements adds nothing.
TEST(RetopologyJobs, UsagePayloadTakesTheEditorsFigures)
{
    auto data = DataOf(element_fixtures::bowTie());
    MNMesh* input = data->GetElementMesh(0, 1, false);
    for (int x = 0; x < input->ENum(); ++x)
        input->e[x].SetFlag(MN_SEL);
    data->SetVerrixParameters(10, 10, 1, 0.5f, 0.5f, 0.5f, false, "", 1);
    const bool selection[7] = {false, false, false, false, false, true, false};
    ASSERT_TRUE(data->StartRetopology({}, selection, -1, 1));
    data->AbortRetopology(1);

    RetopologyComponentData empty;
    Tab<RetopologyComponentData*> list;
    RetopologyComponentData* entries[2] = {data.get(), &empty};
    list.Append(2, entries);
    const RetopologyRunFigures f = CollectRetopologyRunFigures(list, 0, 10, 1, false, L"last", 3, 7);
    EXPECT_EQ(f.elementTriangles, (std::vector<int>{0, 1}));
    EXPECT_TRUE(f.anyElementUsesHardEdges);
    EXPECT_EQ(f.succeeded, 1);
    EXPECT_EQ(f.statusMessage, L"last");

    std::vector<std::string> lines;
    GetCOREInterface()->SetLineSink([&](const std::string& kind, const std::string& text) {
        if (kind == "payload")
            lines.push_back(text);
    });
    Analytics::SetDataCollectionActive(true);
    EXPECT_TRUE(SendRetopologyAnalytics(list, 0, 10, 1, false, L"last", 3, 7));
    Tab<RetopologyComponentData*> none;
    none.Append(1, &entries[1]);
    EXPECT_FALSE(SendRetopologyAnalytics(none, 0, 10, 0, false, L"", 3, 7));
    Analytics::SetDataCollectionActive(false);
    GetCOREInterface()->SetLineSink({});
    ASSERT_EQ(lines.size(), 1u);
    for (const char* part : {" STATUS=Partial ", " OBJECT_TRIANGLE_AVG=0 OBJECT_TRIANGLE_MIN=0 OBJECT_TRIANGLE_MAX=1 ",
                             " OBJECT_COUNT=2 OBJECT_COUNT_SUCCESS=1 ERROR_LAST=last ALGORITHM=Verrix QUAD_TARGET=10 "
                             "AUTO_EDGE=True TIME_SECONDS=3"})
        EXPECT_NE(lines[0].find(part), std::string::npos) << part << " in " << lines[0];
}

struct EngineCase {
    const char* mesh;
    int engine;
    int target;
    // The engine called directly on the same topology with the same settings, measured as below; 0: call it
    // here. Stored for Verrix on bunny00, whose direct run alone takes most of a minute (the editor's own
    // tests hold it equal to the direct calls).
    double directDistance;
};

std::string CaseName(const ::testing::TestParamInfo<EngineCase>& info)
{
    static const char* const names[] = {"verrix", "ostara", "velund"};
    return std::string(info.param.mesh) + "_" + names[info.param.engine];
}

class RetopologyJobsOnTheEditor : public ::testing::TestWithParam<EngineCase> {
};

// One element through the settings of its engine (the parameter block's defaults), a start and the 25 ms polling, and the result copied into level 2:
// quads as the engine makes them, one closed shell, and as close to the input as the engine called
// directly on the same topology with the same settings (1.25x).
TEST_P(RetopologyJobsOnTheEditor, QuadsAsCloseAsTheEngineCalledDirectly)
{
    const EngineCase c = GetParam();
    RTK::Message::set_print_callback([](int, const char*) {});
    const MNMesh mesh = Load(c.mesh);
    auto data = DataOf(mesh);
    ASSERT_EQ(data->GetElementCount(), 1);
    const bool* sources = kNoSources;
    switch (c.engine) {
    case 0:
        data->SetVerrixParameters(c.target, 10.0f, 1, 0.5f, 0.5f, 0.5f, false, "", 0);
        break;
    case 1:
        data->SetOstaraParameters(c.target, true, true, true, false, 30.0f, 2, true, 0);
        break;
    default:
        data->SetVelundParameters(c.target, false, true, false, 0);
        break;
    }
    Records records;
    ASSERT_TRUE(RunJobs(*data, 0, sources, -1, records));
    ASSERT_EQ(records.FinishedOf(Job::Retopology), 1);
    const RetopologyEditor& editor = *data->GetRetopologyEditor(0);

    EXPECT_TRUE(editor.input_mesh().hard_edges().empty());
    EXPECT_FALSE(data->UsesHardEdges(0));
    EXPECT_EQ(data->GetEditorInputTriangleCount(0), data->GetElementMesh(0, 0, false)->FNum());

    ASSERT_TRUE(data->CopyRetopologyResult(0));
    const MNMesh& quads = *data->GetElementMesh(2, 0, false);
    const auto summary = route_summary::Summarise(quads);
    EXPECT_TRUE(summary.ClosedManifold());
    EXPECT_EQ(summary.shells, 1);
    int nonQuads = 0;
    for (int j = 0; j < quads.FNum(); ++j)
        nonQuads += quads.f[j].deg == 4 ? 0 : 1;
    if (c.engine == 1) {
        EXPECT_EQ(nonQuads, 0); // Ostara's pure-quad mode
    }

    const MNMesh& input = *data->GetElementMesh(0, 0, false);
    const double ours = Hausdorff(quads, input);
    double theirs = c.directDistance;
    if (theirs <= 0.0) {
        direct_engines::Result direct;
        switch (c.engine) {
        case 0:
            direct = direct_engines::verrix(editor.input_mesh(), editor.verrix_parameters());
            break;
        case 1:
            direct = direct_engines::ostara(editor.input_mesh(), editor.ostara_parameters());
            break;
        default:
            direct = direct_engines::velund(editor.input_mesh(), editor.velund_parameters());
            break;
        }
        ASSERT_TRUE(direct.error.empty()) << direct.error;
        theirs = Hausdorff(FromDirect(direct), input);
    }
    EXPECT_LE(ours, 1.25 * theirs + 1e-6);
    std::printf("%s engine %d: %d faces (%d not quads), distance %.5f against %.5f called directly\n", c.mesh,
                c.engine, quads.FNum(), nonQuads, ours, theirs);

    // The same sources again: nothing to recompute, no new cross field.
    const int crossFields = records.FinishedOf(Job::CrossField);
    EXPECT_EQ(crossFields, 1);
    Records again;
    ASSERT_TRUE(RunJobs(*data, 0, sources, -1, again));
    EXPECT_EQ(again.FinishedOf(Job::CrossField), 0);
    EXPECT_EQ(again.FinishedOf(Job::Retopology), 0);
    RTK::Message::set_print_callback({});
}

INSTANTIATE_TEST_SUITE_P(Meshes, RetopologyJobsOnTheEditor,
                         ::testing::Values(EngineCase{"fandisk", 0, 1000, 0.0}, EngineCase{"fandisk", 1, 1000, 0.0},
                                           EngineCase{"fandisk", 2, 1000, 0.0}, EngineCase{"bunny00", 0, 2000, 0.01997},
                                           EngineCase{"bunny00", 1, 2000, 0.0}, EngineCase{"bunny00", 2, 2000, 0.0}),
                         CaseName);

// Fandisk with the angle source and the smoothing groups of 32 face classes: switching the groups off
// leaves a smaller, still non-empty hard-edge set. The flag call alone would not change (true both times):
// only the double call makes the editor compute a new cross field. (Ostara: Verrix's map still fails on
// fandisk with hard edges.)
TEST(RetopologyJobs, AChangedHardEdgeSetGivesANewCrossFieldAnUnchangedOneNone)
{
    RTK::Message::set_print_callback([](int, const char*) {});
    MNMesh mesh = Load("fandisk");
    for (int j = 0; j < mesh.FNum(); ++j)
        mesh.f[j].smGroup = 1u << (j % 32);
    auto data = DataOf(mesh);
    data->SetOstaraParameters(1000, true, true, true, false, 30.0f, 2, true, 0);
    data->SetHardEdgeAngle(30.0f);
    bool sources[7] = {false, false, false, false, false, false, true};

    Records first;
    ASSERT_TRUE(RunJobs(*data, 0, sources, -1, first));
    EXPECT_EQ(first.FinishedOf(Job::CrossField), 1);
    EXPECT_EQ(first.FinishedOf(Job::Retopology), 1);
    // The editor's hard edges are exactly the angle list's pairs.
    const std::pair<int, int>* lists[7];
    unsigned counts[7];
    data->GetHardEdgeVertexPairLists(lists, counts, -1, 0);
    const RTK::MeshTopology::EdgeSet angleEdges(lists[6], lists[6] + counts[6]);
    EXPECT_EQ(data->GetRetopologyEditor(0)->input_mesh().hard_edges(), angleEdges);
    const std::size_t angleOnly = angleEdges.size();
    ASSERT_GT(angleOnly, 0u);
    EXPECT_TRUE(data->UsesHardEdges(0));

    // The angle edges and the group borders: a different, larger set.
    sources[0] = true;
    ASSERT_TRUE(data->StartRetopology({}, sources, -1, 0));
    EXPECT_GT(data->GetRetopologyEditor(0)->input_mesh().hard_edges().size(), angleOnly);
    EXPECT_TRUE(data->GetRetopologyEditor(0)->jobs().state(Job::CrossField).dirty);
    data->AbortRetopology(0);

    // Back to the angle source alone: a different set again, then the same one twice.
    sources[0] = false;
    Records second;
    ASSERT_TRUE(RunJobs(*data, 0, sources, -1, second));
    EXPECT_EQ(second.FinishedOf(Job::CrossField), 1);
    EXPECT_EQ(second.FinishedOf(Job::Retopology), 1);
    Records third;
    ASSERT_TRUE(RunJobs(*data, 0, sources, -1, third));
    EXPECT_EQ(third.FinishedOf(Job::CrossField), 0);
    EXPECT_FALSE(data->GetRetopologyEditor(0)->jobs().state(Job::CrossField).dirty);
    RTK::Message::set_print_callback({});
}

} // namespace
