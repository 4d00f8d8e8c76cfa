// The adapters on task threads with an owner that cancels (label `threads`, run under ThreadSanitizer):
// each engine on sphere966 in a task manager's task, aborted with and without waiting, and two Verrix
// adapters at once of which one is interrupted. oneTBB runs on one thread here.
#include "Foundation/interrupter.hh"
#include "RetopologyEditor/task_manager.hh"
#include "RetopologyEngines/ostara_engine.hh"
#include "RetopologyEngines/velund_engine.hh"
#include "RetopologyEngines/verrix_engine.hh"
#include "foundation_test_helpers.hh"
#include "test_meshes.hh"

#include "Verrix/Progress/Progress.hh"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using RTK::MeshTopology;
using RTK::RetopologyEngineBase;
using Task = RTK::TaskManager::Task;

const tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);

// The library asks about aborts every 5 ms instead of every 500 ms, so that a cancel lands inside the call.
const bool fast_polls = [] {
    Verrix::Progress::set_sleep_duration(5);
    return true;
}();

std::unique_ptr<RetopologyEngineBase::Parameters> parameters_for(int type)
{
    if (type == RetopologyEngineBase::Verrix) {
        auto p = std::make_unique<RTK::VerrixEngine::Parameters>();
        p->use_target_face_number = true;
        p->target_face_number = 1000;
        p->use_target_face_number_tolerance = true;
        return p;
    }
    if (type == RetopologyEngineBase::Ostara) {
        auto p = std::make_unique<RTK::OstaraEngine::Parameters>();
        p->target_face_number = 1000;
        return p;
    }
    auto p = std::make_unique<RTK::VelundEngine::Parameters>();
    p->target_face_number = 1000;
    return p;
}

// Records what became of it in flags that outlive it.
struct TaskTrace
{
    std::atomic<bool> started{false};
    std::atomic<bool> in_quads{false}; // the cross field is done, the quads are being computed
    std::atomic<bool> returned{false};
    std::atomic<bool> deleted{false};
    std::atomic<int> error{-1};
};

class RetopologyTask : public Task
{
public:
    RetopologyTask(const MeshTopology& mesh, int type, TaskTrace& trace)
        : Task(Retopology, &StatusCallback::ignore()), _mesh(mesh), _type(type), _trace(trace)
    {
    }
    ~RetopologyTask() override { _trace.deleted = true; }
    RTK::Outcome run() override
    {
        _trace.started = true;
        const auto parameters = parameters_for(_type);
        const auto engine = RetopologyEngineBase::create_retopology_engine(_type);
        engine->set_interrupter(&interrupter);
        RTK::Outcome o = engine->set_input_mesh(_mesh);
        if (o.code == 0)
            o = engine->compute_cross_field(*parameters);
        MeshTopology quads;
        if (o.code == 0) {
            _trace.in_quads = true;
            o = engine->compute_quads(*parameters, {}, quads);
        }
        _trace.error = o.error;
        _trace.returned = true;
        return o;
    }

private:
    MeshTopology _mesh;
    int _type;
    TaskTrace& _trace;
};

void wait_until(const std::atomic<bool>& flag)
{
    while (!flag)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct Case
{
    int type;
    bool detach;
};

std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    static const char* const names[] = {"Verrix", "Ostara", "Velund"};
    return std::string(names[info.param.type]) + (info.param.detach ? "Detached" : "Waited");
}

class AdapterTaskCancel : public ::testing::TestWithParam<Case>
{
};

TEST_P(AdapterTaskCancel, EndsTheTaskAndLeavesNoEngineStateBehind)
{
    const Case c = GetParam();
    rtk_test::MessageRecorder quiet(/*throw_on_assert=*/true);
    const MeshTopology mesh = engine_tests::load_mesh("sphere966");
    TaskTrace trace;
    {
        RTK::TaskManager manager;
        auto* task = new RetopologyTask(mesh, c.type, trace);
        manager.add_task(task);
        // Cancelled while the quads are computed (or, should the field fail, once the run is over).
        while (!trace.in_quads && !trace.returned)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_TRUE(task->abort(c.detach));
        if (!c.detach) {
            EXPECT_TRUE(trace.returned.load());
            EXPECT_TRUE(trace.deleted.load());
        }
        wait_until(trace.deleted);
        EXPECT_EQ(manager.num_tasks(), 0);
    }
    // The cancel was seen (the engine's abort number), or the quads were done before it arrived.
    const int error = trace.error.load();
    const int aborted = c.type == 0 ? 18 : (c.type == 1 ? 25 : 35);
    EXPECT_TRUE(error == aborted || error == 0) << error;
    EXPECT_EQ(Verrix::Progress::report(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Engines, AdapterTaskCancel,
                         ::testing::Values(Case{0, false}, Case{0, true}, Case{1, false}, Case{1, true}, Case{2, false},
                                           Case{2, true}),
                         case_name);

TEST(VerrixAdapterThreads, InterruptingOneOfTwoConcurrentAdaptersEndsOnlyThatOne)
{
    rtk_test::MessageRecorder quiet(/*throw_on_assert=*/true);
    const MeshTopology mesh = engine_tests::load_mesh("sphere966");
    RTK::Interrupter stop, keep;
    RTK::Outcome stopped, kept;
    int stopped_quads = -1, kept_quads = -1;
    std::atomic<bool> stopped_started{false};
    const auto run = [&mesh](RTK::Interrupter& interrupter, RTK::Outcome& result, int& faces, std::atomic<bool>* started) {
        RTK::VerrixEngine engine;
        engine.set_interrupter(&interrupter);
        const auto parameters = parameters_for(RetopologyEngineBase::Verrix);
        result = engine.set_input_mesh(mesh);
        if (started)
            *started = true;
        MeshTopology quads;
        if (result.code == 0)
            result = engine.compute_quads(*parameters, {}, quads);
        faces = quads.num_faces();
    };
    std::thread first(run, std::ref(stop), std::ref(stopped), std::ref(stopped_quads), &stopped_started);
    std::thread second(run, std::ref(keep), std::ref(kept), std::ref(kept_quads), nullptr);
    wait_until(stopped_started);
    stop.interrupt();
    first.join();
    second.join();
    // The interrupted one ends with 18, or, when the interrupt arrived after the library's last poll of the
    // field, with a success that computed no quads.
    EXPECT_TRUE(stopped.error == 18 || (stopped.code == 0 && stopped_quads == 0)) << stopped.message;
    EXPECT_EQ(kept.code, 0) << kept.message;
    EXPECT_GT(kept_quads, 0);
    EXPECT_EQ(Verrix::Progress::report(), nullptr);
}

} // namespace
