/*
 * Switches the module's journal on and off and keeps its base folder. Switching on opens the
 * stream below the stored folder and writes the head of a test case, to which later records are
 * added. The folder therefore has to be set before the journal is opened, as open_from_environment
 * does.
 */
#include "Verrix/Preprocess/Journal.hh"

#include "Verrix/Base/OutputStream.hh"
#include "Verrix/Journal/Stream.hh"

#include <string>

namespace Verrix {
namespace Preprocess {
namespace Journal {

namespace {

const char* const JOURNAL_NAME = "VerrixPreprocess";

std::string& base_path_text()
{
    // Built on first use, so it is ready when the load-time set-up calls in, whatever the order of
    // static initialisation.
    static std::string text;
    return text;
}

} // namespace

namespace Config {

bool on() { return ::Journal::active() != nullptr; }

void set_on(bool on_)
{
    try {
        ::Journal::Lock lock(::Journal::mutex());
        // Tested under the lock, so two threads cannot both open the journal.
        if (on() == on_)
            return;
        if (!on_) {
            ::Journal::Stream::open(false, JOURNAL_NAME, nullptr, 0);
            return;
        }
        if (!::Journal::Stream::open(true, JOURNAL_NAME, base_path_text().c_str(), ::Journal::WRITE_HEADER))
            return;
        ::Journal::Stream& stream = *::Journal::active();
        stream.include("catch2/catch.hpp");
        stream.include("test.hh");
        stream.include("TestEnvironment.hh");
        stream.new_line();
        stream.define_path("TEST_ENVR_PATH(FLNM).c_str()");
        stream.begin_main("BASE_TEST(TEST_NAME_FROM_FILE_PATH)");
        stream.statement("TEST_ENVR_FROM_FILE_PATH");
    }
    catch (...) {
    }
}

const char* base_path() { return base_path_text().c_str(); }

void set_base_path(const char* path)
{
    try {
        base_path_text() = path != nullptr ? path : ".";
    }
    catch (...) {
    }
}

} // namespace Config

void open_from_environment()
{
    // The journal name in upper case followed by "_JOURNAL_BASE".
    std::string variable;
    for (const char* c = JOURNAL_NAME; *c != '\0'; ++c)
        variable += char(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
    variable += "_JOURNAL_BASE";
    std::string base;
    // A journal that is already open keeps its folder and contents.
    if (!Base::get_environment(variable.c_str(), base) || Config::on())
        return;
    Config::set_base_path(base.c_str());
    Config::set_on(true);
}

} // namespace Journal
} // namespace Preprocess
} // namespace Verrix
