/*
 * Implements the result type that carries a code and, for library failures, a private copy of the
 * library's outcome. The raise functions throw it as an exception, and the frame around the public
 * calls catches it and returns it.
 */
#include "Verrix/Preprocess/Outcome.hh"

#include "sdk/pf_base/outcome.h"

namespace Verrix {
namespace Preprocess {

// A cancelled library call gets the same code as a progress abort, so callers test one code for
// both.
Outcome::Outcome(const PFG::OUTCOME& library)
    : m_code(library.get_error_code() == PFG::ERROR_OPERATION_CANCELLED ? ABORTED : PFK_ERROR),
      m_library(std::make_unique<PFG::OUTCOME>(library))
{
}

Outcome::Outcome(const Outcome& other)
    : m_code(other.m_code), m_library(other.m_library ? std::make_unique<PFG::OUTCOME>(*other.m_library) : nullptr)
{
}

// The library copy is made before the code changes: if the allocation throws, the object keeps its
// old, matching pair.
Outcome& Outcome::operator=(const Outcome& other)
{
    if (this != &other) {
        m_library = other.m_library ? std::make_unique<PFG::OUTCOME>(*other.m_library) : nullptr;
        m_code = other.m_code;
    }
    return *this;
}

Outcome::~Outcome() = default;

const char* Outcome::message(int code)
{
    // Indexed by code, so the order has to follow the code values: 2 gives "Progress aborted". A
    // code outside the table, such as -1, gives an empty text.
    static const char* const texts[] = {"Success",
                                        "TODO: Undefined error message",
                                        "Progress aborted",
                                        "Unknown, uninitialized error code",
                                        "PFK error",
                                        "PFK inspector returned an unknown defect type",
                                        "PFK inspector returned a selection with no triangles",
                                        "Some components of the input mesh could not be processed",
                                        "The input mesh could not be processed",
                                        "Vertex could not be found in triangle",
                                        "Preprocess result mesh contains multiple components"};
    return code >= 0 && code <= MULTIPLE_COMPONENTS ? texts[code] : "";
}

void raise_outcome(int code) { throw Outcome(code); }

void raise_if_failed(const PFG::OUTCOME& library)
{
    if (!library.ok())
        throw Outcome(library);
}

} // namespace Preprocess
} // namespace Verrix
