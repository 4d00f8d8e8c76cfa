// Little-endian packed reads and writes of plain values for the binary blocks of the decimation cache,
// and the byte budget that bounds every count read from such a block.
#pragma once

#include <cstring>
#include <istream>
#include <ostream>

namespace RTK::BlockIO {

template <class T>
void put(std::ostream& out, T value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.write(bytes, sizeof(T));
}

template <class T>
bool get(std::istream& in, T& value)
{
    char bytes[sizeof(T)];
    if (!in.read(bytes, sizeof(T)))
        return false;
    std::memcpy(&value, bytes, sizeof(T));
    return true;
}

// Bytes left in a seekable stream; 0 when the stream cannot tell (so no count is accepted on trust).
inline long long bytes_left(std::istream& in)
{
    const std::streampos here = in.tellg();
    if (here < 0)
        return 0;
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.seekg(here);
    return end < 0 ? 0 : static_cast<long long>(end - here);
}

// Reads a count and accepts it only when that many entries of entry_size bytes fit in what is left.
template <class Int>
bool get_count(std::istream& in, int entry_size, Int& count)
{
    return get(in, count) && count >= 0 && static_cast<long long>(count) * entry_size <= bytes_left(in);
}

} // namespace RTK::BlockIO
