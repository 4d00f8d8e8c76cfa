/*
 * Starts and stops the process's active journal stream and writes the preamble of each new replay
 * program. Whether the journal is on is not stored here but read from the active stream, so the
 * two cannot disagree. Switching and reading the output path take the journal mutex, and
 * exceptions end inside these functions.
 */
#include "Verrix/Journal/Config.hh"

#include "Verrix/Journal/Stream.hh"

#include <string>

namespace Verrix {
namespace Journal {
namespace Config {

namespace {

const char* const JOURNAL_NAME = "Verrix";
const char* const VERSION_TEXT = "15.0.2";

std::string& base_path_text()
{
    // A function-local static is built on first use, so callers during static initialization find
    // it ready.
    static std::string text = ".";
    return text;
}

std::string& output_path_buffer()
{
    static std::string text;
    return text;
}

} // namespace

bool on() { return ::Journal::active() != nullptr; }

void set_on(bool _on)
{
    try {
        ::Journal::Lock lock(::Journal::mutex());
        if (on() == _on)
            return;
        if (!_on) {
            ::Journal::Stream::open(false, JOURNAL_NAME, nullptr, 0);
            return;
        }
        if (!::Journal::Stream::open(true, JOURNAL_NAME, base_path_text().c_str(), ::Journal::WRITE_HEADER))
            return;
        ::Journal::Stream& stream = *::Journal::active();
        // The order shapes the program: the path macro must precede main, and statements follow
        // the opened body.
        stream.comment() << "Version: " << VERSION_TEXT << '\n';
        stream.include("Test/Utils/Tools.hh");
        stream.include("Verrix/Test/Environment.hh");
        stream.new_line();
        stream.define_path("TEST_ENVR_PATH(FLNM).c_str()");
        stream.begin_main("TEST_MAIN_FUNCTION");
        stream.statement("TEST_ENVR_DEFAULT");
    } catch (...) {
    }
}

const char* base_path() { return base_path_text().c_str(); }

void set_base_path(const char* _base_path)
{
    try {
        base_path_text() = _base_path != nullptr ? _base_path : ".";
    } catch (...) {
    }
}

const char* output_path()
{
    try {
        ::Journal::Lock lock(::Journal::mutex());
        ::Journal::Stream* stream = ::Journal::active();
        if (stream == nullptr)
            return nullptr;
        // Copied so that the returned pointer does not depend on the stream staying open.
        output_path_buffer() = stream->output_path();
        return output_path_buffer().c_str();
    } catch (...) {
        return nullptr;
    }
}

} // namespace Config
} // namespace Journal
} // namespace Verrix
