/*
 * Pins down the exact text that the Base output streams produce, since even one changed digit or
 * separator fails a comparison. Values go through a fresh stream and the resulting string is
 * compared with literals. The remaining tests cover code links, environment lookup and the time
 * stamp in the same way.
 */
#include "Verrix/Base/OutputStream.hh"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale>
#include <string>

namespace {

std::string printed(double _value)
{
    Base::OStringStream os;
    os << _value;
    return os.str();
}

TEST(OStringStream, NumbersUseTheCLocaleAndFullPrecision)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // Doubles carry up to 17 significant digits, enough to read the same value back, which is why
    // 0.1 shows its binary rounding error.
    const Case cases[] = {{1.0, "1"},
                          {0.1, "0.10000000000000001"},
                          {100.0, "100"},
                          {1e-11, "9.9999999999999994e-12"},
                          {-2.5, "-2.5"},
                          {1e300, "1.0000000000000001e+300"}};
    for (const auto& c : cases)
        EXPECT_EQ(printed(c.value), c.text);

    Base::OStringStream os;
    // A float gets nine significant digits rather than 17, so 0.1f ends in 1 at the ninth digit.
    os << 0.1f << ' ' << -5 << ' ' << 7u << ' ' << std::int64_t(-9000000000) << ' ' << std::string("s");
    EXPECT_EQ(os.str(), "0.100000001 -5 7 -9000000000 s");
}

TEST(OStringStream, DecimalPointSurvivesACommaLocale)
{
    // Only the standard library's global locale is switched here (the process locale stays as it is).
    std::locale comma;
    try {
        comma = std::locale("de_DE.UTF-8");
    } catch (const std::runtime_error&) {
        // Stands in where the German locale is not installed. Under it a plain stream would group
        // digits by threes and print 1234567 as 1.234.567.
        struct CommaPunct : std::numpunct<char>
        {
            char do_decimal_point() const override { return ','; }
            char do_thousands_sep() const override { return '.'; }
            std::string do_grouping() const override { return "\3"; }
        };
        comma = std::locale(std::locale::classic(), new CommaPunct);
    }
    const std::locale previous = std::locale::global(comma);
    // Both streams must be built while the comma locale is global, because a standard stream takes
    // its locale at construction.
    Base::OStringStream os;
    os << 1234.5 << ' ' << 1234567;
    Base::CLocaleOStringStream cs;
    cs << 1234.5 << ' ' << 1234567;
    std::locale::global(previous);
    EXPECT_EQ(os.str(), "1234.5 1234567");
    EXPECT_EQ(cs.str(), "1234.5 1234567");
}

TEST(CodeLink, PrintsShortenedLambdasAndTheBaseName)
{
    struct Case
    {
        const char* function;
        const char* file;
        int line;
        const char* text;
    };
    // Only backslash paths are cut to the base name. A lambda tag loses its suffix up to the
    // closing bracket, or up to the end of the text if there is none.
    const Case cases[] = {
        {"solve", "D:\\src\\Mesh\\Solver.cc", 42, "@ [solve() in Solver.cc:42]"},
        {"f", "/home/u/Solver.cc", 7, "@ [f() in /home/u/Solver.cc:7]"},
        {"a::<lambda_1f2e>::operator ()::<lambda_99>::x", "x.cc", -1,
         "@ [a::<lambda>::operator ()::<lambda>::x() in x.cc:-1]"},
        {"g<lambda_open", "C:\\y.cc", 3, "@ [g<lambda() in y.cc:3]"},
    };
    for (const auto& c : cases) {
        Base::OStringStream os;
        os << Base::CodeLink {c.function, c.file, c.line};
        EXPECT_EQ(os.str(), c.text);
    }
}

TEST(Environment, UnsetVariableLeavesTheTextAlone)
{
    std::string value = "kept";
    ::unsetenv("VERRIX_TEST_UNSET_VARIABLE");
    EXPECT_FALSE(Base::get_environment("VERRIX_TEST_UNSET_VARIABLE", value));
    EXPECT_EQ(value, "kept");
    ::setenv("VERRIX_TEST_EMPTY_VARIABLE", "", 1);
    EXPECT_TRUE(Base::get_environment("VERRIX_TEST_EMPTY_VARIABLE", value));
    EXPECT_EQ(value, "");
}

TEST(TimeStamp, HasTheAsctimeLayout)
{
    const std::string stamp = Base::time_stamp();
    // The size must be asserted first, as the checks below index into the string.
    ASSERT_EQ(stamp.size(), 25u) << stamp;
    EXPECT_EQ(stamp.back(), '\n');
    EXPECT_EQ(stamp[3], ' ');
    EXPECT_EQ(stamp[13], ':');
    EXPECT_EQ(stamp[16], ':');
}

TEST(OutputStreamAdapt, ForwardsWithTheStreamsOwnFormatting)
{
    Base::OutputStringStream adapter;
    // Here 0.1 stays "0.1", because the adapter keeps the default precision of the stream it
    // wraps.
    adapter << 0.1 << ' ' << "x" << ' ' << 3;
    EXPECT_EQ(adapter.stream().str(), "0.1 x 3");
}

} // namespace
