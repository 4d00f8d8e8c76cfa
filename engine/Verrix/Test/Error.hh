// Test::Error, the test layer's exception, with a message table of its own (codes 0-2 repeat the base).
#pragma once

#include "Verrix/Base/Error.hh"

namespace Test {

class Error : public Base::Error
{
public:
    enum Code : int
    {
        IMPLEMENTATION_NULL = 3,
        REPORT_PATHS_NOT_SET = 4,
        CHECKSUM_DIFFERENCES = 5,
        UNEXPECTED_OUTCOME = 6,
        TOO_FEW_ARGUMENTS = 7,
        REPORT_OPEN_FAILED = 8
    };

    explicit Error(int _code) : Base::Error(_code) {}
    ~Error() override;
    const char* what() const override;
};

} // namespace Test
