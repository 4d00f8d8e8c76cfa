/*
 * Tracks live and peak heap bytes by replacing the global operator new and delete; both sides use
 * malloc_usable_size, so a release subtracts exactly what its allocation added.
 */
#include "heap_counter.hh"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long long> gLive{0};
std::atomic<long long> gPeak{0};
} // namespace

namespace heapcount {
long long reset_peak()
{
    long long live = gLive.load();
    gPeak.store(live);
    return live;
}
long long peak() { return gPeak.load(); }
} // namespace heapcount

void* operator new(std::size_t n)
{
    // operator new must return a non-null pointer even for zero bytes, where malloc may return
    // null.
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    const long long size = static_cast<long long>(malloc_usable_size(p));
    const long long live = gLive.fetch_add(size) + size;
    long long peak = gPeak.load();
    // A failed exchange reloads `peak`, so the loop ends once another thread has stored a higher
    // value.
    while (live > peak && !gPeak.compare_exchange_weak(peak, live))
        ;
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept
{
    if (p)
        gLive.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
