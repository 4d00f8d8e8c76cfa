// Verrix::ArrayT, the exported array: a begin and an end pointer over storage that the engine library
// alone allocates, resizes (to the exact size, no spare capacity) and frees. Every member that touches
// storage is a function of the library. An empty array has both pointers null.
#pragma once

#include "Verrix/Base/Export.hh"
#include "Verrix/Base/Plane.hh"
#include "Verrix/Base/Records.hh"
#include "Verrix/Base/Vector3T.hh"

#include <cstdint>

namespace Verrix {

template <typename T> class ArrayT
{
public:
    ArrayT();
    explicit ArrayT(std::uint64_t _size);
    ArrayT(const ArrayT& _other);
    ArrayT(ArrayT&& _other) noexcept;
    ~ArrayT();

    // Frees the storage when the source is empty, otherwise resizes to its size and copies every element.
    ArrayT& operator=(const ArrayT& _other);
    ArrayT& operator=(ArrayT&& _other) noexcept;

    // Same size and every pair of elements equal (a NaN element is never equal).
    bool operator==(const ArrayT& _other) const;
    bool operator!=(const ArrayT& _other) const;

    // Reallocates to exactly `_size` elements, keeping the leading min(old, new) ones; 0 frees the storage.
    // New elements have their type's default value (undefined for plain numbers). Pointers taken before
    // are invalid afterwards, even when the size does not change.
    void resize(std::uint64_t _size);
    // As resize(_size), then sets every element beyond the old size to `_value`.
    void resize(std::uint64_t _size, const T& _value);

    T& operator[](std::uint64_t _i) { return begin_[_i]; }
    const T& operator[](std::uint64_t _i) const { return begin_[_i]; }
    T& front() { return *begin_; }
    const T& front() const { return *begin_; }
    T& back() { return *(end_ - 1); }
    const T& back() const { return *(end_ - 1); }
    T* begin() { return begin_; }
    const T* begin() const { return begin_; }
    T* end() { return end_; }
    const T* end() const { return end_; }
    T* c_ptr() { return begin_; }
    const T* c_ptr() const { return begin_; }
    T* data() { return begin_; }
    const T* data() const { return begin_; }
    bool empty() const { return begin_ == end_; }
    std::uint64_t size() const { return static_cast<std::uint64_t>(end_ - begin_); }

private:
    T* begin_;
    T* end_;
};

// The instantiations the library exports. Other element types are instantiated by the module that
// defines them, with the member definitions of "Verrix/Base/ArrayTImpl.hh".
extern template class VERRIX_API ArrayT<unsigned short>;
extern template class VERRIX_API ArrayT<int>;
extern template class VERRIX_API ArrayT<unsigned int>;
extern template class VERRIX_API ArrayT<float>;
extern template class VERRIX_API ArrayT<double>;
extern template class VERRIX_API ArrayT<bool>;
extern template class VERRIX_API ArrayT<Vector3T<float>>;
extern template class VERRIX_API ArrayT<Vector3T<double>>;
extern template class VERRIX_API ArrayT<PairT<int, int>>;
extern template class VERRIX_API ArrayT<Plane>;
extern template class VERRIX_API ArrayT<Cross>;
extern template class VERRIX_API ArrayT<FaceDirection>;
extern template class VERRIX_API ArrayT<Singularity::Info>;

} // namespace Verrix
