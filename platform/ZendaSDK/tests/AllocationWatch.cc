/*
 * Replaces the global operator new and delete with malloc and free; between start() and stop()
 * each request larger than gLargest raises it, and stop() returns the result.
 */
#include "AllocationWatch.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> gWatch{false};
std::atomic<std::size_t> gLargest{0};
} // namespace

namespace allocwatch {
void start()
{
    gLargest = 0;
    gWatch = true;
}
std::size_t stop()
{
    gWatch = false;
    return gLargest.load();
}
} // namespace allocwatch

void* operator new(std::size_t n)
{
    if (gWatch.load(std::memory_order_relaxed)) {
        std::size_t cur = gLargest.load(std::memory_order_relaxed);
        // A failed exchange reloads cur, so the loop ends once another thread has stored a larger
        // size.
        while (n > cur && !gLargest.compare_exchange_weak(cur, n))
            ;
    }
    // malloc(0) may return null, which would look like a failure.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
