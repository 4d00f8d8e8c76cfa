// RTK::TaskManager: runs the editor's long computations off the owner's thread. Tasks are kept in the
// order they were added; one worker thread, started by the first add_task, takes the waiting tasks one at
// a time from the front and runs them. A task reports progress through its interrupter, can be
// interrupted cooperatively, and ends with an RTK::Outcome; anything its run throws ends it as
// {3, 1, "Caught an exception"}.
//
// The owner's thread adds, aborts and removes tasks and polls their status; the worker runs `run` (and so
// the callback's `progress`). Constructing a manager switches toolkit assertions to throwing for the whole
// process, so that a failed assertion inside a task ends that task.
#pragma once

#include "Foundation/interrupter.hh"
#include "RetopologyEditor/outcome.hh"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace RTK {

class TaskManager
{
public:
    class Task
    {
    public:
        // What a task computes; the editor uses it as the job number.
        enum Job : int
        {
            Decimation = 0,
            CurveSmoothing = 1,
            CrossField = 2,
            QuadPreview = 3,
            Retopology = 4
        };
        enum Status : int
        {
            Waiting = 0,
            Running = 1,
            CompletedSuccessfully = 2,
            CompletedWithFailure = 3,
            Aborted = 4,
            AbortRequested = 5 // interrupt requested while running; the aborting caller waits
        };

        // Told the task's progress (on the worker thread) and, when its holder collects it, its outcome.
        // The base does nothing in either.
        class StatusCallback
        {
        public:
            virtual ~StatusCallback() = default;
            virtual void progress(Job job, double value);
            virtual void finished(Job job, const Outcome& outcome);
            // The process-wide instance for tasks whose progress nobody watches.
            static StatusCallback& ignore();
        };

        // Stores the progress as Interrupter does and hands it to the task's callback. A job's progress
        // only rises: a value below the highest so far (an engine starting a sub-step over, a library's
        // estimate going back) is stored and reported as that highest value.
        class TaskInterrupter : public Interrupter
        {
        public:
            explicit TaskInterrupter(Task& task) : _task(task) {}
            void set_progress(double value) override;

        private:
            Task& _task;
            std::mutex _highest_mutex;
            double _highest = 0.0;
        };

        // callback is not owned and may be null (progress and finished then go nowhere).
        Task(Job job, StatusCallback* callback);
        virtual ~Task() = default;
        Task(const Task&) = delete;
        Task& operator=(const Task&) = delete;

        // The computation. Reads `interrupter` to stop early and reports through its set_progress.
        virtual Outcome run() = 0;

        Status status() const { return Status(_status.load()); }
        // A copy of the outcome; meaningful once the status is 2, 3 or 4.
        Outcome result() const;
        // The interrupter's progress while running; 1.0 once completed; 0.0 otherwise.
        double progress();
        // True exactly for CompletedSuccessfully and CompletedWithFailure.
        bool is_finished() const;
        // TaskManager::abort_task / remove_task of the owner on this task; afterwards the caller must drop
        // its pointer.
        bool abort(bool detach);
        void remove();
        // The callback's finished with the task's job and the outcome; the holder calls it on collecting.
        void report_finished(const Outcome& outcome);
        // Stores the status atomically, then copies the outcome.
        void set_status(Status status, const Outcome& outcome);

        Job job() const { return _job; }
        TaskManager* owner() const { return _owner; }

        TaskInterrupter interrupter;

    private:
        friend class TaskManager;
        StatusCallback* _callback;
        TaskManager* _owner = nullptr;
        const Job _job;
        std::atomic<int> _status{Waiting};
        mutable std::mutex _outcome_mutex; // the outcome is written by the worker and read by the owner
        Outcome _outcome;
    };

    TaskManager();
    // Stops the worker after it has run every task still waiting, and joins it.
    ~TaskManager();
    TaskManager(const TaskManager&) = delete;
    TaskManager& operator=(const TaskManager&) = delete;

    // Appends the task (the manager owns it from now on) and wakes the worker, starting it on the first call.
    void add_task(Task* task);
    // Deletes a completed or aborted task (assertion otherwise).
    void remove_task(Task* task);
    // Waiting or completed: deleted at once. Running: interrupted; with detach the call returns at once and
    // the worker deletes the task when its run returns; without, the call returns after run has returned,
    // with the task deleted. A task already being aborted is an assertion. Returns true.
    bool abort_task(Task* task, bool detach);

    // "Decimation", "Curve Smoothing", "Cross Field", "QuadPreview", "Retopology"; "" (with an assertion)
    // for any other value.
    static std::string job_name(int job);

    int num_tasks();
    // True while a task waits to run, runs, or was aborted and has not returned from its run yet (also one
    // aborted without waiting, which is no longer anybody's to collect).
    bool has_active_tasks();

private:
    void worker_loop();
    void run_task(Task* task);
    // Under _mutex: the task's index, with the assertion "index < num_tasks".
    std::size_t find_task(Task* task);

    std::mutex _mutex;
    std::vector<Task*> _tasks;
    std::thread _worker;
    bool _worker_started = false;
    std::mutex _wake_mutex;
    std::condition_variable _wake_condition;
    int _wake_state = 0; // 0 idle, 1 work to do, 2 stop
};

} // namespace RTK
