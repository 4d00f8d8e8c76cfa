// SmallTab: a counted array of trivially copyable elements that keeps up to N of them inside the object
// (a face's corners, a vertex's fan) and moves to the heap beyond. Same interface and index checks as Tab:
// an index outside 0..Count()-1 throws ZendaSDK::Util::TabOutOfRangeException.
#pragma once

#include "ZendaSDK/Exceptions.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <type_traits>

// Stores elements in an inline buffer that shares a union with a heap pointer, and the capacity
// alone tells which is live: above N the heap, otherwise the buffer. Element access goes through
// data(), which makes that choice, and growth goes through reserve(), which may move the elements,
// so pointers from Addr or begin do not survive it. Elements are moved as raw bytes, which is why
// T must be trivially copyable. Lowering the count keeps the storage; only Free returns to the
// buffer.
template <class T, int N>
class SmallTab {
    static_assert(std::is_trivially_copyable_v<T> && N > 0, "SmallTab holds plain values");

public:
    SmallTab() {}
    SmallTab(const SmallTab& o) { assign(o.begin(), o.mCount); }
    SmallTab(SmallTab&& o) noexcept { take(o); }
    SmallTab& operator=(const SmallTab& o)
    {
        if (this != &o)
            assign(o.begin(), o.mCount);
        return *this;
    }
    SmallTab& operator=(SmallTab&& o) noexcept
    {
        if (this != &o) {
            Free();
            take(o);
        }
        return *this;
    }
    ~SmallTab() { Free(); }

    int Count() const { return mCount; }
    bool empty() const { return mCount == 0; }
    T& operator[](int i)
    {
        // The unsigned cast turns a negative index into a huge value, so one comparison rejects
        // both ends.
        if (static_cast<unsigned>(i) >= static_cast<unsigned>(mCount))
            ZendaSDK::Util::ThrowTabOutOfRange();
        return data()[i];
    }
    const T& operator[](int i) const
    {
        if (static_cast<unsigned>(i) >= static_cast<unsigned>(mCount))
            ZendaSDK::Util::ThrowTabOutOfRange();
        return data()[i];
    }
    T* Addr(int i)
    {
        // The end position is allowed here, and an empty table still gives a non-null pointer.
        if (i < 0 || i > mCount)
            ZendaSDK::Util::ThrowTabOutOfRange();
        return data() + i;
    }

    // Sets the count; new elements are zero.
    int SetCount(int n)
    {
        if (n < 0)
            ZendaSDK::Util::ThrowTabOutOfRange();
        reserve(n);
        // Elements dropped by a lower count are zeroed again when it rises: going from 3 to 1 and
        // back to 3 clears elements 1 and 2.
        if (n > mCount)
            std::memset(static_cast<void*>(data() + mCount), 0, sizeof(T) * static_cast<std::size_t>(n - mCount));
        mCount = n;
        return n;
    }
    void ZeroCount() { mCount = 0; }
    int Append(int num, const T* el, int allocExtra = 0)
    {
        int at = mCount;
        if (num <= 0)
            return at;
        // The temporary lives until the nested call returns, and its elements lie outside this
        // table, so the recursion goes one level deep.
        if (Inside(el)) // growing frees the storage el points into: append from a copy
            return Append(num, SmallTab(el, num).begin(), allocExtra);
        if (mCount + num > mCap)
            reserve(mCount + num + std::max(allocExtra, 0));
        std::memcpy(static_cast<void*>(data() + mCount), el, sizeof(T) * static_cast<std::size_t>(num));
        mCount += num;
        return at;
    }
    int Insert(int at, int num, const T* el)
    {
        if (at < 0 || at > mCount)
            ZendaSDK::Util::ThrowTabOutOfRange();
        if (num <= 0)
            return at;
        if (Inside(el)) // growing or shifting moves what el points at: insert from a copy
            return Insert(at, num, SmallTab(el, num).begin());
        reserve(mCount + num);
        // Fetched only after reserve, which may have replaced the storage.
        T* d = data();
        // The ranges can overlap, hence memmove. With 5 elements, inserting 2 at position 2 moves
        // elements 2..4 to 4..6 and frees 2..3.
        std::memmove(static_cast<void*>(d + at + num), d + at, sizeof(T) * static_cast<std::size_t>(mCount - at));
        std::memcpy(static_cast<void*>(d + at), el, sizeof(T) * static_cast<std::size_t>(num));
        mCount += num;
        return at;
    }
    int Delete(int start, int num)
    {
        if (num <= 0)
            return mCount;
        // Subtracting from the count avoids the overflow that start + num could cause.
        if (start < 0 || num > mCount - start)
            ZendaSDK::Util::ThrowTabOutOfRange();
        T* d = data();
        std::memmove(static_cast<void*>(d + start), d + start + num, sizeof(T) * static_cast<std::size_t>(mCount - start - num));
        mCount -= num;
        return mCount;
    }
    void Resize(int capacity) { reserve(capacity); }
    void Shrink() {}
    void Free()
    {
        if (mCap > N)
            delete[] mHeap;
        // Makes data() choose the buffer again and keeps a second Free from deleting the same
        // block.
        mCap = N;
        mCount = 0;
    }

    T* begin() { return data(); }
    T* end() { return data() + mCount; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + mCount; }
    bool operator==(const SmallTab& o) const
    {
        return mCount == o.mCount && std::equal(begin(), end(), o.begin());
    }

private:
    SmallTab(const T* el, int n) { assign(el, n); }
    // Whether p points at an element of the table (the total order of std::less holds for any pointers).
    bool Inside(const T* p) const
    {
        const std::less<const T*> before;
        return !before(p, data()) && before(p, data() + mCount);
    }
    T* data() { return mCap > N ? mHeap : mBuf; }
    const T* data() const { return mCap > N ? mHeap : mBuf; }
    void reserve(int n)
    {
        if (n <= mCap)
            return;
        // At least doubles: with N = 4, a fifth element gives capacity 8, while a request for 15
        // gives 15.
        int cap = std::max(n, mCap * 2);
        T* heap = new T[static_cast<std::size_t>(cap)];
        // Must come before mHeap is set, because the pointer overwrites the inline elements in the
        // union.
        std::memcpy(static_cast<void*>(heap), data(), sizeof(T) * static_cast<std::size_t>(mCount));
        if (mCap > N)
            delete[] mHeap;
        mHeap = heap;
        mCap = cap;
    }
    void assign(const T* el, int n)
    {
        // With the count at zero, reserve carries over none of the old elements.
        mCount = 0;
        reserve(n);
        if (n > 0)
            std::memcpy(static_cast<void*>(data()), el, sizeof(T) * static_cast<std::size_t>(n));
        mCount = n;
    }
    // Expects this table to own no heap block, so move assignment calls Free first. A heap block
    // changes owner; inline elements are copied.
    void take(SmallTab& o)
    {
        mCount = o.mCount;
        mCap = o.mCap;
        if (o.mCap > N)
            mHeap = o.mHeap;
        else
            std::memcpy(static_cast<void*>(mBuf), o.mBuf, sizeof(T) * static_cast<std::size_t>(o.mCount));
        // The source falls back to its empty buffer, so its destructor leaves the handed-over
        // block alone.
        o.mCap = N;
        o.mCount = 0;
    }

    int mCount = 0;
    int mCap = N;
    union {
        T mBuf[N];
        T* mHeap;
    };
};
