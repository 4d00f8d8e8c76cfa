// IGM::Error, the mesh-toolkit layer's exception (codes 0-42), and IGM::QuantizationError, which the
// quantization stage throws with the same codes and texts.
#pragma once

#include "Verrix/Tavis/TavisError.hh"

#include <utility>
#include <vector>

namespace IGM {

class Error : public TAVIS::Error
{
public:
    explicit Error(int _code) : TAVIS::Error(_code) {}
    ~Error() override;
    const char* what() const override;
};

// Code 42 ("Map computation collapsed singularities") with the collapsed pairs: per pair the input
// elements of its two singular nodes, -1 for a node that is not singular.
class QuantizationError : public Error
{
public:
    explicit QuantizationError(int _code) : Error(_code) {}
    explicit QuantizationError(std::vector<std::pair<int, int>>&& _pairs) : Error(42), pairs(std::move(_pairs)) {}
    QuantizationError(const QuantizationError&) = default;
    ~QuantizationError() override;

    std::vector<std::pair<int, int>> pairs;
};

} // namespace IGM
