/*
 * Turns counts, numbers, coordinate arrays, files and mesh statistics into the value texts that
 * checksums record, and judges changes in issue counts. Arrays are folded element by element into
 * one 64-bit seed that is printed in hexadecimal, so reports stay short. Everything ends in the
 * common record function, which does not test the run level; callers do that first.
 */
#include "Verrix/Test/ChecksumKinds.hh"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace Test {
namespace Checksum {

// Each step depends on the seed so far, so the order of elements matters. Arithmetic wraps at 64
// bits. Changing a constant or shift changes the hashes and makes them differ from those in
// existing reports.
std::uint64_t hash_combine(std::uint64_t _seed, std::uint64_t _value)
{
    std::uint64_t x = _seed + 0x9e3779b9ULL + _value;
    const std::uint64_t m = 0xe9846af9b1a615dULL;
    x ^= x >> 32;
    x *= m;
    x ^= x >> 32;
    x *= m;
    x ^= x >> 28;
    return x;
}

// Sign extension makes -1 hash as 64 one bits, whereas the unsigned value with the same 32 bits is
// widened with zeros and hashes differently.
std::uint64_t element_hash(int _value) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(_value)); }
std::uint64_t element_hash(unsigned int _value) { return _value; }
std::uint64_t element_hash(unsigned short _value) { return _value; }

std::uint64_t element_hash(float _value)
{
    const float positive = _value + 0.0f;
    std::uint32_t bits = 0;
    // Copying the bytes reads the bit pattern without breaking the aliasing rules. The same number
    // as float and as double has different bits, so the two precisions give different hashes.
    std::memcpy(&bits, &positive, sizeof(bits));
    return bits;
}

std::uint64_t element_hash(double _value)
{
    const double positive = _value + 0.0;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &positive, sizeof(bits));
    return bits;
}

std::string hash_text(std::uint64_t _seed)
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%llx", static_cast<unsigned long long>(_seed));
    return buffer;
}

void record_text(const Object& _object, int _status, const std::string& _text) { record(_object, _status, _text); }

void record_double(const Object& _object, int _status, double _value)
{
    record(_object, _status, Base::format_double(_value));
}

void record_count(const Object& _object, std::uint64_t _count, int _status)
{
    record(_object, _count != 0 ? _status : 0, Base::format_unsigned(_count));
}

namespace detail {

// A fraction of 0.1234 with one decimal gives "12.3%". Text longer than the buffer is cut off, not
// written past its end.
std::string percent_text(double _fraction, int _decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.*f%%", _decimals, _fraction * 100.0);
    // printf's decimal point follows the C library's locale; the engine never changes it, but a host
    // might: force the "C" form.
    for (char* c = buffer; *c != '\0'; ++c)
        if (*c == ',')
            *c = '.';
    return buffer;
}

} // namespace detail

// Compares the parsed numbers, not the texts: 5 after 3 is REGRESSED, 3 after 5 is IMPROVED. Text
// without a number reads as 0.
Result IssueNumber::compare_values(const std::string& _left, const std::string& _right) const
{
    const auto left = detail::read_number<std::uint64_t>(_left);
    const auto right = detail::read_number<std::uint64_t>(_right);
    if (right < left)
        return Result {IMPROVED, std::string()};
    if (right > left)
        return Result {REGRESSED, std::string()};
    return Result {};
}

namespace {

template <typename T> std::uint64_t coordinate_hash(int _count, int _stride, const T* _first)
{
    std::uint64_t seed = 0;
    const auto* point = reinterpret_cast<const unsigned char*>(_first);
    // The stride counts bytes, not elements. Zero or a negative value means packed points: 12
    // bytes for float, 24 for double.
    const std::size_t step = _stride > 0 ? static_cast<std::size_t>(_stride) : 3 * sizeof(T);
    for (int i = 0; i < _count && _first != nullptr; ++i, point += step) {
        T xyz[3];
        // Copied out because an arbitrary stride may leave the point misaligned for T.
        std::memcpy(xyz, point, sizeof(xyz));
        for (const T coordinate : xyz)
            seed = hash_combine(seed, element_hash(coordinate));
    }
    return seed;
}

} // namespace

void VertexCoordinates::record(int _count, int _stride, const float* _first) const
{
    record_text(*this, 0, hash_text(coordinate_hash(_count, _stride, _first)));
}

void VertexCoordinates::record(int _count, int _stride, const double* _first) const
{
    record_text(*this, 0, hash_text(coordinate_hash(_count, _stride, _first)));
}

std::string file_checksum_text(const char* _path)
{
    std::ifstream in(_path != nullptr ? _path : "");
    std::uint64_t size = 0;
    std::uint64_t total = 0;
    char chunk[1000];
    for (;;) {
        std::streamsize read = 0;
        if (in.is_open() && in) {
            in.read(chunk, sizeof(chunk));
            read = in.gcount();
        }
        size += static_cast<std::uint64_t>(read);
        // The hash restarts for each chunk of 1000 bytes, and the doubled chunk hashes are
        // combined by exclusive or. A file of exactly 2000 bytes takes a third pass over an empty
        // chunk, which also contributes.
        std::uint64_t hash = 0xcbf29ce484222325ULL;
        for (std::streamsize k = 0; k < read; ++k)
            hash = (hash ^ static_cast<unsigned char>(chunk[k])) * 0x100000001b3ULL;
        total ^= 2 * hash;
        if (read < static_cast<std::streamsize>(sizeof(chunk)) || !in.is_open())
            break;
    }
    // An unreadable file reports size 0 and hash 0, while an empty but readable one has size 0 and
    // a nonzero hash.
    if (!in.is_open())
        total = 0;
    return "\"" + std::string(_path != nullptr ? _path : "") + "\" (Size: " + Base::format_unsigned(size) +
           ")(Hash: " + hash_text(total) + ")";
}

void File::record(const char* _path) const { record_text(*this, 0, file_checksum_text(_path)); }

namespace {
const std::string MSJ_PREFIX = "SmoothMap::compute()-MSJ_Statistic-";
}

// Registers seven names, the object's own and six derived from it, so each suffix may be in use
// only once; a duplicate ends the process.
MSJ::MSJ(const std::string& _suffix)
    : Object(MSJ_PREFIX + _suffix, ALL), avg_(MSJ_PREFIX + _suffix + "-avg", ALL),
      min_(MSJ_PREFIX + _suffix + "-min", ALL), prct_05_(MSJ_PREFIX + _suffix + "-prct_05", ALL),
      median_(MSJ_PREFIX + _suffix + "-median", ALL), prct_95_(MSJ_PREFIX + _suffix + "-prct_95", ALL),
      max_(MSJ_PREFIX + _suffix + "-max", ALL)
{
}

void MSJ::update_values(std::vector<double> _values) const
{
    const std::size_t n = _values.size();
    if (n == 0)
        return;
    // Sorting gives the percentiles and also fixes the order of summation, so the average does not
    // depend on the order of the input, even in the last digit.
    std::sort(_values.begin(), _values.end());
    double sum = 0.0;
    for (const double value : _values)
        sum += value;
    record_text(*this, 0, "---");
    record_double(avg_, 0, sum / static_cast<double>(n));
    record_double(min_, 0, _values.front());
    // The index is truncated and stays below n. For 10 values the three picks are indices 0, 5 and
    // 9, so the median is the sixth smallest value, not a mean of two.
    record_double(prct_05_, 0, _values[static_cast<std::size_t>(0.05 * static_cast<double>(n))]);
    record_double(median_, 0, _values[static_cast<std::size_t>(0.5 * static_cast<double>(n))]);
    record_double(prct_95_, 0, _values[static_cast<std::size_t>(0.95 * static_cast<double>(n))]);
    record_double(max_, 0, _values.back());
}

} // namespace Checksum
} // namespace Test
