// The preprocessing module's own instance of the foundation's progress services. The module is built with
// a second copy of the foundation sources (progress context, tracker, journal, errors) whose symbols stay
// inside the module's library, so the plug-in holds two progress contexts and two journals: the engine's
// and this one. At load the module builds its static progress tree, "Root" with the single child
// "Preprocess compute", makes "Root" the node its tracker enters, opens its journal when
// VERRIXPREPROCESS_JOURNAL_BASE is set and reads JOURNAL_PROGRESS_REPORT (exactly "YES" writes progress
// lines into its journal).
#pragma once

#include "Verrix/Preprocess/Export.hh"
#include "Verrix/Progress/Context.hh"

namespace Progress {
class IReport;
}

namespace Verrix {
namespace Preprocess {

namespace Impl {

// The static nodes of the module's progress tree.
::Progress::Node* root_node();
::Progress::Node* compute_node();

// The module's progress context (its state, in-call flag, phony root and current node).
inline ::Progress::Context& progress_context() { return ::Progress::context(); }

// A checkpoint: one tick on the current node; when an abort was requested and a public call runs, sets
// the state to aborted and throws Base::Error(2).
inline void checkpoint() { ::Progress::checkpoint(); }

} // namespace Impl

namespace Progress {

// Installs `report` on the module's tracker (null uninstalls): stops a running polling thread, leaves every
// open node, resets the state to running and, for a report, enters "Root" and starts polling it every
// sleep period (500 ms at load). Throws std::system_error when the thread cannot be started.
VERRIX_PREPROCESS_API void set_report(::Progress::IReport* report);
// The polling period in milliseconds; values below 1 set 1.
VERRIX_PREPROCESS_API void set_sleep_duration(int milliseconds);

} // namespace Progress
} // namespace Preprocess
} // namespace Verrix
