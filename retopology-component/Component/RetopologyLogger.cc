/*
 * Keeps one process-wide log file and writes time-stamped text to it, both for the plug-in and for
 * toolkit messages arriving through a print callback. The public calls and the callback take the
 * lock and then use the Locked helpers, which share the path, the file handle and the line state.
 * InitializeLogger has to come first, because it alone reads the path. The path outlives
 * ShutdownLogger, so the file can be opened again later.
 */
#include "RetopologyLogger.h"

#include "Foundation/files.hh"
#include "Foundation/message.hh"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

// Recursive: the toolkit sink takes it, and an assertion report raised inside OpenLogFile reaches the sink
// on the same thread.
std::recursive_mutex gLock;
bool gInitialized = false;
std::string gPath;
std::FILE* gFile = nullptr;
// Carries over between calls, so a line can be built up in pieces: "ab" followed by "c\n" gives
// one line "abc" with one stamp.
bool gAtLineStart = true;

const char* const kStarting = "#############   zenda retopology plugin starting   #############\n";
const char* const kStopping = "#############   zenda retopology plugin stopping   #############\n";

// The caller holds gLock. An already open file counts as success, which lets the toolkit sink call
// this before each message.
bool OpenLogFileLocked()
{
    if (!gInitialized) {
        RTK::Message::assert_check(false, "false", "logger", 25);
        return false;
    }
    if (gPath.empty())
        return false;
    if (gFile)
        return true;
    gFile = std::fopen(gPath.c_str(), RTK::file_exists(gPath.c_str()) ? "a" : "w");
    if (!gFile) {
        std::printf("Error opening log file: %s\n", gPath.c_str());
        return false;
    }
    gAtLineStart = true;
    return true;
}

bool LogMessageLocked(const char* text)
{
    if (!gFile)
        return false;
    if (!text || !*text)
        return true;
    // The stamp is made only when a line begins in this text; a call that just continues a line
    // never asks for the time.
    std::string stamp;
    bool stamped = false;
    for (const char* c = text; *c; ++c) {
        if (gAtLineStart) {
            if (!stamped) {
                char buffer[64];
                const std::time_t now = std::time(nullptr);
                if (ctime_r(&now, buffer)) {
                    stamp = buffer;
                    // ctime_r ends its text with a newline, which would split the prefix from its
                    // message.
                    if (!stamp.empty() && stamp.back() == '\n')
                        stamp.pop_back();
                } else {
                    stamp = "-";
                }
                stamped = true;
            }
            if (std::fprintf(gFile, "%s : ", stamp.c_str()) < 0)
                return false;
            gAtLineStart = false;
        }
        if (std::fputc(*c, gFile) == EOF)
            return false;
        if (*c == '\n')
            gAtLineStart = true;
    }
    // Flushed on every call, so that the text has left the C library's buffer even if the process
    // ends abruptly later.
    std::fflush(gFile);
    return true;
}

void LogToolkitMessage(int, const char* text)
{
    std::lock_guard<std::recursive_mutex> lock(gLock);
    if (OpenLogFileLocked())
        LogMessageLocked(text);
}

} // namespace

bool InitializeLogger()
{
    std::lock_guard<std::recursive_mutex> lock(gLock);
    if (!gInitialized) {
        // Set before the file is opened, since OpenLogFileLocked reports an assertion while this
        // is false.
        gInitialized = true;
        gPath.clear();
        const char* value = std::getenv("RETOPOLOGY_LOG_FILE");
        if (value && *value) {
            gPath = value;
            if (OpenLogFileLocked()) {
                const std::string dashes(89, '-');
                const std::string banner = dashes + "\n" + std::string(11, ' ') + "Starting Zenda\n" + dashes + "\n";
                LogMessageLocked(banner.c_str());
                RTK::Message::set_print_callback(&LogToolkitMessage);
            }
        }
    }
    if (!OpenLogFileLocked())
        return false;
    return LogMessageLocked(kStarting);
}

bool OpenLogFile()
{
    std::lock_guard<std::recursive_mutex> lock(gLock);
    return OpenLogFileLocked();
}

bool LogMessage(const char* text)
{
    std::lock_guard<std::recursive_mutex> lock(gLock);
    return LogMessageLocked(text);
}

bool ShutdownLogger()
{
    std::lock_guard<std::recursive_mutex> lock(gLock);
    RTK::Message::assert_check(gInitialized, "message_logging_initialized", "logger", 177);
    if (!LogMessageLocked(kStopping))
        return false;
    if (!gFile)
        return false;
    // The handle is dropped even when fclose reports an error, because the stream may not be used
    // again after that call.
    const int rc = std::fclose(gFile);
    gFile = nullptr;
    return rc == 0;
}
