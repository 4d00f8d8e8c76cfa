// A one-byte spin lock for guarding one element of a shared list in a parallel loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

// Not recursive: a thread that locks it twice waits for itself.
class ByteSpinLock {
public:
    void lock()
    {
        // Waits 1, 2, 4, 8 and 16 pauses, 31 in all, then yields the thread before each further
        // try.
        int pause = 1;
        for (;;) {
            std::uint8_t expected = 0;
            if (mFlag.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
                return;
            if (pause <= 16) {
                for (int i = 0; i < pause; ++i)
                    spinPause();
                pause *= 2;
            } else {
                std::this_thread::yield();
            }
        }
    }
    // Release pairs with the acquire in lock, so the next holder sees the writes made under the
    // lock.
    void unlock() { mFlag.store(0, std::memory_order_release); }

private:
    static void spinPause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    std::atomic<std::uint8_t> mFlag{0};
};
static_assert(sizeof(ByteSpinLock) == 1);
