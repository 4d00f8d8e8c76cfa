// The task manager with scripted tasks: run order, aborts of waiting and running tasks (with and without
// waiting), a throwing task, progress values and job names.
#include "RetopologyEditor/task_manager.hh"

#include "Foundation/message.hh"

#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using RTK::TaskManager;
using Task = TaskManager::Task;

// What the scripted tasks leave behind; outlives the tasks (which the manager deletes).
struct Journal
{
    // Guards the events, which the worker appends to while the test thread reads them.
    std::mutex mutex;
    std::vector<std::string> events;
    void add(const std::string& e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
    // Hands out a copy taken under the lock, so a test can compare it while tasks go on writing.
    std::vector<std::string> copy()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

// A gate a task waits at until the test opens it (or, when `until_interrupted`, until interrupted).
struct Gate
{
    std::atomic<bool> open{false};
    std::atomic<bool> reached{false};
    // While set, the task stays busy after seeing an interrupt (a detached abort must return before it).
    std::atomic<bool> hold{false};
};

// A task whose run follows a script given by the gate and the ending. Each stage goes into the
// journal in a fixed order: "runs", then "saw the interrupt" if there was one, "returns", and
// "deleted with status N" from the destructor.
class ScriptedTask : public Task
{
public:
    enum class Ending
    {
        Succeed,
        Fail,
        ThrowInt,
        FailAssertion
    };

    // Keeps a reference to the journal and a bare pointer to the gate, so both must outlive the
    // task; the tests declare them before the manager. With a null gate the run goes straight
    // through.
    ScriptedTask(std::string name, Journal& journal, Gate* gate = nullptr, Ending ending = Ending::Succeed,
                 Job job = Retopology)
        : Task(job, nullptr), _name(std::move(name)), _journal(journal), _gate(gate), _ending(ending)
    {
    }
    // The base part still exists here, so the status can be read. The number tells how the task
    // ended: 0 if dropped while waiting, 3 after a failure, 4 after an abort during the run.
    ~ScriptedTask() override
    {
        _journal.add(_name + " deleted with status " + std::to_string(int(status())));
    }

    RTK::Outcome run() override
    {
        _journal.add(_name + " runs");
        if (_gate) {
            // Set after the "runs" entry, so a test that has seen this flag can count on that
            // entry being in the journal.
            _gate->reached = true;
            // Waits for the test to open the gate or for an interrupt.
            while (!_gate->open && !interrupter.is_interrupted())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // An interrupt is only noted and does not cut the run short, so "returns" marks the
            // real end of an aborted run too.
            if (interrupter.is_interrupted())
                _journal.add(_name + " saw the interrupt");
            // At most 20 s: an abort that wrongly waits for the run then fails instead of hanging.
            for (int i = 0; _gate->hold && i < 20000; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // still busy after the abort call
        }
        // Stays below 1 on purpose: a progress of 1.0 read later must come from the completion,
        // not from this call.
        interrupter.set_progress(0.5);
        _journal.add(_name + " returns");
        switch (_ending) {
        case Ending::Fail:
            return RTK::make_failure_outcome(44, "Error creating proxy!");
        case Ending::ThrowInt:
            throw 7;
        case Ending::FailAssertion:
            // Throws, because assertions do so once a manager exists; the return below is then not
            // reached.
            RTK_CHECK(false, "scripted");
            return RTK::Outcome();
        default:
            return RTK::Outcome();
        }
    }

private:
    std::string _name;
    Journal& _journal;
    Gate* _gate;
    Ending _ending;
};

// Polls on the calling thread, 20,000 times with a sleep of at least 1 ms, so it gives up with
// false after 20 s or more. The condition runs beside the worker and may read only atomic, locked
// or otherwise synchronized state.
bool wait_for(const std::function<bool()>& condition)
{
    for (int i = 0; i < 20000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Collects what the toolkit prints while alive.
class PrintedLines
{
public:
    PrintedLines()
    {
        // The callback is global and captures this object, so the destructor has to unset it. It
        // sets null and does not restore an earlier callback, so two collectors must not be alive
        // at once. Each call is stored as level, colon, text.
        RTK::Message::set_print_callback([this](int level, const char* text) {
            std::lock_guard<std::mutex> lock(_mutex);
            _text += std::to_string(level) + ":" + text;
        });
    }
    ~PrintedLines() { RTK::Message::set_print_callback(nullptr); }
    std::string text()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _text;
    }

private:
    std::mutex _mutex;
    std::string _text;
};

TEST(TaskManager, TasksRunOneAtATimeInTheOrderTheyWereAdded)
{
    Journal journal;
    Gate gate;
    TaskManager manager;
    auto* first = new ScriptedTask("first", journal, &gate);
    auto* second = new ScriptedTask("second", journal);
    auto* third = new ScriptedTask("third", journal);
    manager.add_task(first);
    manager.add_task(second);
    manager.add_task(third);
    // From here the first task is held in its run until the gate opens, so the states checked
    // below cannot change under the test.
    ASSERT_TRUE(wait_for([&] { return gate.reached.load(); }));
    EXPECT_EQ(first->status(), Task::Running);
    EXPECT_EQ(second->status(), Task::Waiting);
    EXPECT_EQ(second->progress(), 0.0);
    // Added while the worker is busy: it must go to the end of the list. Since tasks run one at a
    // time in order, waiting for this one alone covers the other three.
    auto* fourth = new ScriptedTask("fourth", journal);
    manager.add_task(fourth);
    gate.open = true;
    ASSERT_TRUE(wait_for([&] { return fourth->is_finished(); }));
    for (Task* t : {static_cast<Task*>(first), static_cast<Task*>(second), static_cast<Task*>(third)}) {
        EXPECT_EQ(t->status(), Task::CompletedSuccessfully);
        EXPECT_EQ(t->progress(), 1.0);
        EXPECT_EQ(t->result().code, 0);
    }
    EXPECT_EQ(journal.copy(), (std::vector<std::string>{"first runs", "first returns", "second runs", "second returns",
                                                         "third runs", "third returns", "fourth runs", "fourth returns"}));
    // A finished task can be read until it is removed; its pointer must not be used afterwards.
    for (Task* t : {static_cast<Task*>(first), static_cast<Task*>(second), static_cast<Task*>(third),
                    static_cast<Task*>(fourth)})
        t->remove();
    EXPECT_EQ(manager.num_tasks(), 0);
}

// Aborts as a table: which task is aborted, in which state, with or without waiting, and what the journal
// shows afterwards.
struct AbortCase
{
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    bool running; // abort the running task (else the waiting one behind it)
    // Passed to abort(): true returns without waiting for a run to end. For a waiting task both
    // values must give the same result.
    bool detach;
};

class TaskManagerAbort : public ::testing::TestWithParam<AbortCase>
{
};

// Holds one task at the gate with a second queued behind it, then aborts one of the two. The
// journal shows when the aborted task was deleted and in which state, and the other task must
// still run to its end.
TEST_P(TaskManagerAbort, LeavesTheListAndNeverPublishesACompletion)
{
    const AbortCase c = GetParam();
    Journal journal;
    Gate gate;
    TaskManager manager;
    auto* running = new ScriptedTask("running", journal, &gate);
    auto* waiting = new ScriptedTask("waiting", journal);
    manager.add_task(running);
    manager.add_task(waiting);
    ASSERT_TRUE(wait_for([&] { return gate.reached.load(); }));

    if (!c.running) {
        // The journal is compared right after the call with no polling, so the waiting task must
        // already be deleted by then, and the running one must be undisturbed.
        EXPECT_TRUE(waiting->abort(c.detach));
        EXPECT_EQ(journal.copy(), (std::vector<std::string>{"running runs", "waiting deleted with status 0"}));
        gate.open = true;
        ASSERT_TRUE(wait_for([&] { return running->is_finished(); }));
        running->remove();
        const auto events = journal.copy();
        // Checked only after the task in front has finished and been removed.
        EXPECT_EQ(std::count(events.begin(), events.end(), "waiting runs"), 0);
        EXPECT_EQ(manager.num_tasks(), 0);
        return;
    }

    // A detached abort must return while the run is still busy; the run is held until the test has looked,
    // so the verdict does not depend on how long this thread waits for a CPU.
    gate.hold = c.detach;
    // The gate is still shut, so only the interrupt sent by this call can end the task's wait.
    // When the abort waits, hold has to be false: this thread is blocked inside the call and could
    // not clear it. The pointer must not be used after this line.
    EXPECT_TRUE(running->abort(c.detach));
    // Taken before hold is cleared; otherwise the run could return in between and a detached abort
    // would look as if it had waited.
    const auto events_at_return = journal.copy();
    gate.hold = false;
    if (c.detach) {
        // Returned before the task's run did: the run is still busy after seeing the interrupt.
        EXPECT_EQ(std::count(events_at_return.begin(), events_at_return.end(), "running returns"), 0);
        // With a detached abort the task is deleted some time after the call has returned, so the
        // entry has to be polled for.
        ASSERT_TRUE(wait_for([&] {
            const auto e = journal.copy();
            return std::count(e.begin(), e.end(), "running deleted with status 4") == 1;
        }));
    } else {
        // Returns only after run has returned, with the task deleted.
        EXPECT_EQ(std::count(events_at_return.begin(), events_at_return.end(), "running returns"), 1);
        EXPECT_EQ(std::count(events_at_return.begin(), events_at_return.end(), "running deleted with status 4"), 1);
    }
    // The worker must carry on with the next task after an abort. This one has no gate and ends by
    // itself.
    ASSERT_TRUE(wait_for([&] { return waiting->is_finished(); }));
    waiting->remove();
    const auto events = journal.copy();
    EXPECT_EQ(std::count(events.begin(), events.end(), "running saw the interrupt"), 1);
    EXPECT_EQ(manager.num_tasks(), 0);
}

// The lambda turns the case's name into the test's name, which ends in "/RunningDetached" for the
// last one.
INSTANTIATE_TEST_SUITE_P(Cases, TaskManagerAbort,
                         ::testing::Values(AbortCase{"WaitingWithoutWaiting", false, false},
                                           AbortCase{"WaitingDetached", false, true},
                                           AbortCase{"RunningWaited", true, false},
                                           AbortCase{"RunningDetached", true, true}),
                         [](const ::testing::TestParamInfo<AbortCase>& info) { return std::string(info.param.name); });

TEST(TaskManager, AbortingACompletedTaskDeletesIt)
{
    Journal journal;
    TaskManager manager;
    auto* task = new ScriptedTask("done", journal, nullptr, ScriptedTask::Ending::Fail);
    manager.add_task(task);
    ASSERT_TRUE(wait_for([&] { return task->is_finished(); }));
    EXPECT_EQ(task->status(), Task::CompletedWithFailure);
    EXPECT_EQ(task->result().error, 44);
    // With the run already over there is nothing to interrupt, so the abort only deletes the task.
    // Its status stays 3 and does not become the 4 of an aborted run.
    EXPECT_TRUE(manager.abort_task(task, false));
    EXPECT_EQ(journal.copy().back(), "done deleted with status 3");
}

// Covers a thrown int, which is no std::exception, and a failed assertion. Both must give the same
// outcome, and the task queued behind them shows that the worker survived.
TEST(TaskManager, AnythingThrownEndsTheTaskAsErrorOneAndTheWorkerGoesOn)
{
    // Declared before the manager and so destroyed after it: the callback stays valid as long as
    // the manager exists.
    PrintedLines printed;
    Journal journal;
    TaskManager manager;
    auto* throws = new ScriptedTask("throws", journal, nullptr, ScriptedTask::Ending::ThrowInt);
    auto* asserts = new ScriptedTask("asserts", journal, nullptr, ScriptedTask::Ending::FailAssertion);
    auto* after = new ScriptedTask("after", journal);
    manager.add_task(throws);
    manager.add_task(asserts);
    manager.add_task(after);
    ASSERT_TRUE(wait_for([&] { return after->is_finished(); }));
    for (Task* t : {static_cast<Task*>(throws), static_cast<Task*>(asserts)}) {
        EXPECT_EQ(t->status(), Task::CompletedWithFailure);
        const RTK::Outcome o = t->result();
        EXPECT_EQ(o.code, 3);
        EXPECT_EQ(o.error, 1);
        EXPECT_EQ(o.message, "Caught an exception");
        EXPECT_EQ(t->progress(), 1.0);
    }
    EXPECT_EQ(after->status(), Task::CompletedSuccessfully);
    // Three printed lines of level 8, each with the prefix that the collector puts before a call's
    // text.
    const std::string error_lines = "8:>>>>>>>>>>\n8:>>>>>>>>>> Caught an exception\n8:>>>>>>>>>>\n";
    const std::string text = printed.text();
    const auto first = text.find(error_lines);
    ASSERT_NE(first, std::string::npos) << text;
    // Searches on from the end of the first match, so the block must appear twice, once for each
    // throwing task.
    EXPECT_NE(text.find(error_lines, first + error_lines.size()), std::string::npos) << text;
    EXPECT_NE(text.find("Assert scripted in file"), std::string::npos) << text;
    for (Task* t : {static_cast<Task*>(throws), static_cast<Task*>(asserts), static_cast<Task*>(after)})
        t->remove();
}

TEST(TaskManager, ProgressReachesTheCallbackAndJobsHaveTheirNames)
{
    // progress() is called by the worker from within run and takes the lock. finished() is called
    // by the test thread through report_finished, after the run has ended, and needs none.
    struct Recorder : Task::StatusCallback
    {
        std::mutex mutex;
        std::vector<std::pair<int, double>> progress_values;
        std::vector<std::pair<int, std::string>> finished_reports;
        void progress(Task::Job job, double value) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            progress_values.emplace_back(job, value);
        }
        void finished(Task::Job job, const RTK::Outcome& o) override
        {
            finished_reports.emplace_back(job, o.message);
        }
    } recorder;
    struct Reporting : Task
    {
        explicit Reporting(Task::StatusCallback* callback) : Task(CrossField, callback) {}
        RTK::Outcome run() override
        {
            interrupter.set_progress(0.25);
            return RTK::make_failure_outcome(13, "thin");
        }
    };
    TaskManager manager;
    auto* task = new Reporting(&recorder);
    manager.add_task(task);
    ASSERT_TRUE(wait_for([&] { return task->is_finished(); }));
    // The finish is reported by the task's owner. Exactly one report is expected below, so one
    // sent by the manager as well would fail the test.
    task->report_finished(task->result());
    task->remove();
    // Only the value set in run arrives, under job number 2; completing the task sends no further
    // 1.0 to the callback.
    EXPECT_EQ(recorder.progress_values, (std::vector<std::pair<int, double>>{{2, 0.25}}));
    EXPECT_EQ(recorder.finished_reports, (std::vector<std::pair<int, std::string>>{{2, "thin"}}));

    // Pins the numbers as well as the names. Jobs run from 0 to 4, so 5 is the first number that
    // must be refused.
    const std::vector<std::pair<int, std::string>> names = {
        {0, "Decimation"}, {1, "Curve Smoothing"}, {2, "Cross Field"}, {3, "QuadPreview"}, {4, "Retopology"}};
    for (const auto& [job, name] : names)
        EXPECT_EQ(TaskManager::job_name(job), name);
    // Assertions throw once a manager exists.
    EXPECT_ANY_THROW(TaskManager::job_name(5));
    EXPECT_TRUE(RTK::Message::throw_on_assert());
}

TEST(TaskManager, AJobsProgressOnlyRises)
{
    // An engine that starts a sub-step over, or a library whose estimate goes back, reports a lower value:
    // the job keeps its highest.
    struct Recorder : Task::StatusCallback
    {
        std::mutex mutex;
        std::vector<double> values;
        void progress(Task::Job, double value) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            values.push_back(value);
        }
        void finished(Task::Job, const RTK::Outcome&) override {}
    } recorder;
    struct Reporting : Task
    {
        explicit Reporting(Task::StatusCallback* callback) : Task(Retopology, callback) {}
        RTK::Outcome run() override
        {
            // 0.84 and 0.5 lie below the 0.86 already reached, and a NaN compares as not greater,
            // so all three are reported as 0.86. Then 0.9 raises the value again. Six calls give
            // six reports: a held value is repeated, not skipped.
            for (double value : {0.2, 0.86, 0.84, 0.5, std::nan(""), 0.9})
                interrupter.set_progress(value);
            return RTK::Outcome();
        }
    };
    TaskManager manager;
    auto* task = new Reporting(&recorder);
    manager.add_task(task);
    ASSERT_TRUE(wait_for([&] { return task->is_finished(); }));
    EXPECT_EQ(recorder.values, (std::vector<double>{0.2, 0.86, 0.86, 0.86, 0.86, 0.9}));
    // The interrupter keeps the highest value the run set; the 1.0 that a completed task's
    // progress() gives is not written into it.
    EXPECT_EQ(task->interrupter.progress(), 0.9);
    task->remove();
}

} // namespace
