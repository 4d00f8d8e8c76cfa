#include "Verrix/Progress/Track.hh"

#include "Verrix/Journal/Record.hh"
#include "Verrix/Test/Checksum.hh"

#include "Platform/Clock.hh"
#include "Platform/Thread.hh"

#include <chrono>

namespace Progress {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

std::atomic<bool> journal_progress_switch {false};

// Feeds "Progress::Track::run()": a report that finds the tick sum unchanged for ten seconds.
Test::Checksum::TrackProgress& track_checksum()
{
    static Test::Checksum::TrackProgress checksum("Progress::Track::run()", Test::Checksum::PRIME);
    return checksum;
}

// Writes one progress comment line into an active journal, as one whole statement under the journal
// lock.
template <typename WriteT> void journal_line(WriteT&& _write)
{
    if (!Track::journal_progress())
        return;
    Journal::record([&](Journal::Stream& _stream) {
        Base::IOutputStream& os = _stream.impl();
        _write(os);
        _stream.end_statement();
    });
}

} // namespace

double stage_fraction(std::uint64_t _ticks, std::uint64_t _expected)
{
    if (_ticks == 0 || _expected == 0)
        return 0.0;
    while (_expected <= _ticks)
        _expected *= 2;
    return static_cast<double>(_ticks) / static_cast<double>(_expected);
}

Track& Track::instance()
{
    static Track track;
    track_checksum();
    return track;
}

Track::~Track()
{
    try {
        set_report(nullptr);
    } catch (...) {
    }
    // Only when the stop above failed: a joinable thread must not reach its destructor.
    if (worker_.joinable())
        worker_.detach();
}

Node* Track::root() const
{
    Node* chosen = root_.load();
    return chosen != nullptr ? chosen : root_node();
}

void Track::set_journal_progress(bool _on) { journal_progress_switch.store(_on); }
bool Track::journal_progress() { return journal_progress_switch.load(); }

void Track::set_report(IReport* _report)
{
    Context& c = context();
    if (report_.load() != nullptr) {
        {
            std::unique_lock<std::mutex> lock_a(mutex_a_);
            while (worker_state_.load() == REPORTING)
                Platform::yield();
            if (worker_state_.load() == SLEEPING) {
                worker_state_.store(STOP_REQUESTED);
                std::lock_guard<std::mutex> lock_b(mutex_b_);
                wake_ = true;
                wake_condition_.notify_all();
            }
        }
        while (c.current.load(relaxed) != &c.phony)
            c.exit_node();
        c.state.store(RUNNING, relaxed);
        while (worker_state_.load() != IDLE)
            Platform::yield();
    }
    // A worker that is idle (stopped above, or ended by itself on an abort or a throwing host) may still
    // be returning through this library's code.
    if (worker_.joinable())
        worker_.join();
    report_.store(_report);
    if (_report == nullptr)
        return;
    c.enter_node(root());
    // Until the new thread takes mutex A it counts as sleeping, so that a set_report arriving first
    // stops it instead of starting a second worker beside it.
    worker_state_.store(SLEEPING);
    try {
        worker_ = Platform::start([this] { run(); });
    } catch (...) {
        worker_state_.store(IDLE);
        throw;
    }
}

void Track::run()
{
    std::unique_lock<std::mutex> lock_a(mutex_a_);
    for (;;) {
        Context& c = context();
        if (worker_state_.load() == STOP_REQUESTED || c.current.load(relaxed) == &c.phony)
            break;
        bool abort = false;
        try {
            abort = report_.load()->abort_requested();
        } catch (...) {
            // A throwing host ends this reporting period; the computation goes on.
            break;
        }
        if (abort) {
            Node* current = c.current.load(relaxed);
            journal_line([&](Base::IOutputStream& _os) {
                _os << "// *** Progress ABORT requested! *** Stage: " << current->name
                    << " tick #: " << static_cast<std::uint64_t>(current->ticks.load(relaxed));
            });
            c.state.store(ABORT_REQUESTED, relaxed);
            break;
        }
        worker_state_.store(REPORTING);
        lock_a.unlock();

        bool failed = false;
        if (c.current.load(relaxed) != c.top.load(relaxed)) {
            try {
                report_stage();
            } catch (...) {
                failed = true;
            }
        }
        if (failed) {
            // Ends the period without taking mutex A again: a set_report on the host's thread may hold it
            // while it waits for this report to finish.
            worker_state_.store(IDLE);
            return;
        }
        {
            // The wake flag is cleared before the state says "sleeping", so a wake-up sent by set_report
            // after it saw that state is never lost.
            std::unique_lock<std::mutex> lock_b(mutex_b_);
            wake_ = false;
            worker_state_.store(SLEEPING);
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(sleep_ms_.load());
            wake_condition_.wait_until(lock_b, until, [this] { return wake_; });
        }
        lock_a.lock();
    }
    worker_state_.store(IDLE);
}

IReport::Status Track::compute_status(std::uint64_t* _ticks) const
{
    const Context& c = context();
    Node* top = c.top.load(relaxed);
    Node* current = c.current.load(relaxed);
    std::uint64_t ticks = 0;
    int done = 0;
    int stages = -1;
    int done_weight = 0;
    int total_weight = 0;

    total_weight += top->weight();
    stages += 1;
    if (top == current)
        ticks += top->ticks.load(relaxed);

    struct Visitor
    {
        Node* current;
        std::uint64_t& ticks;
        int& done;
        int& stages;
        int& done_weight;
        int& total_weight;

        void visit_children(Node* _parent, bool _finished)
        {
            int i = 0;
            const int index = _parent->index.load(relaxed);
            for (Node* child = _parent->child; child != nullptr; child = child->sibling, ++i)
                visit(child, _finished || i < index);
        }

        void visit(Node* _node, bool _finished)
        {
            total_weight += _node->weight();
            stages += 1;
            if (_finished || _node == current)
                ticks += _node->ticks.load(relaxed);
            if (_finished) {
                done_weight += _node->weight();
                done += 1;
            }
            visit_children(_node, _finished);
        }
    } visitor {current, ticks, done, stages, done_weight, total_weight};
    visitor.visit_children(top, false);

    IReport::Status status {};
    status.stage_count = stages;
    status.done_count = done;
    status.stage_fraction = stage_fraction(current->ticks.load(relaxed), current->expected_ticks());
    status.pipeline_fraction = total_weight == 0
                                   ? 0.0
                                   : (done_weight + current->weight() * status.stage_fraction) / total_weight;
    status.stage_name = current->name;
    if (_ticks != nullptr)
        *_ticks = ticks;
    return status;
}

void Track::report_stage()
{
    std::uint64_t ticks = 0;
    const IReport::Status status = compute_status(&ticks);
    if (Test::Checksum::run_level() >= track_checksum().level())
        check_tick_update(ticks);
    journal_line([&](Base::IOutputStream& _os) {
        _os << "// Stage: " << status.stage_name << ", done: " << status.done_count << "/" << status.stage_count
            << ", stage fraction: " << status.stage_fraction << ", pipeline fraction: " << status.pipeline_fraction;
    });
    report_.load()->report(status);
}

void Track::check_tick_update(std::uint64_t _ticks)
{
    const std::int64_t now = Platform::monotonic_ns();
    if (last_check_ns_ < 0)
        last_check_ns_ = now;
    if (now - last_check_ns_ < 10000000000LL)
        return;
    last_check_ns_ = now;
    if (last_ticks_ != 0 && last_ticks_ == _ticks)
        Test::Checksum::record(track_checksum(), 2, "Failed Progress Tick Update");
    last_ticks_ = _ticks;
}

IReport::IReport() = default;
IReport::IReport(const IReport&) = default;
IReport::IReport(IReport&&) = default;
IReport& IReport::operator=(const IReport&) = default;
IReport& IReport::operator=(IReport&&) = default;

} // namespace Progress
