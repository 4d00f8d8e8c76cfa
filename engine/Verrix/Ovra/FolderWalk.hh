// A recursive folder walk with optional name filters. Symbolic links are reported as entries and never
// followed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <regex>
#include <string>

namespace Kelvaron::OvraDesktopSDK {

// Matches a text; `match` is 0 when the text matches.
class StdStringMatcher
{
public:
    virtual int match(const std::wstring& _text) const = 0;
    virtual ~StdStringMatcher() = default;
};

class StdStringMatcherSimple : public StdStringMatcher
{
public:
    enum Mode : int
    {
        WHOLE = 0,
        PREFIX = 1,
        SUFFIX = 2,
        CONTAINS = 3
    };
    // Case is ignored for the ASCII letters A-Z when `_case_sensitive` is false.
    StdStringMatcherSimple(std::wstring _pattern, bool _case_sensitive, int _mode);
    int match(const std::wstring& _text) const override; // 0 on a match, -1 otherwise

private:
    std::wstring pattern_;
    std::wstring lowered_pattern_;
    bool case_sensitive_;
    int mode_;
};

// An ECMAScript expression matched case-insensitively against the whole text. Throws std::regex_error
// for an invalid expression.
class StdStringMatcherRegEx : public StdStringMatcher
{
public:
    explicit StdStringMatcherRegEx(const std::wstring& _expression);
    int match(const std::wstring& _text) const override; // 0 on a match, 1 otherwise

private:
    std::wregex expression_;
};

// A ";"-separated wildcard list ("*.txt;*.log"), see `wildcard_pattern`.
class StdStringMatcherWildCard : public StdStringMatcherRegEx
{
public:
    explicit StdStringMatcherWildCard(const std::wstring& _wildcards);
};

// The regular expression of a wildcard list: in each entry "*" becomes ".*" and "." becomes "\." (other
// characters unchanged, "?" keeps its meaning), each entry in parentheses, entries joined with "|".
std::wstring wildcard_pattern(const std::wstring& _wildcards);

// Null for a null pattern; with `_simple` a case-insensitive suffix matcher; otherwise a wildcard
// matcher. Throws std::regex_error for a wildcard list that is no valid expression.
std::unique_ptr<StdStringMatcher> make_matcher(const wchar_t* _pattern, bool _simple);

// What the walk knows of an entry (from its own status, a link's not its target's).
struct WalkRecord
{
    std::wstring name;
    bool folder = false;
    bool link = false;
    std::int64_t size = 0;
    std::int64_t write_time = 0; // Unix seconds
};

struct WalkEntry
{
    std::wstring path;
    bool selected = false;
    // Null in the closing call made for a folder after its content.
    const WalkRecord* record = nullptr;
};

class FolderWalk
{
public:
    // Result of the callback: STOP ends the whole walk, SKIP does not descend into the entry's folder.
    enum Result : int
    {
        CONTINUE = 0,
        STOP = 1,
        SKIP = 2
    };

    std::function<int(const WalkEntry&)> callback;
    std::unique_ptr<StdStringMatcher> include;
    std::unique_ptr<StdStringMatcher> exclude;

    // Walks the folder `_path` (a file is walked as its single entry) and returns the number of selected
    // entries: those whose name the include filter matches (or no include filter) and the exclude filter
    // does not. Every folder entry is descended into unless the callback says SKIP, and then reported
    // once more, unselected and without record.
    int walk(const std::wstring& _path);

private:
    int walk_folder(const std::wstring& _path, bool& _stopped);
    int visit(const std::wstring& _path, const WalkRecord& _record, bool& _stopped);
};

} // namespace Kelvaron::OvraDesktopSDK
