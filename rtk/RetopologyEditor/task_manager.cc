/*
 * Runs queued tasks one after another on a single worker thread and hands their state back to the
 * owner's thread. add_task appends under _mutex and sets _wake_state; worker_loop wakes, marks the
 * first waiting task Running and passes it to run_task, which stores the outcome. The manager
 * changes a task's status under _mutex, while the wake state has a mutex of its own. Whether the
 * owner's call or the worker deletes an aborted task depends on the status found under that lock.
 */
#include "RetopologyEditor/task_manager.hh"

#include "Foundation/message.hh"

#include <chrono>

namespace RTK {

// ---- Task::StatusCallback

void TaskManager::Task::StatusCallback::progress(Job, double) {}

void TaskManager::Task::StatusCallback::finished(Job, const Outcome&) {}

TaskManager::Task::StatusCallback& TaskManager::Task::StatusCallback::ignore()
{
    // A function-local static is constructed once even if two threads arrive together, and it
    // lasts until the program ends, so tasks may keep a pointer to it.
    static StatusCallback instance;
    return instance;
}

void TaskManager::Task::TaskInterrupter::set_progress(double value)
{
    {
        // The lock covers only the comparison, so the callback runs without it. With 0.4 as the
        // highest so far, a report of 0.2 goes on as 0.4.
        std::lock_guard<std::mutex> lock(_highest_mutex);
        if (value >= _highest)
            _highest = value;
        else
            value = _highest; // NaN included
    }
    Interrupter::set_progress(value);
    if (_task._callback)
        _task._callback->progress(_task._job, value);
}

// ---- Task

TaskManager::Task::Task(Job job, StatusCallback* callback) : interrupter(*this), _callback(callback), _job(job) {}

Outcome TaskManager::Task::result() const
{
    std::lock_guard<std::mutex> lock(_outcome_mutex);
    return _outcome;
}

double TaskManager::Task::progress()
{
    switch (status()) {
    case Running:
        return interrupter.progress();
    case CompletedSuccessfully:
    case CompletedWithFailure:
        return 1.0;
    default:
        return 0.0;
    }
}

bool TaskManager::Task::is_finished() const
{
    const Status s = status();
    return s == CompletedSuccessfully || s == CompletedWithFailure;
}

bool TaskManager::Task::abort(bool detach)
{
    return _owner->abort_task(this, detach);
}

void TaskManager::Task::remove()
{
    _owner->remove_task(this);
}

void TaskManager::Task::report_finished(const Outcome& outcome)
{
    if (_callback)
        _callback->finished(_job, outcome);
}

void TaskManager::Task::set_status(Status status, const Outcome& outcome)
{
    _status.store(status);
    std::lock_guard<std::mutex> lock(_outcome_mutex);
    _outcome = outcome;
}

// ---- TaskManager

TaskManager::TaskManager()
{
    Message::set_throw_on_assert(true);
}

TaskManager::~TaskManager()
{
    if (!_worker_started)
        return;
    {
        std::lock_guard<std::mutex> lock(_wake_mutex);
        if (_wake_state != 2) {
            _wake_state = 2;
            _wake_condition.notify_one();
        }
    }
    // The join has to come before the deletions, because until the worker has returned it may
    // still be running a task from the list.
    _worker.join();
    // Tasks still in the list belong to the manager; the editor aborts and removes its tasks first.
    for (Task* task : _tasks)
        delete task;
    _tasks.clear();
}

void TaskManager::add_task(Task* task)
{
    // Set before the task enters the list, since abort and remove reach the manager through this
    // pointer.
    task->_owner = this;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _tasks.push_back(task);
        task->set_status(Task::Waiting, Outcome());
    }
    if (!_worker_started) {
        _worker = std::thread([this] { worker_loop(); });
        _worker_started = true;
    }
    std::lock_guard<std::mutex> lock(_wake_mutex);
    // The task is already in the list when the worker is woken, so the worker's search finds it. A
    // state of 1 needs no second notice, and a 2 must not be overwritten, or the stop would be
    // lost.
    if (_wake_state != 1 && _wake_state != 2) {
        _wake_state = 1;
        _wake_condition.notify_one();
    }
}

std::size_t TaskManager::find_task(Task* task)
{
    std::size_t index = 0;
    while (index < _tasks.size() && _tasks[index] != task)
        ++index;
    const std::size_t num_tasks = _tasks.size();
    RTK_ASSERT(index < num_tasks);
    return index;
}

void TaskManager::remove_task(Task* task)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const Task::Status status = task->status();
    RTK_ASSERT(status == Task::CompletedSuccessfully || status == Task::CompletedWithFailure ||
               status == Task::Aborted);
    const std::size_t index = find_task(task);
    if (index == _tasks.size())
        return; // not ours (reported above); nothing to delete
    delete _tasks[index];
    _tasks.erase(_tasks.begin() + std::ptrdiff_t(index));
}

bool TaskManager::abort_task(Task* task, bool detach)
{
    {
        // The status is tested under the same lock worker_loop holds to mark a task Running, so a
        // waiting task cannot start between the test and its deletion.
        std::lock_guard<std::mutex> lock(_mutex);
        switch (task->status()) {
        case Task::Waiting:
        case Task::CompletedSuccessfully:
        case Task::CompletedWithFailure: {
            const std::size_t index = find_task(task);
            if (index < _tasks.size()) {
                delete _tasks[index];
                _tasks.erase(_tasks.begin() + std::ptrdiff_t(index));
            }
            return true;
        }
        case Task::Running:
            task->interrupter.interrupt();
            if (detach) {
                // From here the task belongs to the worker: run_task finds Aborted and deletes it,
                // so the caller must not use the pointer again.
                task->set_status(Task::Aborted, Outcome());
                return true;
            }
            task->set_status(Task::AbortRequested, Outcome());
            break;
        default:
            RTK_CHECK(false, "false"); // already being aborted
            return true;
        }
    }
    // Waiting abort: the worker publishes Aborted once the task's run has returned.
    while (task->status() != Task::Aborted)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The lock was released before the wait because run_task needs it to publish Aborted.
    // remove_task takes it again, so the deletion cannot overlap the worker's last access to the
    // task.
    remove_task(task);
    return true;
}

std::string TaskManager::job_name(int job)
{
    switch (job) {
    case Task::Decimation:
        return "Decimation";
    case Task::CurveSmoothing:
        return "Curve Smoothing";
    case Task::CrossField:
        return "Cross Field";
    case Task::QuadPreview:
        return "QuadPreview";
    case Task::Retopology:
        return "Retopology";
    default:
        RTK_CHECK(false, "false");
        return std::string();
    }
}

int TaskManager::num_tasks()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return int(_tasks.size());
}

bool TaskManager::has_active_tasks()
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (Task* task : _tasks) {
        const Task::Status status = task->status();
        if (status == Task::Waiting || status == Task::Running || status == Task::AbortRequested ||
            status == Task::Aborted)
            return true;
    }
    return false;
}

void TaskManager::worker_loop()
{
    for (;;) {
        int state = 0;
        {
            std::unique_lock<std::mutex> lock(_wake_mutex);
            // The condition is tested before sleeping, so a notice sent before the new thread got
            // here is not lost.
            _wake_condition.wait(lock, [this] { return _wake_state != 0; });
            state = _wake_state;
            // A stop stays set, so that a wake-up cannot hide it.
            if (state == 1)
                _wake_state = 0;
        }
        if (state != 1)
            return;
        // One wake-up serves the whole list: a task added while another runs is found by the next
        // pass. The wake state is not read again until no task is waiting.
        for (;;) {
            Task* next = nullptr;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                for (Task* task : _tasks)
                    if (task->status() == Task::Waiting) {
                        next = task;
                        break;
                    }
                if (next)
                    next->set_status(Task::Running, Outcome());
            }
            if (!next)
                break;
            run_task(next);
        }
    }
}

void TaskManager::run_task(Task* task)
{
    Outcome outcome;
    try {
        // Called without _mutex, so the owner can add, poll and abort tasks during a long run.
        outcome = task->run();
    } catch (...) {
        // An exception leaving the thread's function would end the process through std::terminate.
        // Here it becomes a failure outcome and the worker goes on to the next task.
        Message::print(Message::Error, ">>>>>>>>>>\n");
        Message::print(Message::Error, ">>>>>>>>>> Caught an exception\n");
        Message::print(Message::Error, ">>>>>>>>>>\n");
        outcome = make_failure_outcome(ErrorCode::TaskException, "Caught an exception");
    }
    std::lock_guard<std::mutex> lock(_mutex);
    // abort_task may have changed the status during the run, so it is read again under the lock
    // and outranks the outcome: a run that succeeds after an abort request still ends as Aborted.
    switch (task->status()) {
    case Task::Aborted: {
        // Aborted without waiting while it ran: nobody refers to it any more.
        for (std::size_t i = 0; i < _tasks.size(); ++i)
            if (_tasks[i] == task) {
                _tasks.erase(_tasks.begin() + std::ptrdiff_t(i));
                break;
            }
        delete task;
        break;
    }
    case Task::AbortRequested:
        task->set_status(Task::Aborted, outcome);
        break;
    default:
        task->set_status(outcome.code != 0 ? Task::CompletedWithFailure : Task::CompletedSuccessfully, outcome);
        break;
    }
}

} // namespace RTK
