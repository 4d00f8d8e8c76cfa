// Verrix::Error, the interface layer's exception: every check of the exported layer fails by throwing it
// with a code of Verrix::Outcome's numbering.
#pragma once

#include "Verrix/IGM/Core/IGMError.hh"

namespace Verrix {

class Error : public IGM::Error
{
public:
    explicit Error(int _code) : IGM::Error(_code) {}
    Error(const Error&) = default;
    ~Error() override;
    const char* what() const override;
};

} // namespace Verrix
