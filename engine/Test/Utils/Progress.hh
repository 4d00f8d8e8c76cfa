// The progress report that replay programs install: it reports nothing and never asks for an abort.
#pragma once

#include "Verrix/Progress/Progress.hh"

namespace Test::Progress {

class DummyReport : public ::Progress::IReport
{
public:
    void report(const Status&) override {}
    bool abort_requested() override { return false; }
};

inline DummyReport dmmy_rprt;

} // namespace Test::Progress
