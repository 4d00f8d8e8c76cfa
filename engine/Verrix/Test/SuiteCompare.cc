/*
 * Compares two trees of test results, then either writes difference reports into the right tree or
 * rewrites the left tree to match it. compose turns the command line into an output type and
 * exceptions into exit codes, and compare_suites does the work between them. A Suite scans its
 * folder into a sorted set of relative test paths, and set operations on the two sets decide which
 * tests are common, added or gone. Common tests go one by one through the shared Compare instance,
 * which needs its report paths set before a run. The sets are not refreshed when folders are
 * copied or deleted.
 */
#include "Verrix/Test/SuiteCompare.hh"

#include "Verrix/Base/Error.hh"
#include "Verrix/Test/PathUtils.hh"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>

namespace Test::Checksum::Report {

namespace fs = std::filesystem;

namespace {

std::string url(const fs::path& _path)
{
    std::ostringstream text;
    print_file_url(text, _path);
    return text.str();
}

fs::path relative_test_path(const fs::path& _root, const fs::path& _directory)
{
    // Both paths are made canonical first, so a symbolic link or ".." in the spelling of the root
    // cannot disturb the relative part. The root itself yields ".", which lies_below and
    // remove_test treat specially.
    return fs::weakly_canonical(_directory).lexically_relative(fs::weakly_canonical(_root));
}

} // namespace

Suite::Suite(const char* _path)
{
    const fs::path path = _path != nullptr ? _path : "";
    std::error_code error;
    const auto status = fs::status(path, error);
    // A path that does not exist or runs through a non-folder falls through to NotADirectory
    // below. Other failures, such as missing access rights, are thrown here and reach the general
    // handlers of compose.
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory &&
        error != std::errc::invalid_argument)
        throw fs::filesystem_error("status", path, error);
    if (!fs::is_directory(status))
        throw NotADirectory {path.string()};
    // Must be set before the scan, because scan stores test paths relative to it.
    root = path;
    scan(root);
    const fs::path log = root / "ctest.log";
    if (fs::is_regular_file(log))
        read_ctest_log(log);
}

void Suite::scan(const fs::path& _directory)
{
    bool is_test = false;
    for (const auto& entry : fs::directory_iterator(_directory)) {
        // is_directory follows links, so a linked folder needs the is_symlink test as well; it
        // then fails the second branch too and is ignored. A folder that is itself named
        // report.txt is descended into and does not mark a test.
        if (entry.is_directory() && !entry.is_symlink())
            scan(entry.path());
        else if (!entry.is_directory() && entry.path().filename() == "report.txt")
            is_test = true;
    }
    if (is_test)
        tests.insert(relative_test_path(root, _directory));
}

void Suite::read_ctest_log(const fs::path& _log)
{
    std::ifstream in(_log);
    if (!in)
        return;
    std::set<fs::path> referenced;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream items(line);
        unsigned long long first = 0, second = 0;
        char separator = 0;
        std::string word1, word2, name;
        // A line such as "3/12 Test #3: base/io ..." yields 3, '/', 12, two words and the name
        // base/io. Lines of another shape fail an extraction or the separator check and are passed
        // over.
        if (items >> first >> separator >> second >> word1 >> word2 >> name && separator == '/')
            referenced.insert(fs::path(name));
        if (line.size() >= 15 && line.compare(0, 15, "Total Test time") == 0)
            break;
    }
    std::vector<fs::path> missing;
    // set_difference needs both ranges in the same order, which two sets of paths provide. What
    // remains are names from the log without a scanned report.
    std::set_difference(referenced.begin(), referenced.end(), tests.begin(), tests.end(), std::back_inserter(missing));
    if (missing.empty())
        return;
    std::cout << "\nWARNING: The following tests were referenced in the CTest log but no checksums were recorded "
                 "for them:\n";
    for (const auto& name : missing)
        std::cout << " * " << name.generic_string() << "\n";
    std::cout << "\n";
}

std::string tests_text(std::uint64_t _count)
{
    return std::to_string(_count) + " TEST" + (_count == 1 ? "" : "S");
}

std::string banner(const std::vector<std::string>& _lines)
{
    // The box is as wide as the longest line plus four, for "* " on the left and " *" on the
    // right. Lines of 2 and 4 characters give width 4 and borders of 8 stars, and the shorter line
    // is padded with 2 spaces.
    std::size_t width = 0;
    for (const auto& line : _lines)
        width = std::max(width, line.size());
    Base::OStringStream text;
    const std::string stars(width + 4, '*');
    text << "\n" << stars.c_str() << "\n";
    for (const auto& line : _lines)
        text << "* " << line.c_str() << std::string(width - line.size(), ' ').c_str() << " *\n";
    text << stars.c_str() << "\n";
    return text.str();
}

fs::path diff_report_path(const Suite& _left, const Suite& _right, bool _short)
{
    // The left root's path becomes the file name: /data/Test_Base turns into _data_test_base,
    // everything up to and including the first "test_" is cut, and base_short.diff lands in the
    // right root. Without "test_" the whole flattened path stays.
    std::string name = _left.root.generic_string();
    const std::locale& c = std::locale::classic();
    // Replacing the slashes keeps the name a single path component; with a leading slash it would
    // be an absolute path, and joining it would discard the right root. The classic locale keeps
    // lower-casing independent of the global locale.
    for (char& ch : name)
        ch = ch == '/' ? '_' : std::tolower(ch, c);
    const std::size_t at = name.find("test_");
    if (at != std::string::npos)
        name.erase(0, at + 5);
    return _right.root / (name + (_short ? "_short.diff" : "_full.diff"));
}

bool more_severe(const Difference& _a, const Difference& _b)
{
    // An empty result ranks last, and two empty ones compare as equivalent, as a sort predicate
    // requires. The two checks also keep rbegin from being dereferenced on an empty container.
    if (_a.result.empty())
        return false;
    if (_b.result.empty())
        return true;
    // The last entry of each result decides: the higher kind first, then the larger second number
    // of that entry, then the test path in descending order, so on a full tie b comes before a.
    const auto& ka = *_a.result.rbegin();
    const auto& kb = *_b.result.rbegin();
    if (ka.first != kb.first)
        return ka.first > kb.first;
    if (ka.second.second != kb.second.second)
        return ka.second.second > kb.second.second;
    return _b.test < _a.test;
}

void write_differences(std::ostream& _report, const std::vector<Difference>& _differences, const Suite& _left,
                       const Suite& _right, bool _short)
{
    for (const auto& difference : _differences) {
        _report << difference.test.generic_string() << ":    ";
        for (const auto& [kind, entry] : difference.result)
            _report << result_name(kind) << ": " << entry.second << "; ";
        _report << "\n";
        // Tests without differences, which a full report includes, get only their heading line.
        // The others also get a diff file in their right-suite folder, replacing one left by an
        // earlier run.
        if (!difference.result.empty()) {
            const fs::path file = _right.root / difference.test / (_short ? "baseline_short.diff" : "baseline_full.diff");
            {
                std::ofstream out(file, std::ios::trunc);
                if (out) {
                    out << "Left-suite test directory: " << url(_left.root / difference.test) << "\n";
                    out << "Right-suite test directory: " << url(_right.root / difference.test) << "\n\n";
                    out << "Left-suite test report: " << url(_left.root / difference.test / "report.txt") << "\n";
                    out << "Right-suite test report: " << url(_right.root / difference.test / "report.txt") << "\n\n";
                    out << difference.log << "\n";
                }
            }
            _report << "    " << url(file) << "\n";
        }
        _report << "\n";
    }
}

void copy_report(const fs::path& _source, const fs::path& _destination, const fs::path& _test)
{
    fs::create_directories(_destination / _test);
    std::error_code error;
    // With copy_options::none an existing target is an error, so a test being replaced must be
    // cleared first, as compare_suites does through remove_test. A failed copy only prints a
    // warning, while a failure to create the folder above throws.
    fs::copy_file(_source / _test / "report.txt", _destination / _test / "report.txt", fs::copy_options::none, error);
    if (error)
        std::cout << "WARNING: Failed to copy '" << (_source / _test).generic_string() << "' to '"
                  << (_destination / _test).generic_string() << "'. Associated error message: '" << error.message()
                  << "'\n";
}

namespace {

void add_tests(const Suite& _right, const Suite& _left, const std::vector<fs::path>& _tests)
{
    for (const auto& test : _tests) {
        std::cout << "ADD " << test.generic_string() << "\n";
        copy_report(_right.root, _left.root, test);
    }
}

// Whether test path `_inner` lies strictly below test path `_outer` ("." holds every other test).
bool lies_below(const fs::path& _inner, const fs::path& _outer)
{
    if (_inner == _outer)
        return false;
    if (_outer == ".")
        return true;
    // Goes component by component, so a/bc does not count as below a/b, which a plain text prefix
    // would accept. The outer path must run out while the inner one still has a component left.
    auto i = _inner.begin();
    for (auto o = _outer.begin(); o != _outer.end(); ++o, ++i)
        if (i == _inner.end() || *i != *o)
            return false;
    return i != _inner.end();
}

// Deletes a test's directory with everything below it, except the folders on the way to other tests of
// the suite: a test directory may hold other tests (the root "." holds them all), and those are not part
// of the test being replaced or removed.
void remove_test(const Suite& _suite, const fs::path& _test)
{
    std::vector<fs::path> inner;
    for (const auto& other : _suite.tests)
        if (lies_below(other, _test))
            inner.push_back(other);
    if (inner.empty()) {
        fs::remove_all(_suite.root / _test);
        return;
    }
    std::vector<fs::path> doomed;
    for (const auto& entry : fs::directory_iterator(_suite.root / _test)) {
        // Names are built in the form the set uses: for the root test the bare entry name, since
        // "./a" would not equal the stored "a".
        const fs::path name = _test == "." ? entry.path().filename() : _test / entry.path().filename();
        // An entry stays when it is a nested test or leads to one. For test a with a/b/c also in
        // the suite, a/b is kept whole while a/report.txt is deleted.
        const bool holds_test = std::any_of(inner.begin(), inner.end(), [&](const fs::path& _other) {
            return _other == name || lies_below(_other, name);
        });
        if (!holds_test)
            doomed.push_back(entry.path());
    }
    // Deletion waits until the listing is finished, because it is unspecified which entries a
    // directory_iterator still sees once the folder changes.
    for (const auto& path : doomed)
        fs::remove_all(path);
}

void remove_tests(const Suite& _left, const std::vector<fs::path>& _tests)
{
    for (const auto& test : _tests) {
        std::cout << "REMOVE " << test.generic_string() << "\n";
        // When a and a/b are both to go, removing a spares a/b, which the suite's set still lists;
        // a/b is then removed in its own turn.
        remove_test(_left, test);
    }
}

std::vector<fs::path> only_in(const Suite& _a, const Suite& _b)
{
    std::vector<fs::path> result;
    std::set_difference(_a.tests.begin(), _a.tests.end(), _b.tests.begin(), _b.tests.end(), std::back_inserter(result));
    return result;
}

} // namespace

int compare_suites(const char* _left, const char* _right, OutputType _type, bool _progress)
{
    const Suite left(_left);
    const Suite right(_right);
    std::vector<fs::path> common;
    std::set_intersection(left.tests.begin(), left.tests.end(), right.tests.begin(), right.tests.end(),
                          std::back_inserter(common));
    if (!_progress)
        std::cout << "Comparing tests..." << std::flush;
    std::uint64_t differing = 0, negligible = 0;
    std::vector<Difference> differences;
    Compare& compare = Compare::instance();
    for (std::size_t k = 0; k < common.size(); ++k) {
        const fs::path& test = common[k];
        if (_progress)
            std::cout << "\rComparing test " << k + 1 << " of " << common.size() << "..." << std::flush;
        Base::OutputStreamAdaptT<std::stringstream> log;
        compare.set_reports((left.root / test / "report.txt").generic_string(),
                            (right.root / test / "report.txt").generic_string());
        compare.set_brief(_type == SHORT);
        const Compare::Counts result = compare.run(log);
        if (!result.empty()) {
            ++differing;
            // A test is negligible when NEGLIGIBLE is the sole kind found; an entry of another
            // kind beside it rules that out.
            if (result.size() == 1 && result.begin()->first == NEGLIGIBLE)
                ++negligible;
            if (_type == UPDATE || _type == MIRROR) {
                std::cout << "REPLACE " << test.generic_string() << "\n";
                // The old folder goes first because copy_report does not overwrite. Other tests
                // nested in it survive.
                remove_test(left, test);
                copy_report(right.root, left.root, test);
            }
        }
        if (!result.empty() || _type == FULL)
            differences.push_back(Difference {test, result, log.stream().str()});
    }
    std::cout << "complete.\n";
    std::cout << banner({"COMPARISON HAS DETECTED DIFFERENCES IN " + tests_text(differing) + ".",
                         std::string("THE DIFFERENCES ARE NEGLIGIBLE IN ") + (negligible == differing ? "ALL " : "") +
                             tests_text(negligible) + "."})
              << std::endl;

    const std::vector<fs::path> right_only = only_in(right, left);
    const std::vector<fs::path> left_only = only_in(left, right);
    // Update and mirror end here with 0 whatever was found, and write no global report. Mirror
    // additionally deletes the tests that the right suite lacks.
    if (_type == UPDATE || _type == MIRROR) {
        add_tests(right, left, right_only);
        if (_type == MIRROR)
            remove_tests(left, left_only);
        return 0;
    }

    const bool is_short = _type == SHORT;
    const fs::path path = diff_report_path(left, right, is_short);
    std::ofstream report(path, std::ios::trunc);
    if (!report) {
        std::cout << "ERROR: Cannot create the global diff report '" << path.generic_string() << "'.\n";
        return 4;
    }
    // The short report is ordered by severity; the full one stays in path order, as the common
    // tests were visited.
    if (is_short)
        std::stable_sort(differences.begin(), differences.end(), more_severe);
    write_differences(report, differences, left, right, is_short);
    report << banner({"Differences detected in " + std::to_string(differing) + " test" + (differing == 1 ? "" : "s") +
                      "."})
           << "\n";
    for (const auto& [tests, suite, side] : {std::tuple {&right_only, &right, "right"}, std::tuple {&left_only, &left, "left"}}) {
        if (tests->empty())
            continue;
        report << "Tests only in " << suite->root.generic_string() << ": \n\n";
        for (const auto& test : *tests)
            report << "    " << test.generic_string() << "\n";
        std::cout << tests->size() << " tests executed are only in the " << side << " suite.\n";
    }
    if (differing > 0 || !right_only.empty() || !left_only.empty())
        std::cout << "\nPlease check the compare log: " << url(path) << "\n";
    // Tests found only in the left suite do not fail the run: with 0 differing, 0 right-only and 2
    // left-only tests the log is still pointed out above, yet the result is 0.
    return differing > 0 || !right_only.empty() ? 1 : 0;
}

int compose(int _argc, const char* const* _argv)
{
    const std::string usage = std::string("Usage: ") + (_argc > 0 && _argv[0] != nullptr ? _argv[0] : "compare") +
                              " dir_left dir_right [--full-diff|--update|--mirror] [--no-progress]";
    if (_argc < 3 || _argc > 5) {
        std::cout << "Invalid number of arguments. " << usage << "\n";
        return 2;
    }
    OutputType type = SHORT;
    bool type_set = false;
    bool progress = true;
    for (int i = 3; i < _argc; ++i) {
        const std::string option = _argv[i];
        if (option == "--full-diff" || option == "--update" || option == "--mirror") {
            // A second output type is refused even when it repeats the first, so "--update
            // --update" ends with 2.
            if (type_set) {
                std::cout << "Compare Output Type has already been set. " << usage << "\n";
                return 2;
            }
            type = option == "--full-diff" ? FULL : option == "--update" ? UPDATE : MIRROR;
            type_set = true;
        } else if (option == "--no-progress") {
            progress = false;
        } else {
            std::cout << "Unrecognised argument. " << usage << "\n";
            return 2;
        }
    }
    std::string operation;
    int failure_code = 5;
    if (type == UPDATE || type == MIRROR) {
        std::cout << (type == UPDATE ? "Updating" : "Mirroring") << " " << _argv[1] << " to match " << _argv[2]
                  << "...\n";
        operation = type == UPDATE ? "update" : "mirror";
        failure_code = 6;
    } else {
        const char* kind = type == SHORT ? "short" : "full";
        std::cout << "Producing the " << kind << " difference report...\n";
        operation = std::string("to generate the ") + kind + " difference report";
    }
    const auto failed = [&](const std::string& _message) {
        std::cerr << "FAILED " << operation << " due to unexpected exception with message:\n  " << _message << "\n\n";
        return failure_code;
    };
    // NotADirectory has no base class, so without its own handler it would end in the catch-all
    // and return failure_code instead of 3.
    try {
        return compare_suites(_argv[1], _argv[2], type, progress);
    } catch (const NotADirectory& error) {
        // The path is reported and the run ends with status 3; the caller's process decides to exit.
        std::cout << "ERROR: Path " << error.path << " is not a directory!\n";
        return 3;
    } catch (const Base::Error& error) {
        return failed(error.what());
    } catch (const std::exception& error) {
        return failed(error.what());
    } catch (...) {
        return failed("Unknown exception");
    }
}

} // namespace Test::Checksum::Report
