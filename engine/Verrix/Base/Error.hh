// Base::Error, the root of the engine's exception classes.
#pragma once

namespace Base {

// Rows of each layer's message table. Each table is a prefix of the next, so one code reads the same on
// every layer that has its row.
enum MessageRows : int
{
    BASE_MESSAGE_ROWS = 3,    // Base::Error
    TAVIS_MESSAGE_ROWS = 29,  // TAVIS::Error
    IGM_MESSAGE_ROWS = 43,    // IGM::Error
    VERRIX_MESSAGE_ROWS = 122 // Verrix::Error and Verrix::Outcome
};

// The message of `code` in a table of `rows` rows; the fixed text "Unknown error" for a code outside it.
const char* error_message(int code, int rows);

// An engine failure with a small integer code: 0 "Success", 1 "TODO: Undefined error message",
// 2 "Progress aborted" (thrown by the progress tracker when an abort takes effect). Thrown and caught by
// value; derived layers only change the table that `what` reads.
class Error
{
public:
    explicit Error(int _code) : code(_code) {}
    virtual ~Error() = default;
    // The message of `code`, in static storage.
    virtual const char* what() const;

    int code;
};

} // namespace Base
