/*
 * Exercises the small services of the foundation library: message delivery, assertions, the clock,
 * the interrupter, console progress and a few numeric helpers. Most tests put a MessageRecorder in
 * place first, run the code, and then compare the captured level and text pairs exactly. The
 * recorder's constructor argument decides whether a failed assertion throws an int or returns, so
 * tests that expect a throw pass true. Recorded messages pile up until a test clears them, which
 * is why several clear them just before the step they measure.
 */
#include "foundation_test_helpers.hh"

#include "Foundation/Math/matrix.hh"
#include "Foundation/Math/numeric_utils.hh"
#include "Foundation/Programming/progress.hh"
#include "Foundation/interrupter.hh"

#include <gtest/gtest.h>

#include <thread>

namespace {

using rtk_test::MessageRecorder;

// Failed assertions throw in every test of this executable unless a test switches that off.
const bool kThrowOnAssert = (RTK::Message::set_throw_on_assert(true), true);

// The expected level numbers 1, 2, 8 and 16 are separate bits, so one mask can hold several
// levels.
TEST(Message, SinkReceivesLevelAndTextAndMaskPassesEveryLevel)
{
    MessageRecorder rec;
    RTK::Message::info("%d", 5);
    RTK::Message::debug("d%s", "x");
    RTK::Message::error("e");
    RTK::Message::print(RTK::Message::Assert, "a");
    ASSERT_EQ(rec.messages.size(), 4u);
    EXPECT_EQ(rec.messages[0], std::make_pair(1, std::string("5")));
    EXPECT_EQ(rec.messages[1], std::make_pair(2, std::string("dx")));
    EXPECT_EQ(rec.messages[2], std::make_pair(8, std::string("e")));
    EXPECT_EQ(rec.messages[3], std::make_pair(16, std::string("a")));
}

TEST(Message, LongTextsAreDeliveredWhole)
{
    MessageRecorder rec;
    // With its terminator, a text of 255 characters just fills 256 bytes and one of 256 no longer
    // fits, so the lengths lie on both sides of that size.
    for (int length : {255, 256, 1000}) {
        const std::string text(length, 'q');
        rec.messages.clear();
        RTK::Message::info("%s", text.c_str());
        ASSERT_EQ(rec.messages.size(), 1u);
        EXPECT_EQ(rec.messages[0].second, text) << length;
        EXPECT_EQ(RTK::string_printf("%s", text.c_str()), text) << length;
    }
    EXPECT_EQ(RTK::string_printf("%d-%s-%.2f", 7, "ab", 1.5), "7-ab-1.50");
}

TEST(Message, AssertionReportsThroughSinkAndThrowsWhenSwitchedOn)
{
    MessageRecorder rec(true);
    RTK::Message::assert_check(true, "x > 0", "f", 7);
    EXPECT_TRUE(rec.messages.empty());
    EXPECT_THROW(RTK::Message::assert_check(false, "x > 0", "f", 7), int);
    ASSERT_EQ(rec.messages.size(), 2u);
    EXPECT_EQ(rec.messages[0], std::make_pair(16, std::string("Assert x > 0 in file f at line 7: ")));
    EXPECT_EQ(rec.messages[1], std::make_pair(16, std::string("\n")));
    // EXPECT_THROW compares only the type, so the thrown value needs its own catch.
    try {
        RTK::Message::assert_check(false, "y", "g", 1);
    } catch (int code) {
        EXPECT_EQ(code, 1);
    }
}

TEST(Message, AssertionWithoutThrowingReturnsWithoutWaitingForInput)
{
    MessageRecorder rec(false);
    RTK::Message::assert_check(false, "cond", "file.cc", 3);
    EXPECT_EQ(rec.text(RTK::Message::Assert), "Assert cond in file file.cc at line 3: \n");
}

TEST(Message, ClockIsMonotonicSeconds)
{
    const double a = RTK::seconds_now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double b = RTK::seconds_now();
    // The lower bound leaves 5 ms of slack under the 20 ms sleep. The upper bound also catches a
    // wrong unit: a clock in milliseconds would give about 20.
    EXPECT_GE(b - a, 0.015);
    EXPECT_LT(b - a, 10.0);
}

TEST(Interrupter, ProgressAndFlagAcrossThreads)
{
    RTK::Interrupter interrupter;
    EXPECT_EQ(interrupter.progress(), 0.0);
    EXPECT_FALSE(interrupter.is_interrupted());
    interrupter.set_progress(0.7);
    // A lower value replaces a higher one: progress is the last value set, not a maximum.
    interrupter.set_progress(0.3);
    EXPECT_EQ(interrupter.progress(), 0.3);
    std::thread other([&] { interrupter.interrupt(); });
    other.join();
    bool seen = false;
    // Joining the thread before seen is read orders the two accesses, so a plain bool is enough.
    std::thread reader([&] { seen = interrupter.is_interrupted(); });
    reader.join();
    EXPECT_TRUE(seen);
    interrupter.set_progress(0.9);
    EXPECT_TRUE(interrupter.is_interrupted());
}

TEST(ConsoleProgress, DrawsColumnsAndElapsedTime)
{
    MessageRecorder rec(true);
    {
        // The 17 columns are shared out cumulatively: 17 * p / 4 rounded down gives 4, 8, 12 and
        // 17, hence steps of 4, 4, 4 and 5.
        RTK::ConsoleProgress bar("abc", 4, 20); // 17 columns
        std::vector<size_t> lengths;
        for (int p = 1; p <= 4; ++p) {
            rec.messages.clear();
            bar.update(p);
            lengths.push_back(rec.messages.empty() ? 0 : rec.messages[0].second.size());
        }
        EXPECT_EQ(lengths, (std::vector<size_t>{4, 4, 4, 5}));
        const std::string last = rec.text(RTK::Message::Info);
        EXPECT_EQ(last.substr(0, 5), "....|");
        EXPECT_NE(last.find(" ms"), std::string::npos);
        EXPECT_EQ(last.substr(last.size() - 2), " \n");
        rec.messages.clear();
        bar.update(4); // the same step again prints nothing
        bar.finish();
        EXPECT_TRUE(rec.messages.empty());
    }
    {
        rec.messages.clear();
        // The title is wider than the 5 columns, so it gets its own line at once and no dots
        // follow.
        RTK::ConsoleProgress bar("a long title", 2, 5);
        EXPECT_EQ(rec.text(RTK::Message::Info), "a long title\n");
        rec.messages.clear();
        bar.finish();
        const std::string text = rec.text(RTK::Message::Info);
        EXPECT_EQ(text.find('.'), std::string::npos);
        EXPECT_NE(text.find(" ms"), std::string::npos);
    }
    {
        RTK::ConsoleProgress bar("t", 3, 10);
        bar.update(2);
        rec.messages.clear();
        EXPECT_THROW(bar.update(1), int);
        EXPECT_THROW(bar.update(4), int);
    }
}

TEST(SmallMath, NumericallyCloseAndMatrix4)
{
    EXPECT_TRUE(NumericUtils::numerically_close(1e-6, 0, 1e-5));
    // The tolerance grows with the values: 1e-4 of 1000 is 0.1, so a gap of 0.5 fails and 0.05
    // passes.
    EXPECT_FALSE(NumericUtils::numerically_close(1000.0, 1000.5, 1e-4));
    EXPECT_TRUE(NumericUtils::numerically_close(1000.0, 1000.05, 1e-4));
    RTK::Matrix4 m;
    const double in[2] = {2.5, -1.0};
    double out[2];
    m.transform_2d(in, out);
    EXPECT_EQ(out[0], 2.5);
    EXPECT_EQ(out[1], -1.0);
    m.set(0, 1, 2.0);
    m.set(0, 3, 1.0);
    m.set(1, 0, -1.0);
    m.set(1, 2, 99.0); // column 2 takes no part
    m.transform_2d(in, out);
    EXPECT_EQ(out[0], 2.5 - 2.0 + 1.0);
    EXPECT_EQ(out[1], -2.5 - 1.0);
}

TEST(SmallMath, NullVector4x4)
{
    // Rows span the space orthogonal to (1, 2, -1, 3).
    const double m[16] = {2, -1, 0, 0, 1, 0, 1, 0, 0, 3, 6, 0, -3, 0, 0, 1};
    double x[4];
    ASSERT_TRUE(RTK::null_vector_4x4(m, x));
    for (int r = 0; r < 4; ++r) {
        double s = 0;
        for (int c = 0; c < 4; ++c)
            s += m[r * 4 + c] * x[c];
        EXPECT_NEAR(s, 0.0, 1e-12) << r;
    }
    // A null vector is fixed only up to scale, so ratios are compared, not components.
    EXPECT_NEAR(x[1] / x[0], 2.0, 1e-12);
    const double zero[16] = {0};
    double untouched[4] = {7, 7, 7, 7};
    EXPECT_FALSE(RTK::null_vector_4x4(zero, untouched));
    EXPECT_EQ(untouched[0], 7);
}

} // namespace
