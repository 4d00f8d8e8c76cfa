// Small host services: the debugger output, a millisecond timer, the busy-process bail-out.
#pragma once

#include "ZendaSDK/ZendaAPI.h"

#include <chrono>
#include <functional>
#include <string>

// Writes text to the debugger output: the installed debug sink, standard error by default.
ZENDA_API void DebugPrint(const wchar_t* format, ...);
ZENDA_API void DebugPrint(const char* format, ...);
// Installs the sink that receives DebugPrint text (an empty function restores standard error). Returns the
// previous sink.
using DebugSink = std::function<void(const std::wstring&)>;
ZENDA_API DebugSink SetDebugSink(DebugSink sink);

namespace ZendaSDK::PerformanceTools {

// Measures wall time in milliseconds.
class ZENDA_API Timer {
public:
    Timer() { StartTimer(); }
    void StartTimer();
    // Milliseconds since StartTimer.
    double EndTimer();

private:
    std::chrono::steady_clock::time_point mStart;
};

} // namespace ZendaSDK::PerformanceTools

namespace ZendaSDK::Util {

// The host's busy-process bail-out: whether the user asked to stop the running work (the Escape key). The
// answer comes from one thread-safe source for the whole process.
class ZENDA_API IBailOutBusyProcessManager {
public:
    virtual ~IBailOutBusyProcessManager() = default;
    virtual void StartBailOutProcess() = 0;
    virtual bool ShouldBail() = 0;
    virtual void EndBailOutProcess() = 0;
};

ZENDA_API IBailOutBusyProcessManager& GetBailOutManager();

// Scope form: starts a bail-out process when made, ends it when destroyed.
class ZENDA_API BailOutManager {
public:
    BailOutManager();
    ~BailOutManager();
    BailOutManager(const BailOutManager&) = delete;
    BailOutManager& operator=(const BailOutManager&) = delete;
    bool ShouldBail();
};

// Sets the answer source for tests and the host: from the n-th ShouldBail query on (counting from 1 after
// this call) the answer is true; n <= 0 means never. Resets the query count.
ZENDA_API void SetBailOutFromQuery(long long n);
// Number of ShouldBail queries since the last SetBailOutFromQuery.
ZENDA_API long long BailOutQueryCount();

} // namespace ZendaSDK::Util
