/*
 * Turns an outcome's code into message text and, for a failure, into an exception.
 */
#include "Verrix/Base/Outcome.hh"

#include "Verrix/Base/Error.hh"

namespace Verrix {

// Breaks the build if this code moves from 121, the last row of the 122-row table.
static_assert(Outcome::EXPORT_QUAD_MESH_EDGE_SAMPLE_NUMBER_INVALID + 1 == Base::VERRIX_MESSAGE_ROWS);
static_assert(Outcome::EXPORT_TSPLINE_VERSION_INVALID == 112);

const char* Outcome::error_message() const
{
    return Base::error_message(error_index_, Base::VERRIX_MESSAGE_ROWS);
}

void Outcome::rethrow() const
{
    if (!ok())
        throw *this;
}

} // namespace Verrix
