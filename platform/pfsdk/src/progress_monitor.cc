/*
 * Stores the latest progress and a cancel flag; report updates the first, notifies the observer,
 * and returns false once a cancel is requested.
 */
#include "sdk/pf_base/progress_monitor.h"

#include <algorithm>
#include <cmath>

namespace PFG {

PROGRESS_MONITOR_CHANGE_NOTIFY::~PROGRESS_MONITOR_CHANGE_NOTIFY() = default;

PROGRESS_MONITOR::PROGRESS_MONITOR(PROGRESS_MONITOR_CHANGE_NOTIFY* observer) : m_observer(observer) {}

void PROGRESS_MONITOR::request_cancel() { m_cancel.store(true); }

bool PROGRESS_MONITOR::is_cancel_requested() const { return m_cancel.load(); }

float PROGRESS_MONITOR::get_progress() const { return m_progress.load(); }

bool PROGRESS_MONITOR::report(float progress)
{
    // std::clamp would let a NaN through; infinity also becomes 0 here, not 1.
    if (!std::isfinite(progress))
        progress = 0.0f;
    m_progress.store(std::clamp(progress, 0.0f, 1.0f));
    if (m_observer != nullptr && !m_cancel.load())
        m_observer->notify(*this);
    // Read again because the observer may request the cancel inside notify.
    return !m_cancel.load();
}

} // namespace PFG
