/*
 * Runs the reporter as a host would: install a report object, let the real worker thread question
 * it, and check what reaches the computation and when the thread is gone. The worker and the test
 * thread meet through atomics in the report objects and in the context, and the tests wait on
 * those values instead of on fixed times where they can. Installing, replacing or removing a
 * reporter joins the previous worker, so counts read after set_report returns are final for the
 * old object. The last two tests check the fraction and status arithmetic without a worker.
 */
#include "Verrix/Base/GuardedCall.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Progress/Progress.hh"
#include "Verrix/Progress/Track.hh"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <stdexcept>
#include <thread>

namespace {

using Verrix::Outcome;

struct TrackTest : testing::Test
{
    // One millisecond instead of the default 500 keeps the waits for several questions or reports
    // short.
    void SetUp() override { Verrix::Progress::set_sleep_duration(1); }
    void TearDown() override
    {
        // This comes first because it joins the worker: the nodes below are then left while no
        // worker reads them.
        Verrix::Progress::set_report(nullptr);
        Progress::Context& c = Progress::context();
        // set_report leaves nodes and resets the state only when a reporter was installed; this
        // loop and the reset after it cover a test that had already removed its own.
        while (c.current.load() != &c.phony)
            c.exit_node();
        c.state = Progress::RUNNING;
    }
};

// Counts the report threads that have ended: a thread-local mark set on a thread's first question is
// destroyed when that thread exits.
std::atomic<int> ended_workers {0};
struct ExitMark
{
    bool set = false;
    ~ExitMark()
    {
        // Thread-local objects are destroyed before join returns, so a count read after a join
        // includes the joined thread.
        if (set)
            ++ended_workers;
    }
};
// Each thread has its own copy, so the test thread's mark stays false as long as questions are
// asked on the worker only.
thread_local ExitMark exit_mark;

struct CountingReport : Progress::IReport
{
    // The answer is fixed before the object is installed and does not change, so the worker can
    // read it without synchronisation.
    explicit CountingReport(bool _abort) : abort(_abort) {}
    void report(const Status&) override { ++reports; }
    bool abort_requested() override
    {
        exit_mark.set = true;
        // The counters are atomic because the worker raises them while the test thread polls them.
        ++questions;
        return abort;
    }
    bool abort;
    std::atomic<int> questions {0};
    std::atomic<int> reports {0};
};

// There is no time limit: a condition that never becomes true hangs the test instead of failing
// it.
void wait_for(const std::function<bool()>& _condition)
{
    while (!_condition())
        std::this_thread::yield();
}

TEST_F(TrackTest, AnAbortAnswerFailsOneCallWithCode2)
{
    CountingReport host(true);
    Verrix::Progress::set_report(&host);
    EXPECT_EQ(Verrix::Progress::report(), &host);
    // The state is awaited, not the question count, because the worker stores the request only
    // after the host has answered. A call started in between could pass some checkpoints first.
    wait_for([] { return Progress::context().state.load() == Progress::ABORT_REQUESTED; });

    int checkpoints = 0;
    Outcome aborted;
    Verrix::guarded_call(aborted, [&] {
        for (int i = 0; i < 1000; ++i, ++checkpoints)
            Progress::checkpoint();
    }, "impl_->compute()");
    EXPECT_EQ(aborted.error_index(), 2);
    EXPECT_STREQ(aborted.error_message(), "Progress aborted");
    // The first checkpoint throws before the loop's increment runs, so the count stays 0.
    EXPECT_EQ(checkpoints, 0);

    Outcome next;
    Verrix::guarded_call(next, [] { Progress::checkpoint(); }, "impl_->compute()");
    // The failed call has used up the request, and the worker has left its loop, so nothing raises
    // a new one although the host is still installed.
    EXPECT_TRUE(next.ok());
    Verrix::Progress::set_report(nullptr);
    EXPECT_EQ(Verrix::Progress::report(), nullptr);
    EXPECT_EQ(host.questions.load(), 1) << "the worker ends after passing the abort on";
}

TEST_F(TrackTest, ReportsOnlyOnceAStageRunsAndStopsBeforeSetReportReturns)
{
    CountingReport host(false);
    Verrix::Progress::set_report(&host);
    // The worker asks again only after finishing the previous round, so a third question means two
    // whole rounds passed in which a report could have been made.
    wait_for([&] { return host.questions.load() >= 3; });
    EXPECT_EQ(host.reports.load(), 0) << "with only Root entered nothing is reported";

    Progress::run_stage(Progress::add_curves_node(), [&] {
        const int seen = host.reports.load();
        // The stage body has to stay open while waiting: reports are made only while the current
        // node differs from the top node, and leaving the stage makes them equal again. The
        // condition asks for at least two reports beyond those already seen.
        wait_for([&] { return host.reports.load() > seen + 1; });
    });
    // Replacing the reporter: after set_report returns the old object is never called again.
    CountingReport other(false);
    Verrix::Progress::set_report(&other);
    const int questions = host.questions.load();
    const int reports = host.reports.load();
    // Two questions to the new object give its worker time to run, so a stray call to the old
    // object would show in the counts compared below.
    wait_for([&] { return other.questions.load() >= 2; });
    EXPECT_EQ(host.questions.load(), questions);
    EXPECT_EQ(host.reports.load(), reports);
}

struct ThrowingReport : Progress::IReport
{
    void report(const Status&) override {}
    bool abort_requested() override
    {
        exit_mark.set = true;
        // Counted before the throw, so the test can see that the question was asked.
        ++questions;
        throw std::runtime_error("host failure");
    }
    std::atomic<int> questions {0};
};

TEST_F(TrackTest, AThrowingHostEndsReportingWithoutTouchingTheComputation)
{
    ThrowingReport host;
    Verrix::Progress::set_report(&host);
    wait_for([&] { return host.questions.load() >= 1; });
    // The wait above can end before the worker has handled the exception; this call joins it,
    // which makes the count of 1 final.
    Verrix::Progress::set_report(nullptr);
    EXPECT_EQ(host.questions.load(), 1);
    EXPECT_EQ(Progress::context().state.load(), Progress::RUNNING);
    Outcome result;
    Verrix::guarded_call(result, [] { Progress::checkpoint(); }, "body");
    EXPECT_TRUE(result.ok());
}

// A report that throws while set_report, on the host's thread, waits for it to finish: the worker ends
// without taking the tracker's lock again, so set_report returns.
TEST_F(TrackTest, AReportThatThrowsWhileSetReportWaitsLetsItReturn)
{
    struct BlockingReport : Progress::IReport
    {
        void report(const Status&) override
        {
            // Once this is set, the worker is inside report(), in the REPORTING state and without
            // holding mutex A.
            entered = true;
            wait_for([&] { return released.load(); });
            throw std::runtime_error("host failure");
        }
        bool abort_requested() override { return false; }
        std::atomic<bool> entered {false};
        std::atomic<bool> released {false};
    } host;
    Verrix::Progress::set_report(&host);
    // With only Root entered the worker would just ask about aborting; entering a child makes it
    // call report().
    Progress::context().enter_node(Progress::add_curves_node());
    wait_for([&] { return host.entered.load(); });
    // The release comes once set_report has taken the lock and waits for the report in progress.
    std::thread release([&] {
        // The delay gives set_report time to take mutex A and start waiting. An earlier release
        // would still let the test finish, but without reaching the case it is about.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        host.released = true;
    });
    Verrix::Progress::set_report(nullptr);
    release.join();
    EXPECT_EQ(Verrix::Progress::report(), nullptr);
    // Both the stage entered by the test and Root have been left, although the worker ended
    // through an exception.
    EXPECT_EQ(Progress::context().current.load(), &Progress::context().phony);
}

// However a reporting period ends (stopped while the worker sleeps, replaced, or ended by the worker itself
// on an abort answer or a throwing host), its worker thread has exited when the next set_report returns:
// the worker's code lives in the engine's library, which a host may close right after the call.
TEST_F(TrackTest, NoWorkerThreadOutlivesTheNextSetReport)
{
    enum class End { Stopped, Replaced, Aborted, HostThrew };
    for (End end : {End::Stopped, End::Replaced, End::Aborted, End::HostThrew}) {
        SCOPED_TRACE(static_cast<int>(end));
        // The counter runs on across rounds and tests, so each round compares against its own
        // starting value.
        const int ended = ended_workers.load();
        CountingReport quiet(false), aborting(true), other(false);
        ThrowingReport throwing;
        switch (end) {
        case End::Stopped:
        // Both cases start alike; they part below, where only Replaced installs a second object.
        case End::Replaced:
            Verrix::Progress::set_report(&quiet);
            wait_for([&] { return quiet.questions.load() >= 1; });
            break;
        case End::Aborted:
            Verrix::Progress::set_report(&aborting);
            wait_for([] { return Progress::context().state.load() == Progress::ABORT_REQUESTED; });
            break;
        case End::HostThrew:
            Verrix::Progress::set_report(&throwing);
            wait_for([&] { return throwing.questions.load() >= 1; });
            break;
        }
        EXPECT_FALSE(exit_mark.set) << "the reports come from a thread of their own";
        // Starting from 4 ended threads, a replaced round reads 5 after the replacement and 6
        // after the removal; the other rounds read 5 at the end.
        int workers = 1;
        if (end == End::Replaced) {
            Verrix::Progress::set_report(&other);
            EXPECT_EQ(ended_workers.load(), ended + 1) << "the old worker is joined before the new one starts";
            // Without this wait the second worker could be stopped before its first question; its
            // mark would stay unset and the final count would be one short.
            wait_for([&] { return other.questions.load() >= 1; });
            workers = 2;
        }
        Verrix::Progress::set_report(nullptr);
        EXPECT_EQ(ended_workers.load(), ended + workers);
        Progress::context().state = Progress::RUNNING;
    }
}

// A second progress tree (as a module with its own instance of the tracker has) replaces the pipeline
// tree for the reporting periods that start after it is set, and null brings the pipeline tree back.
TEST_F(TrackTest, AChosenRootNodeIsEnteredInPlaceOfThePipelineTree)
{
    // Static storage keeps the nodes alive beyond the test body, since the tracker and the context
    // hold plain pointers to them.
    static Progress::Node child("Own Stage");
    static Progress::Node own_root("Own Root", nullptr, &child);
    Progress::Track& track = Progress::Track::instance();
    EXPECT_EQ(track.root(), Progress::root_node());

    track.set_root(&own_root);
    EXPECT_EQ(track.root(), &own_root);
    Progress::Context& c = Progress::context();
    std::atomic<bool> saw_own_stage {false};
    struct NameReport : Progress::IReport
    {
        explicit NameReport(std::atomic<bool>& _seen) : seen(_seen) {}
        void report(const Status& _status) override
        {
            // The count excludes the top node, so this tree gives 1 where the pipeline tree gives
            // 11.
            if (std::string(_status.stage_name) == "Own Stage" && _status.stage_count == 1)
                seen = true;
        }
        bool abort_requested() override { return false; }
        std::atomic<bool>& seen;
    } host(saw_own_stage);
    Verrix::Progress::set_report(&host);
    // set_report enters the root on the calling thread before it starts the worker, so no wait is
    // needed here.
    EXPECT_EQ(c.current.load(), &own_root);
    c.enter_node(&child);
    wait_for([&] { return saw_own_stage.load(); });
    Verrix::Progress::set_report(nullptr);
    EXPECT_EQ(c.current.load(), &c.phony);

    track.set_root(nullptr);
    EXPECT_EQ(track.root(), Progress::root_node());
    CountingReport plain(false);
    Verrix::Progress::set_report(&plain);
    EXPECT_EQ(c.current.load(), Progress::root_node());
}

TEST(StageFraction, NeverReachesOne)
{
    struct Case
    {
        std::uint64_t ticks;
        std::uint64_t expected;
        double fraction;
    };
    // With 15 ticks of 10 expected, the expected count doubles once to 20 and gives 0.75. With 20
    // of 10 it doubles twice, since 20 does not exceed 20, and gives 20 / 40 = 0.5.
    const Case cases[] = {{0, 5, 0.0}, {5, 0, 0.0}, {9, 10, 0.9}, {10, 10, 0.5},
                          {15, 10, 0.75}, {20, 10, 0.5}, {1, 1, 0.5}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(Progress::stage_fraction(c.ticks, c.expected), c.fraction) << c.ticks << "/" << c.expected;
}

TEST(TrackStatus, CountsFinishedStagesAndWeighsTheCurrentOne)
{
    Progress::Context& c = Progress::context();
    c.enter_node(Progress::root_node());
    for (Progress::Node* stage :
         std::initializer_list<Progress::Node*> {Progress::import_triangle_mesh_node(), Progress::add_curves_node(),
                                                 Progress::add_symmetry_cuts_node(),
                                                 Progress::direction_field_curvature_estimate_node(),
                                                 Progress::direction_field_curvature_filter_node(),
                                                 Progress::cross_field_compute_node()}) {
        // Entering and leaving at once is enough to count a stage as finished: it moves Root's
        // index past it, and no tick is needed.
        c.enter_node(stage);
        c.exit_node();
    }
    c.enter_node(Progress::map_compute_node());
    auto* relaxed = Progress::map_compute_relaxed_node();
    relaxed->trng_nmbr = 0; // expected ticks: 330
    c.enter_node(relaxed);
    // Set directly in place of 33 checkpoints: 33 / 330 gives the stage fraction of 0.1.
    relaxed->ticks = 33;

    std::uint64_t ticks = 0;
    const auto status = Progress::Track::instance().compute_status(&ticks);
    // Nine children of Root and the two below the map stage; Root is not counted. The map stage is
    // open, so only the six stages before it are done.
    EXPECT_EQ(status.stage_count, 11);
    EXPECT_EQ(status.done_count, 6);
    EXPECT_STREQ(status.stage_name, "Compute Relaxed Map");
    EXPECT_DOUBLE_EQ(status.stage_fraction, 0.1);
    // The finished weights add up to 1124 and the current stage gives 529.8, so the result is
    // 1653.8 / 9866, about 0.168. The open map stage adds its own weight to the total only.
    EXPECT_DOUBLE_EQ(status.pipeline_fraction, (1 + 1 + 1 + 10 + 1 + 1110 + 5298 * 0.1) / 9866.0);
    EXPECT_EQ(ticks, 33u);
    // This test does not use the fixture, so it leaves its nodes itself.
    while (c.current.load() != &c.phony)
        c.exit_node();
}

} // namespace
