// The task manager under load from its owner: while the worker runs, the owner keeps adding tasks,
// aborting running and waiting ones (with and without waiting) and removing finished ones. Run under
// ThreadSanitizer (label `threads`): any race in the manager's bookkeeping shows there.
#include "RetopologyEditor/task_manager.hh"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using RTK::TaskManager;
using Task = TaskManager::Task;

std::atomic<int> live_tasks{0};
std::atomic<int> runs{0};

class BusyTask : public Task
{
public:
    explicit BusyTask(int steps) : Task(Retopology, &StatusCallback::ignore()), _steps(steps) { ++live_tasks; }
    ~BusyTask() override { --live_tasks; }
    RTK::Outcome run() override
    {
        ++runs;
        for (int i = 0; i < _steps && !interrupter.is_interrupted(); ++i) {
            interrupter.set_progress(double(i) / _steps);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return RTK::Outcome();
    }

private:
    int _steps;
};

TEST(TaskManagerThreads, OwnerLoopAddsAbortsAndRemovesWhileTheWorkerRuns)
{
    {
        TaskManager manager;
        std::vector<Task*> held;
        // At least 200 rounds, and on until the worker has run some tasks (it starts at the first add).
        for (int round = 0; round < 200 || runs.load() < 10; ++round) {
            held.push_back(new BusyTask(1 + round % 7));
            manager.add_task(held.back());
            // Poll and act on every held task the way the editor's scheduler does.
            for (std::size_t i = 0; i < held.size();) {
                Task* t = held[i];
                const Task::Status s = t->status();
                (void)t->progress();
                bool dropped = false;
                if (t->is_finished()) {
                    t->remove();
                    dropped = true;
                } else if (s == Task::Running && round % 3 == 0) {
                    t->abort(round % 2 == 0);
                    dropped = true;
                } else if (s == Task::Waiting && round % 5 == 0) {
                    t->abort(round % 2 == 1);
                    dropped = true;
                }
                if (dropped)
                    held.erase(held.begin() + std::ptrdiff_t(i));
                else
                    ++i;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        // The rest is aborted before the manager goes, as the editor does.
        for (Task* t : held)
            t->abort(false);
    }
    EXPECT_EQ(live_tasks.load(), 0);
    EXPECT_GE(runs.load(), 10);
}

} // namespace
