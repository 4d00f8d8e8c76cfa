// The logger keeps process-wide state: every test here runs in a process of its own (one test per
// process, as the test discovery runs them), with its own log file.
#include "RetopologyLogger.h"

#include "Foundation/message.hh"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Compared with what Body() returns, so neither text holds the stamp or a line end.
const std::string kStarting = "#############   zenda retopology plugin starting   #############";
const std::string kStopping = "#############   zenda retopology plugin stopping   #############";
// The only capture group is the text after the stamp, and Body() relies on it being group 1. The
// day's first character may be a space, so a padded " 5" matches as well as "15".
const std::regex kStamped(R"(^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} : (.*)$)");

// The process id in the folder name keeps test processes that run at the same time apart. Nothing
// deletes the folder afterwards, so a test that needs a fresh file has to remove or truncate it
// itself.
std::string LogPath(const char* name)
{
    const auto dir = std::filesystem::temp_directory_path() / ("retopology_logger_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// A file that cannot be opened gives an empty list. A newline at the end of the file adds no empty
// last line, so the counts below are counts of written lines.
std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The text after "<stamp> : ", or "<unstamped>" when the line has no stamp.
std::string Body(const std::string& line, std::string* stamp = nullptr)
{
    std::smatch m;
    if (!std::regex_match(line, m, kStamped))
        return "<unstamped>";
    // The stamp is what remains once the captured text is cut off the end, including the " : ". A
    // 30-character line ending in "two" leaves 27 characters.
    if (stamp)
        *stamp = line.substr(0, line.size() - m[1].length());
    return m[1];
}

// Every call has to report false both before and after the failed initialization, so a failed
// start leaves nothing open that could be written to or shut down.
TEST(RetopologyLogger, WithoutInitializationOrVariableNothingIsWritten)
{
    ::unsetenv("RETOPOLOGY_LOG_FILE");
    EXPECT_FALSE(OpenLogFile());
    EXPECT_FALSE(LogMessage("lost\n"));
    EXPECT_FALSE(InitializeLogger());
    EXPECT_FALSE(OpenLogFile());
    EXPECT_FALSE(ShutdownLogger());
}

TEST(RetopologyLogger, NewFileGetsTheBannersAndStampedLines)
{
    const std::string path = LogPath("new.log");
    // A file left over would be appended to, and the count of eight lines below would no longer
    // hold.
    std::filesystem::remove(path);
    ::setenv("RETOPOLOGY_LOG_FILE", path.c_str(), 1);
    ASSERT_TRUE(InitializeLogger());
    EXPECT_TRUE(LogMessage("two\nlines\n"));
    // Text without a newline leaves the line open. The next call continues it without a second
    // stamp, which is why both calls end up in lines[6].
    EXPECT_TRUE(LogMessage("no end, "));
    EXPECT_TRUE(LogMessage("continued\n"));
    // An empty message counts as written but adds neither a line nor a stamp.
    EXPECT_TRUE(LogMessage(""));
    EXPECT_TRUE(ShutdownLogger());
    EXPECT_FALSE(LogMessage("after close\n"));

    const std::vector<std::string> lines = ReadLines(path);
    // Three lines of heading, the starting line, two lines from the first message, one joined line
    // and the stopping line.
    ASSERT_EQ(lines.size(), 8u);
    const std::string dashes(89, '-');
    EXPECT_EQ(Body(lines[0]), dashes);
    EXPECT_EQ(Body(lines[1]), std::string(11, ' ') + "Starting Zenda");
    EXPECT_EQ(Body(lines[2]), dashes);
    EXPECT_EQ(Body(lines[3]), kStarting);
    std::string first, second;
    EXPECT_EQ(Body(lines[4], &first), "two");
    EXPECT_EQ(Body(lines[5], &second), "lines");
    EXPECT_EQ(first, second); // one stamp per call
    EXPECT_EQ(Body(lines[6]), "no end, continued");
    EXPECT_EQ(Body(lines[7]), kStopping);
}

TEST(RetopologyLogger, ExistingFileIsAppendedToAndReopenedAfterShutdown)
{
    const std::string path = LogPath("existing.log");
    {
        std::ofstream out(path, std::ios::trunc);
        out << "earlier content\n";
    }
    ::setenv("RETOPOLOGY_LOG_FILE", path.c_str(), 1);
    ASSERT_TRUE(InitializeLogger());
    EXPECT_TRUE(ShutdownLogger());
    // A second modifier: the file is opened again in append mode, with the starting line only.
    ASSERT_TRUE(InitializeLogger());
    // Toolkit messages reach the log through the installed sink.
    RTK::Message::info("toolkit %d\n", 42);
    EXPECT_TRUE(ShutdownLogger());

    const std::vector<std::string> lines = ReadLines(path);
    // The earlier line, three lines of heading, starting and stopping of the first run, then
    // starting, the toolkit message and stopping of the second. The heading is not repeated when
    // the same process opens the file again.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "earlier content");
    EXPECT_EQ(Body(lines[4]), kStarting);
    EXPECT_EQ(Body(lines[5]), kStopping);
    EXPECT_EQ(Body(lines[6]), kStarting);
    EXPECT_EQ(Body(lines[7]), "toolkit 42");
    EXPECT_EQ(Body(lines[8]), kStopping);
}

TEST(RetopologyLogger, UnopenableFileIsReportedAndGivesNoLog)
{
    // LogPath() creates only the folder of the process, not the name passed to it, so the parent
    // folders of this path do not exist and opening fails.
    const std::string path = LogPath("missing-folder") + "/inner/log.txt";
    ::setenv("RETOPOLOGY_LOG_FILE", path.c_str(), 1);
    // The capture has to begin before InitializeLogger(), because the error goes to standard
    // output during that call.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(InitializeLogger());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error opening log file: " + path + "\n"), std::string::npos) << out;
    EXPECT_FALSE(LogMessage("x\n"));
}

TEST(RetopologyLogger, MessagesFromManyThreadsGiveWholeStampedLines)
{
    const std::string path = LogPath("threads.log");
    std::filesystem::remove(path);
    ::setenv("RETOPOLOGY_LOG_FILE", path.c_str(), 1);
    ASSERT_TRUE(InitializeLogger());
    constexpr int kThreads = 8, kMessages = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kMessages; ++i) {
                // Odd messages go through the toolkit's sink and even ones straight to the logger,
                // so both routes compete for the same file.
                if (i % 2)
                    RTK::Message::info("thread %d message %d\n", t, i);
                else
                    LogMessage(("thread " + std::to_string(t) + " message " + std::to_string(i) + "\n").c_str());
            }
        });
    // All threads must be done before the shutdown, since a message after it is refused and would
    // be missing from the count.
    for (std::thread& th : threads)
        th.join();
    EXPECT_TRUE(ShutdownLogger());

    const std::vector<std::string> lines = ReadLines(path);
    // Five lines are not messages: three of heading, the starting and the stopping line. With 8 x
    // 1000 messages that makes 8005.
    ASSERT_EQ(lines.size(), 5u + kThreads * kMessages);
    std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kMessages, false));
    const std::regex message(R"(thread ([0-9]+) message ([0-9]+))");
    // Starts after the heading and the starting line and stops before the stopping line.
    for (std::size_t k = 4; k + 1 < lines.size(); ++k) {
        std::smatch m;
        // Needs a name of its own: the match results point into this string, and std::regex_match
        // does not accept a temporary together with them.
        const std::string body = Body(lines[k]);
        ASSERT_TRUE(std::regex_match(body, m, message)) << lines[k];
        const int t = std::stoi(m[1]), i = std::stoi(m[2]);
        // The bounds are asserted because both numbers index into seen next.
        ASSERT_LT(t, kThreads);
        ASSERT_LT(i, kMessages);
        // With the line count checked above, no repeated pair means that no message was lost
        // either.
        EXPECT_FALSE(seen[t][i]);
        seen[t][i] = true;
    }
}

} // namespace
