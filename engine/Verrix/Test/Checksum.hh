// Named checksums: engine code paths feed named values into checksum objects; when the run level admits
// a checksum its value becomes one line of the report "report.txt". Two reports are compared line by line
// and every difference is classified and counted. Inside a host the run level stays NONE and nothing is
// recorded.
#pragma once

#include "Verrix/Base/OutputStream.hh"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Test {
namespace Checksum {

enum Level : int
{
    NONE = 0,
    STABLE = 1,
    PRIME = 2,
    ALL = 3
};
const char* level_name(int _level);

// The process-wide run level (NONE at load).
int run_level();
void set_run_level(int _level);

// Status letters of a record, by index: " WEFCH".
extern const char* const STATUS_LETTERS;

enum ResultCode : int
{
    EQUAL = 0,
    NEGLIGIBLE = 1,
    UNKNOWN = 2,
    IMPROVED = 3,
    SUSPICIOUS = 4,
    REGRESSED = 5,
    WORKED = 6,
    FAILED = 7
};
const char* result_name(int _code);

struct Result
{
    int code = EQUAL;
    std::string text;
};

// Merges `_second` into `_first`: the graver code; the texts joined by "; " when both are non-empty.
void merge(Result& _first, const Result& _second);

// One line of a report as read back.
struct Entry
{
    std::string line;
    std::string name;
    int status = 0;
    std::string value;
};

struct ReportData
{
    int level = ALL;
    std::vector<Entry> entries;
};

// Reads a report; a file that cannot be read gives level ALL and no entries.
ReportData read_report(const std::string& _path);

class Object
{
public:
    // Registers the object under its unique name. A duplicate name prints "Duplicate checksum
    // definition: <name>" and ends the process through std::terminate.
    Object(const std::string& _name, int _level);
    // Unregisters the object.
    ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Compares a baseline entry with a current one: the value rule, then the status-change rule.
    virtual Result compare(const Entry& _left, const Entry& _right) const;
    // The default value rule: equal texts EQUAL; otherwise UNKNOWN with a mask of "*" at differing
    // characters.
    virtual Result compare_values(const std::string& _left, const std::string& _right) const;

    const std::string& name() const { return name_; }
    int level() const { return level_; }
    bool active() const { return run_level() >= level_; }

private:
    int level_;
    std::string name_;
};

// The registry, ordered byte-wise by name; it does not own the objects.
const std::map<std::string, Object*>& registry();

// Writes "<status letter>   <name>: <value>" (trailing white space removed) into the report, opening it
// first when needed; one line at a time under the process-wide record lock.
void record(const Object& _object, int _status, const std::string& _value);

namespace Report {

// The report writer: one per process, made by `make`, opened once.
class Write
{
public:
    // Makes the writer; Base::Error(1) when it exists already.
    static Write& make();
    // The writer, or null before `make`.
    static Write* instance();

    // Opens "report.txt" in the current folder (replacing it) and writes "Report Level: <run level>";
    // later calls do nothing. Test::Error(8) when the file cannot be opened.
    void open();
    bool opened() const;

private:
    Write() = default;
};

} // namespace Report

// The comparison of a baseline report with a current one.
class Compare
{
public:
    using Counts = std::map<int, std::pair<std::string, int>>;

    // Makes the comparison; Base::Error(1) when it exists already.
    static Compare& make();
    // The comparison; Test::Error(3) before `make`.
    static Compare& instance();

    void set_reports(const std::string& _baseline, const std::string& _current);
    void set_brief(bool _brief);
    // Writes the comparison listing to `_out` and returns the count of every result code but EQUAL, with
    // the text of its first occurrence. Test::Error(4) when the report paths are not set.
    Counts run(Base::IOutputStream& _out) const;

private:
    Compare() = default;
    std::wstring baseline_;
    std::wstring current_;
    bool brief_ = true;
};

// The checksum fed by the progress reporter.
class TrackProgress : public Object
{
public:
    using Object::Object;
};

} // namespace Checksum
} // namespace Test
