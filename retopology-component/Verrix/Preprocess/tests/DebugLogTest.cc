// The module's error reports and the closing line, read from the standard error of child processes.
#include "ChildStderr.hh"
#include "Verrix/Preprocess/DebugLog.hh"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

using preprocess_test::child_stderr;

// A named function for the macro to report from: the expected text below contains its qualified
// name, which a call straight from the lambda would not give.
struct Reporter
{
    static void run() { VERRIX_PREPROCESS_REPORT_ERROR("1 out of 2 components did not process correctly"); }
};

TEST(PreprocessDebugLog, AReportIsOneLineAndTheProcessEndsWithTheClosedLine)
{
    const std::string err = child_stderr([] { Reporter::run(); });
    // regex_match has to consume the child's whole output, so a single extra line fails the test.
    // The line number is left open, and the day of the month may be padded with a blank.
    const std::regex expected("ERROR: 1 out of 2 components did not process correctly "
                              "@ \\[\\{anonymous\\}::Reporter::run\\(\\) in DebugLogTest\\.cc:[0-9]+\\]\n"
                              "\n Closed: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n\n");
    EXPECT_TRUE(std::regex_match(err, expected)) << err;
}

// A forked child inherits the parent's state, so this relies on the parent having made no report
// itself; the tests here report only inside children.
TEST(PreprocessDebugLog, AProcessThatNeverUsedTheModuleWritesNothing)
{
    EXPECT_EQ(child_stderr([] {}), "");
}

TEST(PreprocessDebugLog, TwoReportsShareOneClosedLine)
{
    const std::string err = child_stderr([] {
        // A path with folders and a bare file name both have to come out as Compute.cc.
        Verrix::Preprocess::Impl::report_error("Unknown failure while processing component",
                                               "Verrix::Preprocess::Impl::Component::try_compute",
                                               "/src/retopology-component/Verrix/Preprocess/Compute.cc", 42);
        Verrix::Preprocess::Impl::report_error("PFK error", "Verrix::Preprocess::Impl::Component::try_compute",
                                               "Compute.cc", 43);
    });
    // rfind from position 0 can match only at the very start, which makes this a prefix test that
    // leaves the date open.
    EXPECT_EQ(err.rfind("ERROR: Unknown failure while processing component @ "
                        "[Verrix::Preprocess::Impl::Component::try_compute() in Compute.cc:42]\n"
                        "ERROR: PFK error @ [Verrix::Preprocess::Impl::Component::try_compute() in Compute.cc:43]\n"
                        "\n Closed: ",
                        0),
              0u)
        << err;
    // The first and the last occurrence are the same one, so the line was written once for both
    // reports.
    EXPECT_EQ(err.find(" Closed: "), err.rfind(" Closed: "));
}

TEST(PreprocessDebugLog, FunctionNamesComeOutOfFullSignatures)
{
    // Return type and parameters have to go. In the g::h case the return type contains blanks
    // itself, so cutting at the first blank would not do; a text without parentheses comes back
    // whole.
    const std::pair<const char*, const char*> cases[] = {
        {"Verrix::Preprocess::Outcome Verrix::Preprocess::Impl::Compute::run()", "Verrix::Preprocess::Impl::Compute::run"},
        {"bool Verrix::Preprocess::Impl::Component::try_compute(float)", "Verrix::Preprocess::Impl::Component::try_compute"},
        {"void f()", "f"},
        {"std::vector<int, std::allocator<int> > g::h(int)", "g::h"},
        {"plain", "plain"},
    };
    for (const auto& [signature, name] : cases) {
        char buffer[128];
        EXPECT_STREQ(Verrix::Preprocess::Impl::function_name(signature, buffer, sizeof buffer), name);
    }
    // Five bytes hold four characters and the terminator, so the name is cut to fit.
    char tiny[5];
    EXPECT_STREQ(Verrix::Preprocess::Impl::function_name("void abcdefgh()", tiny, sizeof tiny), "abcd");
}

} // namespace
