/*
 * Exercises the path from command-line words to option values: the table of registered options,
 * the parser's checks and messages, its usage text, and the collection of words from argv or an
 * environment variable. Tests named for the parser mostly build their own options and add them to
 * a local Parser, which writes its results back into those objects. The registry tests use the
 * process-wide options instead, so the one that parses them resets the Options variables at its
 * end. Cases that end the process or disturb the registry run as death tests in a child process.
 */
#include "Verrix/Test/Args.hh"
#include "Verrix/Test/Options.hh"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ::Test::Args::ChecksumLevel;
using ::Test::Args::Parser;
using ::Test::Args::StringOption;
using ::Test::Args::ToggleGroup;

// Turns the outcome of a parse into text, so a case can be checked with one comparison. A parse
// that unexpectedly succeeds gives "(no failure)" and shows up as a mismatch. Only
// std::invalid_argument is caught; another exception type leaves the helper and fails the calling
// test.
std::string failure_of(Parser& _parser, const std::vector<std::string>& _words)
{
    try {
        _parser.parse(_words);
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "(no failure)";
}

TEST(ArgsRegistry, HoldsEveryOptionWithItsDefaultInTableOrder)
{
    // The order matters beyond this comparison: the checks further down pick options by position,
    // for example 3 for --ffr_bad_triangle_threshold and 14 for --time_report_file.
    std::vector<std::string> names;
    for (const auto& option : ::Test::Args::bound_options())
        names.push_back(option->name);
    const std::vector<std::string> expected_bound = {
        "--map_force_uniform_tfn", "--Tavis_solver_time_limit", "--coarse_mesh_density",
        "--ffr_bad_triangle_threshold", "--length_width_tradeoff_factor",
        "--ffhr_decimation_max_curvature_change", "--ffhr_max_decimation_level",
        "--ffr_compute_with_miq_weight", "--ffr_convergence_eps", "--ffr_max_iters",
        "--ffr_spline_barrier_support", "--ffhr_uncollapse_max_local_relaxation_iters",
        "--fft_motorcycle_start_snap_tolerance", "--time_level", "--time_report_file"};
    EXPECT_EQ(names, expected_bound);
    EXPECT_EQ(::Test::Args::toggle_groups().size(), 33u);
    EXPECT_EQ(::Test::Args::toggle_groups().front()->name, "disable_ovra_tracking");
    EXPECT_EQ(::Test::Args::toggle_groups().back()->name, "newton_convergence_test");

    const auto& bound = ::Test::Args::bound_options();
    // The default is printed with 17 significant digits, enough to read the same double back, so
    // 1e-11 appears as 9.9999999999999994e-12 while 100 stays "100".
    EXPECT_EQ(bound[3]->description, "Set ffr_bad_triangle_threshold to <arg>. Default = 9.9999999999999994e-12");
    EXPECT_EQ(bound[4]->value, "100");
    EXPECT_EQ(bound[13]->value, "-1");
    EXPECT_EQ(bound[14]->value, "timings.txt");
    EXPECT_EQ(bound[14]->synopsis, "--time_report_file <arg>");

    // These toggles start switched on; the three in the next check start switched off.
    EXPECT_TRUE(Options::ffr_improve_patches && Options::rqme_reverse_collapse_directions &&
                Options::ffr_compute_with_log_barrier && Options::ffhr_allow_role_reversed_uncollapses);
    EXPECT_FALSE(Options::map_fft || Options::disable_ovra_tracking || Options::newton_convergence_test);
}

// The registered options are process-wide and keep their parsed marks, so this is the one test that
// parses them.
TEST(ArgsRegistry, RegisteredSettersRunAfterACompleteParse)
{
    // The unknown word comes last, after two valid options have been accepted. That ffr_max_iters
    // is still 200 afterwards shows that variables are written only once the whole word list has
    // passed, not word by word.
    Parser failing(Parser::USE_REGISTERED, 30);
    EXPECT_EQ(failure_of(failing, {"--ffr_max_iters", "50", "--map_fft-on", "--bogus"}),
              "--bogus is not a known option");
    EXPECT_EQ(Options::ffr_max_iters, 200) << "a failed parse must leave every variable alone";

    // The first parse marked --ffr_max_iters and --map_fft-on; a later parse with overwriting resets them.
    Parser parser(Parser::USE_REGISTERED | Parser::OVERWRITE, 30);
    // "x" is no number, yet the parse succeeds and the variable becomes 0, as checked next.
    parser.parse({"--ffr_max_iters", "x", "--map_fft-on", "--ffr_convergence_eps", "2.5e-3",
                  "--time_report_file", "t.txt", "--ffr_improve_patches-off"});
    EXPECT_EQ(Options::ffr_max_iters, 0);
    EXPECT_TRUE(Options::map_fft);
    EXPECT_DOUBLE_EQ(Options::ffr_convergence_eps, 2.5e-3);
    EXPECT_EQ(Options::time_report_file, "t.txt");
    EXPECT_FALSE(Options::ffr_improve_patches);
    // This option was not among the words, so its variable is not touched.
    EXPECT_EQ(Options::coarse_mesh_density, 1);

    // Without OVERWRITE, the mark left on --map_fft-on by the previous parser still counts,
    // although this is a new Parser: marks belong to the registered options, not to the parser.
    // The opposite toggle is therefore refused.
    Parser again(Parser::USE_REGISTERED, 30);
    EXPECT_EQ(failure_of(again, {"--map_fft-off"}),
              "An option that is mutually exclusive with --map_fft-off has already been set.");
    // Puts back the five variables the second parse changed, because later tests in this process
    // read the same ones. This does not clear the parsed marks.
    Options::ffr_max_iters = 200;
    Options::ffr_convergence_eps = 100.0;
    Options::time_report_file = "timings.txt";
    Options::ffr_improve_patches = true;
    Options::map_fft = false;
}

// Each row is one word list and the exact message it must produce. Options are matched as whole
// words, so "--value=5" is unknown and is not split at the equals sign; "--value" as the last word
// has no argument left, hence "supplied: 0".
TEST(ArgsParser, FailureMessages)
{
    struct Case
    {
        std::vector<std::string> words;
        const char* message;
    };
    const Case cases[] = {
        {{"--value"}, "Too few arguments supplied for --value.\n  expected: (>=)1; supplied: 0.\n\n  Usage: --value <arg>"},
        {{"value"}, "value is not a known option"},
        {{"--value=5"}, "--value=5 is not a known option"},
        {{"--flag-on", "--flag-on"}, "--flag-on has been already set"},
        {{"--flag-on", "--flag-off"}, "An option that is mutually exclusive with --flag-off has already been set."},
        {{"--checksum-level", "high"}, "--checksum-level: 'high' is not a valid checksum level."},
        {{"--value", "1", "--value", "2"}, "--value has been already set"},
    };
    for (const auto& c : cases) {
        // Built anew for every row, because parsed marks are kept in the option objects. Shared
        // ones would make the second "--flag-on" row fail on its first word instead of its second.
        StringOption value("value", "3");
        ToggleGroup flag("flag", "the flag");
        ChecksumLevel level;
        Parser parser(0, 30);
        parser.add(value);
        parser.add_group(flag);
        parser.add(level);
        EXPECT_EQ(failure_of(parser, c.words), c.message);
    }
}

TEST(ArgsParser, AddingReservedOrDuplicateNamesFails)
{
    Parser parser(0, 30);
    StringOption a("a", "");
    StringOption another_a("a", "");
    ::Test::Args::Option help("--help", 0);
    ::Test::Args::Option h("-h", 0);
    parser.add(a);
    // The inner handler checks the message and rethrows, so that EXPECT_THROW still sees the
    // exception and also fails when none comes.
    EXPECT_THROW(
        {
            try {
                parser.add(another_a);
            } catch (const std::invalid_argument& error) {
                EXPECT_STREQ(error.what(), "--a has already been added to the argument parser.");
                throw;
            }
        },
        std::invalid_argument);
    for (auto* reserved : {&help, &h}) {
        try {
            parser.add(*reserved);
            // Records the failure without returning, so the second reserved name is still tried.
            ADD_FAILURE() << "reserved name accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), reserved->name + " cannot override -h or --help.");
        }
    }
}

// Covers the numbers behind the level words (none 0, stable 1, prime 2, all 3), which are accepted
// in mixed case. The second word is optional: "max" gives mode 1, while "FORCE" or no word gives
// 0. An option following the level, such as --journal-on, is not swallowed as the mode but parsed
// on its own.
TEST(ArgsParser, ChecksumLevelWordsAndModes)
{
    struct Case
    {
        std::vector<std::string> words;
        int level;
        int mode;
        bool journal_parsed;
    };
    const Case cases[] = {
        {{"--checksum-level", "all", "max"}, 3, 1, false},
        {{"--checksum-level", "prime", "--journal-on"}, 2, 0, true},
        {{"--checksum-level", "Stable", "FORCE"}, 1, 0, false},
        {{"--checksum-level", "none"}, 0, 0, false},
    };
    for (const auto& c : cases) {
        ChecksumLevel level;
        ToggleGroup journal("journal", "the journal");
        // Before a parse there is no default level to fall back on; asking for it throws.
        EXPECT_THROW(level.level(), std::invalid_argument);
        Parser parser(0, 30);
        parser.add(level);
        parser.add_group(journal);
        parser.parse(c.words);
        EXPECT_EQ(level.level(), c.level);
        EXPECT_EQ(level.mode(), c.mode);
        EXPECT_EQ(journal.on.parsed, c.journal_parsed);
    }
}

TEST(ArgsParser, ToggleValueNeedsAParse)
{
    ToggleGroup group("g", "the g");
    // Reading a group that was never parsed throws instead of returning false, so a forgotten
    // parse cannot pass for "off".
    try {
        group.value();
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "The 'g' toggle option group is being accessed but it has not been parsed.");
    }
    // The two flags together turn both failures into notices on standard output: the unknown word
    // is skipped and the repeated option is set again. The notices come in the order of the words.
    Parser parser(Parser::OVERWRITE | Parser::SKIP_UNKNOWN, 30);
    parser.add_group(group);
    testing::internal::CaptureStdout();
    parser.parse({"--g-off", "junk", "--g-off"});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "junk is not a known option, ignoring.\n--g-off has been already set, overwriting.\n");
    EXPECT_FALSE(group.value());
}

TEST(ArgsParser, UsageAlignsDescriptionsAtTheWidth)
{
    StringOption fits("abcdefghijklmnopqrstuv", "d"); // synopsis "--" + 22 + " <arg>" = 30 characters
    StringOption too_long("abcdefghijklmnopqrstuvw", "d");
    Parser parser(0, 30);
    parser.add(fits);
    parser.add(too_long);
    // The first synopsis fills the 30 columns exactly, so its description follows on the same
    // line. The second has 31 characters, so its description moves to the next line, indented by
    // 32: the two leading blanks plus the width.
    const std::string expected = "Usage:\n\n  <test-binary> [<framework-args>] [-- <test-args>]\n\n<test-args> options:\n\n"
                                 "  --abcdefghijklmnopqrstuv <arg>= Set abcdefghijklmnopqrstuv to <arg>. Default = d\n"
                                 "  --abcdefghijklmnopqrstuvw <arg>\n" +
                                 std::string(32, ' ') + "= Set abcdefghijklmnopqrstuvw to <arg>. Default = d\n";
    EXPECT_EQ(parser.usage(), expected);
}

// "--bogus" stands before "-h" and would fail the parse by itself. Exit code 0 shows that the
// request for help wins even over an earlier unknown word.
TEST(ArgsParserDeathTest, HelpPrintsUsageAndExits)
{
    EXPECT_EXIT(
        {
            StringOption value("value", "3");
            Parser parser(0, 30);
            parser.add(value);
            parser.parse({"--bogus", "-h"});
        },
        testing::ExitedWithCode(0), "");
}

// Registering a name twice is accepted at first; the clash surfaces when a Parser takes in the
// registered options. The child process keeps the two extra registrations out of the registry the
// other tests read.
TEST(ArgsParserDeathTest, DuplicateRegistrationFailsTheRegisteredParser)
{
    EXPECT_EXIT(
        {
            static int one = 1;
            static int two = 2;
            ::Test::Args::add_option(one, "twice");
            ::Test::Args::add_option(two, "twice");
            try {
                Parser parser(Parser::USE_REGISTERED, 30);
            } catch (const std::invalid_argument& error) {
                // The death test matches standard error, so the message is passed on there. Code 3
                // tells this path from the exit with 0 that follows when nothing is thrown.
                std::cerr << error.what();
                std::exit(3);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(3), "--twice has already been added to the argument parser.");
}

TEST(ArgsCollect, KeepsTheWordsAfterTheFirstSeparator)
{
    const char* argv[] = {"test", "a", "--", "--map_fft-on", "--"};
    // The collected words form one process-wide list that grows with each call, so the checks
    // count from its present size instead of assuming it is empty.
    const size_t before = ::Test::Args::get().size();
    // Returns 2, the words before the first separator ("test" and "a"). The first "--" is dropped;
    // the second is kept as an ordinary word.
    EXPECT_EQ(::Test::Args::collect(5, argv), 2);
    EXPECT_EQ(::Test::Args::process_name(), "test");
    ASSERT_EQ(::Test::Args::get().size(), before + 2);
    EXPECT_EQ(::Test::Args::get()[before], "--map_fft-on");
    EXPECT_EQ(::Test::Args::get()[before + 1], "--");

    ::setenv("VERRIX_TEST_ARGS", "  --map_fft-on   --ffr_max_iters 7 ", 1);
    ::Test::Args::collect_from_variable("VERRIX_TEST_ARGS");
    // The variable's words are appended behind the two from argv. Leading, trailing and repeated
    // blanks produce no empty words, so exactly three arrive. They are only collected here, not
    // parsed, so no option changes.
    const std::vector<std::string> tail(::Test::Args::get().begin() + before + 2, ::Test::Args::get().end());
    EXPECT_EQ(tail, (std::vector<std::string> {"--map_fft-on", "--ffr_max_iters", "7"}));
}

} // namespace
