// Parallel stable merge sort on TBB task groups: equal elements keep their relative order, which is what
// makes the engine's deterministic mode reproducible for any thread count.
#pragma once

#include <tbb/task_group.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

namespace pss {
namespace internal {

// Runs of at most this many elements are sorted serially; merges of at most merge_cutoff elements in
// total are merged serially.
inline constexpr std::ptrdiff_t sort_cutoff = 500;
inline constexpr std::ptrdiff_t merge_cutoff = 2000;

// Merges the sorted runs [xs, xe) and [ys, ye) into zs; ties take the first run.
template <typename In, typename Out, typename Compare>
void serial_merge(In xs, In xe, In ys, In ye, Out zs, Compare comp)
{
    while (xs != xe && ys != ye) {
        if (comp(*ys, *xs))
            *zs++ = std::move(*ys++);
        else
            *zs++ = std::move(*xs++);
    }
    zs = std::move(xs, xe, zs);
    std::move(ys, ye, zs);
}

// Parallel merge: splits the longer run in its middle and the other by binary search.
template <typename In, typename Out, typename Compare>
void merge_task(In xs, In xe, In ys, In ye, Out zs, Compare comp)
{
    if ((xe - xs) + (ye - ys) <= merge_cutoff) {
        serial_merge(xs, xe, ys, ye, zs, comp);
        return;
    }
    In xm, ym;
    if (xe - xs < ye - ys) {
        ym = ys + (ye - ys) / 2;
        xm = std::upper_bound(xs, xe, *ym, comp);
    } else {
        xm = xs + (xe - xs) / 2;
        ym = std::lower_bound(ys, ye, *xm, comp);
    }
    Out zm = zs + ((xm - xs) + (ym - ys));
    tbb::task_group group;
    group.run([=] { merge_task(xm, xe, ym, ye, zm, comp); });
    merge_task(xs, xm, ys, ym, zs, comp);
    group.wait();
}

// Sorts [xs, xe); the result ends in the buffer at zs when inplace is false, in [xs, xe) otherwise. The
// two halves alternate direction so that one buffer serves every level of the recursion.
template <typename RandomIt, typename Buffer, typename Compare>
void stable_sort_task(RandomIt xs, RandomIt xe, Buffer zs, bool inplace, Compare comp)
{
    std::ptrdiff_t n = xe - xs;
    if (n <= sort_cutoff) {
        std::stable_sort(xs, xe, comp);
        if (!inplace)
            std::move(xs, xe, zs);
        return;
    }
    RandomIt ys = xs + n / 2;
    Buffer zm = zs + (ys - xs);
    Buffer ze = zs + n;
    tbb::task_group group;
    group.run([=] { stable_sort_task(ys, xe, zm, !inplace, comp); });
    stable_sort_task(xs, ys, zs, !inplace, comp);
    group.wait();
    if (inplace)
        merge_task(zs, zm, zm, ze, xs, comp);
    else
        merge_task(xs, ys, ys, xe, zs, comp);
}

} // namespace internal

// Sorts [xs, xe) stably by comp (true when a goes strictly before b). Falls back to std::stable_sort when
// the scratch buffer of n elements cannot be allocated. Exceptions of comp or of element copies reach the
// caller.
template <typename RandomIt, typename Compare>
void stable_merge_sort(RandomIt xs, RandomIt xe, Compare comp)
{
    using T = typename std::iterator_traits<RandomIt>::value_type;
    std::ptrdiff_t n = xe - xs;
    if (n <= 1)
        return;
    std::unique_ptr<T[]> buffer(new (std::nothrow) T[static_cast<std::size_t>(n)]);
    if (!buffer) {
        std::stable_sort(xs, xe, comp);
        return;
    }
    internal::stable_sort_task(xs, xe, buffer.get(), true, comp);
}

} // namespace pss
