/*
 * Formats printf-style messages and hands them to one process-wide sink, or to standard output
 * when none is set. The print functions run through vprint(), which formats with format_text() and
 * passes the text to deliver(); failed assertions take the same path and may then throw. The sink
 * and the throw flag have no lock, so they must be set before other threads print.
 */
#include "Foundation/message.hh"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <memory>

namespace RTK {
namespace {

const int print_level_mask = 0xFF;
Message::PrintCallback& sink()
{
    // Built on first use, so a message printed during static initialization already finds a valid,
    // empty sink.
    static Message::PrintCallback callback;
    return callback;
}
bool g_throw_on_assert = false;

// Formats into `stack` when the text fits (at most 255 characters), else into a zeroed heap block held by
// `heap`. Returns the text, or null when formatting itself fails.
const char* format_text(char (&stack)[256], std::unique_ptr<char[]>& heap, const char* format, va_list args)
{
    va_list copy;
    // The first vsnprintf() uses up args, so a second pass needs its own copy, and each return
    // path must end it.
    va_copy(copy, args);
    const int length = std::vsnprintf(stack, sizeof(stack), format, args);
    if (length < 0) {
        va_end(copy);
        return nullptr;
    }
    // 255 characters and the terminator fill the stack buffer exactly; a text of 256 goes to a
    // heap block of 257 bytes.
    if (length <= 255) {
        va_end(copy);
        return stack;
    }
    heap.reset(new char[static_cast<size_t>(length) + 1]());
    std::vsnprintf(heap.get(), static_cast<size_t>(length) + 1, format, copy);
    va_end(copy);
    return heap.get();
}

void deliver(int level, const char* text)
{
    if (!(level & print_level_mask) || text == nullptr)
        return;
    const Message::PrintCallback& callback = sink();
    if (callback)
        callback(level, text);
    else
        std::printf("%s", text);
}

void vprint(int level, const char* format, va_list args)
{
    char stack[256];
    // Declared here because the text may point into it and must live until deliver() returns.
    std::unique_ptr<char[]> heap;
    deliver(level, format_text(stack, heap, format, args));
}

} // namespace

namespace Message {

void print(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint(level, format, args);
    va_end(args);
}

void info(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint(Info, format, args);
    va_end(args);
}

void debug(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint(Debug, format, args);
    va_end(args);
}

void error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint(Error, format, args);
    va_end(args);
}

void flush()
{
    if (!sink())
        std::fflush(stdout);
}

void set_print_callback(PrintCallback callback) { sink() = std::move(callback); }

void assert_check(bool condition, const char* expression, const char* file, int line)
{
    if (condition)
        return;
    print(Assert, "Assert %s in file %s at line %d: ", expression, file, line);
    assert_failed();
}

void assert_failed()
{
    print(Assert, "\n");
    std::fflush(stdout);
    if (g_throw_on_assert)
        throw 1;
}

void set_throw_on_assert(bool on) { g_throw_on_assert = on; }
bool throw_on_assert() { return g_throw_on_assert; }

} // namespace Message

std::string string_printf(const char* format, ...)
{
    char stack[256];
    std::unique_ptr<char[]> heap;
    va_list args;
    va_start(args, format);
    const char* text = format_text(stack, heap, format, args);
    va_end(args);
    // A formatting failure gives an empty string, which callers cannot tell from an empty text.
    return text ? std::string(text) : std::string();
}

double seconds_now()
{
    // The steady clock ignores changes of the system time, so differences never turn negative.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    return static_cast<double>(ns) / 1e9;
}

} // namespace RTK
