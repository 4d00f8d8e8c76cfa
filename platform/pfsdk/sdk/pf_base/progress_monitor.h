// Progress report and cancellation of a running library operation.
#pragma once

#include "sdk/pf_base/pf_types.h"

#include <atomic>

namespace PFG {

class PROGRESS_MONITOR;

// Observer of a monitor. The running operation calls notify on its own thread at its checkpoints (for the
// remeshing: before the first iteration and after each one). notify may call request_cancel on the monitor
// it is given; the operation then ends at its next check with error 51. An exception that leaves notify
// ends the operation with error 5; the mesh stays as it was.
class PFG_API PROGRESS_MONITOR_CHANGE_NOTIFY
{
public:
    virtual ~PROGRESS_MONITOR_CHANGE_NOTIFY();
    virtual void notify(PROGRESS_MONITOR& monitor) = 0;
};

// One monitor serves one operation at a time. request_cancel may be called from any thread, also before
// the operation starts; the request stays until the monitor dies, so every later operation given this
// monitor ends at its first check with error 51. The observer (may be null) is not owned.
class PFG_API PROGRESS_MONITOR
{
public:
    explicit PROGRESS_MONITOR(PROGRESS_MONITOR_CHANGE_NOTIFY* observer = nullptr);
    PROGRESS_MONITOR(const PROGRESS_MONITOR&) = delete;
    PROGRESS_MONITOR& operator=(const PROGRESS_MONITOR&) = delete;

    void request_cancel();
    bool is_cancel_requested() const;
    // Fraction of the running (or last) operation done, 0 to 1.
    float get_progress() const;

    // Called by operations: stores the fraction and calls the observer. False when a cancel is requested
    // (before or during the observer's call).
    bool report(float progress);

private:
    PROGRESS_MONITOR_CHANGE_NOTIFY* m_observer;
    std::atomic<bool> m_cancel{false};
    std::atomic<float> m_progress{0.0f};
};

} // namespace PFG
