// The result of the preprocessing module's public calls: a code 0 to 10 and, when the failure came from a
// call of the mesh-repair library, an owned copy of that library's outcome.
//
// Inside the module outcomes travel as exceptions (raise_outcome, raise_if_failed) and are caught by the
// public calls; a caller only ever receives them as return values.
#pragma once

#include "Verrix/Preprocess/Export.hh"
#include "sdk/pf_base/outcome.h"

#include <memory>

namespace Verrix {
namespace Preprocess {

class VERRIX_PREPROCESS_API Outcome
{
public:
    // Codes 0 to 2 coincide with the foundation error codes, so an error caught as such keeps its code.
    enum Code : int
    {
        SUCCESS = 0,
        UNDEFINED = 1,
        ABORTED = 2,
        UNKNOWN = 3,
        PFK_ERROR = 4,
        UNKNOWN_DEFECT_TYPE = 5,
        EMPTY_DEFECT_SELECTION = 6,
        SOME_COMPONENTS_FAILED = 7,
        INPUT_NOT_PROCESSED = 8,
        VERTEX_NOT_IN_TRIANGLE = 9,
        MULTIPLE_COMPONENTS = 10
    };

    // Success.
    Outcome() = default;
    // That code, no library outcome.
    explicit Outcome(int code) : m_code(code) {}
    // Code 4 with a copy of the library outcome; 2 (the copy still kept) when the library reports a
    // cancelled operation (its code 51).
    explicit Outcome(const PFG::OUTCOME& library);
    Outcome(const Outcome& other);
    Outcome& operator=(const Outcome& other);
    Outcome(Outcome&&) noexcept = default;
    Outcome& operator=(Outcome&&) noexcept = default;
    ~Outcome();

    int code() const { return m_code; }
    bool ok() const { return m_code == SUCCESS; }
    // The library outcome this one was made from, or null.
    const PFG::OUTCOME* library_outcome() const { return m_library.get(); }
    const char* message() const { return message(m_code); }

    // The fixed text of a code; "" for a code outside 0 to 10 (the module never makes one).
    static const char* message(int code);

private:
    int m_code = SUCCESS;
    std::unique_ptr<PFG::OUTCOME> m_library;
};

// Throws Outcome(code).
[[noreturn]] VERRIX_PREPROCESS_API void raise_outcome(int code);
// Throws the outcome made from `library` when it is not ok.
VERRIX_PREPROCESS_API void raise_if_failed(const PFG::OUTCOME& library);

} // namespace Preprocess
} // namespace Verrix
