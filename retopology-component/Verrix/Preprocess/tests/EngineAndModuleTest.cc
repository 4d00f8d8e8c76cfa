// An executable holding both the engine library and the preprocessing module's library: each has its own
// progress tracker, and a report installed on one never sees the other's nodes or aborts.
#include "PreprocessFixtures.hh"
#include "Foundation/interrupter.hh"
#include "Foundation/message.hh"
#include "Verrix/Preprocess/ModuleProgress.hh"
#include "Verrix/Progress/Progress.hh"
#include "preprocess_runner.hh"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace preprocess_test;

struct NameReport : Progress::IReport
{
    void report(const Status& status) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        names.insert(status.stage_name);
    }
    bool abort_requested() override
    {
        ++questions;
        return abort;
    }
    std::mutex mutex;
    std::set<std::string> names;
    std::atomic<int> questions{0};
    bool abort = false;
};

TEST(EngineAndModule, EachLibraryHasItsOwnTrackerAndAbort)
{
    RTK::Message::set_print_callback([](int, const char*) {});
    Verrix::Progress::set_sleep_duration(1);
    Verrix::Preprocess::Progress::set_sleep_duration(1);

    // The engine's report asks for an abort at once; the module's run is not touched by it.
    NameReport engine;
    engine.abort = true;
    Verrix::Progress::set_report(&engine);
    {
        PFG::CONTEXT context;
        add(context, sphere(4));
        std::vector<PFG::MESH*> meshes;
        std::vector<std::uint64_t> targets;
        const RTK::Outcome outcome = RTK::run_verrix_preprocess(&context, 500, meshes, targets, nullptr);
        EXPECT_EQ(outcome.code, 0) << outcome.message;
        EXPECT_EQ(meshes.size(), 1u);
    }
    EXPECT_EQ(Verrix::Progress::report(), &engine);
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        EXPECT_EQ(engine.names.count("Preprocess compute"), 0u);
    }
    Verrix::Progress::set_report(nullptr);

    // The module's run aborted by its interrupter leaves the engine's installed report alone.
    NameReport quiet;
    Verrix::Progress::set_report(&quiet);
    {
        PFG::CONTEXT context;
        add(context, sphere(5));
        std::vector<PFG::MESH*> meshes;
        std::vector<std::uint64_t> targets;
        RTK::Interrupter interrupter;
        interrupter.interrupt();
        const RTK::Outcome outcome = RTK::run_verrix_preprocess(&context, 2000, meshes, targets, &interrupter);
        EXPECT_EQ(outcome.error, 47);
    }
    EXPECT_EQ(Verrix::Progress::report(), &quiet);
    // The engine's tracker still polls its own report.
    while (quiet.questions.load() < 2)
        std::this_thread::yield();
    {
        std::lock_guard<std::mutex> lock(quiet.mutex);
        EXPECT_EQ(quiet.names.count("Preprocess compute"), 0u);
    }
    Verrix::Progress::set_report(nullptr);
    RTK::Message::set_print_callback({});
}

} // namespace
