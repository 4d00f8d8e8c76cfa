/*
 * Keeps a progress value and a cancel flag for use across threads, locking one mutex per access so
 * readers see the last completed write.
 */
#include "Foundation/interrupter.hh"

namespace RTK {

void Interrupter::set_progress(double value)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _progress = value;
}

double Interrupter::progress()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _progress;
}

void Interrupter::interrupt()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _interrupted = true;
}

bool Interrupter::is_interrupted()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _interrupted;
}

} // namespace RTK
