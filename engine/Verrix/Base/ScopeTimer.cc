/*
 * Times named scopes and writes their lines to one process-wide sink, which set_timing_output
 * creates or replaces. A scope looks for the sink when it starts and again when it reports, so one
 * that began without a sink prints nothing at its end, even if a sink has appeared since.
 */
#include "Verrix/Base/ScopeTimer.hh"

#include "Verrix/Base/OutputStream.hh"
#include "Verrix/Test/Options.hh"

#include "Platform/Clock.hh"

#include <iostream>
#include <memory>

namespace Base {

namespace {

// Holds a null pointer until set_timing_output stores a sink.
std::unique_ptr<IOutputStream>& timing_output()
{
    static std::unique_ptr<IOutputStream> output;
    return output;
}

} // namespace

ScopeTimer::ScopeTimer(const char* _name, int _level) : name_(_name), level_(_level)
{
    active_ = timing_output() != nullptr;
    if (active_)
        start_ = Platform::monotonic_ns();
}

ScopeTimer::ScopeTimer(const char* _name, int _level, const int* _counter) : ScopeTimer(_name, _level)
{
    counter_ = _counter;
}

ScopeTimer::~ScopeTimer()
{
    if (!active_)
        return;
    // A caller's counter takes precedence over set_count and is read here, so it must outlive the
    // scope.
    const int count = counter_ != nullptr ? *counter_ : count_;
    report(static_cast<unsigned int>(count));
}

void ScopeTimer::report(unsigned int _count)
{
    IOutputStream* output = timing_output().get();
    if (output == nullptr || level_ > Options::time_level)
        return;
    // Nanoseconds become milliseconds here and seconds when printed: 2,500,000,000 ns is 2500 ms,
    // shown as 2.5 s, or as 0.5 s on average for a count of 5.
    const double elapsed_ms = static_cast<double>(Platform::monotonic_ns() - start_) * 1e-6;
    if (_count <= 1)
        *output << name_ << " took " << elapsed_ms / 1000 << " s.";
    else
        *output << _count << " x " << name_ << " took " << elapsed_ms / 1000 / _count << " s on average.";
    *output << '\n';
}

void set_timing_output()
{
    if (Options::time_level < 0)
        return;
    std::unique_ptr<IOutputStream> output;
    if (Options::time_report_file == "cout")
        output = std::make_unique<OutputStdStream>(std::cout);
    else if (Options::time_report_file == "cerr")
        output = std::make_unique<OutputStdStream>(std::cerr);
    else
        output = std::make_unique<OutputFileStream>(Options::time_report_file,
                                                    std::ios::out | std::ios::trunc);
    timing_output() = std::move(output);
}

bool has_timing_output() { return timing_output() != nullptr; }

} // namespace Base
