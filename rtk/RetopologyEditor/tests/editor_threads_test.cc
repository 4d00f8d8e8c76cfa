// The editor's owner thread and its three workers together, for ThreadSanitizer: a curve smoothing, a quad
// preview and a retopology running at once, aborts with and without waiting, a new input after an abort,
// and setters while tasks run. Verdicts depend only on the records, never on timing.
#include "RetopologyEditor/retopology_editor.hh"
#include "foundation_test_helpers.hh"
#include "test_meshes.hh"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using RTK::MeshTopology;
using RTK::RetopologyEditor;
using RTK::RetopologyEngineBase;
using Job = RTK::TaskManager::Task::Job;

// oneTBB's own workers are not instrumented; one thread keeps the engines on the task's worker.
const tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);

struct Records
{
    std::mutex mutex;
    std::vector<RetopologyEditor::JobInfo> finished;
    int progress = 0;

    void attach(RetopologyEditor& editor)
    {
        editor.set_job_info_callback(
            [this](RetopologyEditor::JobInfo info) {
                std::lock_guard<std::mutex> lock(mutex);
                if (info.report_type == 0)
                    ++progress;
                else
                    finished.push_back(info);
            },
            0.0);
    }
    int count(int job)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const auto& r : finished)
            n += r.job == job ? 1 : 0;
        return n;
    }
    bool all_succeeded()
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& r : finished)
            if (r.report_type != 1)
                return false;
        return true;
    }
};

void update_until(RetopologyEditor& editor, const std::function<bool()>& done)
{
    while (!done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        editor.update();
        std::string text;
        double progress = 0.0;
        editor.get_job_status(text, progress);
    }
}

std::unique_ptr<RetopologyEditor> make_editor(const MeshTopology& mesh)
{
    auto editor = std::make_unique<RetopologyEditor>();
    editor->set_decimation_auto_compute(false);
    editor->set_cross_field_auto_compute(false);
    editor->set_quad_preview_auto_compute(false);
    editor->set_retopology_auto_compute(false);
    editor->set_retopology_engine_type(RetopologyEngineBase::Ostara);
    editor->set_ostara_deterministic(true);
    editor->set_target_face_count(600);
    editor->set_input_mesh(mesh);
    return editor;
}

TEST(EditorThreads, SmoothingPreviewAndRetopologyAtOnce)
{
    const MeshTopology mesh = engine_tests::load_mesh("sphere966");
    auto editor = make_editor(mesh);
    Records records;
    records.attach(*editor);
    editor->request_retopology(false);
    update_until(*editor, [&] { return records.count(Job::Retopology) == 1; });

    // All three at once: the retopology (forced) and the preview start on the same update; the curve's
    // smoothing task starts on the next.
    editor->request_retopology(true);
    editor->request_quad_preview(false);
    editor->update();
    RTK::CurveEditor::Settings settings;
    settings.usage = 2;
    settings.closed = true;
    const RTK::GePoint3<float> a = mesh.vertex(0), b = mesh.vertex(100), c = mesh.vertex(200);
    editor->curve_editor().add_curve({a, b, c}, settings);
    update_until(*editor, [&] {
        return records.count(Job::Retopology) == 2 && records.count(Job::QuadPreview) == 1 &&
               editor->curve_editor().is_idle();
    });
    EXPECT_TRUE(records.all_succeeded());
    EXPECT_GT(editor->retopology_mesh().num_faces(), 0);
    EXPECT_FALSE(editor->curve_editor().curve(0).polyline.empty());
}

TEST(EditorThreads, AbortsWithAndWithoutWaitingAndSettersWhileTasksRun)
{
    const MeshTopology mesh = engine_tests::load_mesh("sphere966");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto editor = make_editor(mesh);
        Records records;
        records.attach(*editor);
        editor->request_retopology(false);
        // Wait until the cross field has reported progress, so that its task has certainly run a while.
        update_until(*editor, [&] {
            std::lock_guard<std::mutex> lock(records.mutex);
            return records.progress > 0 || !records.finished.empty();
        });
        // Setters while the task runs: it holds its own parameter set.
        editor->set_target_face_count(700);
        editor->set_ostara_smoothing_iterations(3);
        editor->set_verrix_adaptivity(2.0);
        editor->set_quad_preview_scale(1.5);
        editor->update();
        switch (round) {
        case 0: // without waiting, then a new input (which waits)
            editor->abort_all_jobs();
            editor->set_input_mesh(mesh);
            break;
        case 1: // without waiting, then the destructor (which waits)
            editor->abort_all_jobs();
            break;
        default: // a new input aborts and waits itself
            editor->set_input_mesh(mesh);
            break;
        }
        const int before = int(records.finished.size());
        editor.reset();
        // No record of an aborted task arrives after the editor has gone.
        EXPECT_EQ(int(records.finished.size()), before);
        for (const auto& r : records.finished)
            EXPECT_NE(r.report_type, 2) << r.job_name << ": " << r.outcome.message;
    }
}

} // namespace
