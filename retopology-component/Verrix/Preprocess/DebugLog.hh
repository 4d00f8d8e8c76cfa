// The preprocessing module's error output. Error reports go to standard error, one character at a time,
// as "ERROR: <text> @ [<function>() in <file base name>:<line>]" and a line end; nothing is written
// anywhere else. The first report (or the first module call that asks for the log) creates the module's
// debug log; once a report has been written, the end of the process (or the unloading of the plug-in)
// writes a line end, " Closed: ", the local time in the C library's asctime form and one more line end.
// A process whose runs reported nothing (or that never ran the module) writes nothing.
#pragma once

namespace Verrix {
namespace Preprocess {
namespace Impl {

class DebugLog
{
public:
    // The module's log, created on the first call.
    static DebugLog& instance();

    // Writes one character to standard error.
    void put(char c);
    void write(const char* text);

    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

private:
    DebugLog() = default;
    // Writes the " Closed: " line after a report.
    ~DebugLog();
    bool written_ = false;
};

// The qualified function name in a compiler's full signature text ("Outcome A::B::run(int)" -> "A::B::run").
const char* function_name(const char* signature, char* buffer, unsigned long size);

// Writes one error report through the debug log. `file` may be a path; its base name is written.
void report_error(const char* text, const char* function, const char* file, int line) noexcept;

} // namespace Impl
} // namespace Preprocess
} // namespace Verrix

// Reports `text` (a const char*) from the enclosing function and source line.
#define VERRIX_PREPROCESS_REPORT_ERROR(text)                                                                    \
    do {                                                                                                         \
        char verrix_preprocess_function_[256];                                                                   \
        ::Verrix::Preprocess::Impl::report_error(                                                                \
            (text),                                                                                              \
            ::Verrix::Preprocess::Impl::function_name(__PRETTY_FUNCTION__, verrix_preprocess_function_,          \
                                                      sizeof verrix_preprocess_function_),                      \
            __FILE__, __LINE__);                                                                                 \
    } while (false)
