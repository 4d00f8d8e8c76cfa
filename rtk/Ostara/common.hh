// Basic types and services shared by every step of the Ostara engine: the dense matrix types, the
// "no element" index, the optional progress function, the console elapsed-time text and the fair ticket
// lock that orders the optimiser thread and its callers.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace Ostara {

// All per-vertex and per-face data are dense, column-major matrices with one column per element.
using MatrixXf = Eigen::MatrixXf;
using MatrixXu = Eigen::Matrix<std::uint32_t, Eigen::Dynamic, Eigen::Dynamic>;
using VectorXf = Eigen::VectorXf;
using VectorXu = Eigen::Matrix<std::uint32_t, Eigen::Dynamic, 1>;
using VectorXb = Eigen::Matrix<std::uint8_t, Eigen::Dynamic, 1>; // one flag byte per element
using Vector3f = Eigen::Vector3f;
using Vector2i = Eigen::Vector2i;

// Fixed-size view of column i of a 3 x n float matrix: writing a 3-vector through it stays a fixed-size
// assignment (no run-time sized packet loop).
inline Eigen::Map<Vector3f> col3(MatrixXf& M, Eigen::Index i) { return Eigen::Map<Vector3f>(M.col(i).data()); }

// Marks a missing element in every index table of the engine.
inline constexpr std::uint32_t INVALID = 0xFFFFFFFFu;

// Optional progress function of the engine's steps: (text, value). A step first reports (its text, 0);
// its parallel chunks then report the negated fraction of the step that they add, one unit per 2^18
// indices. Every step tests it before calling; an empty function reports nothing.
using ProgressCallback = std::function<void(const std::string&, float)>;

// Elapsed time as console text: "350.0ms", "1.5s", "1.0m", "2.0h", "1.1d" (one decimal, four when
// precise). NaN or an infinite value gives "inf".
std::string format_elapsed(double milliseconds, bool precise = false);

// Whole milliseconds (truncated) since the given high-resolution time stamp.
double elapsed_ms(std::chrono::high_resolution_clock::time_point since);

// Fair lock: threads are served strictly in the order in which they asked. Not recursive. Usable as the
// lock of a std::condition_variable_any wait (the waiter gives up its turn while it sleeps and draws a
// new ticket when it wakes).
class TicketLock
{
public:
    TicketLock() = default;
    TicketLock(const TicketLock&) = delete;
    TicketLock& operator=(const TicketLock&) = delete;

    void lock();
    void unlock();

private:
    std::condition_variable condition_;
    std::mutex mutex_;
    std::uint32_t next_ticket_ = 0;
    std::uint32_t now_serving_ = 0;
};

// Progress increment of a finished chunk [begin, end) of a loop over total indices: the value a parallel
// chunk hands to a ProgressCallback (negative: "add this fraction"). Returns 0 when the chunk completes
// no whole block of 2^18 indices, or when begin is 0.
float chunk_progress(std::uint64_t begin, std::uint64_t end, std::uint64_t total);

} // namespace Ostara
