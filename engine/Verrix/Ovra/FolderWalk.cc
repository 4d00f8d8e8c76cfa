/*
 * Walks a folder tree depth first, hands its entries to a callback and counts those whose names
 * pass the filters. A folder goes from walk to walk_folder, which calls visit for the entries it
 * can examine; visit applies the filters, calls the callback and returns to walk_folder for a
 * subfolder. One stop flag, owned by walk, is passed by reference through this recursion, so a
 * STOP at any depth ends the levels above it too. The filters have to be in place before the walk
 * starts.
 */
#include "Verrix/Ovra/FolderWalk.hh"

#include "Verrix/Ovra/FileUtils.hh"

#include <dirent.h>
#include <sys/stat.h>

#include <cwctype>
#include <vector>

namespace Kelvaron::OvraDesktopSDK {

namespace {

// Lowers the ASCII letters A-Z only.
std::wstring ascii_lower(std::wstring _text)
{
    for (wchar_t& c : _text) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return _text;
}

bool record_of(const std::wstring& _path, const std::wstring& _name, WalkRecord& _record)
{
    // lstat describes a link itself, so a link to a folder has folder = false and is not descended
    // into. With stat, a link to a parent folder could send the walk round in circles.
    struct stat info {};
    if (::lstat(to_utf8(_path).c_str(), &info) != 0)
        return false;
    _record.name = _name;
    _record.folder = S_ISDIR(info.st_mode);
    _record.link = S_ISLNK(info.st_mode);
    _record.size = static_cast<std::int64_t>(info.st_size);
    _record.write_time = static_cast<std::int64_t>(info.st_mtime);
    return true;
}

} // namespace

StdStringMatcherSimple::StdStringMatcherSimple(std::wstring _pattern, bool _case_sensitive, int _mode)
    : pattern_(std::move(_pattern)), case_sensitive_(_case_sensitive), mode_(_mode)
{
    if (!case_sensitive_)
        lowered_pattern_ = ascii_lower(pattern_);
}

int StdStringMatcherSimple::match(const std::wstring& _text) const
{
    const std::wstring text = case_sensitive_ ? _text : ascii_lower(_text);
    const std::wstring& pattern = case_sensitive_ ? pattern_ : lowered_pattern_;
    if (mode_ == WHOLE)
        return text == pattern ? 0 : -1;
    // This also guards the unsigned subtraction below, which would wrap around for a pattern
    // longer than the text.
    if (pattern.size() > text.size())
        return -1;
    // A suffix search starts at the one place where it can match: for ".log" in "a.log.log" that
    // is 9 - 4 = 5. A search from 0 would find position 1 and miss the match at the end.
    const size_t start = mode_ == SUFFIX ? text.size() - pattern.size() : 0;
    const size_t found = text.find(pattern, start);
    if (found == std::wstring::npos)
        return -1;
    if (mode_ == CONTAINS)
        return 0;
    return found == start ? 0 : -1;
}

StdStringMatcherRegEx::StdStringMatcherRegEx(const std::wstring& _expression)
    : expression_(_expression, std::regex_constants::ECMAScript | std::regex_constants::icase)
{
}

int StdStringMatcherRegEx::match(const std::wstring& _text) const
{
    return std::regex_match(_text, expression_) ? 0 : 1;
}

StdStringMatcherWildCard::StdStringMatcherWildCard(const std::wstring& _wildcards)
    : StdStringMatcherRegEx(wildcard_pattern(_wildcards))
{
}

std::wstring wildcard_pattern(const std::wstring& _wildcards)
{
    // "*.txt;a.log" becomes "(.*\.txt)|(a\.log)". An empty entry, as after a trailing ";", becomes
    // "()", which matches only an empty name.
    std::wstring expression;
    size_t from = 0;
    for (;;) {
        const size_t end = _wildcards.find(L';', from);
        const std::wstring entry = _wildcards.substr(from, end == std::wstring::npos ? std::wstring::npos : end - from);
        if (!expression.empty())
            expression += L"|";
        expression += L"(";
        for (const wchar_t c : entry) {
            if (c == L'*')
                expression += L".*";
            else if (c == L'.')
                expression += L"\\.";
            else
                expression.push_back(c);
        }
        expression += L")";
        if (end == std::wstring::npos)
            break;
        from = end + 1;
    }
    return expression;
}

std::unique_ptr<StdStringMatcher> make_matcher(const wchar_t* _pattern, bool _simple)
{
    if (_pattern == nullptr)
        return nullptr;
    if (_simple)
        return std::make_unique<StdStringMatcherSimple>(_pattern, false, StdStringMatcherSimple::SUFFIX);
    return std::make_unique<StdStringMatcherWildCard>(_pattern);
}

int FolderWalk::walk(const std::wstring& _path)
{
    bool stopped = false;
    if (!is_folder(_path)) {
        WalkRecord record;
        if (!record_of(_path, _path.substr(_path.find_last_of(L'/') == std::wstring::npos ? 0
                                                                                         : _path.find_last_of(L'/') + 1),
                       record))
            return 0;
        return visit(_path, record, stopped);
    }
    // The root folder itself is neither reported nor counted, only its content.
    return walk_folder(_path, stopped);
}

int FolderWalk::walk_folder(const std::wstring& _path, bool& _stopped)
{
    // The names are read first, so that the callback may remove entries while the walk goes on.
    std::vector<std::wstring> names;
    if (DIR* folder = ::opendir(to_utf8(_path).c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(to_wide(name));
        }
        ::closedir(folder);
    }
    int count = 0;
    for (const std::wstring& name : names) {
        const std::wstring path = join_path(_path, name);
        WalkRecord record;
        // An entry can be gone by now, for instance removed by the callback during an earlier
        // visit; it is passed over without being counted.
        if (!record_of(path, name, record))
            continue;
        count += visit(path, record, _stopped);
        if (_stopped)
            break;
    }
    return count;
}

int FolderWalk::visit(const std::wstring& _path, const WalkRecord& _record, bool& _stopped)
{
    WalkEntry entry;
    entry.path = _path;
    // The record lives in the caller's frame, so a callback must copy what it wants to keep after
    // it returns.
    entry.record = &_record;
    // The filters settle only this flag and the count: an unselected entry still reaches the
    // callback, and an unselected folder is still descended into.
    entry.selected = (!include || include->match(_record.name) == 0) && (!exclude || exclude->match(_record.name) != 0);
    int count = entry.selected ? 1 : 0;
    const int result = callback ? callback(entry) : int(CONTINUE);
    // The entry that stops the walk has already been counted if it was selected.
    if (result == STOP) {
        _stopped = true;
        return count;
    }
    if (_record.folder && result != SKIP) {
        count += walk_folder(_path, _stopped);
        if (_stopped)
            return count;
        // This second call comes once the content is done, so a callback can remove the emptied
        // folder here. It is left out after SKIP or STOP, and its result is ignored.
        WalkEntry closing;
        closing.path = _path;
        if (callback)
            callback(closing);
    }
    return count;
}

} // namespace Kelvaron::OvraDesktopSDK
