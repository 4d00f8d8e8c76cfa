// Uses the engine only through its public headers and the shared library. It switches the journal for
// the process, so it runs in an executable of its own.
#include "Test/Utils/TextFile.hh"
#include "Verrix/Base/ArrayT.hh"
#include "Verrix/Base/Outcome.hh"
#include "Verrix/Journal/Config.hh"
#include "Verrix/Progress/Progress.hh"
#include "Verrix/Test/Bridge.hh"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using ::Test::Utils::read_text_file;

// Exercises the engine as an outside client would: journal, outcomes, arrays, progress settings
// and the test bridge. Each test calls static or free functions of the library and checks the
// values, files or exceptions that come back. The journal switch, progress settings, collected
// arguments and checksum report are process-wide state, so the checks depend on the order of calls
// within a test and on what ran earlier in the process.
TEST(ExportedInterface, JournalWritesTheReplayProgram)
{
    // The process id keeps runs that overlap in time from sharing a folder.
    const fs::path base = fs::temp_directory_path() / ("verrix_exported_" + std::to_string(::getpid()));
    // An earlier process with the same id may have left its folder behind, for example after a
    // failed ASSERT returned before the clean-up at the end.
    fs::remove_all(base);
    Verrix::Journal::Config::set_base_path(base.c_str());
    EXPECT_EQ(fs::path(Verrix::Journal::Config::base_path()), base);
    Verrix::Journal::Config::set_on(true);
    ASSERT_TRUE(Verrix::Journal::Config::on());
    EXPECT_EQ(fs::path(Verrix::Journal::Config::output_path()), base / "Journal0");
    // The journal is closed before its files are read, since the text expected below includes the
    // program's closing lines.
    Verrix::Journal::Config::set_on(false);
    EXPECT_FALSE(Verrix::Journal::Config::on());
    // With the journal off there is no output path to ask for, so the reads below build theirs
    // from base.
    EXPECT_EQ(Verrix::Journal::Config::output_path(), nullptr);

    EXPECT_EQ(read_text_file(base / "Journal0" / "0000_journal.hh"),
              "#include \"Test/Utils/Tools.hh\"\n#include \"Verrix/Test/Environment.hh\"\n");
    const std::string program = read_text_file(base / "Journal0" / "0001_journal.cc");
    const std::string header = "// Verrix Journal file created ";
    ASSERT_EQ(program.substr(0, header.size()), header);
    // The rest of the first line varies from run to run, so only its fixed start is compared, and
    // then everything after the first newline exactly.
    const size_t first_line_end = program.find('\n');
    EXPECT_EQ(program.substr(first_line_end + 1),
              "// Version: 15.0.2\n"
              "\n"
              "#define PATH(FLNM) TEST_ENVR_PATH(FLNM).c_str()\n"
              "\n"
              "#include \"0000_journal.hh\"\n"
              "\n"
              "TEST_MAIN_FUNCTION\n"
              "{\n"
              "  TEST_ENVR_DEFAULT;\n"
              "  return 0;\n"
              "}\n");
    fs::remove_all(base);
}

TEST(ExportedInterface, OutcomeAndArraysWorkAcrossTheBoundary)
{
    const Verrix::Outcome outcome(Verrix::Outcome::PROGRESS_ABORTED);
    EXPECT_STREQ(outcome.error_message(), "Progress aborted");
    try {
        outcome.rethrow();
        // Reached only if rethrow() returns. FAIL() records the failure and leaves the test
        // without throwing, so the handler below does not see it.
        FAIL();
    } catch (const Verrix::Outcome& thrown) {
        EXPECT_TRUE(thrown == Verrix::Outcome::PROGRESS_ABORTED);
    }

    Verrix::ArrayT<Verrix::Vector3d> points;
    points.resize(2, Verrix::Vector3d {1, 2, 3});
    Verrix::ArrayT<Verrix::Vector3d> copy = points;
    EXPECT_TRUE(copy == points);
    copy.resize(0);
    EXPECT_TRUE(copy.empty());
}

struct QuietReport : Progress::IReport
{
    void report(const Status&) override {}
    bool abort_requested() override { return false; }
};

TEST(ExportedInterface, ProgressSettings)
{
    // Holds only while nothing earlier in the process has set the duration; this test itself
    // leaves it at 1.
    EXPECT_EQ(Verrix::Progress::sleep_duration(), 500);
    Verrix::Progress::set_sleep_duration(0);
    // A duration of 0 is raised to 1.
    EXPECT_EQ(Verrix::Progress::sleep_duration(), 1);
    QuietReport host;
    Verrix::Progress::set_report(&host);
    EXPECT_EQ(Verrix::Progress::report(), &host);
    // The library holds the address of a local object, so it is taken back before host goes out of
    // scope.
    Verrix::Progress::set_report(nullptr);
    EXPECT_EQ(Verrix::Progress::report(), nullptr);
}

// The test entry points are reached by name through the shared library: outcomes are judged, a wrong one
// throws, the command line is collected.
TEST(ExportedTestEntryPoints, BridgeJudgesOutcomesAndCollectsTheCommandLine)
{
    const Verrix::Outcome success;
    const Verrix::Outcome aborted(Verrix::Outcome::PROGRESS_ABORTED);
    EXPECT_EQ(::Test::Outcome::make(success).text(), "Success");
    EXPECT_EQ(::Test::Outcome::make(aborted).text(), "[2] Progress aborted");

    struct Case
    {
        const char* name;
        void (*call)(const Verrix::Outcome&);
        // Refers to success or aborted above, which outlive the table.
        const Verrix::Outcome& outcome;
        bool throws;
    };
    const Case cases[] = {
        {"success as expected", [](const Verrix::Outcome& o) { ::Test::Bridge::expect_success("c", o); }, success, false},
        {"failure unexpected", [](const Verrix::Outcome& o) { ::Test::Bridge::expect_success("c", o); }, aborted, true},
        {"failure as expected", [](const Verrix::Outcome& o) { ::Test::Bridge::expect_failure("c", o); }, aborted, false},
        {"success unexpected", [](const Verrix::Outcome& o) { ::Test::Bridge::expect_failure("c", o); }, success, true},
        {"that error", [](const Verrix::Outcome& o) {
             ::Test::Bridge::expect_outcome("c", o, Verrix::Outcome::PROGRESS_ABORTED); }, aborted, false},
        {"another error", [](const Verrix::Outcome& o) {
             ::Test::Bridge::expect_outcome("c", o, Verrix::Outcome::TODO_UNDEFINED_ERROR_MESSAGE); }, aborted, true},
    };
    // Only whether a call throws is judged, not the type. For example, "another error" passes
    // aborted where a different code is expected, so it must throw.
    for (const Case& c : cases) {
        bool thrown = false;
        try {
            c.call(c.outcome);
        } catch (...) {
            thrown = true;
        }
        EXPECT_EQ(thrown, c.throws) << c.name;
    }
    // Recording a failed outcome hands it back instead of throwing, unlike the expect functions
    // above.
    EXPECT_TRUE(::Test::Bridge::record_outcome("c", aborted) == Verrix::Outcome::PROGRESS_ABORTED);

    const char* const argv[] = {"replay", "--gtest_like", "--", "--child_process-on", "--journal-off"};
    EXPECT_EQ(::Test::Bridge::Args::collect(5, argv), 2);
    EXPECT_EQ(::Test::Bridge::Args::process_name(), "replay");
    // Only the words after "--" are kept; "--gtest_like" stands before it and is left out.
    EXPECT_EQ(::Test::Bridge::Args::get(), (std::vector<std::string> {"--child_process-on", "--journal-off"}));
    // The bridge's collected words are what Test::Args reads: "--child_process-on" turns this on.
    EXPECT_TRUE(::Test::Args::child_process());

    // No timing output: no file name. The report writer exists once per process.
    EXPECT_STREQ(::Test::Bridge::Time::report_filename(), "");
    ::Test::Bridge::Checksum::Report::write();
    // The write above used up the process's one report, so a second must throw. Another test here
    // that wrote the report first would make that earlier call throw instead.
    EXPECT_ANY_THROW(::Test::Bridge::Checksum::Report::write());
}

} // namespace
