// The toolkit's levelled message channel: printf-style messages delivered to one installable sink (or
// to standard output when none is installed), the assertion check that reports failed consistency
// checks on the same channel, string formatting and the clock of all toolkit timings.
#pragma once

#include <functional>
#include <string>

namespace RTK {
namespace Message {

// Bit values; a message is delivered when its level shares a bit with the process-wide mask (0xFF).
enum PrintLevel : int
{
    Info = 1,   // ordinary information: timings, progress bars
    Debug = 2,  // numeric detail of algorithms
    Error = 8,  // read and open failures, engine failures
    Assert = 16 // assertion reports
};

// The sink: receives the level and the formatted, zero-terminated text. It is called on the thread that
// prints and must be safe for concurrent calls.
using PrintCallback = std::function<void(int level, const char* text)>;

// Formats and delivers a message at the given level. Texts up to 255 characters are formatted without
// heap allocation. An exception thrown by the sink propagates.
void print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Flushes standard output when no sink is installed; does nothing with a sink.
void flush();

// Replaces the sink; an empty function removes it. Call at start-up, before toolkit work runs.
void set_print_callback(PrintCallback callback);

// Does nothing when `condition` holds. Otherwise prints "Assert <expression> in file <file> at line
// <line>: " at level Assert and runs assert_failed().
void assert_check(bool condition, const char* expression, const char* file, int line);

// Ends an assertion report: prints "\n" at level Assert and flushes standard output; then throws the
// int 1 when throwing is switched on, otherwise returns and the caller goes on with its fallback. It
// never waits for input.
void assert_failed();

// Switches failed assertions to throwing (the task manager does so; nothing switches it back).
void set_throw_on_assert(bool on);
bool throw_on_assert();

} // namespace Message

// printf-style formatting into a std::string (same two-step formatting as Message::print).
std::string string_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Monotonic high-resolution time in seconds; only differences of two readings are meaningful.
double seconds_now();

} // namespace RTK

// Checks a toolkit precondition, reporting the given expression text on failure.
#define RTK_CHECK(condition, text) ::RTK::Message::assert_check(static_cast<bool>(condition), text, __FILE__, __LINE__)
// Checks a toolkit precondition, reporting the tested expression itself.
#define RTK_ASSERT(condition) RTK_CHECK(condition, #condition)
