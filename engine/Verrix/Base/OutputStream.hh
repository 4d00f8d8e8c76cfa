// The engine's text sinks. Every number that reaches a file, the journal or a report is formatted in the
// "C" locale, whatever the process or global locale.
#pragma once

#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

namespace Base {

// Abstract text sink; every print returns the stream so that calls chain.
class IOutputStream
{
public:
    virtual ~IOutputStream() = default;
    virtual IOutputStream& print(const char* _text) = 0;
    virtual IOutputStream& print(double _value) = 0;
    virtual IOutputStream& print(float _value) = 0;
    virtual IOutputStream& print(std::uint64_t _value) = 0;
    virtual IOutputStream& print(std::int64_t _value) = 0;
    virtual IOutputStream& print(char _c) = 0;

    IOutputStream& print(const std::string& _text) { return print(_text.c_str()); }
    IOutputStream& print(int _value) { return print(static_cast<std::int64_t>(_value)); }
    IOutputStream& print(unsigned int _value) { return print(static_cast<std::uint64_t>(_value)); }
    IOutputStream& print_widened(float _value) { return print(static_cast<double>(_value)); }
};

template <typename T>
IOutputStream& operator<<(IOutputStream& _os, const T& _value)
{
    if constexpr (std::is_same_v<T, long> || std::is_same_v<T, long long>)
        return _os.print(static_cast<std::int64_t>(_value));
    else if constexpr (std::is_same_v<T, unsigned long> || std::is_same_v<T, unsigned long long>)
        return _os.print(static_cast<std::uint64_t>(_value));
    else
        return _os.print(_value);
}
inline IOutputStream& operator<<(IOutputStream& _os, const char* _text) { return _os.print(_text); }

// "C"-locale number texts, without any locale or stream state: double with 17 significant digits
// (0.1 gives 0.10000000000000001), float with 9, integers in plain decimal. The general notation of
// printf's %g with the given precision.
std::string format_double(double _value, int _precision = 17);
std::string format_float(float _value);
std::string format_integer(std::int64_t _value);
std::string format_unsigned(std::uint64_t _value);

// A std::ostringstream imbued with the classic "C" locale: "." as decimal point, no digit grouping.
class CLocaleOStringStream : public std::ostringstream
{
public:
    CLocaleOStringStream();
};

// A text sink over a string.
class OStringStream : public IOutputStream
{
public:
    using IOutputStream::print;
    IOutputStream& print(const char* _text) override;
    IOutputStream& print(double _value) override;
    IOutputStream& print(float _value) override;
    IOutputStream& print(std::uint64_t _value) override;
    IOutputStream& print(std::int64_t _value) override;
    IOutputStream& print(char _c) override;

    const std::string& str() const { return text_; }
    void clear() { text_.clear(); }

private:
    std::string text_;
};

namespace detail {

template <typename StreamT> struct StreamHolder
{
    template <typename... ArgsT> explicit StreamHolder(ArgsT&&... _args) : stream(std::forward<ArgsT>(_args)...)
    {
        stream.imbue(std::locale::classic());
    }
    StreamT stream;
    StreamT& get() { return stream; }
};

template <typename StreamT> struct StreamHolder<StreamT&>
{
    explicit StreamHolder(StreamT& _stream) : stream(_stream) {}
    StreamT& stream;
    StreamT& get() { return stream; }
};

} // namespace detail

// Forwards every print to a standard stream's operator<< with that stream's own formatting (no forced
// precision). With a value type the adapter owns the stream (a std::ofstream opened from a path, with
// truncation; a std::stringstream), with a reference type it does not (std::cout, std::cerr). Owned
// streams use the "C" locale.
template <typename StreamT> class OutputStreamAdaptT : public IOutputStream
{
public:
    template <typename... ArgsT>
    explicit OutputStreamAdaptT(ArgsT&&... _args) : holder_(std::forward<ArgsT>(_args)...)
    {
    }

    using IOutputStream::print;
    IOutputStream& print(const char* _text) override { return put(_text != nullptr ? _text : ""); }
    IOutputStream& print(double _value) override { return put(_value); }
    IOutputStream& print(float _value) override { return put(_value); }
    IOutputStream& print(std::uint64_t _value) override { return put(_value); }
    IOutputStream& print(std::int64_t _value) override { return put(_value); }
    IOutputStream& print(char _c) override { return put(_c); }

    auto& stream() { return holder_.get(); }

private:
    template <typename T> IOutputStream& put(const T& _value)
    {
        holder_.get() << _value;
        return *this;
    }

    detail::StreamHolder<StreamT> holder_;
};

using OutputFileStream = OutputStreamAdaptT<std::ofstream>;
using OutputStdStream = OutputStreamAdaptT<std::ostream&>;
using OutputStringStream = OutputStreamAdaptT<std::stringstream>;

// A source location, printed as "@ [function() in file:line]".
struct CodeLink
{
    const char* function;
    const char* file;
    int line;
};

// Prints "@ [", the function with every "<lambda...>" shortened to "<lambda>", "() in ", the file's base
// name (after the last '\\'; a '/' does not count), ":", the line and "]".
IOutputStream& operator<<(IOutputStream& _os, const CodeLink& _link);

// The current local time in the asctime form, line end included ("Tue Dec 15 13:20:28 2026\n"); empty
// when the conversion to local time fails.
std::string time_stamp();

// Reads an environment variable. True (and `_value` filled) when it is set, even to an empty value;
// false, with `_value` untouched, when it is not.
bool get_environment(const char* _name, std::string& _value);

} // namespace Base
