/*
 * Turns engine results into recorded test evidence. Each expectation converts the engine's result
 * into the test's own Outcome, decides whether it fits, and passes both to one shared helper,
 * which writes the report line and then throws on a mismatch. Conditions go to a checksum of their
 * own. Argument handling and report composing are forwarded, with the process-wide comparison made
 * before composing starts.
 */
#include "Verrix/Test/Bridge.hh"

#include "Verrix/Test/Args.hh"
#include "Verrix/Test/ChecksumKinds.hh"
#include "Verrix/Test/ChecksumTable.hh"
#include "Verrix/Test/Error.hh"
#include "Verrix/Test/SuiteCompare.hh"

#include <algorithm>

namespace Test {

Outcome Outcome::make(const Verrix::Outcome& _outcome)
{
    return Outcome {_outcome.ok(), std::to_string(static_cast<int>(_outcome.error_index())), _outcome.error_message()};
}

std::string Outcome::text() const { return ok ? message : "[" + code + "] " + message; }

namespace Bridge {

namespace {

// Replaces every failure that expect_failure accepts, so the report line reads "[FAILURE] Failure"
// whatever code and message the engine gave.
const Outcome& failure_outcome()
{
    static const Outcome failure {false, "FAILURE", "Failure"};
    return failure;
}

// Records O (and the mismatch text when there is one); a mismatch then throws Test::Error 6.
void conclude(const char* _name, const Outcome& _recorded, bool _mismatch, const std::string& _expected)
{
    // Building a std::string from a null pointer is undefined, so a missing name becomes empty
    // text.
    const std::string name = _name != nullptr ? _name : "";
    std::string value = _recorded.text();
    if (_mismatch)
        value = "Unexpected outcome: Expected " + _expected + " but got " + value + " instead!";
    const auto& checksum = ::Test::Checksum::outcome();
    // Written before the throw below, so the report keeps the mismatch that stopped the test. The
    // status follows the outcome alone: 0 for success, 3 ("F") for a failure, even an expected
    // one.
    if (checksum.active())
        ::Test::Checksum::record_text(checksum, _recorded.ok ? 0 : 3, value + " : " + name);
    if (_mismatch)
        throw Error(Error::UNEXPECTED_OUTCOME);
}

} // namespace

void expect_success(const char* _name, const Verrix::Outcome& _outcome)
{
    const Outcome outcome = Outcome::make(_outcome);
    conclude(_name, outcome, !outcome.ok, "Success");
}

void expect_failure(const char* _name, const Verrix::Outcome& _outcome)
{
    const Outcome outcome = Outcome::make(_outcome);
    // An unexpected success is passed on as it is, so its real message appears in the mismatch
    // text.
    conclude(_name, outcome.ok ? outcome : failure_outcome(), outcome.ok, failure_outcome().code);
}

void expect_outcome(const char* _name, const Verrix::Outcome& _outcome, Verrix::Outcome::ErrorIndex _expected)
{
    const Outcome outcome = Outcome::make(_outcome);
    const std::string expected = std::to_string(static_cast<int>(_expected));
    // Both sides are error indices turned into decimal text the same way, so comparing the strings
    // compares the numbers.
    conclude(_name, outcome, outcome.code != expected, expected);
}

Verrix::Outcome record_outcome(const char* _name, const Verrix::Outcome& _outcome)
{
    conclude(_name, Outcome::make(_outcome), false, "");
    return _outcome;
}

void ignore_outcome(const char* _name, const char* _text)
{
    conclude(_name, Outcome {true, "0", std::string("[IGNORED] ") + (_text != nullptr ? _text : "")}, false, "");
}

void record_condition(const char* _text, const Base::CodeLink& _location, bool _passed)
{
    auto& condition = ::Test::Checksum::condition();
    if (condition.active())
        condition.record(_text != nullptr ? _text : "", _location, _passed);
}

::Test::Checksum::Compare& comparison()
{
    // The static keeps the reference, so later calls do not reach Compare::make again. If a
    // comparison was already made directly, make throws Base::Error(1), the static stays
    // uninitialised and the next call tries again.
    static ::Test::Checksum::Compare& instance = ::Test::Checksum::Compare::make();
    return instance;
}

namespace Args {
int collect(int _argc, const char* const* _argv) { return ::Test::Args::collect(_argc, _argv); }
void collect_from_variable(const char* _variable) { ::Test::Args::collect_from_variable(_variable); }
const std::vector<std::string>& get() { return ::Test::Args::get(); }
const std::string& process_name() { return ::Test::Args::process_name(); }
} // namespace Args

namespace Checksum::Report {
int compose(int _argc, const char* const* _argv)
{
    comparison();
    return ::Test::Checksum::Report::compose(_argc, _argv);
}
} // namespace Checksum::Report

} // namespace Bridge

namespace Args {
bool child_process()
{
    const auto& arguments = get();
    return std::find(arguments.begin(), arguments.end(), "--child_process-on") != arguments.end();
}
} // namespace Args

} // namespace Test
