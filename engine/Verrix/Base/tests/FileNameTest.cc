/*
 * Runs set_file_extension() over a table of names and compares each result with the expected text.
 */
#include "Verrix/Base/FileName.hh"

#include <gtest/gtest.h>

namespace {

TEST(FileName, ExtensionFollowsTheRulesOfTheLastPathComponent)
{
    // Dots in directory names do not count, and an all-digit tail is kept: "out.1" becomes
    // "out.1.kvf", while "out.obj" loses its ending.
    const struct
    {
        const char* name;
        const char* expected;
    } cases[] = {
        {"out", "out.kvf"},
        {"out.obj", "out.kvf"},
        {"out.", "out.kvf"},
        {"out.1", "out.1.kvf"},
        {"out.kvf", "out.kvf"},
        {"a.b/out", "a.b/out.kvf"},
        {"a.b\\out", "a.b\\out.kvf"},
        {"a.b/out.tar.gz", "a.b/out.tar.kvf"},
        {"dir/.hidden", "dir/.kvf"},
        {"dir/", "dir/.kvf"},
        {"", ".kvf"},
        {"v2.0.9", "v2.0.9.kvf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Verrix::set_file_extension(c.name, "kvf"), c.expected) << c.name;
}

} // namespace
