// Member definitions of Verrix::ArrayT, for the library's own explicit instantiations only.
#pragma once

#include "Verrix/Base/ArrayT.hh"

#include <algorithm>
#include <utility>

namespace Verrix {

template <typename T> ArrayT<T>::ArrayT() : begin_(nullptr), end_(nullptr) {}

template <typename T> ArrayT<T>::ArrayT(std::uint64_t _size) : ArrayT() { resize(_size); }

// Starts from the empty state because the assignment goes on to resize(), which reads and frees
// whatever the two pointers hold.
template <typename T> ArrayT<T>::ArrayT(const ArrayT& _other) : ArrayT() { *this = _other; }

template <typename T> ArrayT<T>::ArrayT(ArrayT&& _other) noexcept : begin_(_other.begin_), end_(_other.end_)
{
    // Leaves the source a valid empty array, so its destructor does not free the storage that now
    // belongs here.
    _other.begin_ = _other.end_ = nullptr;
}

template <typename T> ArrayT<T>::~ArrayT() { delete[] begin_; }

template <typename T> ArrayT<T>& ArrayT<T>::operator=(const ArrayT& _other)
{
    if (this == &_other)
        return *this;
    if (_other.empty()) {
        resize(0);
        return *this;
    }
    resize(_other.size());
    std::copy(_other.begin_, _other.end_, begin_);
    return *this;
}

template <typename T> ArrayT<T>& ArrayT<T>::operator=(ArrayT&& _other) noexcept
{
    if (this != &_other) {
        delete[] begin_;
        begin_ = std::exchange(_other.begin_, nullptr);
        end_ = std::exchange(_other.end_, nullptr);
    }
    return *this;
}

template <typename T> bool ArrayT<T>::operator==(const ArrayT& _other) const
{
    // The sizes are compared first because std::equal takes its length from the left range alone
    // and would read past a shorter right one.
    return size() == _other.size() && std::equal(begin_, end_, _other.begin_);
}

template <typename T> bool ArrayT<T>::operator!=(const ArrayT& _other) const { return !(*this == _other); }

template <typename T> void ArrayT<T>::resize(std::uint64_t _size)
{
    if (_size == 0) {
        delete[] begin_;
        begin_ = end_ = nullptr;
        return;
    }
    // Allocated before the old storage is freed, so a throwing allocation leaves the array as it
    // was.
    T* storage = new T[_size];
    // Growing from 3 to 5 keeps 3 elements and shrinking from 5 to 3 also keeps 3.
    const std::uint64_t kept = std::min(size(), _size);
    std::copy(begin_, begin_ + kept, storage);
    delete[] begin_;
    begin_ = storage;
    end_ = storage + _size;
}

template <typename T> void ArrayT<T>::resize(std::uint64_t _size, const T& _value)
{
    // Must be read before resize(), which moves both pointers to the new storage.
    const std::uint64_t old_size = size();
    resize(_size);
    if (_size > old_size)
        std::fill(begin_ + old_size, end_, _value);
}

} // namespace Verrix
