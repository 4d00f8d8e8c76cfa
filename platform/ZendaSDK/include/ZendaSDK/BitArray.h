// BitArray: a sized set of bits. Every index is checked; an index outside 0..GetSize()-1 throws
// ZendaSDK::Util::OutOfRangeException.
#pragma once

#include "ZendaSDK/Exceptions.h"

#include <cstdint>
#include <vector>

class ZENDA_API BitArray {
public:
    BitArray() = default;
    explicit BitArray(int n) { SetSize(n); }

    int GetSize() const { return mSize; }
    // Resizes to n bits; with save true the bits below both sizes keep their value, all others are clear.
    void SetSize(int n, bool save = false);
    void ClearAll();
    void SetAll();
    void Set(int i)
    {
        check(i);
        mWords[static_cast<unsigned>(i) >> 6] |= bit(i);
    }
    void Set(int i, bool value)
    {
        if (value)
            Set(i);
        else
            Clear(i);
    }
    void Clear(int i)
    {
        check(i);
        mWords[static_cast<unsigned>(i) >> 6] &= ~bit(i);
    }
    bool operator[](int i) const
    {
        check(i);
        return (mWords[static_cast<unsigned>(i) >> 6] & bit(i)) != 0;
    }
    // Number of set bits.
    int NumberSet() const;
    bool IsEmpty() const { return NumberSet() == 0; }
    bool operator==(const BitArray& o) const { return mSize == o.mSize && mWords == o.mWords; }

    // The 64-bit words, lowest bit first; bits beyond the size are always clear.
    const std::vector<std::uint64_t>& Words() const { return mWords; }
    std::vector<std::uint64_t>& Words() { return mWords; }

private:
    void check(int i) const
    {
        if (i < 0 || i >= mSize)
            ZendaSDK::Util::ThrowBitArrayOutOfRange();
    }
    static std::uint64_t bit(int i) { return std::uint64_t(1) << (static_cast<unsigned>(i) & 63u); }

    int mSize = 0;
    std::vector<std::uint64_t> mWords;
};
