// WStr: the host's wide string with printf-style formatting.
#pragma once

#include "ZendaSDK/ZendaAPI.h"

#include <string>

class ZENDA_API WStr {
public:
    WStr() = default;
    WStr(const wchar_t* s) : mText(s ? s : L"") {}
    WStr(std::wstring s) : mText(std::move(s)) {}

    // Replaces the text with the formatted arguments (C locale number format). Returns the length, or
    // -1 when the format fails (the text is then empty).
    int printf(const wchar_t* format, ...);
    const wchar_t* data() const { return mText.c_str(); }
    operator const wchar_t*() const { return mText.c_str(); }
    int Length() const { return static_cast<int>(mText.size()); }
    const std::wstring& str() const { return mText; }
    // The text in UTF-8.
    std::string ToUTF8() const;
    WStr& operator+=(const WStr& o)
    {
        mText += o.mText;
        return *this;
    }
    bool operator==(const WStr& o) const { return mText == o.mText; }

private:
    std::wstring mText;
};
