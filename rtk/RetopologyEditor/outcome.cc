/*
 * Builds a failed Outcome with code 3, taking the text over by move.
 */
#include "RetopologyEditor/outcome.hh"

#include <utility>

namespace RTK {

Outcome make_failure_outcome(int error, std::string message)
{
    Outcome outcome;
    outcome.code = 3;
    outcome.error = error;
    outcome.message = std::move(message);
    return outcome;
}

} // namespace RTK
