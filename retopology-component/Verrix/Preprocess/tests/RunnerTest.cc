// The runner: results, progress lines, cancel before and after the module's work, and "Done in" once per
// run. An executable of its own: it installs the toolkit's message sink for the whole process.
#include "ChildStderr.hh"
#include "PreprocessFixtures.hh"
#include "Foundation/interrupter.hh"
#include "Foundation/message.hh"
#include "Verrix/Preprocess/Compute.hh"
#include "Verrix/Preprocess/LibraryCall.hh"
#include "Verrix/Preprocess/ModuleProgress.hh"
#include "preprocess_runner.hh"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace preprocess_test;

std::mutex lines_mutex;
std::vector<std::string> lines;

struct RunnerTest : testing::Test
{
    void SetUp() override
    {
        RTK::Message::set_print_callback([](int, const char* text) {
            std::lock_guard<std::mutex> lock(lines_mutex);
            lines.emplace_back(text);
        });
        Verrix::Preprocess::Progress::set_sleep_duration(1);
        std::lock_guard<std::mutex> lock(lines_mutex);
        lines.clear();
    }
    void TearDown() override { RTK::Message::set_print_callback({}); }

    static int count(const std::string& pattern)
    {
        std::lock_guard<std::mutex> lock(lines_mutex);
        const std::regex re(pattern);
        int n = 0;
        for (const std::string& line : lines)
            n += std::regex_search(line, re) ? 1 : 0;
        return n;
    }
};

struct Result
{
    RTK::Outcome outcome;
    std::vector<PFG::MESH*> meshes;
    std::vector<std::uint64_t> targets;
};

Result run(PFG::CONTEXT& context, int quads, RTK::Interrupter* interrupter)
{
    Result r;
    r.outcome = RTK::run_verrix_preprocess(&context, quads, r.meshes, r.targets, interrupter);
    return r;
}

// Interrupted only when asked on the thread that made it (the runner's), never on the tracker's.
struct LateInterrupter : RTK::Interrupter
{
    std::thread::id owner = std::this_thread::get_id();
    bool is_interrupted() override { return std::this_thread::get_id() == owner; }
};

TEST_F(RunnerTest, ResultsOnEachPathAndDoneOncePerRun)
{
    struct Case
    {
        const char* name;
        Soup input;
        int quads;
        int code, error;
        const char* message;
        std::size_t meshes;
    };
    const Case cases[] = {
        {"a sphere", sphere(4), 500, 0, 0, "", 1},
        // One quad for both: each is smaller than 1.5 times its edge.
        {"only tiny pieces", join(rectangle(0.001f, 0.001f), sphere(1, 0.01f, {3, 0, 0})), 1, 3, 46,
         "created 0 components", 0},
    };
    for (const Case& c : cases) {
        SetUp();
        PFG::CONTEXT context;
        add(context, c.input);
        RTK::Interrupter interrupter;
        const Result r = run(context, c.quads, &interrupter);
        EXPECT_EQ(r.outcome.code, c.code) << c.name;
        EXPECT_EQ(r.outcome.error, c.error) << c.name;
        EXPECT_EQ(r.outcome.message, c.message) << c.name;
        EXPECT_EQ(r.meshes.size(), c.meshes) << c.name;
        EXPECT_EQ(r.targets.size(), c.meshes) << c.name;
        EXPECT_EQ(count("^Done in [0-9]+s\\.\n$"), 1) << c.name;
    }
}

// The first library call of the run fails (through the module's test hook): the run ends with outcome 4.
TEST_F(RunnerTest, AFailedLibraryCallIs46WithTheModulesText)
{
    PFG::CONTEXT context;
    add(context, sphere(2));
    RTK::Interrupter interrupter;
    Verrix::Preprocess::Impl::failing_library_call = 1;
    const Result r = run(context, 100, &interrupter);
    Verrix::Preprocess::Impl::failing_library_call = 0;
    EXPECT_EQ(r.outcome.code, 3);
    EXPECT_EQ(r.outcome.error, 46);
    EXPECT_EQ(r.outcome.message, "Error index = 4.  Message = PFK error");
    EXPECT_TRUE(r.meshes.empty());
    EXPECT_EQ(count("^Done in"), 1);
}

TEST_F(RunnerTest, ACancelDuringTheWorkIs47AndAfterItIs18)
{
    {
        PFG::CONTEXT context;
        add(context, sphere(5));
        RTK::Interrupter interrupter;
        interrupter.interrupt();
        const Result r = run(context, 2000, &interrupter);
        EXPECT_EQ(r.outcome.code, 3);
        EXPECT_EQ(r.outcome.error, 47);
        EXPECT_EQ(r.outcome.message, "Aborted as requested");
        EXPECT_EQ(Verrix::Preprocess::Impl::progress_context().state.load(), 0);
        EXPECT_GE(count("^Aborting Verrix operation\n$"), 1);
        EXPECT_EQ(count("^Done in"), 1);
    }
    SetUp();
    {
        PFG::CONTEXT context;
        add(context, sphere(3));
        LateInterrupter interrupter;
        const Result r = run(context, 300, &interrupter);
        EXPECT_EQ(r.outcome.code, 3);
        EXPECT_EQ(r.outcome.error, 18);
        EXPECT_EQ(r.outcome.message, "Aborted as requested");
        EXPECT_EQ(r.meshes.size(), 1u); // the module had finished
        EXPECT_EQ(count("^Done in"), 1);
    }
}

TEST_F(RunnerTest, ProgressLinesNameTheModulesNodeAndForwardTheFraction)
{
    PFG::CONTEXT context;
    add(context, sphere(5));
    struct Recording : RTK::Interrupter
    {
        void set_progress(double value) override
        {
            RTK::Interrupter::set_progress(value);
            ++calls;
        }
        int calls = 0;
    } interrupter;
    const Result r = run(context, 3000, &interrupter);
    ASSERT_EQ(r.outcome.code, 0);
    EXPECT_GE(count("^[0-9]+\\.[0-9]{2}%, \\[Stages done/all: 0/1\\. Elapsed time: [0-9]+s, remaining: -?[0-9]+s\\. "
                    "Node: Preprocess compute\\]\n$"),
              1);
    EXPECT_GE(interrupter.calls, 2); // 0.0 at the start and the reports
    // Without an interrupter nothing aborts and the lines are still logged.
    SetUp();
    PFG::CONTEXT again;
    add(again, sphere(5));
    EXPECT_EQ(run(again, 3000, nullptr).outcome.code, 0);
    EXPECT_GE(count("Node: Preprocess compute"), 1);
}

// A thin torus that no edge length of its run can keep viable, beside a sphere that survives.
TEST(PreprocessErrorReport, AFailedComponentIsReportedOnceAndTheRunSucceeds)
{
    const std::string text = child_stderr([] {
        PFG::CONTEXT context;
        add(context, join(sphere(3), torus(1.0f, 0.05f, 64, 8, {4, 0, 0})));
        Verrix::Preprocess::Compute compute(&context, 40);
        const int code = compute.run().code();
        std::fprintf(stderr, "code %d components %d\n", code, int(compute.component_number()));
    });
    EXPECT_NE(text.find("code 0 components 1\n"), std::string::npos) << text;
    const std::regex error("ERROR: 1 out of 2 components did not process correctly @ "
                           "\\[Verrix::Preprocess::Impl::Compute::run\\(\\) in Compute\\.cc:[0-9]+\\]\n");
    EXPECT_TRUE(std::regex_search(text, error)) << text;
    std::size_t reports = 0;
    for (std::size_t at = text.find("ERROR"); at != std::string::npos; at = text.find("ERROR", at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\n Closed: [^\n]+\n\n$"))) << text;
    // A run without failures writes nothing: no closing line without a report.
    const std::string quiet = child_stderr([] {
        PFG::CONTEXT context;
        add(context, sphere(2));
        Verrix::Preprocess::Compute compute(&context, 100);
        compute.run();
    });
    EXPECT_EQ(quiet, "");
}

} // namespace
