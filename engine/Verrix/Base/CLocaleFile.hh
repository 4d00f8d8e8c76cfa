// CLocaleFile: a text file of numbers read and written in the "C" locale, whatever the process's locale
// (the locale is never changed: numbers go through std::from_chars / std::to_chars). Every read passes a
// progress checkpoint, so reading a long file can be aborted; a read that finds no number (or the end of
// the file, or an unopened file) throws Verrix::Error 1.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace Verrix {

class CLocaleFile
{
public:
    // Opens `_path` with the fopen mode `_mode`; a file that cannot be opened leaves stream() null.
    CLocaleFile(const char* _path, const char* _mode);
    ~CLocaleFile();
    CLocaleFile(const CLocaleFile&) = delete;
    CLocaleFile& operator=(const CLocaleFile&) = delete;

    std::FILE* stream() const { return file_; }
    // Size of the file in bytes (0 when not open).
    std::uint64_t size() const;

    // Writing; lost when the file is not open.
    void print(const char* _text);
    void print(double _value);   // 17 significant digits, "%.17g" form
    void print(std::uint64_t _value);

    double read_double();
    int read_int();
    unsigned read_unsigned();
    // Reads one word, at most `_length` - 1 characters of it into `_buffer` (null-terminated; the rest of
    // a longer word stays unread) and returns it. Never writes past `_length` bytes.
    std::string read_string(char* _buffer, std::size_t _length);

private:
    // The next whitespace-separated token (at most `_max` characters); false at the end of the file.
    bool next_token(std::string& _token, std::size_t _max);
    template <typename T> T read_number(std::size_t _max);
    int get();
    void unget(int _c);

    std::FILE* file_ = nullptr;
    char buffer_[1 << 16];
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::string token_;
};

} // namespace Verrix
