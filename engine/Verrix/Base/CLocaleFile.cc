/*
 * Reads and writes numbers as text without consulting the process locale. Reads go from get(),
 * which serves bytes from a block buffer, through next_token(), which cuts out a word, to parse(),
 * which must consume the whole word. Writes format into a local array and end in print() of a
 * string. The reading functions share one token buffer, so each read overwrites the previous
 * token.
 */
#include "Verrix/Base/CLocaleFile.hh"

#include "Verrix/Base/OutputStream.hh"
#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Progress/Context.hh"

#include <cctype>
#include <charconv>
#include <cstring>

namespace Verrix {

namespace {
// White space of the "C" locale, without a library call per character.
bool is_space(int _c) { return _c == ' ' || (_c >= '\t' && _c <= '\r'); }
} // namespace

CLocaleFile::CLocaleFile(const char* _path, const char* _mode)
{
    if (_path != nullptr && _mode != nullptr)
        file_ = std::fopen(_path, _mode);
}

CLocaleFile::~CLocaleFile()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

std::uint64_t CLocaleFile::size() const
{
    if (file_ == nullptr)
        return 0;
    // The position is saved and restored so that asking for the size does not disturb later reads.
    const long at = std::ftell(file_);
    if (std::fseek(file_, 0, SEEK_END) != 0)
        return 0;
    const long end = std::ftell(file_);
    std::fseek(file_, at, SEEK_SET);
    return end > 0 ? static_cast<std::uint64_t>(end) : 0;
}

void CLocaleFile::print(const char* _text)
{
    if (file_ != nullptr)
        std::fputs(_text, file_);
}

void CLocaleFile::print(double _value)
{
    char text[64];
    // One byte is held back because to_chars writes no terminator.
    const auto result = std::to_chars(text, text + sizeof(text) - 1, _value, std::chars_format::general, 17);
    *result.ptr = '\0';
    print(text);
}

void CLocaleFile::print(std::uint64_t _value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof(text) - 1, _value);
    *result.ptr = '\0';
    print(text);
}

int CLocaleFile::get()
{
    if (pos_ == end_) {
        if (file_ == nullptr)
            return EOF;
        end_ = std::fread(buffer_, 1, sizeof(buffer_), file_);
        pos_ = 0;
        if (end_ == 0)
            return EOF;
    }
    // The cast keeps a byte such as 0xFF from coming out negative and being taken for EOF.
    return static_cast<unsigned char>(buffer_[pos_++]);
}

void CLocaleFile::unget(int _c)
{
    // Stepping back is enough because a successful get() always leaves `pos_` at 1 or more, even
    // just after a refill.
    if (_c != EOF && pos_ > 0)
        --pos_;
}

bool CLocaleFile::next_token(std::string& _token, std::size_t _max)
{
    _token.clear();
    int c = get();
    while (c != EOF && is_space(c))
        c = get();
    if (c == EOF)
        return false;
    // With `_max` 4, the word "12345" gives "1234" and the "5" is put back for the next read.
    while (c != EOF && !is_space(c) && _token.size() < _max) {
        _token.push_back(static_cast<char>(c));
        c = get();
    }
    unget(c);
    return true;
}

namespace {

// Converts the whole token; a leading '+' is accepted as the C library's input does.
template <typename T> bool parse(const std::string& _token, T& _value)
{
    const char* first = _token.data();
    const char* last = first + _token.size();
    if (first != last && *first == '+')
        ++first;
    std::from_chars_result result;
    if constexpr (std::is_floating_point_v<T>)
        result = std::from_chars(first, last, _value, std::chars_format::general);
    else
        result = std::from_chars(first, last, _value);
    // Requiring the end of the token rejects "12abc", where the conversion stops after "12".
    return result.ec == std::errc() && result.ptr == last && first != last;
}

} // namespace

template <typename T> T CLocaleFile::read_number(std::size_t _max)
{
    Progress::checkpoint();
    T value {};
    if (!next_token(token_, _max) || !parse(token_, value))
        throw Error(1);
    return value;
}

double CLocaleFile::read_double() { return read_number<double>(512); }
int CLocaleFile::read_int() { return read_number<int>(64); }
unsigned CLocaleFile::read_unsigned() { return read_number<unsigned>(64); }

std::string CLocaleFile::read_string(char* _buffer, std::size_t _length)
{
    Progress::checkpoint();
    if (_buffer == nullptr || _length == 0)
        throw Error(1);
    // Leaves room for the terminator: a `_length` of 8 takes at most 7 characters.
    if (!next_token(token_, _length - 1))
        throw Error(1);
    std::memcpy(_buffer, token_.data(), token_.size());
    _buffer[token_.size()] = '\0';
    return token_;
}

} // namespace Verrix
