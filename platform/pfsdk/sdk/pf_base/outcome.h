// The result of every library call that can fail: an error code (0 = success) and its fixed text.
#pragma once

#include "sdk/pf_base/pf_types.h"

#include <memory>
#include <string>

namespace PFG {

// Error codes of the library.
enum ERROR_CODE : int
{
    ERROR_NONE = 0,
    ERROR_INVALID_ARGUMENT = 1,           // "Invalid argument"
    ERROR_TARGET_EDGE_LENGTH = 2,         // "Target edge length out of range"
    ERROR_INPUT_VIEW_FAILED = 3,          // "Input mesh view failed"
    ERROR_NO_VALID_TRIANGLE = 4,          // "No valid triangle in the input"
    ERROR_OPERATION_FAILED = 5,           // "Operation failed": out of memory, or an observer or the
                                          // geometry kernel raised an exception; nothing was changed.
                                          // Also a file that cannot be written, and a context file
                                          // refused ("Context file rejected: " and the failed check)
    ERROR_NOT_ONE_LOOP = 6,               // "Selection boundary is not one loop"
    ERROR_SELECTION_STALE = 44,           // "Selection no longer fits the mesh"
    ERROR_OPERATION_CANCELLED = 51        // "Operation cancelled"
};

class PFG_API OUTCOME
{
public:
    // Success.
    OUTCOME() = default;
    explicit OUTCOME(int code) : m_code(code) {}
    // A failure with a message of its own in place of the code's fixed text.
    OUTCOME(int code, const std::string& message)
        : m_code(code), m_message(std::make_shared<const std::string>(message))
    {
    }

    bool ok() const { return m_code == ERROR_NONE; }
    int get_error_code() const { return m_code; }
    // The outcome's own message when it has one, else the fixed text of the code ("Success" for 0,
    // "Unknown error" for a code the library does not use); valid while the outcome (or a copy) lives.
    const char* get_error_message() const;

private:
    int m_code = ERROR_NONE;
    std::shared_ptr<const std::string> m_message;
};

} // namespace PFG
