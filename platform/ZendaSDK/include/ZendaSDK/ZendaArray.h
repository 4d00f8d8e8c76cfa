// ZendaSDK::Array: the host's growable array with checked access. An index outside the used length
// throws ZendaSDK::Util::OutOfRangeException ("Argument index out of bounds, passed into a
// ZendaSDK::Array::operator[]").
#pragma once

#include "ZendaSDK/Exceptions.h"

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace ZendaSDK {

// Wraps std::vector so that operator[] and removeAt check their index, while iteration and
// asArrayPtr hand out raw pointers with no check. All storage is in mItems and lies contiguously,
// so a call that changes the length may leave earlier pointers and references dangling. An empty
// array gives equal begin and end.
template <class T>
class Array {
public:
    Array() = default;
    Array(std::initializer_list<T> init) : mItems(init) {}
    // Parentheses and braces differ for number types: Array<int>(3, 7) holds 7, 7, 7, while
    // Array<int>{3, 7} takes the list constructor and holds 3, 7.
    explicit Array(std::size_t n, const T& value = T()) : mItems(n, value) {}

    std::size_t length() const { return mItems.size(); }
    bool isEmpty() const { return mItems.empty(); }

    // The index is unsigned, so a negative int passed in turns into a huge value and fails the
    // same single comparison.
    T& operator[](std::size_t i)
    {
        if (i >= mItems.size())
            Util::ThrowArrayOutOfRange();
        return mItems[i];
    }
    const T& operator[](std::size_t i) const
    {
        if (i >= mItems.size())
            Util::ThrowArrayOutOfRange();
        return mItems[i];
    }
    Array& append(const T& value)
    {
        mItems.push_back(value);
        return *this;
    }
    void setLengthUsed(std::size_t n, const T& fill = T()) { mItems.resize(n, fill); }
    void removeAll() { mItems.clear(); }
    // Removes the element at i (checked).
    void removeAt(std::size_t i)
    {
        if (i >= mItems.size())
            Util::ThrowArrayOutOfRange();
        mItems.erase(mItems.begin() + static_cast<std::ptrdiff_t>(i));
    }
    const T* asArrayPtr() const { return mItems.data(); }
    T* asArrayPtr() { return mItems.data(); }

    T* begin() { return mItems.data(); }
    T* end() { return mItems.data() + mItems.size(); }
    const T* begin() const { return mItems.data(); }
    const T* end() const { return mItems.data() + mItems.size(); }
    bool operator==(const Array& o) const { return mItems == o.mItems; }

private:
    std::vector<T> mItems;
};

} // namespace ZendaSDK
