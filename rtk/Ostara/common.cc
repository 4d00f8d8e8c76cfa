/*
 * Implements the console time text, the ticket lock and the progress share of a parallel chunk.
 */
#include "Ostara/common.hh"

#include <cmath>
#include <cstdio>

namespace Ostara {

std::string format_elapsed(double value, bool precise)
{
    if (std::isnan(value) || std::isinf(value))
        return "inf";
    const char* unit = "ms";
    // The comparisons are strict, so 1000 stays "1000.0ms", while 90000 becomes 90 s and then
    // "1.5m".
    if (value > 1000) {
        value /= 1000;
        unit = "s";
        if (value > 60) {
            value /= 60;
            unit = "m";
            if (value > 60) {
                value /= 60;
                unit = "h";
                if (value > 12) {
                    value /= 12;
                    unit = "d";
                }
            }
        }
    }
    char text[64];
    std::snprintf(text, sizeof text, precise ? "%.4f%s" : "%.1f%s", value, unit);
    return text;
}

double elapsed_ms(std::chrono::high_resolution_clock::time_point since)
{
    auto now = std::chrono::high_resolution_clock::now();
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

void TicketLock::lock()
{
    std::unique_lock<std::mutex> guard(mutex_);
    std::uint32_t ticket = next_ticket_++;
    // Waiting releases mutex_, and so does returning: the lock is held by now_serving_ standing at
    // this ticket, not by the mutex.
    condition_.wait(guard, [&] { return now_serving_ == ticket; });
}

void TicketLock::unlock()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++now_serving_;
    }
    // All waiters share one condition, and only one has the ticket now served; waking a single
    // thread could pick the wrong one.
    condition_.notify_all();
}

float chunk_progress(std::uint64_t begin, std::uint64_t end, std::uint64_t total)
{
    if (begin == 0)
        return 0.0f;
    // Counts the block limits passed: begin 262000, end 263000 and total 1048576 give 1 of 4
    // blocks, so -0.25. The test for 0 above keeps begin - 1 from wrapping.
    std::uint64_t blocks = (end >> 18) - ((begin - 1) >> 18);
    std::uint64_t all = total >> 18;
    if (blocks == 0 || all == 0)
        return 0.0f;
    return -static_cast<float>(blocks) / static_cast<float>(all);
}

} // namespace Ostara
