// The test bridge: what test code (the engine's tests, replay programs) expects of engine calls, recorded
// into the "Outcome" and "Condition" checksums. A wrong outcome is recorded and then stops the test with
// Test::Error 6 ("Unexpected outcome.").
#pragma once

#include "Verrix/Base/OutputStream.hh"
#include "Verrix/Base/Outcome.hh"
#include "Verrix/Test/Checksum.hh"

#include <string>
#include <vector>

namespace Test {

// The test's view of an engine result.
struct Outcome
{
    bool ok = false;
    std::string code;
    std::string message;

    static Outcome make(const Verrix::Outcome& _outcome);
    // The message when ok, otherwise "[code] message".
    std::string text() const;
};

namespace Bridge {

void expect_success(const char* _name, const Verrix::Outcome& _outcome);
void expect_failure(const char* _name, const Verrix::Outcome& _outcome);
void expect_outcome(const char* _name, const Verrix::Outcome& _outcome, Verrix::Outcome::ErrorIndex _expected);
Verrix::Outcome record_outcome(const char* _name, const Verrix::Outcome& _outcome);
void ignore_outcome(const char* _name, const char* _text);
void record_condition(const char* _text, const Base::CodeLink& _location, bool _passed);

// The process-wide report comparison, made on first use.
Checksum::Compare& comparison();

namespace Args {
int collect(int _argc, const char* const* _argv);
void collect_from_variable(const char* _variable);
const std::vector<std::string>& get();
const std::string& process_name();
} // namespace Args

namespace Checksum::Report {
// Makes the report comparison (Base::Error 1 when one exists) and runs the suite comparer.
int compose(int _argc, const char* const* _argv);
} // namespace Checksum::Report

} // namespace Bridge

namespace Args {
// True when one collected argument is exactly "--child_process-on".
bool child_process();
} // namespace Args

} // namespace Test
