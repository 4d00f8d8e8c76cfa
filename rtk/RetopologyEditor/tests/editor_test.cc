// The retopology editor on small fixtures: settings and the jobs they invalidate, the job table's rules,
// the throttle of progress records, the proxy's cache names, curves moved to a proxy, the subdivision
// factor, and the curve and singularity editors' bookkeeping.
#include "Decimation/decimate_mesh.hh"
#include "Foundation/interrupter.hh"
#include "RetopologyEditor/curve_editor.hh"
#include "RetopologyEditor/retopology_editor.hh"
#include "RetopologyEditor/retopology_proxy.hh"
#include "RetopologyEditor/singularity_editor.hh"
#include "foundation_test_helpers.hh"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using RTK::GePoint3;
using RTK::MeshTopology;
using RTK::RetopologyEditor;
using RTK::RetopologyEngineBase;
using RTK::TriangleInterpolant;
using Job = RTK::TaskManager::Task::Job;

// One bit per job, at the position of the job's index, so a whole set of jobs is compared as a
// single integer.
constexpr int kCross = 1 << Job::CrossField, kPreview = 1 << Job::QuadPreview, kRetopo = 1 << Job::Retopology;
// What a reset of the cross field marks: the field itself and the two jobs that depend on it.
// Decimation is left out because it comes before the cross field and does not depend on it.
constexpr int kCrossReset = kCross | kPreview | kRetopo;

// Uses the return value of find_closest_point as the distance and drops the face, foot point,
// normal and uv that the call also fills in. The caller builds the mesh's BVH first.
double distance_to_surface(const MeshTopology& mesh, const GePoint3<float>& p)
{
    int face = -1, sub = -1;
    GePoint3<float> foot, normal;
    float uv[2];
    return mesh.find_closest_point(p, 0.0, face, sub, foot, normal, uv);
}

// Folds the dirty flags of the whole job table into one mask, bit n for job n. Tests compare the
// mask for equality, so a job marked needlessly fails a test just as a missing one does.
int dirty_jobs(const RetopologyEditor& editor)
{
    int mask = 0;
    for (int job = 0; job < RetopologyEditor::JobTable::count; ++job)
        if (editor.jobs().state(job).dirty)
            mask |= 1 << job;
    return mask;
}

// One row of the setter table. `same` runs first on a fresh editor and must leave no job dirty, so
// it has to pass the value the editor starts with; `changed` then runs on the same editor and must
// mark exactly the jobs in `dirty`.
struct SetterCase
{
    const char* name;
    std::function<void(RetopologyEditor&)> same;    // the stored value again
    std::function<void(RetopologyEditor&)> changed; // a new value
    int dirty;                                      // the jobs the change marks
};

TEST(RetopologyEditorSettings, EachSetterMarksItsJobsAndTheCurrentValueNone)
{
    // The values in the `same` lambdas are the editor's defaults, such as a target of 1000 or a
    // regularity of 0.5, so a changed default has to be changed here too. The crease angle row
    // expects 0 because the angle does not reach Ostara's parameters while sharp creases are off.
    const std::vector<SetterCase> cases = {
        {"engine type", [](auto& e) { EXPECT_TRUE(e.set_retopology_engine_type(0)); },
         [](auto& e) { EXPECT_TRUE(e.set_retopology_engine_type(2)); }, kCrossReset},
        {"target (Verrix)", [](auto& e) { e.set_target_face_count(1000); }, [](auto& e) { e.set_target_face_count(500); },
         kRetopo},
        {"target (Ostara)",
         [](auto& e) {
             // Switching the engine marks jobs by itself, so the three flags are cleared before
             // the stored target is set again. The row exists because the same setter has a wider
             // effect here: with engine 1 a new target resets the cross field, with the default
             // engine 0 it marks only the retopology.
             e.set_retopology_engine_type(1);
             e.job_table().clear_dirty(Job::CrossField);
             e.job_table().clear_dirty(Job::QuadPreview);
             e.job_table().clear_dirty(Job::Retopology);
             e.set_target_face_count(1000);
         },
         [](auto& e) { e.set_target_face_count(500); }, kCrossReset},
        {"regularity", [](auto& e) { e.set_verrix_regularity(0.5); }, [](auto& e) { e.set_verrix_regularity(0.7); },
         kCrossReset},
        {"adaptivity", [](auto& e) { e.set_verrix_adaptivity(1.0); }, [](auto& e) { e.set_verrix_adaptivity(2.0); },
         kRetopo},
        {"anisotropy", [](auto& e) { e.set_verrix_anisotropy(0.75); }, [](auto& e) { e.set_verrix_anisotropy(0.5); },
         kRetopo},
        {"face target", [](auto& e) { e.set_verrix_use_face_target(false); },
         [](auto& e) { e.set_verrix_use_face_target(true); }, kRetopo},
        {"refinement", [](auto& e) { e.set_verrix_refinement_level(1); },
         [](auto& e) { e.set_verrix_refinement_level(2); }, kRetopo},
        {"tolerance switch", [](auto& e) { e.set_verrix_use_face_tolerance(false); },
         [](auto& e) { e.set_verrix_use_face_tolerance(true); }, kRetopo},
        {"tolerance", [](auto& e) { e.set_verrix_face_tolerance(10.0); },
         [](auto& e) { e.set_verrix_face_tolerance(20.0); }, kRetopo},
        {"extrinsic", [](auto& e) { e.set_ostara_extrinsic(true); }, [](auto& e) { e.set_ostara_extrinsic(false); },
         kCrossReset},
        {"ostara boundaries", [](auto& e) { e.set_ostara_align_to_boundaries(false); },
         [](auto& e) { e.set_ostara_align_to_boundaries(true); }, kCrossReset},
        {"smoothing", [](auto& e) { e.set_ostara_smoothing_iterations(2); },
         [](auto& e) { e.set_ostara_smoothing_iterations(3); }, kCrossReset},
        {"pure quad", [](auto& e) { e.set_ostara_pure_quad(true); }, [](auto& e) { e.set_ostara_pure_quad(false); },
         kCrossReset},
        {"deterministic", [](auto& e) { e.set_ostara_deterministic(false); },
         [](auto& e) { e.set_ostara_deterministic(true); }, kCrossReset},
        {"sharp creases", [](auto& e) { e.set_ostara_use_sharp_creases(false); },
         [](auto& e) { e.set_ostara_use_sharp_creases(true); }, kCrossReset},
        {"crease angle, creases off", [](auto& e) { e.set_ostara_crease_angle(0.0); },
         [](auto& e) { e.set_ostara_crease_angle(0.5); }, 0},
        {"velund sharp", [](auto& e) { e.set_velund_sharp_edges(false); }, [](auto& e) { e.set_velund_sharp_edges(true); },
         kCrossReset},
        {"velund boundaries", [](auto& e) { e.set_velund_align_to_boundaries(false); },
         [](auto& e) { e.set_velund_align_to_boundaries(true); }, kCrossReset},
        {"velund adaptive", [](auto& e) { e.set_velund_adaptive(false); }, [](auto& e) { e.set_velund_adaptive(true); },
         kCrossReset},
        {"hard edges", [](auto& e) { e.set_use_hard_edges(false); }, [](auto& e) { e.set_use_hard_edges(true); },
         kCrossReset},
        {"preview scale", [](auto& e) { e.set_quad_preview_scale(1.0); }, [](auto& e) { e.set_quad_preview_scale(2.0); },
         kPreview},
    };
    for (const SetterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new editor for each row, so neither dirty flags nor changed settings carry over from
        // the row before.
        RetopologyEditor editor;
        c.same(editor);
        // Checked between the two calls: without it, a setter that marks jobs even for an
        // unchanged value would go unnoticed, since the second check would see the same bits.
        EXPECT_EQ(dirty_jobs(editor), 0);
        c.changed(editor);
        EXPECT_EQ(dirty_jobs(editor), c.dirty);
    }
}

TEST(RetopologyEditorSettings, ValuesReachTheParameterSets)
{
    RetopologyEditor editor;
    // A refused engine type returns false and leaves both the stored type and the job flags as
    // they were.
    EXPECT_FALSE(editor.set_retopology_engine_type(4));
    EXPECT_FALSE(editor.set_retopology_engine_type(-1));
    EXPECT_EQ(editor.retopology_engine_type(), 0);
    EXPECT_EQ(dirty_jobs(editor), 0);

    // One call writes the target into the parameter sets of all three engines, not just the
    // selected one, so the count survives a change of engine.
    editor.set_target_face_count(777);
    EXPECT_EQ(editor.verrix_parameters().target_face_number, 777);
    EXPECT_EQ(editor.ostara_parameters().target_face_number, 777);
    EXPECT_EQ(editor.velund_parameters().target_face_number, 777);

    // The crease angle reaches Ostara only while sharp creases are on.
    editor.set_ostara_crease_angle(0.5);
    // The editor keeps the 0.5 but hands Ostara -1.0 while creases are off. Switching creases on
    // below brings out the kept 0.5 without a second call to the angle setter, and switching them
    // off puts -1.0 back.
    EXPECT_EQ(editor.ostara_parameters().crease_angle, -1.0);
    editor.set_ostara_use_sharp_creases(true);
    EXPECT_EQ(editor.ostara_parameters().crease_angle, 0.5);
    editor.set_ostara_crease_angle(0.25);
    EXPECT_EQ(editor.ostara_parameters().crease_angle, 0.25);
    editor.set_ostara_use_sharp_creases(false);
    EXPECT_EQ(editor.ostara_parameters().crease_angle, -1.0);
}

TEST(RetopologyEditorSettings, HardEdgeFlagToggledTwiceStillResetsTheCrossField)
{
    RetopologyEditor editor;
    editor.set_input_mesh(rtk_test::make_grid(3, 3, true));
    // Setting the input mesh has already marked the cross field and its dependants. The flags are
    // cleared so that the mask at the end can come only from the two toggles.
    for (int job = 0; job < RetopologyEditor::JobTable::count; ++job)
        editor.job_table().clear_dirty(job);
    // The host's order after it replaced the hard edges: the opposite of the final value, then the value.
    editor.set_use_hard_edges(true);
    // This returns the setting to its starting value, yet the jobs must stay dirty: a flag set by
    // the first call is not taken back when the value is restored. A host depends on this when the
    // edges changed but the switch did not.
    editor.set_use_hard_edges(false);
    EXPECT_FALSE(editor.use_hard_edges());
    EXPECT_EQ(dirty_jobs(editor), kCrossReset);
}

TEST(RetopologyEditorInput, QuadInputIsTriangulatedAndGetsNormalsUnlessItHasThem)
{
    RetopologyEditor editor;
    // 2 x 3 unit quads make 6 faces; each is split into two triangles, which gives the 12 faces
    // and the total area of 6.0 checked below.
    editor.set_input_mesh(rtk_test::make_grid(2, 3, false));
    EXPECT_EQ(editor.input_mesh().num_faces(), 12);
    for (int f = 0; f < editor.input_mesh().num_faces(); ++f)
        EXPECT_EQ(editor.input_mesh().face_size(f), 3);
    // The grid brings no normals, so one per vertex is computed.
    EXPECT_EQ(editor.input_mesh().num_normals(), editor.input_mesh().num_vertices());
    EXPECT_TRUE(editor.input_mesh().has_bvh());
    EXPECT_DOUBLE_EQ(editor.total_area(), 6.0);
    // The comparison is exact because setting the input gives the curve editor the average edge
    // length itself as its sampling length.
    EXPECT_EQ(editor.curve_editor().sampling_length(), editor.average_edge_length());
    // Cross Field and its dependants are out of date; decimation is not in use.
    EXPECT_EQ(dirty_jobs(editor), kCrossReset);

    // Normals that come with the input stay as they are (all pointing down here, unlike computed ones).
    const MeshTopology grid = rtk_test::make_grid(2, 2, true);
    // The mesh is rebuilt by hand so that it carries a single normal that every corner of every
    // face refers to.
    MeshTopology with_normals;
    for (int v = 0; v < grid.num_vertices(); ++v)
        with_normals.add_vertex(grid.vertex(v));
    const int down = with_normals.add_normal({0.0f, 0.0f, -1.0f});
    for (int f = 0; f < grid.num_faces(); ++f) {
        const int normals[3] = {down, down, down};
        with_normals.add_face(3, grid.face(f).data(), normals);
    }
    editor.set_input_mesh(with_normals);
    // A count of 1 already shows that nothing was recomputed, since computed normals would come
    // one per vertex, 9 for this grid. It is asserted first so that the loop below cannot pass by
    // running over no normals.
    ASSERT_EQ(editor.input_mesh().num_normals(), 1);
    for (int v = 0; v < editor.input_mesh().num_normals(); ++v)
        EXPECT_EQ(editor.input_mesh().normal(v), (GePoint3<float>{0.0f, 0.0f, -1.0f}));
}

TEST(RetopologyEditorJobs, TableRulesForRequestsAndInvalidation)
{
    RetopologyEditor editor;
    auto& jobs = editor.job_table();
    // A request of the retopology also requests the cross field; neither becomes dirty without force.
    jobs.request(Job::Retopology, false);
    // A request climbs to the jobs this one needs, but decimation joins in only while it is in
    // use.
    EXPECT_TRUE(jobs.state(Job::Retopology).requested);
    EXPECT_TRUE(jobs.state(Job::CrossField).requested);
    EXPECT_FALSE(jobs.state(Job::Decimation).requested); // decimation not in use
    EXPECT_EQ(dirty_jobs(editor), 0);
    // Force marks only the job named in the request: the mask holds the preview bit alone, without
    // the cross field it depends on.
    jobs.request(Job::QuadPreview, true);
    EXPECT_EQ(dirty_jobs(editor), kPreview);
    // Invalidating the cross field reaches its dependants; with automatic recomputation the job is also
    // requested.
    RetopologyEditor automatic;
    // Automatic recomputation is a setting of the preview alone. After the invalidation below both
    // dependants are dirty, but only the preview is also requested; the retopology waits for an
    // explicit request.
    automatic.set_quad_preview_auto_compute(true);
    automatic.job_table().invalidate(Job::CrossField);
    EXPECT_EQ(dirty_jobs(automatic), kCrossReset);
    EXPECT_TRUE(automatic.jobs().state(Job::QuadPreview).requested);
    EXPECT_FALSE(automatic.jobs().state(Job::Retopology).requested);

    // Names for the third argument of job_depends_on, which says whether decimation is in use. It
    // decides every dependency on Decimation, while the retopology needs the cross field either
    // way. The last two checks make sure that dependencies run in one direction only.
    const bool with = true, without = false;
    EXPECT_TRUE(RetopologyEditor::job_depends_on(Job::Retopology, Job::CrossField, without));
    EXPECT_FALSE(RetopologyEditor::job_depends_on(Job::Retopology, Job::Decimation, without));
    EXPECT_TRUE(RetopologyEditor::job_depends_on(Job::Retopology, Job::Decimation, with));
    EXPECT_TRUE(RetopologyEditor::job_depends_on(Job::CrossField, Job::Decimation, with));
    EXPECT_FALSE(RetopologyEditor::job_depends_on(Job::CrossField, Job::QuadPreview, with));
    EXPECT_FALSE(RetopologyEditor::job_depends_on(Job::Decimation, Job::CrossField, with));
}

TEST(RetopologyEditorJobs, UpdateWithoutInputStartsNothing)
{
    RetopologyEditor editor;
    const RetopologyEditor::JobFlags flags = editor.update();
    EXPECT_EQ(flags.finished_jobs, 0);
    // The bits are ready-made masks to test against finished_jobs, 4 being 1 << 2 and 16 being 1
    // << 4, and they are filled in even when nothing has run.
    EXPECT_EQ(flags.cross_field_bit, 4);
    EXPECT_EQ(flags.retopology_bit, 16);
    // Both outputs start with values the call must overwrite: with no job running it returns false
    // but still resets the text to empty and the progress to 0.
    std::string text = "x";
    double progress = -1.0;
    EXPECT_FALSE(editor.get_job_status(text, progress));
    EXPECT_EQ(text, "");
    EXPECT_EQ(progress, 0.0);
}

TEST(RetopologyEditorReports, ProgressIsThrottledFinishedRecordsNeverAre)
{
    std::vector<RetopologyEditor::JobInfo> records;
    RetopologyEditor editor;
    std::mutex mutex;
    auto record = [&](RetopologyEditor::JobInfo info) {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(info);
    };
    // The reference is taken once and used across both set_job_info_callback calls, so setting a
    // callback has to alter this object in place and not replace it.
    auto& callback = editor.status_callback();
    // An interval of 0.0 lets the first progress record through, which also sets the report time
    // that the next callback inherits.
    editor.set_job_info_callback(record, 0.0);
    callback.progress(Job::CrossField, 0.25); // passes; the clock of the last report is now
    // A new callback keeps the time of the last report: an interval no run can reach drops every further
    // progress record, of any job, but no finished record.
    editor.set_job_info_callback(record, 1.0e9);
    callback.progress(Job::CrossField, 0.5);
    callback.progress(Job::Retopology, 0.5);
    callback.finished(Job::CrossField, RTK::Outcome());
    callback.finished(Job::Retopology, RTK::make_failure_outcome(13, "field"));
    // Five reports go in and three records come out: the first progress and both finished ones.
    // The two progress reports of 0.5 are dropped, the second although it belongs to a job that
    // had not reported before, because the throttle is shared by all jobs.
    ASSERT_EQ(records.size(), 3u);
    // Report types as the three records show them: 0 for progress, 1 for a job that succeeded, 2
    // for one that failed. A progress record carries the value it was given, while a finished
    // record carries 100.0 whatever the outcome.
    EXPECT_EQ(records[0].report_type, 0);
    EXPECT_EQ(records[0].progress, 0.25);
    EXPECT_STREQ(records[0].job_name, "Cross Field");
    EXPECT_EQ(records[0].outcome.code, 0);
    EXPECT_EQ(records[1].report_type, 1);
    EXPECT_EQ(records[1].progress, 100.0);
    EXPECT_EQ(records[2].report_type, 2);
    EXPECT_STREQ(records[2].job_name, "Retopology");
    EXPECT_EQ(records[2].outcome.error, 13);
    EXPECT_EQ(records[2].progress, 100.0);
}

TEST(RetopologyEditorJobs, UnusableCacheFolderEndsTheDecimationJob)
{
    rtk_test::MessageRecorder recorder(true);
    std::vector<RetopologyEditor::JobInfo> records;
    RetopologyEditor editor;
    // Two levels above the last folder are missing too, so creating only the last level cannot
    // work. If the editor created the whole chain of folders, the job would get past this point
    // and the exists check below would fail.
    const std::string folder = (std::filesystem::temp_directory_path() / "rtk-editor-missing-parent" / "a" / "b").string();
    editor.set_input_mesh(rtk_test::make_grid(6, 6, true));
    editor.set_use_decimation(true);
    editor.set_decimation_target(20);
    editor.set_decimation_cache_folder(folder);
    EXPECT_TRUE(editor.decimation_used());
    editor.set_job_info_callback([&](RetopologyEditor::JobInfo info) { records.push_back(info); }, 0.25);
    // Only the retopology is requested; with decimation in use, the request also covers the
    // decimation, which has to run first.
    editor.request_retopology(false);
    // One update both starts and ends the job, since the failure comes before any background work.
    // The finished bit is set for a failed job as well; only the record's report type and outcome
    // tell the two apart.
    const RetopologyEditor::JobFlags flags = editor.update();
    EXPECT_EQ(flags.finished_jobs, 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].job, Job::Decimation);
    EXPECT_EQ(records[0].report_type, 2);
    EXPECT_EQ(records[0].outcome.error, RTK::ErrorCode::ProxyCreation);
    EXPECT_EQ(records[0].outcome.message, "Error creating proxy!");
    // The outcome's message is general, so the folder's path must appear in the logged error for a
    // user to find the cause.
    EXPECT_NE(recorder.text(RTK::Message::Error).find(folder), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder));
    // The job stays failed until it is requested again; nothing else starts.
    EXPECT_EQ(editor.update().finished_jobs, 0);
    std::string text;
    double progress = 0.0;
    EXPECT_FALSE(editor.get_job_status(text, progress));
}

TEST(RetopologyEditorJobs, NothingThrownOnTheOwnersThreadReachesTheCaller)
{
    // The host's callback throws at the Decimation job's finished record: update returns normally and the
    // job ends with {3, 1, "Caught an exception"} and counts as failed.
    rtk_test::MessageRecorder recorder(true);
    std::vector<RetopologyEditor::JobInfo> records;
    RetopologyEditor editor;
    editor.set_input_mesh(rtk_test::make_grid(6, 6, true));
    editor.set_use_decimation(true);
    editor.set_decimation_target(40);
    editor.set_job_info_callback(
        [&](RetopologyEditor::JobInfo info) {
            // How many progress records arrive depends on timing. They are skipped so that
            // `records` holds finished records only and its size can steer the throw and the loop
            // below.
            if (info.report_type == 0)
                return;
            records.push_back(info);
            // The record is stored before the throw, and only the first one throws. The second,
            // which reports the exception, is therefore delivered normally and ends the loop.
            if (records.size() == 1)
                throw std::runtime_error("host failure");
        },
        0.25);
    editor.request_retopology(false);
    int finished = 0;
    // The decimation runs in the background, and its end is noticed only inside update, so the
    // test polls. The loop ends on the second record, not on the finished bit, because the failure
    // record is what is being tested.
    while (records.size() < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        RetopologyEditor::JobFlags flags;
        ASSERT_NO_THROW(flags = editor.update());
        // The bits are collected over all updates, since each call returns only its own and the
        // loop may go on after the one that matters.
        finished |= flags.finished_jobs;
    }
    EXPECT_EQ(finished, 1);
    ASSERT_EQ(records.size(), 2u);
    // The same job is reported twice: first as the success the callback threw on, then as the
    // failure that replaces it. The second outcome is the one that counts, so `succeeded` is false
    // and the jobs that depend on it do not start.
    EXPECT_EQ(records[0].job, Job::Decimation);
    EXPECT_EQ(records[0].outcome.message, "Success creating proxy");
    EXPECT_EQ(records[1].job, Job::Decimation);
    EXPECT_EQ(records[1].report_type, 2);
    EXPECT_EQ(records[1].outcome.error, RTK::ErrorCode::TaskException);
    EXPECT_EQ(records[1].outcome.message, "Caught an exception");
    EXPECT_FALSE(editor.jobs().state(Job::Decimation).succeeded);
    // The cross field waits for a decimation that succeeded; nothing more starts.
    EXPECT_EQ(editor.update().finished_jobs, 0);
    std::string text;
    double progress = 0.0;
    EXPECT_FALSE(editor.get_job_status(text, progress));
}

TEST(RetopologyEditorJobs, RetopologyWaitsHalfASecondAfterACurveChange)
{
    RetopologyEditor editor;
    editor.set_input_mesh(rtk_test::make_grid(4, 4, true));
    EXPECT_TRUE(editor.job_can_start(Job::Retopology)); // no curve has changed yet
    // Usage 2 makes this a retopology curve, the kind whose changes hold back the retopology job.
    RTK::CurveEditor::Settings retopology_curve;
    retopology_curve.usage = 2;
    editor.curve_editor().add_curve({{1, 1, 0}}, retopology_curve); // one point: a result without a task
    // Taken after the curve was added, so the check below shows that the change time is stamped
    // when update collects the curve's result, not when add_curve is called.
    const double before = RTK::seconds_now();
    const RetopologyEditor::JobFlags flags = editor.update();
    EXPECT_EQ(flags.finished_jobs, flags.curve_smoothing_bit);
    const double changed = editor.last_change_time();
    EXPECT_GE(changed, before);
    EXPECT_TRUE(editor.jobs().state(Job::CrossField).dirty); // the curves changed: the field is reset
    // The answer is read before the clock. If less than half a second has passed afterwards, it
    // had not passed at the time of the answer either, so the check cannot fail on a slow machine;
    // if more has passed, the answer could be either and is not checked.
    const bool can_start = editor.job_can_start(Job::Retopology);
    if (RTK::seconds_now() - changed < 0.5) {
        EXPECT_FALSE(can_start);
    }
    while (RTK::seconds_now() - changed < 0.5)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(editor.job_can_start(Job::Retopology));
    EXPECT_TRUE(editor.job_can_start(Job::CrossField)); // the curve editor is idle
}

// ---- proxy

TEST(RetopologyProxy, CacheNamesHashTheTopologyAndTheTarget)
{
    // The name is built from the sum, padded to eight digits, followed by the target. An empty
    // folder still leaves the leading slash, so such a path points into the root folder;
    // create_proxy therefore has to skip the cache when it gets no folder.
    const MeshTopology triangle = rtk_test::make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    // 3 vertices + 1 face + indices 0 + 1 + 2 = 7.
    EXPECT_EQ(RTK::RetopologyProxy::proxy_cache_path(triangle, 7, "dir"), "dir/decimation_00000007_7.cache");
    EXPECT_EQ(RTK::RetopologyProxy::proxy_mesh_path(triangle, 7, ""), "/decimation_00000007_7.obj");

    MeshTopology moved = rtk_test::make_grid(3, 3, true);
    const std::string name = RTK::RetopologyProxy::proxy_cache_path(moved, 10, "c");
    // Only the connectivity and the target enter the name: moving every vertex keeps it, while
    // another target or a grid of another size changes it.
    for (int v = 0; v < moved.num_vertices(); ++v)
        moved.vertex(v).z = float(v);
    EXPECT_EQ(RTK::RetopologyProxy::proxy_cache_path(moved, 10, "c"), name);
    EXPECT_NE(RTK::RetopologyProxy::proxy_cache_path(moved, 11, "c"), name);
    EXPECT_NE(RTK::RetopologyProxy::proxy_cache_path(rtk_test::make_grid(3, 4, true), 10, "c"), name);
}

TEST(RetopologyProxy, SubdivisionFactorIsTheNearestWholeRoot)
{
    // The factor is the square root of requested / faces, rounded to the nearest whole number and
    // never below 1, because a factor n turns each quad into n * n. For 600 / 100 the root is 2.45
    // and gives 2; for 700 / 100 it is 2.65 and gives 3; a request of 0 is raised to 1.
    struct Case
    {
        int requested, faces, factor;
    };
    for (const Case c : {Case{100, 100, 1}, Case{200, 100, 1}, Case{300, 100, 2}, Case{400, 100, 2},
                         Case{600, 100, 2}, Case{700, 100, 3}, Case{0, 100, 1}, Case{99, 100, 1}})
        EXPECT_EQ(RTK::RetopologyProxy::quad_subdivision_factor(c.requested, c.faces), c.factor)
            << c.requested << " / " << c.faces;
}

TEST(RetopologyProxy, QuadsWithoutFacesAreAFailure)
{
    const MeshTopology input = rtk_test::make_grid(2, 2, true);
    // `out` starts with a face in it, so the check at the end shows that a failure empties the
    // output and does not leave the caller's old mesh in place.
    MeshTopology empty, out = rtk_test::make_grid(1, 1, false);
    RTK::MeshDecimationMapping mapping;
    int factor = -1;
    EXPECT_FALSE(RTK::RetopologyProxy::subdivide_quads_and_remap(input, false, input, mapping, empty, 0, nullptr, out,
                                                                 factor));
    EXPECT_EQ(out.num_vertices(), 0);
}

TEST(RetopologyProxy, ProjectedQuadsLieOnTheInputWithTheirFactor)
{
    // A bent sheet and a quad grid just above it: carried back, every vertex lies on the sheet, below itself.
    MeshTopology input = rtk_test::make_grid(8, 8, true);
    for (int v = 0; v < input.num_vertices(); ++v)
        input.vertex(v).z = 0.05f * input.vertex(v).x * input.vertex(v).x;
    // Neighbours and BVH are built after the vertices have moved. A BVH built on the flat grid
    // would not match the bent sheet, and the closest points would be wrong.
    input.update_vertex_neighbours();
    input.ensure_bvh(5);
    // 4 x 4 cells scaled by 2 cover the same 8 x 8 area as the input. The height follows the same
    // curve plus 0.01, so each vertex starts clearly off the surface and has to be moved.
    MeshTopology quads = rtk_test::make_grid(4, 4, false);
    for (int v = 0; v < quads.num_vertices(); ++v) {
        quads.vertex(v).x *= 2.0f;
        quads.vertex(v).y *= 2.0f;
        quads.vertex(v).z = 0.05f * quads.vertex(v).x * quads.vertex(v).x + 0.01f;
    }
    // The mapping stays empty: the input is passed in both mesh places, so no decimated proxy is
    // involved.
    RTK::MeshDecimationMapping mapping;
    MeshTopology out;
    int factor = 0;
    ASSERT_TRUE(RTK::RetopologyProxy::subdivide_quads_and_remap(input, false, input, mapping, quads,
                                                                quads.num_faces(), nullptr, out, factor));
    // The requested count equals the number of quads, so the ratio is 1 and nothing is subdivided.
    // That is why the counts match and vertices can be compared index by index.
    EXPECT_EQ(factor, 1);
    ASSERT_EQ(out.num_vertices(), quads.num_vertices());
    ASSERT_EQ(out.num_faces(), quads.num_faces());
    for (int v = 0; v < out.num_vertices(); ++v) {
        EXPECT_LT(distance_to_surface(input, out.vertex(v)), 1e-5) << v;
        // A vertex moves to its closest point, not straight down, so x may shift a little on the
        // slope. With a lift of 0.01 and a slope of at most about 0.8 the shift is near 0.005,
        // well within 0.02.
        EXPECT_NEAR(out.vertex(v).x, quads.vertex(v).x, 0.02) << v;
    }
    // The same arguments have just succeeded, so the interrupt raised before the call is the only
    // reason left for it to return false.
    RTK::Interrupter interrupted;
    interrupted.interrupt();
    EXPECT_FALSE(RTK::RetopologyProxy::subdivide_quads_and_remap(input, false, input, mapping, quads,
                                                                 quads.num_faces(), &interrupted, out, factor));
}

// A triangulated 10 x 10 grid with 121 vertices and 200 faces, plus an empty cache folder. Both
// are made anew for each test, so no test can find a cache that another one wrote.
class ProxyOfGrid : public ::testing::Test
{
protected:
    void SetUp() override
    {
        input = rtk_test::make_grid(10, 10, true);
        for (int v = 0; v < input.num_vertices(); ++v)
            input.vertex(v).z = 0.02f * float((v * 7) % 5); // a little relief keeps the decimation honest
        input.update_vertex_neighbours();
        input.ensure_bvh(5);
        // The process id keeps test processes running at the same time out of each other's folder.
        // Anything left there under the same id is removed first, since an old cache file would
        // turn the expected miss into a hit.
        folder = std::filesystem::temp_directory_path() / ("rtk-editor-proxy-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    MeshTopology input;
    std::filesystem::path folder;
};

TEST_F(ProxyOfGrid, CacheIsWrittenOnceAndReadTheSecondTime)
{
    // With `true` a failed assertion throws, which the last check of this test relies on; the
    // recorder also keeps the messages searched below.
    rtk_test::MessageRecorder recorder(true);
    MeshTopology proxy;
    RTK::MeshDecimationMapping mapping;
    // Starts as the opposite of the expected answer, so the check proves that create_proxy writes
    // the flag on a miss as well.
    bool from_cache = true;
    ASSERT_TRUE(RTK::RetopologyProxy::create_proxy(input, 120, folder.string(), nullptr, proxy, mapping, &from_cache));
    EXPECT_FALSE(from_cache);
    // The target is an upper limit, not an exact count.
    EXPECT_LE(proxy.num_faces(), 120);
    EXPECT_TRUE(proxy.has_bvh());
    EXPECT_EQ(proxy.num_normals(), proxy.num_vertices());
    const std::string cache = RTK::RetopologyProxy::proxy_cache_path(input, 120, folder.string());
    EXPECT_TRUE(std::filesystem::exists(cache));
    EXPECT_TRUE(std::filesystem::exists(RTK::RetopologyProxy::proxy_mesh_path(input, 120, folder.string())));
    EXPECT_EQ(recorder.text(RTK::Message::Info).find("[From cache]"), std::string::npos);

    // Fresh outputs, so the faces compared below can come only from the cache file. They must
    // match in order as well as in number.
    MeshTopology again;
    RTK::MeshDecimationMapping again_mapping;
    ASSERT_TRUE(RTK::RetopologyProxy::create_proxy(input, 120, folder.string(), nullptr, again, again_mapping,
                                                   &from_cache));
    EXPECT_TRUE(from_cache);
    EXPECT_NE(recorder.text(RTK::Message::Info).find("[From cache]"), std::string::npos);
    ASSERT_EQ(again.num_faces(), proxy.num_faces());
    for (int f = 0; f < proxy.num_faces(); ++f)
        EXPECT_EQ(again.face(f), proxy.face(f));

    // Without a folder nothing is cached (and nothing lands in the root folder).
    const std::size_t files = std::size_t(std::distance(std::filesystem::directory_iterator(folder),
                                                        std::filesystem::directory_iterator()));
    MeshTopology uncached;
    // The target of 100 differs from the cached 120, so a file written by mistake would have a
    // name of its own and show up either in the folder's file count or as a path in the root
    // folder.
    ASSERT_TRUE(RTK::RetopologyProxy::create_proxy(input, 100, "", nullptr, uncached, again_mapping, &from_cache));
    EXPECT_FALSE(from_cache);
    EXPECT_LE(uncached.num_faces(), 100);
    EXPECT_FALSE(std::filesystem::exists(RTK::RetopologyProxy::proxy_cache_path(input, 100, "")));
    EXPECT_EQ(std::size_t(std::distance(std::filesystem::directory_iterator(folder),
                                        std::filesystem::directory_iterator())),
              files);

    // A target that is not below the input's face count is an assertion.
    EXPECT_ANY_THROW(RTK::RetopologyProxy::create_proxy(input, input.num_faces(), "", nullptr, uncached, again_mapping));
}

TEST_F(ProxyOfGrid, CurvesMovedToTheProxyCloseOrDisappear)
{
    rtk_test::MessageRecorder recorder(true);
    MeshTopology proxy;
    RTK::MeshDecimationMapping mapping;
    ASSERT_TRUE(RTK::RetopologyProxy::create_proxy(input, 120, "", nullptr, proxy, mapping));
    // Grid vertices are numbered row by row, 11 to a row of 10 cells: vertex(8, 2) is 2 * 11 + 8 =
    // 30.
    auto vertex = [](int i, int j) { return TriangleInterpolant::make_vertex(j * 11 + i); };
    // An open curve around a square that comes back to its start; a one-position curve; an open line.
    const std::vector<RTK::RetopologyProxy::SurfacePath> curves = {
        {vertex(2, 2), vertex(8, 2), vertex(8, 8), vertex(2, 8), vertex(2, 2)},
        {vertex(5, 5)},
        {vertex(1, 5), vertex(9, 5)},
    };
    // All three curves go in as open. The first has to come out closed because it returns to its
    // start, not because it was flagged.
    const std::vector<bool> closed = {false, false, false};
    std::vector<bool> out_closed;
    std::vector<RTK::RetopologyProxy::SurfacePath> out_curves;
    RTK::RetopologyProxy::remap_curves_to_proxy(proxy, mapping, curves, closed, out_closed, out_curves);
    // The one-position curve is dropped without leaving a gap, so output 1 is the open line that
    // was input 2. Callers cannot match outputs to inputs by index.
    ASSERT_EQ(out_curves.size(), 2u);
    ASSERT_EQ(out_closed.size(), 2u);
    EXPECT_TRUE(out_closed[0]);
    EXPECT_FALSE(out_closed[1]);
    // The closed curve does not repeat its start; the open line starts and ends at the proxy points of its
    // ends. Every position lies on the proxy, within reach of the input's surface.
    EXPECT_NE(out_curves[0].front(), out_curves[0].back());
    for (const auto& curve : out_curves) {
        EXPECT_GT(curve.size(), 1u);
        for (const TriangleInterpolant& p : curve) {
            ASSERT_TRUE(p.is_valid());
            EXPECT_FALSE(p.is_triangle()); // simplified without positions inside faces
        }
    }
    const GePoint3<float> start = out_curves[1].front().position(proxy), end = out_curves[1].back().position(proxy);
    // The ends land on points of the proxy, which need not keep the input's vertices at (1, 5) and
    // (9, 5), hence the tolerance of 0.6 of a cell.
    EXPECT_NEAR(start.x, 1.0f, 0.6f);
    EXPECT_NEAR(start.y, 5.0f, 0.6f);
    EXPECT_NEAR(end.x, 9.0f, 0.6f);
    EXPECT_NEAR(end.y, 5.0f, 0.6f);
}

// ---- singularity editor

RetopologyEngineBase::Singularity singularity(int vertex, int valence)
{
    RetopologyEngineBase::Singularity s;
    s.vertex = vertex;
    s.valence = valence;
    return s;
}

TEST(SingularityEditor, LoadWithoutTargetsKeepsDefaults)
{
    RTK::SingularityEditor editor;
    // load returns whether a pending target was taken up. None were set here, so it returns false
    // although both singularities are loaded.
    EXPECT_FALSE(editor.load({singularity(3, 3), singularity(9, 5)}));
    ASSERT_EQ(editor.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(editor.record(i).target, -1);
        EXPECT_TRUE(editor.record(i).moved);
        EXPECT_EQ(editor.record(i).valence_after_move, -1);
        EXPECT_FALSE(editor.record(i).conflict);
    }
    EXPECT_EQ(editor.type(1), 5);
    std::vector<int> from, to;
    editor.collect_moves(from, to);
    EXPECT_TRUE(from.empty());
}

TEST(SingularityEditor, PendingTargetsBecomeMovesAndAnswersMarkConflicts)
{
    rtk_test::MessageRecorder recorder(true); // failed assertions throw
    RTK::SingularityEditor editor;
    // Singularity 3 to vertex 20, 9 to 20 as well, 4 to itself (no move), 7 to 30 (no such singularity).
    std::vector<int> pending(10, -1);
    // The list is indexed by the singularity's vertex and holds the target vertex, with -1 for
    // none. It has 10 entries, so vertex 11, loaded below, lies past its end and must count as
    // having no target.
    pending[3] = 20;
    pending[9] = 20;
    pending[4] = 4;
    pending[7] = 30;
    editor.set_pending_targets(pending);
    // Records keep the order of loading: record 0 is vertex 3, record 1 is vertex 4, record 2 is
    // vertex 9 and record 3 is vertex 11.
    ASSERT_TRUE(editor.load({singularity(3, 3), singularity(4, 5), singularity(9, 5), singularity(11, 3)}));
    std::vector<int> from, to;
    editor.collect_moves(from, to);
    EXPECT_EQ(from, (std::vector<int>{3, 9}));
    EXPECT_EQ(to, (std::vector<int>{20, 20}));

    // Both moves end on vertex 20 with valence 4: both are conflicts; the others are not.
    editor.apply_move_results({{true, 4}, {true, 4}});
    // Answers are matched to the collected moves in order, not to the records: the first belongs
    // to record 0 and the second to record 2, as records 1 and 3 have no move.
    EXPECT_TRUE(editor.record(0).conflict);
    EXPECT_TRUE(editor.record(2).conflict);
    EXPECT_FALSE(editor.record(1).conflict);
    EXPECT_FALSE(editor.record(3).conflict);
    EXPECT_EQ(editor.record(0).valence_after_move, 4);

    // One move refused (valence 0): no conflict remains.
    editor.apply_move_results({{true, 4}, {false, 0}});
    // Conflicts are worked out anew for each set of answers. The refused move no longer ends on
    // vertex 20, so record 0 loses its flag too, although its own answer is unchanged.
    EXPECT_FALSE(editor.record(0).conflict);
    EXPECT_FALSE(editor.record(2).conflict);
    EXPECT_FALSE(editor.record(2).moved);

    // A count of answers that does not match the moves is an assertion.
    EXPECT_ANY_THROW(editor.apply_move_results({{true, 4}}));
    // Clearing keeps the pending targets.
    editor.clear();
    EXPECT_EQ(editor.size(), 0);
    EXPECT_EQ(editor.pending_targets(), pending);
}

// ---- curve editor

TEST(CurveEditor, ControlSamplesFollowThePolyline)
{
    using P = GePoint3<float>;
    // The line runs out to x = 3 and turns back, so points 2 and 4 coincide. A search by distance
    // alone could not tell the way out from the way back.
    const std::vector<P> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {2, 0, 0}, {1.5f, 0, 0}};
    struct Case
    {
        const char* name;
        std::vector<P> controls;
        bool closed;
        std::vector<int> samples;
    };
    // Each search begins at the previous sample, so samples never run backwards. In "closed", the
    // control at x = 1.1 is nearest to point 1, but the search starts at point 3 and finds point
    // 5, 0.4 away. In "tie", points 2 and 4 are both 0.5 away and the earlier one is taken.
    const std::vector<Case> cases = {
        // The open curve's last control vertex maps to the last point although point 4 is closer.
        {"open end", {{0, 0, 0}, {3, 0, 0}, {2, 0, 0}}, false, {0, 3, 5}},
        // Equal distances: the earlier point wins; the search starts at the previous sample.
        {"tie", {{0, 0, 0}, {2, 0.5f, 0}, {1.5f, 0, 0}}, true, {0, 2, 5}},
        {"closed", {{0, 0, 0}, {3, 0, 0}, {1.1f, 0, 0}}, true, {0, 3, 5}},
        {"single", {{5, 5, 5}}, false, {0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RTK::CurveEditor::compute_control_samples(line, c.controls, c.closed), c.samples) << c.name;
}

TEST(CurveEditor, RemovingCurvesCompactsVerticesAndReportsKinds)
{
    RTK::CurveEditor editor;
    RTK::CurveEditor::Settings cross, retopo;
    retopo.usage = 2;
    editor.add_curve({{0, 0, 0}, {1, 0, 0}}, cross);          // vertices 0, 1
    editor.add_curve({{0, 1, 0}, {1, 1, 0}, {2, 1, 0}}, retopo); // vertices 2, 3, 4
    editor.add_curve({{0, 2, 0}}, cross);                      // vertex 5
    editor.add_control_point(2, {1, 2, 0});                    // vertex 6
    // Selects vertex 3 together with curve 1, the curve removed next, to show that a selection
    // inside a removed curve is reset to -1.
    editor.select(3, 1);
    EXPECT_TRUE(editor.vertex(3).selected);
    EXPECT_TRUE(editor.curve(1).selected);

    // Vertices 2, 3 and 4 go with the curve, so the former 5 and 6 move down to 2 and 3 and the
    // last curve's indices are rewritten to match. Vertex and curve indices held from before a
    // removal are no longer valid.
    editor.remove_curve(1);
    ASSERT_EQ(editor.num_curves(), 2);
    ASSERT_EQ(editor.num_vertices(), 4);
    EXPECT_EQ(editor.curve(0).control_indices, (std::vector<int>{0, 1}));
    EXPECT_EQ(editor.curve(1).control_indices, (std::vector<int>{2, 3}));
    EXPECT_EQ(editor.vertex(2).position, (GePoint3<float>{0, 2, 0}));
    EXPECT_EQ(editor.vertex(3).position, (GePoint3<float>{1, 2, 0}));
    EXPECT_EQ(editor.selected_vertex(), -1);
    EXPECT_EQ(editor.selected_curve(), -1);

    // The result is a mask of the kinds removed: 1 for cross field curves, 2 for retopology
    // curves. Two cross field curves are left here, which gives 1; one of each kind below gives 1
    // | 2 = 3.
    EXPECT_EQ(editor.remove_all_curves(), 1);
    EXPECT_EQ(editor.num_vertices(), 0);
    editor.add_curve({{0, 0, 0}, {1, 0, 0}}, retopo);
    editor.add_curve({{0, 0, 1}, {1, 0, 1}}, cross);
    EXPECT_EQ(editor.remove_all_curves(), 3);
}

TEST(CurveEditor, SinglePointCurveIsNotSmoothedByATask)
{
    const MeshTopology mesh = rtk_test::make_grid(2, 2, true);
    RTK::TaskManager manager;
    RTK::CurveEditor editor;
    // The editor is given the mesh by address, and the mesh is declared first, so it outlives the
    // editor.
    editor.set_mesh(&mesh);
    RTK::CurveEditor::Settings retopo;
    retopo.usage = 2;
    editor.add_curve({{1, 1, 0}}, retopo);
    // A curve that was just added counts as pending work until step has handled it, even if it
    // will need no task.
    EXPECT_FALSE(editor.is_idle());
    // step returns the same kind bits as remove_all_curves, here for curves with a new result. The
    // result is reported once: the second step returns 0.
    EXPECT_EQ(editor.step(manager), 2); // a new (empty) result of a retopology curve, no task
    EXPECT_EQ(manager.num_tasks(), 0);
    EXPECT_TRUE(editor.curve(0).polyline.empty());
    EXPECT_TRUE(editor.is_idle());
    EXPECT_EQ(editor.step(manager), 0);
}

} // namespace
