/*
 * Checks elapsed-time text, progress fractions, a first-come lock and a random generator, each in
 * a test that builds its own state. The formatting and progress tests compare results with fixed
 * values; the lock test relies on thread timing, and the generator test on default-constructed
 * generators starting alike.
 */
#include "Ostara/common.hh"
#include "Ostara/pcg32.hh"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

using namespace Ostara;

TEST(FormatElapsed, UnitsSwitchOnlyAboveTheirThresholds)
{
    struct Case
    {
        double ms;
        bool precise;
        const char* text;
    };
    // 1000 ms still prints in milliseconds, while 1001 ms is 1.001 s and rounds to "1.0s".
    const Case cases[] = {
        {350, false, "350.0ms"},    {999, false, "999.0ms"},       {1000, false, "1000.0ms"},
        {1001, false, "1.0s"},      {1500, false, "1.5s"},         {60000, false, "60.0s"},
        {61000, false, "1.0m"},     {13 * 3600000.0, false, "1.1d"}, {2 * 3600000.0, false, "2.0h"},
        {1500, true, "1.5000s"},    {std::numeric_limits<double>::quiet_NaN(), false, "inf"},
        {std::numeric_limits<double>::infinity(), false, "inf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_elapsed(c.ms, c.precise), c.text) << c.ms;
}

TEST(ChunkProgress, ReportsWholeBlocksOfTheRange)
{
    const std::uint64_t block = 1u << 18;
    EXPECT_EQ(chunk_progress(0, block, 4 * block), 0.0f);          // first chunk never reports
    EXPECT_EQ(chunk_progress(1, 1024, 4 * block), 0.0f);           // no block boundary crossed
    // The range straddles one block boundary, so one block of four is reported, as a negative
    // fraction: -1/4.
    EXPECT_FLOAT_EQ(chunk_progress(block - 1, block + 1, 4 * block), -0.25f);
    EXPECT_FLOAT_EQ(chunk_progress(1, 2 * block, 4 * block), -0.5f);
}

TEST(TicketLock, ServesWaitersInArrivalOrder)
{
    TicketLock lock;
    lock.lock(); // held by this thread while A, B and C queue up
    std::vector<int> order;
    std::mutex order_mutex;
    std::vector<std::thread> threads;
    std::atomic<int> started{0};
    for (int id = 0; id < 3; ++id) {
        // id is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, id] {
            ++started;
            lock.lock();
            {
                // A separate mutex keeps push_back free of races even if the lock under test fails
                // to exclude.
                std::lock_guard<std::mutex> guard(order_mutex);
                order.push_back(id);
            }
            lock.unlock();
        });
        // Give each thread time to draw its ticket before the next one starts.
        while (started.load() <= id)
            std::this_thread::yield();
        // started rises before lock() is called, so the counter alone doesn't prove the ticket is
        // drawn; the sleep covers that gap.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    lock.unlock();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(Pcg32, AdvanceMatchesSteppingAndBoundedDrawsStayInRange)
{
    Pcg32 stepped, jumped;
    for (int i = 0; i < 1000; ++i)
        stepped.next_uint();
    jumped.advance(1000);
    EXPECT_EQ(stepped.next_uint(), jumped.next_uint());

    Pcg32 rng;
    std::vector<int> histogram(7, 0);
    for (int i = 0; i < 7000; ++i) {
        std::uint32_t r = rng.next_uint(7);
        // ASSERT leaves the test here, before an out-of-range r could index the histogram.
        ASSERT_LT(r, 7u);
        ++histogram[r];
    }
    // 7000 draws over 7 values average 1000 each, so 800 leaves room for random spread.
    for (int count : histogram)
        EXPECT_GT(count, 800);
    for (int i = 0; i < 1000; ++i) {
        float f = rng.next_float();
        ASSERT_GE(f, 0.0f);
        ASSERT_LT(f, 1.0f);
    }
}
