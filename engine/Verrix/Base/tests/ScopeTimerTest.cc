/*
 * Checks which scopes a ScopeTimer reports, and in what form, by sending the timings to a
 * temporary file and matching its whole text. The level and the report file are global options
 * that take effect through set_timing_output(), so the test calls it after changing them and puts
 * the level back to -1 at the end.
 */
#include "Test/Utils/TextFile.hh"
#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/Test/Bridge.hh"
#include "Verrix/Test/Options.hh"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

namespace {

using ::Test::Utils::read_text_file;

TEST(ScopeTimer, PrintsOnlyScopesWithinTheTimeLevel)
{
    // With the default level no output exists and nothing is created.
    ASSERT_EQ(Options::time_level, -1);
    Base::set_timing_output();
    EXPECT_FALSE(Base::has_timing_output());
    EXPECT_STREQ(::Test::Bridge::Time::report_filename(), "");

    const auto file = std::filesystem::temp_directory_path() /
                      ("verrix_timings_" + std::to_string(::getpid()) + ".txt");
    Options::time_level = 1;
    Options::time_report_file = file.string();
    Base::set_timing_output();
    ASSERT_TRUE(Base::has_timing_output());
    EXPECT_EQ(std::string(::Test::Bridge::Time::report_filename()), file.string());
    {
        // The timers report on destruction, so the lines come out in reverse order of declaration.
        // The level 2 timer lies above time_level 1 and prints nothing.
        Base::ScopeTimer coarse("IGM::ParametrizationOptimizer::optimize", 1);
        Base::ScopeTimer fine("TAVIS::NewtonSolver::solve", 2);
        Base::ScopeTimer zero("Zero", 1);
        // A count of zero gives the plain wording, without a repetition prefix or an average.
        zero.set_count(0);
        int repetitions = 20;
        Base::ScopeTimer repeated("IGM::Quantization::quantize", 1, &repetitions);
    }
    // Replacing the output closes the file.
    Options::time_report_file = "cerr";
    Base::set_timing_output();
    EXPECT_STREQ(::Test::Bridge::Time::report_filename(), "");
    Options::time_level = -1;

    const std::string text = read_text_file(file);
    std::filesystem::remove(file);
    EXPECT_EQ(text.find("TAVIS::NewtonSolver::solve"), std::string::npos) << text;
    const std::regex expected("20 x IGM::Quantization::quantize took [0-9.e+-]+ s on average\\.\n"
                              "Zero took [0-9.e+-]+ s\\.\n"
                              "IGM::ParametrizationOptimizer::optimize took [0-9.e+-]+ s\\.\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

} // namespace
