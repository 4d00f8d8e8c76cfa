/*
 * Writes error reports to standard error and adds a closing stamp when the process ends.
 * report_error formats a line and passes it to the single log object, whose put notes that
 * something was written. The log's destructor reads that note to decide whether to write the
 * stamp.
 */
#include "Verrix/Preprocess/DebugLog.hh"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace Verrix {
namespace Preprocess {
namespace Impl {

DebugLog& DebugLog::instance()
{
    // A function-local static: built on first use, destroyed at process end or unloading, which is
    // when the stamp is written.
    static DebugLog log;
    return log;
}

void DebugLog::put(char c)
{
    written_ = true;
    std::fputc(c, stderr);
}

void DebugLog::write(const char* text)
{
    for (; *text != '\0'; ++text)
        put(*text);
}

DebugLog::~DebugLog()
{
    if (!written_)
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Stays a bare line end if the local time cannot be obtained.
    char stamp[64] = "\n"; // asctime's form ends with its own line end
    if (localtime_r(&now, &local) != nullptr)
        asctime_r(&local, stamp);
    write("\n Closed: ");
    write(stamp);
    write("\n");
    std::fflush(stderr);
}

// Takes the text before the first parenthesis and walks back to the blank after the return type.
// "void A<int, 4>::run(int)" gives "A<int, 4>::run", as the blank inside the angle brackets is met
// at depth 1.
const char* function_name(const char* signature, char* buffer, unsigned long size)
{
    if (size == 0)
        return "";
    const char* open = std::strchr(signature, '(');
    const char* end = open != nullptr ? open : signature + std::strlen(signature);
    const char* begin = end;
    // Back to the blank before the name, skipping template argument lists that contain blanks.
    int depth = 0;
    while (begin > signature) {
        const char c = begin[-1];
        if (c == '>')
            ++depth;
        else if (c == '<')
            --depth;
        else if (c == ' ' && depth == 0)
            break;
        --begin;
    }
    // Cuts long names to leave room for the terminating null: a 256-byte buffer holds 255
    // characters.
    const unsigned long length = std::min<unsigned long>(static_cast<unsigned long>(end - begin), size - 1);
    std::memcpy(buffer, begin, length);
    buffer[length] = '\0';
    return buffer;
}

void report_error(const char* text, const char* function, const char* file, int line) noexcept
{
    try {
        const char* slash = std::strrchr(file, '/');
        const std::string report = std::string("ERROR") + ": " + text + " " + "@ [" + function + "() in " +
                                   (slash != nullptr ? slash + 1 : file) + ":" + std::to_string(line) + "]" + "\n";
        DebugLog::instance().write(report.c_str());
    }
    catch (...) {
        // An error report never reaches its caller.
    }
}

} // namespace Impl
} // namespace Preprocess
} // namespace Verrix
