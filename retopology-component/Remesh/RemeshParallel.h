// The parallel loop and spin lock that every loop of the remesh layer uses: a TBB parallel_for over a
// blocked_range of int with a simple partitioner, the grain of RemeshHelpers::ComputeGrainSize(count, 1, 1.0)
// and a task-group context of its own; a loop over no elements is not started, and a loop too short to pay
// for tasks (fewer than kSerialBelow items) runs on the calling thread as one chunk.
#pragma once

#include "RemeshHelpers.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_group.h>

#include <atomic>
#include <thread>

namespace RemeshHelpers {

// Below this many items a loop runs as one chunk on the calling thread: the loops of the layer do a few
// dozen operations per item, less than starting and joining tasks costs (meshes of many small pieces would
// otherwise spend their time in the scheduler).
inline constexpr int kSerialBelow = 1024;

// body(begin, end) runs once per chunk of [0, count).
template <class Body>
void ParallelFor(int count, const Body& body)
{
    if (count <= 0)
        return;
    if (count < kSerialBelow) {
        body(0, count);
        return;
    }
    const auto grain = static_cast<std::size_t>(ComputeGrainSize(static_cast<std::uint64_t>(count), 1, 1.0f));
    tbb::task_group_context context;
    tbb::parallel_for(
        tbb::blocked_range<int>(0, count, grain),
        [&](const tbb::blocked_range<int>& r) { body(r.begin(), r.end()); }, tbb::simple_partitioner(), context);
}

// A test-and-set byte; a waiting thread pauses 1, 2, 4, 8 and 16 times between tries, then yields.
class SpinLock {
public:
    void lock()
    {
        int pauses = 1;
        while (mFlag.test_and_set(std::memory_order_acquire)) {
            if (pauses <= 16) {
                for (int i = 0; i < pauses; ++i)
                    pause();
                pauses *= 2;
            } else {
                std::this_thread::yield();
            }
        }
    }
    void unlock() { mFlag.clear(std::memory_order_release); }

private:
    static void pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    std::atomic_flag mFlag = ATOMIC_FLAG_INIT;
};

} // namespace RemeshHelpers
