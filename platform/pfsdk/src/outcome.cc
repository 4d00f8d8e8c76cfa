/*
 * Turns an outcome into text: a message stored in it wins, otherwise its code selects a fixed
 * string.
 */
#include "sdk/pf_base/outcome.h"

namespace PFG {

const char* OUTCOME::get_error_message() const
{
    // This pointer is good only while the stored message lives unchanged; the literals below last
    // for the whole program.
    if (m_message)
        return m_message->c_str();
    switch (m_code) {
    case ERROR_NONE:
        return "Success";
    case ERROR_INVALID_ARGUMENT:
        return "Invalid argument";
    case ERROR_TARGET_EDGE_LENGTH:
        return "Target edge length out of range";
    case ERROR_INPUT_VIEW_FAILED:
        return "Input mesh view failed";
    case ERROR_NO_VALID_TRIANGLE:
        return "No valid triangle in the input";
    case ERROR_OPERATION_FAILED:
        return "Operation failed";
    case ERROR_NOT_ONE_LOOP:
        return "Selection boundary is not one loop";
    case ERROR_SELECTION_STALE:
        return "Selection no longer fits the mesh";
    case ERROR_OPERATION_CANCELLED:
        return "Operation cancelled";
    // An unlisted code still gets text, never null.
    default:
        return "Unknown error";
    }
}

} // namespace PFG
