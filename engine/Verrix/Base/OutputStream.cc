/*
 * Turns numbers, source locations and the clock into text that does not vary with the locale. The
 * format functions write into a stack buffer with to_chars, and OStringStream's number overloads
 * append the results to its string. The CodeLink operator uses only the abstract print interface,
 * so it works with any sink.
 */
#include "Verrix/Base/OutputStream.hh"

#include "Platform/Environment.hh"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <locale>

namespace Base {

std::string format_double(double _value, int _precision)
{
    // At the default 17 digits the longest text has 24 characters (sign, 17 digits, point,
    // "e-308"), so it fits.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), _value, std::chars_format::general,
                                      _precision);
    // to_chars writes no terminating null, so the string is built from the range that ends at
    // result.ptr.
    return std::string(buffer, result.ptr);
}

// Widening a float to double is exact, and 9 significant digits are enough to read the same float
// back: 0.1f gives 0.100000001.
std::string format_float(float _value) { return format_double(static_cast<double>(_value), 9); }

std::string format_integer(std::int64_t _value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), _value);
    return std::string(buffer, result.ptr);
}

std::string format_unsigned(std::uint64_t _value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), _value);
    return std::string(buffer, result.ptr);
}

CLocaleOStringStream::CLocaleOStringStream() { imbue(std::locale::classic()); }

IOutputStream& OStringStream::print(const char* _text)
{
    // A null text adds nothing; appending it to the string directly would be undefined.
    if (_text != nullptr)
        text_ += _text;
    return *this;
}

IOutputStream& OStringStream::print(double _value)
{
    text_ += format_double(_value);
    return *this;
}

IOutputStream& OStringStream::print(float _value)
{
    text_ += format_float(_value);
    return *this;
}

IOutputStream& OStringStream::print(std::uint64_t _value)
{
    text_ += format_unsigned(_value);
    return *this;
}

IOutputStream& OStringStream::print(std::int64_t _value)
{
    text_ += format_integer(_value);
    return *this;
}

IOutputStream& OStringStream::print(char _c)
{
    text_ += _c;
    return *this;
}

IOutputStream& operator<<(IOutputStream& _os, const CodeLink& _link)
{
    _os.print("@ [");
    std::string function = _link.function != nullptr ? _link.function : "";
    std::string shortened;
    size_t from = 0;
    for (;;) {
        const size_t at = function.find("<lambda", from);
        if (at == std::string::npos) {
            shortened.append(function, from, std::string::npos);
            break;
        }
        shortened.append(function, from, at - from);
        shortened += "<lambda";
        // The search starts after the 7 characters of "<lambda". The next piece begins at the '>'
        // itself, so "f::<lambda_1>::g" becomes "f::<lambda>::g"; without a '>' the rest of the
        // name is dropped.
        size_t close = function.find('>', at + 7);
        from = close == std::string::npos ? function.size() : close;
    }
    _os.print(shortened);
    _os.print("() in ");
    const std::string file = _link.file != nullptr ? _link.file : "";
    const size_t slash = file.rfind('\\');
    _os.print(slash == std::string::npos ? file : file.substr(slash + 1));
    _os.print(":");
    _os.print(static_cast<std::int64_t>(_link.line));
    _os.print("]");
    return _os;
}

std::string time_stamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    // localtime_r fills the caller's own struct, so concurrent calls do not share a result buffer.
    if (::localtime_r(&now, &local) == nullptr)
        return std::string();
    // The asctime layout, written out so that the text never depends on the locale.
    static const char* const DAYS[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // These fields index the name tables below, so a value out of range must leave before the
    // lookup.
    if (local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 || local.tm_mon > 11)
        return std::string();
    char buffer[256];
    // The width in %3d supplies the blank after the month, so day 5 gets two blanks and day 15
    // one. tm_year counts from 1900: 126 prints as 2026.
    std::snprintf(buffer, sizeof(buffer), "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", DAYS[local.tm_wday],
                  MONTHS[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  1900 + local.tm_year);
    return std::string(buffer);
}

bool get_environment(const char* _name, std::string& _value)
{
    return Platform::get_environment(_name, _value);
}

} // namespace Base
