// Helpers for writing and reading mesh arrays in chunks (internal).
#pragma once

#include "ZendaSDK/BitArray.h"
#include "ZendaSDK/ChunkIO.h"

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

static_assert(std::endian::native == std::endian::little, "chunk files are written little-endian");

namespace ZendaSDK::detail {

// Writer: collects failures of a sequence of writes.
struct ChunkWriter {
    ISave* s;
    bool ok = true;
    void begin(std::uint16_t id) { s->BeginChunk(id); }
    void end() { ok = (s->EndChunk() == IO_OK) && ok; }
    void bytes(const void* p, std::size_t n)
    {
        if (n > 0)
            ok = (s->WriteBytes(p, n) == IO_OK) && ok;
    }
    void i32(std::int32_t v) { bytes(&v, 4); }
    void u32(std::uint32_t v) { bytes(&v, 4); }
    template <class T>
    void vec(const std::vector<T>& v)
    {
        i32(static_cast<std::int32_t>(v.size()));
        bytes(v.data(), v.size() * sizeof(T));
    }
    void bits(const BitArray& b)
    {
        i32(b.GetSize());
        bytes(b.Words().data(), b.Words().size() * 8);
    }
};

// Reader: every call checks the bytes left; the first failure sticks and is recorded in the loader.
struct ChunkReader {
    ILoad* l;
    bool ok = true;
    void bytes(void* p, std::size_t n)
    {
        if (ok && n > 0)
            ok = l->ReadBytes(p, n) == IO_OK;
    }
    std::int32_t i32()
    {
        std::int32_t v = 0;
        bytes(&v, 4);
        return v;
    }
    std::uint32_t u32()
    {
        std::uint32_t v = 0;
        bytes(&v, 4);
        return v;
    }
    // A count of elements of `size` bytes each that must still fit in the chunk.
    int count(std::size_t size)
    {
        int c = 0;
        if (ok)
            ok = l->ReadCount(c, size) == IO_OK;
        return ok ? c : 0;
    }
    // A count that must lie in 0..limit (no allocation depends on it directly).
    int bounded(std::int64_t limit, const char* what)
    {
        std::int32_t c = i32();
        if (ok && (c < 0 || c > limit)) {
            fail(std::string(what) + " " + std::to_string(c) + " out of range");
            return 0;
        }
        return ok ? c : 0;
    }
    // Checks that n elements of `size` bytes fit in the rest of the chunk.
    bool fits(std::uint64_t n, std::size_t size)
    {
        if (ok && size > 0 && n > l->BytesLeft() / size)
            fail("array of " + std::to_string(n) + " elements exceeds the bytes left in the chunk");
        return ok;
    }
    template <class T>
    void vec(std::vector<T>& v)
    {
        int n = count(sizeof(T));
        if (!ok)
            return;
        v.resize(static_cast<std::size_t>(n));
        bytes(v.data(), v.size() * sizeof(T));
    }
    void bits(BitArray& b)
    {
        int n = count(0);
        std::uint64_t words = (static_cast<std::uint64_t>(n) + 63) / 64;
        if (!fits(words, 8))
            return;
        b.SetSize(n);
        bytes(b.Words().data(), words * 8);
        if (ok && n % 64 != 0 && words > 0 && (b.Words().back() >> (n % 64)) != 0)
            fail("bits set beyond the bit array's size");
    }
    void fail(const std::string& what)
    {
        if (ok)
            l->SetError(what);
        ok = false;
    }
};

} // namespace ZendaSDK::detail
