// The test environment and the bridge's expectations. Runs in an executable of its own: it changes the
// working folder and redirects standard output and standard error for the rest of the process.
#include "Verrix/Test/Bridge.hh"
#include "Verrix/Test/Checksum.hh"
#include "Verrix/Test/ChecksumTable.hh"
#include "Verrix/Test/Environment.hh"
#include "Verrix/Test/Error.hh"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Flushes standard output first: the C stream buffers text, and while an Environment has it
// redirected into out.txt, the last lines could otherwise be absent from the file when it is read
// here.
std::string read_all(const fs::path& _path)
{
    std::fflush(stdout);
    std::ifstream in(_path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(TestEnvironment, SetsUpTheOutputFolderSwitchesAndTheReport)
{
    // Taken before the environment changes the working folder, so that the end of the test can
    // compare against it.
    const fs::path start = fs::current_path();
    ::Test::set_current_test_name("engine/Verrix/Test/tests/EnvironmentTest.cc");
    const fs::path output = fs::path(::Test::output_root_dir()) / ::Test::current_test_name();
    // With the root "." the output path would be relative, and it would be resolved against the
    // new working folder once the environment has changed it.
    EXPECT_NE(::Test::output_root_dir(), ".") << "the test runs with VERRIX_TEST_OUTPUT_ROOT_DIR set";
    {
        // A test that asks for ALL gets STABLE without a checksum-level option; journal and progress off.
        ::Test::Environment environment(::Test::Checksum::ALL, 0);
        // fs::equivalent compares the folders themselves, not their spelling, so a symbolic link
        // in one of the paths does no harm. Both must exist.
        EXPECT_TRUE(fs::equivalent(fs::current_path(), output));
        EXPECT_EQ(environment.test_file_name, "EnvironmentTest.cc");
        EXPECT_TRUE(fs::equivalent(environment.previous_folder, start));
        EXPECT_EQ(::Test::Checksum::run_level(), ::Test::Checksum::STABLE);
        // Read while the environment is still alive, so these lines have to be in the file before
        // its end.
        const std::string out = read_all(output / "out.txt");
        EXPECT_NE(out.find("Info: Journal disabled.\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Info: Progress tracking disabled.\n"), std::string::npos);
        EXPECT_NE(out.find("Info: Checksum level set to STABLE.\n"), std::string::npos);
        EXPECT_EQ(out.find("Info: Test output will be stored"), std::string::npos) << "written before redirection";

        // Expectations recorded into the report.
        ::Test::Bridge::expect_success("first", Verrix::Outcome());
        ::Test::Bridge::expect_failure("second", Verrix::Outcome(Verrix::Outcome::WORK_MESH_LOCK_FAILED));
        ::Test::Bridge::expect_outcome("third", Verrix::Outcome(Verrix::Outcome::WORK_MESH_NOT_INITIALIZED),
                                       Verrix::Outcome::WORK_MESH_NOT_INITIALIZED);
        ::Test::Bridge::record_condition("closed", Base::CodeLink {"f", "a.cc", 3}, false);
        // expect_success both records and throws: the line for "fourth" is looked for in the
        // report below, although the call never returns normally.
        try {
            ::Test::Bridge::expect_success("fourth", Verrix::Outcome(Verrix::Outcome::INPUT_MESH_TOO_SMALL));
            ADD_FAILURE() << "an unexpected outcome stops the test";
        } catch (const ::Test::Error& error) {
            // The code tells the deliberate stop from other errors of the same type.
            EXPECT_EQ(error.code, ::Test::Error::UNEXPECTED_OUTCOME);
        }
        ::Test::Checksum::set_run_level(::Test::Checksum::NONE);
        ::Test::Bridge::expect_success("silent", Verrix::Outcome());
        // Level NONE mutes the report, not the check: an unmet expectation still throws. The level
        // is then set back to STABLE before the environment ends.
        EXPECT_THROW(::Test::Bridge::expect_failure("silent failure", Verrix::Outcome()), ::Test::Error);
        ::Test::Checksum::set_run_level(::Test::Checksum::STABLE);
    }
    EXPECT_TRUE(fs::equivalent(fs::current_path(), start)) << "the previous folder is current again";

    // Read after the environment is destroyed, because the totals checked at the end belong to the
    // finished report.
    const std::string report = read_all(output / "report.txt");
    EXPECT_NE(report.find("    Outcome: Success : first\n"), std::string::npos) << report;
    // The F mark follows the outcome, not the expectation: this failure was expected and still
    // gets it. Only the general text is recorded, so the specific "Failed locking" must be absent,
    // while expect_outcome writes the exact outcome with its number.
    EXPECT_NE(report.find("F   Outcome: [FAILURE] Failure : second\n"), std::string::npos);
    EXPECT_EQ(report.find("Failed locking"), std::string::npos);
    EXPECT_NE(report.find("F   Outcome: [49] Work mesh"), std::string::npos);
    EXPECT_NE(report.find("E   Condition: closed checked @ [f() in a.cc:3]\n"), std::string::npos);
    EXPECT_NE(report.find("F   Outcome: Unexpected outcome: Expected Success but got [58] Input mesh too small "
                          "instead! : fourth\n"),
              std::string::npos);
    // The search text also covers "silent failure", so neither the passed nor the thrown
    // expectation left a line.
    EXPECT_EQ(report.find("silent"), std::string::npos) << "nothing recorded at level NONE";
    // One condition was recorded, "closed", and it was false, hence one in total and one failed.
    EXPECT_NE(report.find("    Condition: total#: 1\nE   Condition: failed#: 1\n"), std::string::npos);
}

TEST(TestEnvironment, PathHelpers)
{
    // All three paths come back unchanged: a plain relative one, one from the root and one with a
    // drive prefix.
    EXPECT_EQ(::Test::make_path_relative("data/mesh.obj"), "data/mesh.obj");
    EXPECT_EQ(::Test::make_path_relative("/data/mesh.obj"), "/data/mesh.obj");
    EXPECT_EQ(::Test::make_path_relative("C:mesh.obj"), "C:mesh.obj");
    // Success has no number in its text, whereas a failure starts with its code in brackets.
    EXPECT_EQ(::Test::Outcome::make(Verrix::Outcome()).text(), "Success");
    EXPECT_EQ(::Test::Outcome::make(Verrix::Outcome(Verrix::Outcome::INPUT_MESH_TOO_SMALL)).text(),
              "[58] Input mesh too small");
}

} // namespace
