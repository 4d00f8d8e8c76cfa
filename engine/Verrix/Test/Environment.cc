/*
 * Prepares the process for one test and undoes part of that afterwards. The test name must be set
 * first, since the source file, output folder and baseline folder are all derived from it. The
 * constructor then checks the paths, changes into the output folder, redirects the output, parses
 * the options, and from them sets up journal, progress, checksum level and report files. The name,
 * the redirect and the progress report are function-local statics, so they outlive any single
 * environment.
 */
#include "Verrix/Test/Environment.hh"

#include "Verrix/Base/ScopeTimer.hh"
#include "Verrix/Journal/Config.hh"
#include "Verrix/Progress/Progress.hh"
#include "Verrix/Test/Args.hh"
#include "Verrix/Test/Bridge.hh"
#include "Verrix/Test/Checksum.hh"
#include "Verrix/Test/ChecksumTable.hh"
#include "Verrix/Test/OutputRedirect.hh"
#include "Verrix/Test/PathUtils.hh"

#include "Verrix/Base/OutputStream.hh"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace Test {

namespace fs = std::filesystem;

namespace {

// Built on first use, so a name can be set even during static initialisation; the getter and the
// setter below share this one string.
std::string& the_current_test_name()
{
    static std::string name;
    return name;
}

OutputRedirect& the_redirect()
{
    static OutputRedirect redirect;
    return redirect;
}

// Progress tracking in tests: reports nothing and never asks for an abort.
class ProgressReport : public ::Progress::IReport
{
public:
    void report(const Status&) override {}
    bool abort_requested() override { return false; }
};

// Static because its address is handed to the progress layer, so the object must not end with the
// constructor that registers it.
ProgressReport& the_progress_report()
{
    static ProgressReport report;
    return report;
}

std::string file_url(const fs::path& _path)
{
    std::ostringstream text;
    print_file_url(text, _path);
    return text.str();
}

} // namespace

const std::string& current_test_name() { return the_current_test_name(); }
// Call this before creating an Environment: with an empty name the constructor finds the source
// root itself instead of a regular file and throws.
void set_current_test_name(const std::string& _name) { the_current_test_name() = _name; }

std::string output_root_dir()
{
    std::string root;
    if (Base::get_environment("VERRIX_TEST_OUTPUT_ROOT_DIR", root))
        return root;
    return ".";
}

std::string current_test_output_dir() { return (fs::path(output_root_dir()) / current_test_name()).string(); }
std::string baseline_root_dir() { return VERRIX_TEST_BASELINE_ROOT; }
std::string current_baseline_dir() { return (fs::path(baseline_root_dir()) / current_test_name()).string(); }
std::string test_source_root_dir() { return VERRIX_TEST_SOURCE_ROOT; }

// Recognises two forms: a drive path such as "C:/a" and a network path such as "//server/share".
// Everything else, including a path with one leading slash, comes back unchanged.
std::string make_path_relative(const std::string& _path)
{
    // The cast matters because std::isalpha is undefined for negative char values, which non-ASCII
    // bytes can have.
    const bool drive = _path.size() >= 3 && std::isalpha(static_cast<unsigned char>(_path[0])) && _path[1] == ':' &&
                       (_path[2] == '/' || _path[2] == '\\');
    // Two equal leading slashes and a further separator from position 2 on are required, so
    // "//server" alone does not qualify.
    const bool network = _path.size() >= 3 && (_path[0] == '/' || _path[0] == '\\') && _path[1] == _path[0] &&
                         _path.find_first_of("/\\", 2) != std::string::npos;
    if (!drive && !network)
        return _path;
    // Both sides are made canonical first, since lexically_relative compares only the text and
    // would be misled by links or ".." parts.
    return fs::weakly_canonical(_path).lexically_relative(fs::weakly_canonical(test_source_root_dir())).string();
}

Environment::Environment(int _level, unsigned _flags)
{
    const fs::path root = test_source_root_dir();
    if (!fs::is_directory(root))
        throw std::runtime_error(root.string() + " is not a directory.");
    // The test name doubles as the path of the test file below the source root and as the name of
    // the output folder.
    const fs::path file = root / current_test_name();
    if (!fs::is_regular_file(file))
        throw std::runtime_error(file.string() + " is not a file.");
    const fs::path output = fs::path(output_root_dir()) / current_test_name();
    // Taken before the folder changes, as the destructor returns to it.
    const fs::path previous = fs::current_path();
    // is_directory comes first because fs::equivalent can throw for a path that does not exist. If
    // the process is already in the output folder, nothing is created or changed.
    if (!(fs::is_directory(output) && fs::equivalent(output, previous))) {
        // The error code is dropped on purpose: the is_directory test below decides, so a folder
        // that already exists is no failure.
        std::error_code ignored;
        fs::create_directories(output, ignored);
        if (!fs::is_directory(output))
            throw std::runtime_error("Failed creating directory " + output.string() +
                                     " in the requested directory path " + output.string());
        fs::current_path(output);
    }
    test_file = file.string();
    test_folder = file.parent_path().string();
    test_file_name = file.filename().string();
    previous_folder = previous.string();

    std::cout << "Info: Test output will be stored in the directory " << file_url(fs::current_path()) << "."
              << std::endl;
    OutputRedirect& redirect = the_redirect();
    // The target is chosen only while no redirect is active; a later environment in the same
    // process keeps the earlier file name.
    if (redirect.redirected == nullptr) {
        std::string performance;
        Base::get_environment("VERRIX_PERFORMANCE_TEST", performance);
        redirect.file_name = performance.empty() ? "out.txt" : "NUL:";
    }
    std::cout << "Info: Test stdout/stderr will be redirected to " << file_url(fs::current_path() / "out.txt") << "."
              << std::endl;
    // Flushes what is still buffered, so that earlier text reaches the old destination and not the
    // redirected one.
    std::fflush(stdout);
    // Standard error joins standard output only if redirecting the latter succeeded.
    if (redirect.redirect(stdout))
        redirect.duplicate(stderr);

    Args::Parser parser(Args::Parser::USE_REGISTERED, 30);
    Args::ToggleGroup journal("journal", "the journal");
    Args::ToggleGroup progress("progress", "progress tracking");
    Args::ChecksumLevel checksum_level;
    // All options must be added before parse(), whose results the rest of the constructor reads.
    parser.add_group(journal);
    parser.add_group(progress);
    parser.add(checksum_level);
    parser.parse();
    Base::set_timing_output();

    unsigned flags = _flags;
    // The command line wins only if one of the two switches was given. With the default flags 7,
    // switching the journal off gives 7 & ~2 = 5, which leaves PROGRESS (4) set.
    if (journal.on.parsed || journal.off.parsed)
        flags = journal.value() ? (flags | JOURNAL) : (flags & ~unsigned(JOURNAL));
    if (progress.on.parsed || progress.off.parsed)
        flags = progress.value() ? (flags | PROGRESS) : (flags & ~unsigned(PROGRESS));
    if (flags & JOURNAL) {
        // "." is the test's output folder by now, because the current folder was changed above.
        Verrix::Journal::Config::set_base_path(".");
        Verrix::Journal::Config::set_on(true);
        std::cout << "Info: Journal enabled." << std::endl;
    } else {
        Verrix::Journal::Config::set_on(false);
        std::cout << "Info: Journal disabled." << std::endl;
    }
    if (flags & PROGRESS) {
        Verrix::Progress::set_report(&the_progress_report());
        std::cout << "Info: Progress tracking enabled." << std::endl;
    } else {
        std::cout << "Info: Progress tracking disabled." << std::endl;
    }

    // Without the option the level starts at STABLE. The test's own `_level` can only lower it,
    // and beside a given option it counts only in mode 1: option level 3 with `_level` 2 gives 2
    // in mode 1 and stays 3 otherwise. A negative `_level` has no effect.
    int level = checksum_level.parsed ? checksum_level.level() : Checksum::STABLE;
    if (_level >= 0 && (!checksum_level.parsed || checksum_level.mode() == 1))
        level = std::min(level, _level);
    Checksum::set_run_level(level);
    std::cout << "Info: Checksum level set to " << Checksum::level_name(level) << "." << std::endl;

    // Reuses the existing report writer and makes one only when there is none yet.
    Checksum::Report::Write& writer =
        Checksum::Report::Write::instance() != nullptr ? *Checksum::Report::Write::instance()
                                                       : Checksum::Report::Write::make();
    writer.open();
    Checksum::Compare& compare = Bridge::comparison();
    compare.set_reports((fs::path(current_baseline_dir()) / "report.txt").string(),
                        (fs::path(current_test_output_dir()) / "report.txt").string());
}

Environment::~Environment()
{
    // An exception leaving a destructor would end the process, so everything thrown here is
    // swallowed; a throwing step also skips those after it.
    try {
        Verrix::Progress::set_report(nullptr);
        // report_totals() does not look at the level, so the test is made here.
        if (Checksum::run_level() >= Checksum::condition().level())
            Checksum::condition().report_totals();
        Verrix::Journal::Config::set_on(false);
        std::error_code ignored;
        // The overload with an error code keeps a previous folder that has since vanished from
        // raising an exception.
        fs::current_path(previous_folder, ignored);
    } catch (...) {
    }
}

} // namespace Test
