/*
 * Checks how Verrix::guarded_call turns what its body throws into a code in the given Outcome, and
 * how an abort request ends one call but not the next. Tests and frame share the global
 * Progress::context(): its state carries the abort request and its in_call flag marks a running
 * call. A nested call converts nothing and lets the abort travel to the outer frame.
 */
#include "Verrix/Base/Error.hh"
#include "Verrix/Base/GuardedCall.hh"
#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Tavis/TavisError.hh"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

namespace {

using Verrix::Outcome;

struct CallFrameTest : testing::Test
{
    // The context outlives a test, so a leftover abort request or in_call flag would change the
    // result of the next one.
    void TearDown() override
    {
        Progress::context().state = Progress::RUNNING;
        Progress::context().in_call = false;
    }
};

TEST_F(CallFrameTest, EveryFailureBecomesItsCode)
{
    struct Case
    {
        const char* what;
        std::function<void()> body;
        int code;
    };
    // Exceptions derived from std::exception give 44, and so does the empty body, because calling
    // an empty std::function throws std::bad_function_call. An int or a bare enum value matches no
    // known type and gives 43.
    const Case cases[] = {
        {"success", [] {}, 0},
        {"Verrix::Error", [] { throw Verrix::Error(55); }, 55},
        {"TAVIS::Error", [] { throw TAVIS::Error(27); }, 27},
        {"Base::Error", [] { throw Base::Error(1); }, 1},
        {"Outcome", [] { Outcome(Outcome::WORK_MESH_LOCK_FAILED).rethrow(); }, 50},
        {"bad_alloc", [] { throw std::bad_alloc(); }, 44},
        {"runtime_error", [] { throw std::runtime_error("x"); }, 44},
        {"int", [] { throw 7; }, 43},
        {"bare ErrorIndex", [] { throw Outcome::CROSS_FIELD_MISSING; }, 43},
        {"empty body", std::function<void()>(), 44},
    };
    for (const auto& c : cases) {
        int failures = 0;
        // The start value is a failure code, so the success row passes only if the frame writes
        // its result.
        Outcome result(Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
        Verrix::guarded_call(result, c.body, "impl_->run()", [&] { ++failures; });
        EXPECT_EQ(result.error_index(), c.code) << c.what;
        EXPECT_EQ(failures, c.code == 0 ? 0 : 1) << c.what;
        EXPECT_FALSE(Progress::context().in_call) << c.what;
    }
}

TEST_F(CallFrameTest, EngineErrorsDropAPendingAbortRequest)
{
    Progress::context().state = Progress::ABORT_REQUESTED;
    Outcome result;
    // The body fails before it passes a checkpoint.
    Verrix::guarded_call(result, [] { throw Verrix::Error(55); }, "body");
    EXPECT_EQ(result.error_index(), 55);
    EXPECT_EQ(Progress::context().state.load(), Progress::RUNNING);
}

TEST_F(CallFrameTest, APendingAbortEndsTheCallAndOnlyThatCall)
{
    Progress::context().state = Progress::ABORT_REQUESTED;
    bool body_ran = false;
    int passed = 0;
    Outcome result;
    Verrix::guarded_call(result, [&] {
        body_ran = true;
        // The counter goes up after a checkpoint has returned, so 0 means that the first one
        // threw.
        for (int i = 0; i < 10; ++i, ++passed)
            Progress::checkpoint();
    }, "body");
    EXPECT_TRUE(body_ran);
    EXPECT_EQ(passed, 0) << "the first checkpoint inside the body ends the call";
    EXPECT_EQ(result.error_index(), Outcome::PROGRESS_ABORTED);
    EXPECT_STREQ(result.error_message(), "Progress aborted");
    EXPECT_EQ(Progress::context().state.load(), Progress::RUNNING);

    // A body without checkpoints still ends with the abort at the frame's closing checkpoint.
    Progress::context().state = Progress::ABORT_REQUESTED;
    Verrix::guarded_call(result, [] {}, "body");
    EXPECT_EQ(result.error_index(), Outcome::PROGRESS_ABORTED);

    // The request was used up by the call before, so the same Outcome goes back to success.
    Verrix::guarded_call(result, [] { Progress::checkpoint(); }, "body");
    EXPECT_TRUE(result.ok());
}

TEST_F(CallFrameTest, NestedCallHandsTheAbortToTheOuterFrame)
{
    Outcome outer;
    Outcome inner(Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
    bool inner_body_ran = false;
    Verrix::guarded_call(outer, [&] {
        // The request is made inside the outer body, so the inner frame meets it before running
        // its own body.
        Progress::context().state = Progress::ABORT_REQUESTED;
        Verrix::guarded_call(inner, [&] { inner_body_ran = true; }, "inner");
    }, "outer");
    EXPECT_FALSE(inner_body_ran);
    EXPECT_EQ(inner.error_index(), Outcome::TODO_UNDEFINED_ERROR_MESSAGE) << "the inner frame converted nothing";
    EXPECT_EQ(outer.error_index(), Outcome::PROGRESS_ABORTED);
    EXPECT_FALSE(Progress::context().in_call);
}

// The failure must arrive both as the return value and in the Outcome passed in.
TEST_F(CallFrameTest, UsageTrackingRunsTheBodyOnceAndKeepsItsOutcome)
{
    int runs = 0;
    Outcome result;
    const Outcome returned = Verrix::track_usage(result, "Verrix::Map::Compute::commit", [&] {
        ++runs;
        return Outcome(Outcome::MAP_DATA_MISSING);
    });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(returned.error_index(), Outcome::MAP_DATA_MISSING);
    EXPECT_EQ(result.error_index(), Outcome::MAP_DATA_MISSING);
}

} // namespace
