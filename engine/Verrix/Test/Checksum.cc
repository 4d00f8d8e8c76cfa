/*
 * Writes checksum values as lines of a report and compares two such reports. Checksum objects
 * enter themselves in a name-ordered registry; recording formats one line and appends it under a
 * lock to a single shared writer, which opens the file on first need. A comparison parses both
 * reports, aligns their entries by a longest common subsequence and lets the registered object of
 * each pair judge the change. The run level must be set before the report opens, because the
 * header line is written once, and the report paths must be set before a comparison runs.
 */
#include "Verrix/Test/Checksum.hh"

#include "Verrix/Test/Error.hh"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <locale>
#include <memory>
#include <mutex>

namespace Test {

Error::~Error() = default;

// The code is used as an index, so the order of the messages must follow the error codes: 6 gives
// "Unexpected outcome." and 8, the last, gives "Could not open report file.".
const char* Error::what() const
{
    static const char* const MESSAGES[] = {
        "Success",
        "TODO: Undefined error message",
        "Progress aborted",
        "Implementation cannot be null. It should be set using Test::Checksum::Compare::make() or "
        "Test::Checksum::Compare::set().",
        "Report paths have not been set. This should be done using Test::Checksum::Compare::set_reports().",
        "Checksum comparison failed: differences found!",
        "Unexpected outcome.",
        "Too few arguments have been supplied.",
        "Could not open report file.",
    };
    if (code < 0 || code >= static_cast<int>(sizeof(MESSAGES) / sizeof(MESSAGES[0])))
        return "Unknown error";
    return MESSAGES[code];
}

namespace Checksum {

namespace {

// Relaxed access is enough, since the level is a lone number and no other data is published
// through it.
std::atomic<int> the_run_level {NONE};

const char* const LEVEL_NAMES[4] = {"NONE", "STABLE", "PRIME", "ALL"};
const char* const RESULT_NAMES[8] = {"EQUAL",      "NEGLIGIBLE", "UNKNOWN", "IMPROVED",
                                     "SUSPICIOUS", "REGRESSED",  "WORKED",  "FAILED"};

// A function-local static exists as soon as the first checksum constructor asks for it, whatever
// the initialisation order of the translation units. It also outlives static checksum objects,
// whose destructors still use it.
std::map<std::string, Object*>& mutable_registry()
{
    static std::map<std::string, Object*> instance;
    return instance;
}

std::mutex& registry_mutex()
{
    static std::mutex instance;
    return instance;
}

// Guards both the writer pointer and its file stream; the registry has a separate lock.
std::mutex& record_mutex()
{
    static std::mutex instance;
    return instance;
}

// The writer can exist before its file is open: Write::make creates it, and the first record or
// Write::open opens the file.
struct Writer
{
    std::ofstream file;
    bool opened = false;
};

std::unique_ptr<Writer>& writer()
{
    static std::unique_ptr<Writer> instance;
    return instance;
}

std::unique_ptr<Compare>& comparison()
{
    static std::unique_ptr<Compare> instance;
    return instance;
}

// The classic locale keeps trimming independent of the global locale a host may have set.
bool is_trimmed(char _c)
{
    static const std::locale classic = std::locale::classic();
    return std::isspace(_c, classic) || std::iscntrl(_c, classic);
}

void trim_right(std::string& _text)
{
    size_t end = _text.size();
    while (end > 0 && is_trimmed(_text[end - 1]))
        --end;
    _text.erase(end);
}

// Must be called with the record lock held.
void open_locked(Writer& _writer)
{
    if (_writer.opened)
        return;
    _writer.file.open("report.txt", std::ios::out | std::ios::trunc);
    if (!_writer.file.is_open())
        throw Test::Error(Test::Error::REPORT_OPEN_FAILED);
    // Set only after a successful open, so a failed attempt throws and the next call tries again.
    _writer.opened = true;
    // Freezes the run level in the header; read_report finds it by this prefix, and a later
    // set_run_level does not change it.
    _writer.file << "Report Level: " << level_name(run_level()) << '\n';
    _writer.file.flush();
}

// Status-change codes, baseline status in rows, current status in columns (-1: none).
const int STATUS_CHANGE[6][6] = {
    {-1, SUSPICIOUS, REGRESSED, FAILED, FAILED, FAILED},     {IMPROVED, -1, REGRESSED, FAILED, FAILED, FAILED},
    {IMPROVED, IMPROVED, -1, FAILED, FAILED, FAILED},        {WORKED, WORKED, WORKED, -1, FAILED, FAILED},
    {WORKED, WORKED, WORKED, IMPROVED, -1, FAILED},          {WORKED, WORKED, WORKED, IMPROVED, SUSPICIOUS, -1},
};

// Takes a line apart in the layout that record writes. "F   A: 5" gives status 3, name "A" and
// value " 5"; the leading blank stays in the value. A line starting with "/" is kept whole as a
// comment without a name.
Entry parse_entry(const std::string& _line)
{
    Entry entry;
    if (!_line.empty() && _line[0] == '/') {
        entry.line = _line;
        return entry;
    }
    entry.line = _line;
    trim_right(entry.line);
    const std::string& line = entry.line;
    if (line.empty())
        return entry;
    const char* letter = std::strchr(STATUS_LETTERS, line[0]);
    // strchr also finds the terminating zero, which would give index 6, one past the last status,
    // so a zero character is excluded. Unknown letters count as status 0.
    entry.status = line[0] != '\0' && letter != nullptr ? static_cast<int>(letter - STATUS_LETTERS) : 0;
    static const std::locale classic = std::locale::classic();
    size_t begin = 1;
    while (begin < line.size() && std::isspace(line[begin], classic))
        ++begin;
    size_t end = begin;
    while (end < line.size() && !std::isspace(line[end], classic))
        ++end;
    entry.name = line.substr(begin, end - begin);
    if (!entry.name.empty() && entry.name.back() == ':')
        entry.name.pop_back();
    std::string value = line.substr(end);
    // Cuts each "@ [...]" part out of the value, so that a change in that part alone is no
    // difference. The search resumes at the cut, and an unclosed bracket ends it with the rest
    // kept.
    for (size_t at = value.find("@ ["); at != std::string::npos; at = value.find("@ [", at)) {
        const size_t close = value.find(']', at);
        if (close == std::string::npos)
            break;
        value.erase(at, close - at + 1);
    }
    entry.value = value;
    return entry;
}

bool is_comment(const Entry& _entry) { return !_entry.line.empty() && _entry.line[0] == '/'; }

// Entries pair by name alone, so a changed value or status still meets its counterpart and gets
// judged. "Completion" must also agree in value; otherwise the two lines stay unpaired and are
// reported as removed and added.
bool matches(const Entry& _baseline, const Entry& _current)
{
    if (is_comment(_baseline))
        return _baseline.line == _current.line;
    return _baseline.name == _current.name && (_baseline.name != "Completion" || _baseline.value == _current.value);
}

// The matched pairs of a longest common subsequence of the two entry lists; ties step towards j - 1.
// The cells L(n, m) needs are computed once each, with an explicit stack.
std::vector<std::pair<size_t, size_t>> common_subsequence(const std::vector<Entry>& _b, const std::vector<Entry>& _c)
{
    const size_t n = _b.size();
    const size_t m = _c.size();
    enum : int { NOT_COMPUTED = 0, DIAGONAL = 1, LEFT = 2, UP = 3 };
    struct Cell
    {
        int direction = NOT_COMPUTED;
        int length = 0;
    };
    // Row 0 and column 0 stand for an empty prefix, and their length is 0. Memory grows with the
    // product of the two entry counts.
    std::vector<Cell> table((n + 1) * (m + 1));
    auto cell = [&](size_t _i, size_t _j) -> Cell& { return table[_i * (m + 1) + _j]; };
    auto known = [&](size_t _i, size_t _j) { return _i == 0 || _j == 0 || cell(_i, _j).direction != NOT_COMPUTED; };
    auto length = [&](size_t _i, size_t _j) { return _i == 0 || _j == 0 ? 0 : cell(_i, _j).length; };

    std::vector<std::pair<size_t, size_t>> stack;
    stack.reserve(n + m);
    if (n > 0 && m > 0)
        stack.emplace_back(n, m);
    while (!stack.empty()) {
        // Copied rather than referenced, because the pushes below may reallocate the stack.
        const auto [i, j] = stack.back();
        // A cell can be pushed by more than one neighbour; later copies are dropped here once it
        // is computed.
        if (known(i, j)) {
            stack.pop_back();
            continue;
        }
        if (matches(_b[i - 1], _c[j - 1])) {
            // For a match the diagonal alone decides the best length, so the other two neighbours
            // are not requested. The cell stays on the stack until the diagonal is known.
            if (!known(i - 1, j - 1)) {
                stack.emplace_back(i - 1, j - 1);
                continue;
            }
            cell(i, j) = Cell {DIAGONAL, length(i - 1, j - 1) + 1};
        } else {
            const bool left_known = known(i, j - 1);
            const bool up_known = known(i - 1, j);
            if (!left_known || !up_known) {
                if (!left_known)
                    stack.emplace_back(i, j - 1);
                if (!up_known)
                    stack.emplace_back(i - 1, j);
                continue;
            }
            const int p = length(i, j - 1);
            const int q = length(i - 1, j);
            // With baseline A, B and current B, A both neighbours have length 1, so the tie goes
            // left and B is paired; A is then left over on both sides.
            cell(i, j) = p < q ? Cell {UP, q} : Cell {LEFT, p};
        }
        stack.pop_back();
    }

    std::vector<std::pair<size_t, size_t>> pairs;
    size_t i = n;
    size_t j = m;
    // Follows the stored directions back from the far corner. Every cell on this path was
    // computed, since a direction is only set once its neighbour is known. Pairs come out last to
    // first, hence the reversal.
    while (i > 0 && j > 0) {
        const int direction = cell(i, j).direction;
        if (direction == DIAGONAL) {
            pairs.emplace_back(i - 1, j - 1);
            --i;
            --j;
        } else if (direction == UP) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(pairs.begin(), pairs.end());
    return pairs;
}

Result compare_entries(const Entry& _baseline, const Entry& _current)
{
    const auto& reg = registry();
    const auto found = reg.find(_baseline.name);
    // Even identical entries count as UNKNOWN here when no live object in the comparing process
    // carries the name.
    if (found == reg.end())
        return Result {UNKNOWN, "Checksum not registered"};
    return found->second->compare(_baseline, _current);
}

// Undoes the character-by-character widening of set_reports, so the original path bytes come back.
std::string narrow(const std::wstring& _text)
{
    std::string text;
    for (wchar_t c : _text)
        text += static_cast<char>(c);
    return text;
}

} // namespace

// The order also fixes the rows and columns of STATUS_CHANGE; a new letter needs a larger table
// and wider range checks against 6.
const char* const STATUS_LETTERS = " WEFCH";

const char* level_name(int _level) { return _level >= 0 && _level < 4 ? LEVEL_NAMES[_level] : "UNKNOWN"; }
int run_level() { return the_run_level.load(std::memory_order_relaxed); }
void set_run_level(int _level) { the_run_level.store(_level, std::memory_order_relaxed); }

const char* result_name(int _code) { return _code >= 0 && _code < 8 ? RESULT_NAMES[_code] : "UNKNOWN"; }

// The graver code is the larger one, so this relies on the order of ResultCode: IMPROVED "a"
// merged with REGRESSED "b" gives REGRESSED "a; b".
void merge(Result& _first, const Result& _second)
{
    _first.code = std::max(_first.code, _second.code);
    if (_first.text.empty())
        _first.text = _second.text;
    else if (!_second.text.empty())
        _first.text += "; " + _second.text;
}

ReportData read_report(const std::string& _path)
{
    ReportData data;
    std::ifstream in(_path);
    std::string line;
    while (in && std::getline(in, line)) {
        // Lets reports with CRLF line ends compare equal to those with LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        const size_t marker = line.find("Report Level: ");
        if (marker != std::string::npos) {
            // 14 is the length of the marker text. A header line never becomes an entry, and an
            // unrecognised level name leaves the level as it was.
            const std::string rest = line.substr(marker + 14);
            for (int level = 0; level < 4; ++level) {
                if (rest.find(LEVEL_NAMES[level]) != std::string::npos) {
                    data.level = level;
                    break;
                }
            }
            continue;
        }
        data.entries.push_back(parse_entry(line));
    }
    return data;
}

Object::Object(const std::string& _name, int _level) : level_(_level), name_(_name)
{
    std::lock_guard<std::mutex> lock(registry_mutex());
    // The registry stores only the pointer, so the object must stay at this address; copying is
    // deleted for that reason.
    if (!mutable_registry().emplace(name_, this).second) {
        std::cout << "Duplicate checksum definition: " << name_ << std::endl;
        std::terminate();
    }
}

Object::~Object()
{
    std::lock_guard<std::mutex> lock(registry_mutex());
    auto& reg = mutable_registry();
    const auto found = reg.find(name_);
    if (found != reg.end() && found->second == this)
        reg.erase(found);
}

Result Object::compare(const Entry& _left, const Entry& _right) const
{
    Result result = compare_values(_left.value, _right.value);
    if (_left.status != _right.status && _left.status >= 0 && _left.status < 6 && _right.status >= 0 &&
        _right.status < 6) {
        const int change = STATUS_CHANGE[_left.status][_right.status];
        // A status change can only raise the code. If the values are equal and the status goes
        // from blank to "E", EQUAL becomes REGRESSED while the text stays empty.
        if (change > result.code)
            result.code = change;
    }
    return result;
}

Result Object::compare_values(const std::string& _left, const std::string& _right) const
{
    if (_left == _right)
        return Result {};
    const size_t length = std::max(_left.size(), _right.size());
    // Characters beyond the shorter text keep their "*": " 12" against " 135" gives two blanks and
    // two stars.
    std::string mask(length, '*');
    for (size_t k = 0; k < std::min(_left.size(), _right.size()); ++k)
        if (_left[k] == _right[k])
            mask[k] = ' ';
    return Result {UNKNOWN, mask};
}

const std::map<std::string, Object*>& registry() { return mutable_registry(); }

// The name must hold no white space and the value no line break, because parse_entry ends the name
// at the first blank and read_report takes each line as a separate entry.
void record(const Object& _object, int _status, const std::string& _value)
{
    std::string text(1, STATUS_LETTERS[_status >= 0 && _status < 6 ? _status : 0]);
    text += "   " + _object.name() + ": " + _value;
    trim_right(text);
    std::lock_guard<std::mutex> lock(record_mutex());
    // Recording works without Write::make, but it then claims the single writer, so a later make
    // throws Base::Error(1).
    if (!writer())
        writer() = std::make_unique<Writer>();
    open_locked(*writer());
    writer()->file << text << '\n';
    // Flushed line by line, so the lines written so far are not left in the stream's buffer if the
    // process ends abruptly.
    writer()->file.flush();
}

namespace Report {

Write& Write::make()
{
    std::lock_guard<std::mutex> lock(record_mutex());
    if (writer())
        throw Base::Error(1);
    writer() = std::make_unique<Writer>();
    static Write handle;
    return handle;
}

// This handle is a different object from the one make returns, but handles hold no state and both
// act on the shared writer.
Write* Write::instance()
{
    static Write handle;
    std::lock_guard<std::mutex> lock(record_mutex());
    return writer() ? &handle : nullptr;
}

void Write::open()
{
    std::lock_guard<std::mutex> lock(record_mutex());
    if (!writer())
        writer() = std::make_unique<Writer>();
    open_locked(*writer());
}

bool Write::opened() const
{
    std::lock_guard<std::mutex> lock(record_mutex());
    return writer() && writer()->opened;
}

} // namespace Report

Compare& Compare::make()
{
    if (comparison())
        throw Base::Error(1);
    // The constructor is private, so std::make_unique could not call it.
    comparison().reset(new Compare());
    return *comparison();
}

Compare& Compare::instance()
{
    if (!comparison())
        throw Test::Error(Test::Error::IMPLEMENTATION_NULL);
    return *comparison();
}

void Compare::set_reports(const std::string& _baseline, const std::string& _current)
{
    baseline_.assign(_baseline.begin(), _baseline.end());
    current_.assign(_current.begin(), _current.end());
}

void Compare::set_brief(bool _brief) { brief_ = _brief; }

Compare::Counts Compare::run(Base::IOutputStream& _out) const
{
    if (baseline_.empty() || current_.empty())
        throw Test::Error(Test::Error::REPORT_PATHS_NOT_SET);
    const ReportData b = read_report(narrow(baseline_));
    const ReportData c = read_report(narrow(current_));
    Counts counts;
    auto count = [&](int _code, const std::string& _text) {
        // emplace leaves an existing entry alone, so the first text is kept and only the number
        // grows.
        auto [where, inserted] = counts.emplace(_code, std::make_pair(_text, 0));
        where->second.second += 1;
    };
    // An entry on one side only: listed when the other side ran at its level or higher; a completed
    // run's "Completion" line counts as `_completion_code`, any other checksum as UNKNOWN.
    auto one_side = [&](const Entry& _entry, bool _listed, const char* _marker, int _completion_code,
                        const char* _text) {
        if (!_listed)
            return;
        _out << _marker << _entry.line << '\n';
        if (is_comment(_entry))
            return;
        const bool completion = _entry.line.find("Completion") != std::string::npos &&
                                _entry.line.find("Success: END") != std::string::npos;
        if (completion)
            count(_completion_code, _entry.line);
        else
            count(UNKNOWN, _text);
    };
    auto baseline_only = [&](const Entry& _entry) {
        // With a baseline at PRIME and a current run at STABLE, a missing entry is expected and
        // stays unlisted, while an added one is still reported.
        one_side(_entry, b.level <= c.level, "<<< ", FAILED, "Removed checksum");
    };
    auto current_only = [&](const Entry& _entry) {
        one_side(_entry, b.level >= c.level, ">>> ", WORKED, "Added checksum");
    };

    // p and q mark the first entry of each side not yet handled. Before each pair, the skipped
    // baseline entries are listed, then the skipped current ones.
    size_t p = 0;
    size_t q = 0;
    for (const auto& [i, j] : common_subsequence(b.entries, c.entries)) {
        for (; p < i; ++p)
            baseline_only(b.entries[p]);
        for (; q < j; ++q)
            current_only(c.entries[q]);
        const Entry& left = b.entries[i];
        const Entry& right = c.entries[j];
        if (is_comment(left)) {
            if (!brief_)
                _out << "****" << left.line << '\n';
        } else {
            const Result r = compare_entries(left, right);
            if (r.code == EQUAL) {
                if (!brief_)
                    _out << "=   " << left.line << '\n';
            } else {
                _out << "?   " << left.name << ": " << result_name(r.code) << '\n';
                // Indexing is in range because parse_entry yields only 0 to 5.
                _out << "<   " << STATUS_LETTERS[left.status] << "  " << left.value << '\n';
                _out << ">   " << STATUS_LETTERS[right.status] << "  " << right.value << '\n';
                _out << "!   " << (left.status != right.status ? "!" : " ") << "  " << r.text << '\n';
            }
            count(r.code, r.text);
        }
        p = i + 1;
        q = j + 1;
    }
    for (; p < b.entries.size(); ++p)
        baseline_only(b.entries[p]);
    for (; q < c.entries.size(); ++q)
        current_only(c.entries[q]);
    // Equal pairs were counted like the others, so they are removed to leave an empty map when
    // nothing differs.
    counts.erase(EQUAL);
    return counts;
}

} // namespace Checksum
} // namespace Test
