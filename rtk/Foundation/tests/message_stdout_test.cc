/*
 * Checks where RTK::Message sends its text: to standard output while no callback is set, otherwise
 * to the callback alone. The callback outlives a test, so the first test sets it back to null at
 * the end.
 */
#include "Foundation/Programming/progress.hh"
#include "Foundation/message.hh"

#include <gtest/gtest.h>

namespace {

TEST(MessageStdout, WithoutASinkMessagesGoToStandardOutput)
{
    RTK::Message::set_print_callback(nullptr);
    testing::internal::CaptureStdout();
    RTK::Message::info("%d", 5);
    // A text of 300 characters must arrive whole, joined to the message before it.
    RTK::Message::error(" %s", std::string(300, 'e').c_str());
    RTK::Message::flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "5 " + std::string(300, 'e'));

    std::string delivered;
    RTK::Message::set_print_callback([&](int, const char* text) { delivered += text; });
    testing::internal::CaptureStdout();
    RTK::Message::info("%d", 5);
    RTK::Message::flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(delivered, "5");
    RTK::Message::set_print_callback(nullptr);
}

TEST(MessageStdout, FailedAssertionWithoutSinkPrintsAndReturns)
{
    RTK::Message::set_throw_on_assert(false);
    testing::internal::CaptureStdout();
    RTK::Message::assert_check(false, "a == b", "x.cc", 12);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Assert a == b in file x.cc at line 12: \n");
}

} // namespace
