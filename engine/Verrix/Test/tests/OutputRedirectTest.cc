// Redirects the process's standard output, so it runs in an executable of its own.
#include "Verrix/Test/OutputRedirect.hh"
#include "Verrix/Test/PathUtils.hh"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

TEST(PathUtils, SetExtension)
{
    struct Case
    {
        const char* name;
        const char* result;
    };
    // An extension is what follows the last dot, even if that dot stands in a folder name. An
    // empty one is replaced too, but a number such as ".2" counts as part of the name and stays.
    const Case cases[] = {{"a", "a.x"}, {"a.", "a.x"}, {"a.b", "a.x"}, {"a.2", "a.2.x"}, {"dir.d/file", "dir.x"}};
    for (const auto& c : cases)
        EXPECT_EQ(::Test::set_extension(c.name, "x"), c.result) << c.name;
    EXPECT_EQ(::Test::numbered_path("Journal", 3), fs::path("Journal3"));
    EXPECT_EQ(::Test::numbered_path("Journal", -1), fs::path("Journal-1"));
    std::ostringstream url;
    ::Test::print_file_url(url, "/tmp/../tmp/x.txt");
    // The ".." is resolved before the URL is printed, and the quotes belong to the output.
    EXPECT_EQ(url.str(), "\"file:///tmp/x.txt\"");
}

TEST(OutputRedirect, SendsBothStreamsIntoOneFile)
{
    // The process id keeps runs at the same time apart.
    const fs::path file = fs::temp_directory_path() / ("verrix_out_" + std::to_string(::getpid()) + ".txt");
    const std::string name = file.string();
    ::Test::OutputRedirect redirect;
    // The order matters: redirect needs a file name, and duplicate needs a redirected stream to
    // join.
    EXPECT_FALSE(redirect.redirect(stdout)) << "no file name";
    EXPECT_FALSE(redirect.duplicate(stderr)) << "nothing redirected yet";
    redirect.file_name = name.c_str();
    ASSERT_TRUE(redirect.redirect(stdout));
    EXPECT_FALSE(redirect.redirect(stdout)) << "a second redirection is refused";
    ASSERT_TRUE(redirect.duplicate(stderr));
    EXPECT_FALSE(redirect.duplicate(stderr));
    std::printf("out line\n");
    // Flushed before the other stream writes, because the two have separate buffers and the test
    // expects the lines in this order.
    std::fflush(stdout);
    std::fprintf(stderr, "err line\n");
    std::fflush(stderr);

    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "out line\nerr line\n");
    fs::remove(file);
}

TEST(OutputRedirect, NullDeviceDiscardsOutput)
{
    ::Test::OutputRedirect redirect;
    redirect.file_name = "NUL:";
    ASSERT_TRUE(redirect.redirect(stdout));
    // After redirection standard output uses the descriptor of the opened device.
    EXPECT_EQ(::fileno(redirect.file), ::fileno(stdout));
    std::printf("discarded\n");
    std::fflush(stdout);
    // "NUL:" must be taken as the null device's name, not create a file called that.
    EXPECT_FALSE(fs::exists("NUL:"));
}

} // namespace
