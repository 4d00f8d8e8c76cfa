// Sends the process's standard output and standard error into one file for the duration of a test.
#pragma once

#include <cstdio>

namespace Test {

class OutputRedirect
{
public:
    OutputRedirect() = default;
    OutputRedirect(const OutputRedirect&) = delete;
    OutputRedirect& operator=(const OutputRedirect&) = delete;

    // Reopens `_stream` onto `file_name` for writing (created or emptied). False, doing nothing, when the
    // stream or the file name is null or a stream has been redirected already; false when reopening
    // fails. "NUL:" names the null device.
    bool redirect(std::FILE* _stream);
    // Makes `_stream`'s descriptor share the redirected stream's file. False, doing nothing, when the
    // stream is null, nothing has been redirected or a stream has been duplicated already.
    bool duplicate(std::FILE* _stream);

    const char* file_name = nullptr;
    std::FILE* file = nullptr;
    std::FILE* redirected = nullptr;
    std::FILE* duplicated = nullptr;
};

} // namespace Test
