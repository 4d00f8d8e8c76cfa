/*
 * Looks up Verrix error codes in the full 122-row message table.
 */
#include "Verrix/Base/VerrixError.hh"

namespace Verrix {

Error::~Error() = default;

const char* Error::what() const { return Base::error_message(code, Base::VERRIX_MESSAGE_ROWS); }

} // namespace Verrix
