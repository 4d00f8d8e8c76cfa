// The test bridge: what test code (the engine's tests, replay programs) expects of engine calls, recorded
// into the "Outcome" and "Condition" checksums. A wrong outcome is recorded and then stops the test with
// Test::Error 6 ("Unexpected outcome.").
#pragma once

#include "Verrix/Base/Export.hh"
#include "Verrix/Base/OutputStream.hh"
#include "Verrix/Base/Outcome.hh"
#include "Verrix/Test/Checksum.hh"

#include <string>
#include <vector>

namespace Test {

// The test's view of an engine result.
struct VERRIX_API Outcome
{
    bool ok = false;
    std::string code;
    std::string message;

    static Outcome make(const Verrix::Outcome& _outcome);
    // The message when ok, otherwise "[code] message".
    std::string text() const;
};

namespace Bridge {

VERRIX_API void expect_success(const char* _name, const Verrix::Outcome& _outcome);
VERRIX_API void expect_failure(const char* _name, const Verrix::Outcome& _outcome);
VERRIX_API void expect_outcome(const char* _name, const Verrix::Outcome& _outcome, Verrix::Outcome::ErrorIndex _expected);
VERRIX_API Verrix::Outcome record_outcome(const char* _name, const Verrix::Outcome& _outcome);
VERRIX_API void ignore_outcome(const char* _name, const char* _text);
VERRIX_API void record_condition(const char* _text, const Base::CodeLink& _location, bool _passed);

// The process-wide report comparison, made on first use.
Checksum::Compare& comparison();

namespace Args {
VERRIX_API int collect(int _argc, const char* const* _argv);
VERRIX_API void collect_from_variable(const char* _variable);
VERRIX_API const std::vector<std::string>& get();
VERRIX_API const std::string& process_name();
} // namespace Args

namespace Checksum::Report {
// Makes the process-wide report writer (Base::Error 1 when one exists) and returns it.
VERRIX_API ::Test::Checksum::Report::Write& write();
// Makes the report comparison (Base::Error 1 when one exists) and runs the suite comparer.
VERRIX_API int compose(int _argc, const char* const* _argv);
} // namespace Checksum::Report

namespace Time {
// The timing report's file name when the timing report goes to a file, otherwise "".
VERRIX_API const char* report_filename();
} // namespace Time

} // namespace Bridge

namespace Args {
// True when one collected argument is exactly "--child_process-on".
VERRIX_API bool child_process();
} // namespace Args

} // namespace Test
