// Support of the engine suite's scenario programs: each is a client of libVerrix15.so alone, written like
// a replay program. It names its own source file as the test, runs its body inside a Test::Environment
// (report "report.txt" in VERRIX_TEST_OUTPUT_ROOT_DIR/<test name>), and fails (exit 1) when the body threw
// unexpectedly, when the report holds an error or failure line ('E' or 'F' status), or when the report's
// count of passed conditions differs from the scenario's expectation.
//
// The engine's error classes (Base::Error and the classes derived from it) keep their type information
// inside the library, so a client cannot name them in a catch clause. A scenario that expects a refusal
// recognises one by the thrown type's name, taken from the C++ runtime, and reads its code from the
// object: every engine error is a single-inheritance class whose first member after the virtual-table
// pointer is the int code.
#pragma once

#include "Test/Utils/Tools.hh"
#include "Verrix/Base/OutputStream.hh"
#include "Verrix/Test/Bridge.hh"
#include "Verrix/Test/Environment.hh"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <typeinfo>
#include <vector>

namespace Test::Suite {

// What a handled exception was: its type name (demangled), the engine error's code (-1 for other types)
// and the message of a standard exception.
struct Thrown
{
    std::string type;
    int code = -1;
    std::string message;
};

inline bool is_engine_error(const std::string& _type)
{
    return _type == "Base::Error" || _type == "TAVIS::Error" || _type == "IGM::Error" || _type == "Verrix::Error" ||
           _type == "Test::Error";
}

// The exception being handled; call inside a catch (...) block.
inline Thrown current_exception()
{
    Thrown thrown;
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
        int status = 0;
        char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        thrown.type = (status == 0 && name != nullptr) ? name : type->name();
        std::free(name);
    }
    try {
        throw;
    } catch (const std::exception& e) {
        thrown.message = e.what();
    } catch (...) {
        if (is_engine_error(thrown.type)) {
            // A std::exception_ptr of this runtime holds the address of the thrown object.
            static_assert(sizeof(std::exception_ptr) == sizeof(void*));
            const std::exception_ptr current = std::current_exception();
            const char* object = nullptr;
            std::memcpy(&object, &current, sizeof(object));
            if (object != nullptr)
                std::memcpy(&thrown.code, object + sizeof(void*), sizeof(int));
        }
    }
    return thrown;
}

inline std::string describe(const Thrown& _thrown)
{
    std::string text = _thrown.type.empty() ? "an exception" : _thrown.type;
    if (_thrown.code >= 0)
        text += " " + std::to_string(_thrown.code);
    if (!_thrown.message.empty())
        text += " (\"" + _thrown.message + "\")";
    return text;
}

// Runs `_call`, which must be refused with an engine error of type `_type` and code `_code` (or, for
// `_type` "std::runtime_error", with that message), and records the outcome as a condition named
// `_text`; a refusal of another kind, or none, records a false condition and prints what happened.
inline void expect_refusal(const char* _text, const std::string& _type, int _code, const std::function<void()>& _call,
                           const std::string& _message = "")
{
    bool refused = false;
    std::string happened = "no exception";
    try {
        _call();
    } catch (...) {
        const Thrown thrown = current_exception();
        happened = describe(thrown);
        refused = thrown.type == _type && (_message.empty() || thrown.message == _message) &&
                  (_type == "std::runtime_error" || thrown.code == _code);
    }
    if (!refused)
        std::cerr << "Refusal \"" << _text << "\": expected " << _type << " " << _code << ", got " << happened << std::endl;
    ::Test::Bridge::record_condition(_text, Base::CodeLink {"Test::Suite::expect_refusal", "refusals", 0}, refused);
}

// A check of the scenario itself, recorded as a condition.
inline void check(const char* _text, bool _value)
{
    ::Test::Bridge::record_condition(_text, Base::CodeLink {"Test::Suite::check", "scenario", 0}, _value);
}

struct Expectation
{
    // Passed conditions the report must list (-1: any number).
    int passed_conditions = -1;
};

// Report lines with an error or failure status, and the count of passed conditions.
struct ReportSummary
{
    std::vector<std::string> failures;
    int passed_conditions = 0;
};

inline ReportSummary read_summary(const std::filesystem::path& _report)
{
    ReportSummary summary;
    std::ifstream in(_report);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        if (line[0] == 'E' || line[0] == 'F')
            summary.failures.push_back(line);
        else if (line[0] == ' ' && line.find("Condition: ") != std::string::npos && line.find(" checked ") != std::string::npos)
            ++summary.passed_conditions;
    }
    return summary;
}

// The scenario's main: `_arguments` are test options given before the command line's own (for example
// {"--checksum-level", "ALL"}); the test name is the program's source path below the source root
// (VERRIX_SUITE_TEST_NAME, given by the build). Returns the exit code.
inline int run(int _argc, char** _argv, std::vector<std::string> _arguments,
               const std::function<void()>& _body, Expectation _expected = {})
{
    namespace fs = std::filesystem;
    std::vector<const char*> words {_argc > 0 ? _argv[0] : "scenario", "--"};
    for (const std::string& a : _arguments)
        words.push_back(a.c_str());
    for (int i = 1; i < _argc; ++i)
        if (std::strcmp(_argv[i], "--") != 0)
            words.push_back(_argv[i]);
    ::Test::Bridge::Args::collect(int(words.size()), words.data());

    const fs::path name = VERRIX_SUITE_TEST_NAME;
    ::Test::set_current_test_name(name.generic_string());
    bool threw = false;
    std::string what;
    try {
        ::Test::Environment environment(-1, ::Test::Environment::PROGRESS);
        try {
            _body();
        } catch (...) {
            threw = true;
            what = describe(current_exception());
        }
    } catch (...) {
        threw = true;
        what = "the environment: " + describe(current_exception());
    }
    int status = 0;
    if (threw) {
        std::cout << name.generic_string() << ": threw " << what << std::endl;
        status = 1;
    }
    const fs::path report = fs::path(::Test::current_test_output_dir()) / "report.txt";
    const ReportSummary summary = read_summary(report);
    for (const std::string& line : summary.failures)
        std::cout << name.generic_string() << ": " << line << std::endl;
    if (!summary.failures.empty())
        status = 1;
    if (_expected.passed_conditions >= 0 && summary.passed_conditions != _expected.passed_conditions) {
        std::cout << name.generic_string() << ": " << summary.passed_conditions << " passed conditions, expected "
                  << _expected.passed_conditions << std::endl;
        status = 1;
    }
    return status;
}

// The folder of the suite's generated inputs.
inline std::string generated(const std::string& _name) { return std::string(VERRIX_SUITE_DATA_DIR) + "/" + _name; }
// A file of the suite's source folder (committed inputs).
inline std::string source_file(const std::string& _name) { return std::string(VERRIX_SUITE_SOURCE_DIR) + "/" + _name; }
// A real mesh of the test data.
inline std::string mesh(const std::string& _name) { return std::string(VERRIX_SUITE_MESH_DIR) + "/" + _name + ".off"; }

} // namespace Test::Suite
