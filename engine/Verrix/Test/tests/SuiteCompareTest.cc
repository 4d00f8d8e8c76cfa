// The suite comparer over two result folders written in the test. Runs in an executable of its own: it
// makes the process-wide comparison and captures standard output.
#include "Verrix/Test/SuiteCompare.hh"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace R = ::Test::Checksum::Report;

// One run's exit code and console text. The tests expect code 0 for equal suites or a completed
// update, 1 for differences, 2 for a wrong command line and 3 for a path that is not a folder.
struct CompareRun
{
    int code;
    std::string console;
};

// Runs the comparer as if from a command line and captures what it prints. "compare" takes the
// place of the program name.
CompareRun compose(std::vector<std::string> _args)
{
    // Static, so the process-wide comparison is made once, at the first call, and shared by the
    // later ones.
    static ::Test::Checksum::Compare& comparison = ::Test::Checksum::Compare::make();
    (void)comparison;
    _args.insert(_args.begin(), "compare");
    // Holds pointers into the strings of _args, so _args must not change from here until compose
    // returns.
    std::vector<const char*> argv;
    for (const auto& a : _args)
        argv.push_back(a.c_str());
    ::testing::internal::CaptureStdout();
    const int code = R::compose(static_cast<int>(argv.size()), argv.data());
    return CompareRun {code, ::testing::internal::GetCapturedStdout()};
}

class SuiteCompare : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The left folder's name matters: the name of the global log is derived from it.
        base = fs::temp_directory_path() / ("verrix_suites_" + std::to_string(::getpid()));
        fs::remove_all(base);
        left = base / "Test_Left";
        right = base / "right";
    }
    void TearDown() override { fs::remove_all(base); }

    // Writes a minimal report for one test of a suite. The test "." puts the report in the suite's
    // root folder. The temporary stream closes at the end of the statement, so the file is
    // complete for the comparer.
    void report(const fs::path& _suite, const std::string& _test, const std::string& _value)
    {
        fs::create_directories(_suite / _test);
        std::ofstream(_suite / _test / "report.txt") << "Report Level: STABLE\n    Outcome: " << _value << "\n";
    }

    // Common tests a (equal), b/c (differs, nested below b); one test only on each side.
    void fill()
    {
        report(left, "a", "Success : a");
        report(right, "a", "Success : a");
        report(left, "b", "Success : b");
        report(right, "b", "Success : b");
        report(left, "b/c", "Success : c");
        report(right, "b/c", "[50] Failed locking the work mesh : c");
        report(left, "only_left", "Success");
        report(right, "only_right", "Success");
    }

    fs::path base, left, right;
};

TEST_F(SuiteCompare, CommandLineErrorsGiveCode2)
{
    fs::create_directories(left);
    fs::create_directories(right);
    // Five arguments are refused for their number, before the clash of --update and --mirror is
    // noticed. The output types share one setting, so even the same one twice is an error. Options
    // are case-sensitive.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases {
        {{left.string()}, "Invalid number of arguments. Usage: compare dir_left dir_right"},
        {{left.string(), right.string(), "--update", "--mirror", "--no-progress"}, "Invalid number of arguments."},
        {{left.string(), right.string(), "--update", "--mirror"}, "Compare Output Type has already been set."},
        {{left.string(), right.string(), "--full-diff", "--full-diff"}, "Compare Output Type has already been set."},
        {{left.string(), right.string(), "--Update"}, "Unrecognised argument."},
    };
    for (const auto& [args, message] : cases) {
        const CompareRun run = compose(args);
        EXPECT_EQ(run.code, 2) << message;
        EXPECT_NE(run.console.find(message), std::string::npos) << run.console;
    }
    // Unlike an output type, --no-progress may be repeated. Two empty suites count as equal.
    EXPECT_EQ(compose({left.string(), right.string(), "--no-progress", "--no-progress"}).code, 0);
}

TEST_F(SuiteCompare, PathThatIsNotAFolderGivesCode3)
{
    fs::create_directories(base);
    std::ofstream(base / "file.txt") << "x";
    // Both paths are wrong, but the check stops at the left one.
    const CompareRun run = compose({(base / "file.txt").string(), (base / "missing").string()});
    EXPECT_EQ(run.code, 3);
    EXPECT_NE(run.console.find("ERROR: Path " + (base / "file.txt").string() + " is not a directory!"),
              std::string::npos);
    EXPECT_EQ(run.console.find("missing"), std::string::npos) << "the right path is not looked at";
}

TEST_F(SuiteCompare, ShortReportListsDifferencesAndTestsOfOneSide)
{
    fill();
    const CompareRun run = compose({left.string(), right.string(), "--no-progress"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.console.find("Comparing tests...complete."), std::string::npos);
    // Only b/c counts as a difference; the tests found on one side are reported separately below.
    EXPECT_NE(run.console.find("* COMPARISON HAS DETECTED DIFFERENCES IN 1 TEST. *"), std::string::npos) << run.console;
    // This line is four characters shorter than the one above it, so it is padded to close the
    // frame in the same column.
    EXPECT_NE(run.console.find("* THE DIFFERENCES ARE NEGLIGIBLE IN 0 TESTS.     *"), std::string::npos);
    EXPECT_NE(run.console.find("1 tests executed are only in the right suite."), std::string::npos);
    EXPECT_NE(run.console.find("1 tests executed are only in the left suite."), std::string::npos);
    EXPECT_NE(run.console.find("Please check the compare log: \"file://"), std::string::npos);

    // "Test_Left" lower-cased, cut after "test_".
    const fs::path global = right / "left_short.diff";
    ASSERT_TRUE(fs::exists(global));
    std::stringstream text;
    text << std::ifstream(global).rdbuf();
    // rfind with position 0 finds the text only at the very start, so b/c must be the first entry
    // of the log.
    EXPECT_EQ(text.str().rfind("b/c:    UNKNOWN: ", 0), 0u) << text.str();
    EXPECT_NE(text.str().find("Differences detected in 1 test."), std::string::npos);
    EXPECT_NE(text.str().find("Tests only in " + right.generic_string() + ": \n\n    only_right\n"), std::string::npos);
    // A test that differs gets its own log in the right suite, and an equal one such as a gets
    // none.
    EXPECT_TRUE(fs::exists(right / "b/c/baseline_short.diff"));
    EXPECT_FALSE(fs::exists(right / "a/baseline_short.diff"));
}

TEST_F(SuiteCompare, EqualSuitesGiveCode0AndNoPointer)
{
    // With a report in the suite's root, the root itself is the one test of the suite.
    report(left, ".", "Success");
    report(right, ".", "Success");
    const CompareRun run = compose({left.string(), right.string()});
    EXPECT_EQ(run.code, 0);
    // Without --no-progress the counter is shown, and the carriage return lets each step overwrite
    // the last.
    EXPECT_NE(run.console.find("\rComparing test 1 of 1...complete."), std::string::npos);
    EXPECT_NE(run.console.find("NEGLIGIBLE IN ALL 0 TESTS."), std::string::npos);
    // No differences means no log to point to.
    EXPECT_EQ(run.console.find("Please check"), std::string::npos);
}

TEST_F(SuiteCompare, UpdateAndMirrorBringTheLeftSuiteInLine)
{
    // The comparer changes the left suite, so each mode starts again from freshly written folders.
    for (const std::string mode : {"--update", "--mirror"}) {
        SCOPED_TRACE(mode);
        fs::remove_all(base);
        fill();
        // A file that only the left test has; replacing must remove it, not just copy the new
        // report over the old one.
        std::ofstream(left / "b/c/extra.txt") << "old";
        const CompareRun run = compose({left.string(), right.string(), mode, "--no-progress"});
        // The suites did differ, but after an update or mirror the result is 0, not 1.
        EXPECT_EQ(run.code, 0);
        EXPECT_NE(run.console.find("REPLACE b/c\n"), std::string::npos);
        EXPECT_NE(run.console.find("ADD only_right\n"), std::string::npos);
        EXPECT_FALSE(fs::exists(left / "b/c/extra.txt")) << "a replaced test holds only its report";
        std::stringstream replaced;
        replaced << std::ifstream(left / "b/c/report.txt").rdbuf();
        EXPECT_NE(replaced.str().find("[50]"), std::string::npos);
        EXPECT_TRUE(fs::exists(left / "only_right/report.txt"));
        // This is where the modes part: --update keeps a test found only on the left, --mirror
        // removes it.
        EXPECT_EQ(fs::exists(left / "only_left"), mode == "--update");
    }
}

// A test directory may hold other tests, the root "." holds them all: replacing or removing it deletes its
// own files, never the tests below it.
TEST_F(SuiteCompare, ReplacingOrRemovingATestKeepsTheTestsBelowIt)
{
    for (const std::string mode : {"--update", "--mirror"}) {
        SCOPED_TRACE(mode);
        fs::remove_all(base);
        fill();
        // The roots differ as well, so the root test must be replaced while all the other tests
        // lie inside its folder.
        report(left, ".", "Success : root");
        report(right, ".", "[50] Failed locking the work mesh : root");
        std::ofstream(left / "notes.txt") << "old";
        // Both suites have the inner test, but its parent only_left is a test on the left alone. A
        // mirror must therefore remove the parent's report and keep the folder with the inner one.
        report(left, "only_left/inner", "Success : inner");
        report(right, "only_left/inner", "Success : inner");
        const CompareRun run = compose({left.string(), right.string(), mode, "--no-progress"});
        EXPECT_EQ(run.code, 0);
        EXPECT_NE(run.console.find("REPLACE .\n"), std::string::npos) << run.console;
        std::stringstream root;
        root << std::ifstream(left / "report.txt").rdbuf();
        EXPECT_NE(root.str().find("[50]"), std::string::npos);
        EXPECT_FALSE(fs::exists(left / "notes.txt")) << "the replaced root test keeps only its report";
        // only_right is in the list because the run itself adds it.
        for (const char* kept : {"a", "b", "b/c", "only_right", "only_left/inner"})
            EXPECT_TRUE(fs::exists(left / kept / "report.txt")) << kept;
        // Checks the report, not the folder: the folder stays in both modes because of the inner
        // test.
        EXPECT_EQ(fs::exists(left / "only_left/report.txt"), mode == "--update");
    }
}

TEST_F(SuiteCompare, CtestLogNamesTestsWithoutReports)
{
    report(left, "a", "Success");
    report(right, "a", "Success");
    // "a" has a report and "lost" has none, so only "lost" is named. "after_total" has none
    // either, but it stands after the line with the total time, where the log is no longer
    // evaluated.
    std::ofstream(left / "ctest.log") << "1/3 Test #1: a .... Passed 0.1 sec\n2/3 Test #2: lost .... Failed\n"
                                         "Total Test time (real) = 1 sec\n3/3 Test #3: after_total .... Passed\n";
    const CompareRun run = compose({left.string(), right.string(), "--no-progress"});
    EXPECT_NE(run.console.find("WARNING: The following tests were referenced in the CTest log but no checksums "
                               "were recorded for them:\n * lost\n\n"),
              std::string::npos)
        << run.console;
    EXPECT_EQ(run.console.find("after_total"), std::string::npos);
}

TEST(SuiteCompareParts, BannerOrderAndNames)
{
    // The frame is as wide as the longest text plus four, two characters on each side: "abcd"
    // gives 8 stars, and "ab" is padded.
    EXPECT_EQ(R::banner({"ab", "abcd"}), "\n********\n* ab   *\n* abcd *\n********\n");
    EXPECT_EQ(R::tests_text(1), "1 TEST");
    EXPECT_EQ(R::tests_text(2), "2 TESTS");
    using Counts = ::Test::Checksum::Compare::Counts;
    // One failed checksum outranks five regressed ones, so the kind is compared before the count.
    const R::Difference failed {"a", Counts {{::Test::Checksum::FAILED, {"", 1}}}, ""};
    const R::Difference regressed {"b", Counts {{::Test::Checksum::REGRESSED, {"", 5}}}, ""};
    const R::Difference low {"c", Counts {{::Test::Checksum::REGRESSED, {"", 2}}}, ""};
    const R::Difference high {"d", Counts {{::Test::Checksum::REGRESSED, {"", 2}}}, ""};
    EXPECT_TRUE(R::more_severe(failed, regressed));
    EXPECT_FALSE(R::more_severe(regressed, failed));
    // Both have two regressed checksums, so the path decides and "d" comes before "c".
    EXPECT_TRUE(R::more_severe(high, low)) << "ties: the greater path first";
}

} // namespace
