// Helpers for writing and reading mesh arrays in chunks (internal).
#pragma once

#include "ZendaSDK/BitArray.h"
#include "ZendaSDK/ChunkIO.h"

#include <algorithm>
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
    // Writes a count and then n elements made one by one (element i by make(i, out)), through a small
    // buffer, so no copy of a whole array is made.
    template <class T, class Make>
    void stream(std::int64_t n, Make make)
    {
        i32(static_cast<std::int32_t>(n));
        constexpr std::int64_t kBlock = 8192;
        std::vector<T> buf(static_cast<std::size_t>(std::min(n, kBlock)));
        for (std::int64_t at = 0; at < n; at += kBlock) {
            std::int64_t m = std::min(kBlock, n - at);
            for (std::int64_t i = 0; i < m; ++i)
                make(at + i, buf[static_cast<std::size_t>(i)]);
            bytes(buf.data(), static_cast<std::size_t>(m) * sizeof(T));
        }
    }
    // Writes the total count and then the int entries of every item in turn: count(item) says how many an
    // item has, append(item, buffer) appends them; written through a small buffer.
    template <class Items, class Count, class Append>
    void streamFlat(const Items& items, Count count, Append append)
    {
        std::int64_t total = 0;
        for (const auto& x : items)
            total += count(x);
        i32(static_cast<std::int32_t>(total));
        std::vector<std::int32_t> buf;
        buf.reserve(8192 + 64);
        for (const auto& x : items) {
            append(x, buf);
            if (buf.size() >= 8192) {
                bytes(buf.data(), buf.size() * 4);
                buf.clear();
            }
        }
        bytes(buf.data(), buf.size() * 4);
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
    // Reads a count of T records (checked against the chunk), calls begin(count), then hands each record to
    // use(i, record), through a small buffer. Returns the count (0 on failure).
    template <class T, class Begin, class Use>
    int streamIn(Begin begin, Use use)
    {
        int n = count(sizeof(T));
        if (!ok)
            return 0;
        begin(n);
        constexpr int kBlock = 8192;
        std::vector<T> buf(static_cast<std::size_t>(std::min(n, kBlock)));
        for (int at = 0; ok && at < n; at += kBlock) {
            int m = std::min(kBlock, n - at);
            bytes(buf.data(), static_cast<std::size_t>(m) * sizeof(T));
            for (int i = 0; ok && i < m; ++i)
                use(at + i, buf[static_cast<std::size_t>(i)]);
        }
        return ok ? n : 0;
    }
    // Reads the int entries that streamFlat wrote into lists already sized: listAt(i) is the i-th of
    // `lists` lists in writing order; their sizes must add up to the stored count.
    template <class ListAt>
    void readFlat(int lists, std::uint64_t total, ListAt listAt)
    {
        int m = count(4);
        if (ok && static_cast<std::uint64_t>(m) != total)
            fail("list lengths do not add up to the stored entries");
        constexpr int kBlock = 8192;
        std::vector<std::int32_t> buf(static_cast<std::size_t>(std::min(m, kBlock)));
        int li = 0, k = 0;
        for (int at = 0; ok && at < m; at += kBlock) {
            int n = std::min(kBlock, m - at);
            bytes(buf.data(), static_cast<std::size_t>(n) * 4);
            for (int i = 0; ok && i < n; ++i) {
                while (li < lists && k == listAt(li)->Count())
                    ++li, k = 0;
                if (li == lists) {
                    fail("more list entries than the lists hold");
                    break;
                }
                listAt(li)->begin()[k++] = buf[static_cast<std::size_t>(i)];
            }
        }
    }
    // Adds n to a running total of list entries still to come, failing when they cannot fit in the rest of
    // the chunk (so no list is sized beyond what the file holds).
    bool addEntries(std::uint64_t& total, std::int64_t n)
    {
        if (n < 0) {
            fail("negative list length");
            return false;
        }
        total += static_cast<std::uint64_t>(n);
        return fits(total, 4);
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
