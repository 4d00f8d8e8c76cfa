#include "Verrix/Preprocess/ModuleProgress.hh"

#include "Verrix/Base/OutputStream.hh"
#include "Verrix/Preprocess/Journal.hh"
#include "Verrix/Progress/Track.hh"

#include <string>

namespace Verrix {
namespace Preprocess {

namespace Impl {

::Progress::Node* compute_node()
{
    // Weight 1, one expected tick, no parameters: the defaults of a node.
    static ::Progress::Node node("Preprocess compute");
    return &node;
}

::Progress::Node* root_node()
{
    static ::Progress::Node root("Root", nullptr, compute_node());
    return &root;
}

namespace {

// The module's set-up while the library loads.
struct LoadTimeSetUp
{
    LoadTimeSetUp()
    {
        ::Progress::Track::instance().set_root(root_node());
        Journal::open_from_environment();
        std::string progress_lines;
        Base::get_environment("JOURNAL_PROGRESS_REPORT", progress_lines);
        ::Progress::Track::set_journal_progress(progress_lines == "YES");
    }
};

const LoadTimeSetUp load_time_set_up;

} // namespace
} // namespace Impl

namespace Progress {

void set_report(::Progress::IReport* report) { ::Progress::Track::instance().set_report(report); }

void set_sleep_duration(int milliseconds) { ::Progress::Track::instance().set_sleep_duration(milliseconds); }

} // namespace Progress
} // namespace Preprocess
} // namespace Verrix
