// Resizing of the plain arrays behind map channels (internal).
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

namespace ZendaSDK::detail {

// A new array of n elements (null for none) holding the first `keep` elements of `old` (moved); the
// others are value-initialised. The old array is deleted.
template <class T>
T* ReplaceArray(T* old, int keep, int n)
{
    T* out = n > 0 ? new T[static_cast<std::size_t>(n)]() : nullptr;
    for (int i = 0; i < std::min(keep, n); ++i)
        out[i] = std::move(old[i]);
    delete[] old;
    return out;
}

// Whether two arrays hold equal elements over their readable lengths (null arrays read as empty).
template <class T>
bool SameElements(const T* a, int na, const T* b, int nb)
{
    na = a ? std::max(na, 0) : 0;
    nb = b ? std::max(nb, 0) : 0;
    return na == nb && std::equal(a, a + na, b);
}

} // namespace ZendaSDK::detail
