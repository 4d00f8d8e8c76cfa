// Progress reporting to the host. The host implements Progress::IReport and installs it with
// Verrix::Progress::set_report; while one is installed, a worker thread of the engine wakes every sleep
// period, asks it whether to abort and otherwise tells it how far the running computation has come.
// An abort answer makes the running (or next) exported call fail with code 2, "Progress aborted".
#pragma once

#include "Verrix/Base/Export.hh"

namespace Progress {

class VERRIX_API IReport
{
public:
    struct Status
    {
        int stage_count;          // nodes below the top node (11 for the full pipeline)
        int done_count;           // of those, the ones that count as finished
        double stage_fraction;    // how far the current node has come, in [0, 1)
        double pipeline_fraction; // how far the whole pipeline has come
        const char* stage_name;   // the current node's name, valid during the call
    };

    IReport();
    IReport(const IReport&);
    IReport(IReport&&);
    IReport& operator=(const IReport&);
    IReport& operator=(IReport&&);

    // Called on the engine's worker thread, never on the caller's thread. Exceptions end the reporting
    // period; they never reach the computation.
    virtual void report(const Status& _status) = 0;
    // True asks the engine to stop the running computation. Called on the worker thread.
    virtual bool abort_requested() = 0;

protected:
    ~IReport() = default;
};

} // namespace Progress

namespace Verrix {
namespace Progress {

using ::Progress::IReport;

// Stops reporting to the previous object (returning only when it is no longer called), leaves every open
// stage, clears a pending abort, installs `_report` (null uninstalls) and, when it is not null, starts a
// reporting period. Throws std::system_error when the worker thread cannot be started.
VERRIX_API void set_report(IReport* _report);

// The installed report object, or null.
VERRIX_API IReport* report();

// The worker's sleep period in milliseconds (500 at load); values below 1 set 1. Takes effect at the
// next sleep.
VERRIX_API void set_sleep_duration(int _milliseconds);
VERRIX_API int sleep_duration();

} // namespace Progress
} // namespace Verrix
