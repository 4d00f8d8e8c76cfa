// IGM::Error, the mesh-toolkit layer's exception (codes 0-42), and IGM::QuantizationError, which the
// quantization stage throws with the same codes and texts.
#pragma once

#include "Verrix/Tavis/TavisError.hh"

namespace IGM {

class Error : public TAVIS::Error
{
public:
    explicit Error(int _code) : TAVIS::Error(_code) {}
    ~Error() override;
    const char* what() const override;
};

class QuantizationError : public Error
{
public:
    explicit QuantizationError(int _code) : Error(_code) {}
    ~QuantizationError() override;
};

} // namespace IGM
