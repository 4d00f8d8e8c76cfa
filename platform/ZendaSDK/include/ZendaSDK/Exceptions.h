// Exception types of the host SDK. They are exported with their type information, so a throw inside a
// plug-in is caught by type in the host and the other way round.
#pragma once

#include "ZendaSDK/ZendaAPI.h"

#include <stdexcept>
#include <string>

// The host's script-level exception: a message and a code (0 for a plain failure).
class ZENDA_API ZENDAException : public std::exception {
public:
    ZENDAException(std::wstring message, int code = 0);
    const wchar_t* message() const noexcept { return mMessage.c_str(); }
    int code() const noexcept { return mCode; }
    // The message as UTF-8 (characters beyond ASCII are written as '?').
    const char* what() const noexcept override { return mNarrow.c_str(); }

private:
    std::wstring mMessage;
    std::string mNarrow;
    int mCode;
};

namespace ZendaSDK::Util {

// An index outside a `ZendaSDK::Array` (or another checked container).
class ZENDA_API OutOfRangeException : public std::out_of_range {
public:
    explicit OutOfRangeException(const char* text = "Argument index out of bounds, passed into a ZendaSDK::Array::operator[]");
};

// An index outside a `Tab`.
class ZENDA_API TabOutOfRangeException : public std::out_of_range {
public:
    explicit TabOutOfRangeException(const char* text = "Argument index out of bounds, passed into a Tab::operator[]");
};

// Throw helpers kept out of line so the checked accessors inline to a compare and a call.
[[noreturn]] ZENDA_API void ThrowTabOutOfRange();
[[noreturn]] ZENDA_API void ThrowArrayOutOfRange();
[[noreturn]] ZENDA_API void ThrowBitArrayOutOfRange();

} // namespace ZendaSDK::Util
