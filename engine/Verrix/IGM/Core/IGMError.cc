/*
 * Defines the destructors and finds an error's text by its code.
 */
#include "Verrix/IGM/Core/IGMError.hh"

namespace IGM {

Error::~Error() = default;

const char* Error::what() const { return Base::error_message(code, Base::IGM_MESSAGE_ROWS); }

QuantizationError::~QuantizationError() = default;

} // namespace IGM
