// Tab: the host's counted array. Every index is checked; an index outside 0..Count()-1 throws
// ZendaSDK::Util::TabOutOfRangeException.
#pragma once

#include "ZendaSDK/Exceptions.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

template <class T>
class Tab {
public:
    Tab() = default;
    int Count() const { return static_cast<int>(mItems.size()); }
    bool empty() const { return mItems.empty(); }

    T& operator[](int i)
    {
        if (static_cast<unsigned>(i) >= mItems.size())
            ZendaSDK::Util::ThrowTabOutOfRange();
        return mItems[static_cast<std::size_t>(i)];
    }
    const T& operator[](int i) const
    {
        if (static_cast<unsigned>(i) >= mItems.size())
            ZendaSDK::Util::ThrowTabOutOfRange();
        return mItems[static_cast<std::size_t>(i)];
    }
    // Pointer to element i (i may equal Count() for the end); null for an empty table.
    T* Addr(int i)
    {
        if (i < 0 || i > Count())
            ZendaSDK::Util::ThrowTabOutOfRange();
        return mItems.empty() ? nullptr : mItems.data() + i;
    }
    const T* Addr(int i) const { return const_cast<Tab*>(this)->Addr(i); }

    // Sets the count; new elements are value-initialised. Returns the new count.
    int SetCount(int n)
    {
        if (n < 0)
            ZendaSDK::Util::ThrowTabOutOfRange();
        mItems.resize(static_cast<std::size_t>(n));
        return n;
    }
    void ZeroCount() { mItems.clear(); }
    // Appends num elements from el, reserving `allocExtra` more (and at least double the storage) when the
    // table must grow. Returns the index of the first appended element. el may point into the table itself.
    int Append(int num, const T* el, int allocExtra = 0)
    {
        int at = Count();
        if (num <= 0)
            return at;
        // Growing moves the elements: take a copy of a source inside the table first.
        std::vector<T> own;
        if (Inside(el))
            el = (own = std::vector<T>(el, el + num)).data();
        // At least doubling when it must grow: appending one element at a time stays linear overall.
        const std::size_t needed = mItems.size() + static_cast<std::size_t>(num);
        if (needed > mItems.capacity())
            mItems.reserve(std::max(needed + static_cast<std::size_t>(std::max(allocExtra, 0)), 2 * mItems.capacity()));
        mItems.insert(mItems.end(), el, el + num);
        return at;
    }
    // Inserts num elements at position at (0..Count()). Returns at. el may point into the table itself.
    int Insert(int at, int num, const T* el)
    {
        if (at < 0 || at > Count())
            ZendaSDK::Util::ThrowTabOutOfRange();
        if (num <= 0)
            return at;
        // Inserting moves the elements (to new storage or up by num): copy a source inside the table first.
        std::vector<T> own;
        if (Inside(el))
            el = (own = std::vector<T>(el, el + num)).data();
        mItems.insert(mItems.begin() + at, el, el + num);
        return at;
    }
    // Deletes num elements from start on. Returns the new count.
    int Delete(int start, int num)
    {
        if (num <= 0)
            return Count();
        if (start < 0 || num > Count() - start)
            ZendaSDK::Util::ThrowTabOutOfRange();
        mItems.erase(mItems.begin() + start, mItems.begin() + start + num);
        return Count();
    }
    void Resize(int capacity)
    {
        if (capacity > Count())
            mItems.reserve(static_cast<std::size_t>(capacity));
    }
    void Shrink() { mItems.shrink_to_fit(); }
    // Frees the storage.
    void Free() { std::vector<T>().swap(mItems); }

    T* begin() { return mItems.data(); }
    T* end() { return mItems.data() + mItems.size(); }
    const T* begin() const { return mItems.data(); }
    const T* end() const { return mItems.data() + mItems.size(); }

    bool operator==(const Tab& o) const { return mItems == o.mItems; }

    // The underlying vector, for bulk reads and writes inside the SDK.
    std::vector<T>& Vector() { return mItems; }
    const std::vector<T>& Vector() const { return mItems; }

private:
    // Whether p points at an element of the table (the total order of std::less holds for any pointers).
    bool Inside(const T* p) const
    {
        const std::less<const T*> before;
        return !mItems.empty() && !before(p, mItems.data()) && before(p, mItems.data() + mItems.size());
    }

    std::vector<T> mItems;
};

// Inserts value at position at (or appends when at is -1 or the count), growing by `growth` elements at a
// time. Returns the position.
template <class T>
int TBInsertAt(Tab<T>& tab, const T& value, int at = -1, int growth = 10)
{
    if (at < 0 || at == tab.Count())
        return tab.Append(1, &value, growth);
    return tab.Insert(at, 1, &value);
}

// Sets the count (new elements value-initialised).
template <class T>
void TBSetCount(Tab<T>& tab, int n)
{
    tab.SetCount(n);
}

// Makes dst a copy of src.
template <class T>
void TBCopy(Tab<T>& dst, const Tab<T>& src)
{
    dst = src;
}

// Empties the table and frees its storage.
template <class T>
void zfree(Tab<T>& tab)
{
    tab.Free();
}
