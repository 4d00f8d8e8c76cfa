// The suite comparer: compares the checksum reports ("report.txt", one per test folder) of two result
// folders of the engine's test suite, the left one the baseline, the right one the current run; writes a
// difference report or brings the left suite in line with the right one.
//
//   <program> dir_left dir_right [--full-diff|--update|--mirror] [--no-progress]
//
// Exit codes: 0 no differences (or update/mirror done), 1 differences or tests only in the right suite,
// 2 bad command line, 3 a suite path is not a folder, 4 the difference report cannot be created, 5/6 an
// exception ended a report / an update or mirror run.
#pragma once

#include "Verrix/Test/Checksum.hh"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace Test::Checksum::Report {

enum OutputType : int
{
    SHORT = 0,
    FULL = 1,
    UPDATE = 2,
    MIRROR = 3
};

// One result folder. Test folders are those holding "report.txt" directly (the root included); their
// paths are relative to the root. Symbolic links to folders are not followed, so a scan never loops and
// never reaches outside the root.
class Suite
{
public:
    // Throws NotADirectory when the path is not a folder.
    explicit Suite(const char* _path);

    void scan(const std::filesystem::path& _directory);
    // Warns about tests that CTest ran but that left no report.
    void read_ctest_log(const std::filesystem::path& _log);

    std::filesystem::path root;
    std::set<std::filesystem::path> tests;
};

struct NotADirectory
{
    std::string path;
};

struct Difference
{
    std::filesystem::path test;
    Compare::Counts result;
    std::string log;
};

// The process-wide comparison must exist (Compare::make). Returns the exit code.
int compose(int _argc, const char* const* _argv);
int compare_suites(const char* _left, const char* _right, OutputType _type, bool _progress);

std::string tests_text(std::uint64_t _count);
std::string banner(const std::vector<std::string>& _lines);
std::filesystem::path diff_report_path(const Suite& _left, const Suite& _right, bool _short);
bool more_severe(const Difference& _a, const Difference& _b);
void write_differences(std::ostream& _report, const std::vector<Difference>& _differences, const Suite& _left,
                       const Suite& _right, bool _short);
void copy_report(const std::filesystem::path& _source, const std::filesystem::path& _destination,
                 const std::filesystem::path& _test);

} // namespace Test::Checksum::Report
