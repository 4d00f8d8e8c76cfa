// TAVIS::Error, the solver layer's exception: a Base::Error whose message comes from the solver table
// (codes 0-28, the first 29 rows of the engine's one numbering).
#pragma once

#include "Verrix/Base/Error.hh"

namespace TAVIS {

class Error : public Base::Error
{
public:
  explicit Error(int _code) : Base::Error(_code) {}
  const char* what() const override { return Base::error_message(code, Base::TAVIS_MESSAGE_ROWS); }
};

} // namespace TAVIS
