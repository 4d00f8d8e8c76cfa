// Named timing scopes. A scope measures the wall-clock time of an operation and, when it ends, prints
// one line to the process-wide timing output if its level does not exceed the option `time_level`.
// Without a timing output (always inside a host) a scope costs two stores and one test.
#pragma once

#include <cstdint>

namespace Base {

class ScopeTimer
{
public:
    // `_name` is static text; `_level` is the detail level (1 coarsest).
    ScopeTimer(const char* _name, int _level);
    // The form whose repetition count is a counter owned by the caller, read when the scope ends.
    ScopeTimer(const char* _name, int _level, const int* _counter);
    ~ScopeTimer();

    ScopeTimer(const ScopeTimer&) = delete;
    ScopeTimer& operator=(const ScopeTimer&) = delete;

    // Prints "<name> took <s> s." (count 0 or 1) or "<count> x <name> took <s> s on average." and a line
    // end, when the level admits it.
    void report(unsigned int _count);

    void set_count(int _count) { count_ = _count; }

private:
    const char* name_;
    int level_;
    bool active_;
    std::int64_t start_ = 0;
    int count_ = 1;
    const int* counter_ = nullptr;
};

// (Re)creates the timing output from the options `time_level` and `time_report_file`: nothing when the
// level is below 0; standard output for "cout", standard error for "cerr", otherwise a file (truncated)
// at that path. The previous output is deleted.
void set_timing_output();

// Whether a timing output exists.
bool has_timing_output();

} // namespace Base
