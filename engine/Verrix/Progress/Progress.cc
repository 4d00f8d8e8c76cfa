// The exported progress interface; the journal records the setters with this unit's public header.
#include "Verrix/Progress/Progress.hh"

#include "Verrix/Journal/Record.hh"
#include "Verrix/Progress/Track.hh"

namespace Verrix {
namespace Progress {

// The journal entry is written before Track is touched, so a call that then throws because its
// worker thread cannot start has already been handed to the journal.
void set_report(IReport* _report)
{
    Journal::record([&](Journal::Stream& _stream) {
        _stream.include("Test/Utils/Progress.hh");
        _stream.include(__FILE__);
        // The host's object has no name a replayed journal could use, so a non-null pointer is
        // recorded as the address of a fixed test object.
        Journal::ArgumentList arguments {Journal::Argument {_report != nullptr ? "&Test::Progress::dmmy_rprt" : "nullptr", 1}};
        _stream.call_function("Verrix::Progress::set_report", arguments);
    });
    ::Progress::Track::instance().set_report(_report);
}

IReport* report() { return ::Progress::Track::instance().report(); }

void set_sleep_duration(int _milliseconds)
{
    // The raw argument goes to the journal: a call with 0 is recorded with 0, although Track then
    // stores 1.
    Journal::record([&](Journal::Stream& _stream) {
        _stream.include(__FILE__);
        Journal::record_function_call(_stream, "Verrix::Progress::set_sleep_duration", _milliseconds);
    });
    ::Progress::Track::instance().set_sleep_duration(_milliseconds);
}

int sleep_duration() { return ::Progress::Track::instance().sleep_duration(); }

} // namespace Progress
} // namespace Verrix
