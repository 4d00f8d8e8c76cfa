// The process-wide owner of the progress reporter and its worker thread.
#pragma once

#include "Verrix/Progress/Context.hh"
#include "Verrix/Progress/Progress.hh"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Progress {

// The fraction of a stage with `_ticks` passed against `_expected`: 0 when either is 0; otherwise the
// expected count is doubled while it does not exceed the ticks, and the result is ticks / expected.
double stage_fraction(std::uint64_t _ticks, std::uint64_t _expected);

class Track
{
public:
    static Track& instance();

    void set_report(IReport* _report);
    IReport* report() const { return report_.load(); }
    // The node a reporting period enters first: the engine's pipeline tree ("Root", root_node()) unless
    // another root was set. A second instance of these sources (a module with a progress tree of its own)
    // sets its root once, before its first report; null restores the pipeline tree. Takes effect at the
    // next set_report with a report.
    void set_root(Node* _root) { root_.store(_root); }
    Node* root() const;
    void set_sleep_duration(int _milliseconds) { sleep_ms_.store(_milliseconds < 1 ? 1 : _milliseconds); }
    int sleep_duration() const { return sleep_ms_.load(); }

    // Fills a status from the tree as it stands (the worker's report step, without calling the host);
    // `_ticks`, when given, receives the ticks of the finished and current nodes.
    IReport::Status compute_status(std::uint64_t* _ticks = nullptr) const;

    // Whether progress lines are also written into an active journal (JOURNAL_PROGRESS_REPORT = "YES").
    static void set_journal_progress(bool _on);
    static bool journal_progress();

    enum WorkerState : int
    {
        IDLE = 0,
        REPORTING = 1,
        SLEEPING = 2,
        STOP_REQUESTED = 3
    };

    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;

private:
    Track() = default;
    // Stops a worker that is still running when the library unloads.
    ~Track();
    void run();
    void report_stage();
    void check_tick_update(std::uint64_t _ticks);

    std::atomic<IReport*> report_ {nullptr};
    std::atomic<Node*> root_ {nullptr};
    std::atomic<int> sleep_ms_ {500};
    std::mutex mutex_a_;
    std::atomic<int> worker_state_ {IDLE};
    std::mutex mutex_b_;
    std::condition_variable wake_condition_;
    bool wake_ = false;
    // The reporting thread, joined before the next one starts and before the library unloads: after it
    // says it is idle it still returns through this library's code.
    std::thread worker_;
    std::int64_t last_check_ns_ = -1;
    std::uint64_t last_ticks_ = 0;
};

} // namespace Progress
