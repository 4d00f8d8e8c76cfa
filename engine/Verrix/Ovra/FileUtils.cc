/*
 * Converts text between UTF-8 and wide strings, edits paths as text, and reads, writes, copies,
 * moves and deletes files for the rest of the client. Paths travel as wide strings with "/"
 * separators and are narrowed to UTF-8 just before a system call. path_exists and is_folder judge
 * a link as the link itself, and the removal, copy and move functions build on them. Replacing
 * writes go to a neighbouring file first and are then renamed over the target, so a reader sees
 * the old or the new content. Failures come back as false, null, -1 or an empty result, so callers
 * must check.
 */
#include "Verrix/Ovra/FileUtils.hh"

#include "Verrix/Ovra/FolderWalk.hh"

#include "Platform/DynamicLibrary.hh"
#include "Platform/Files.hh"
#include "Platform/KnownFolders.hh"
#include "Platform/Process.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace Kelvaron::OvraDesktopSDK {

namespace fs = std::filesystem;

namespace {

constexpr wchar_t REPLACEMENT = 0xFFFD;

std::string narrow(const std::wstring& _path) { return to_utf8(_path); }

// Uses lstat, so a link is described itself and its target is not looked at. An empty path fails
// without a system call.
bool lstat_of(const std::wstring& _path, struct stat& _info)
{
    return !_path.empty() && ::lstat(narrow(_path).c_str(), &_info) == 0;
}

// The file name part of a path (after the last separator).
std::wstring file_name_of(const std::wstring& _path)
{
    const size_t slash = _path.find_last_of(L'/');
    return slash == std::wstring::npos ? _path : _path.substr(slash + 1);
}

// Whether a removal failed because of the entry's or its folder's permissions.
bool permission_failure() { return errno == EACCES || errno == EPERM; }

} // namespace

// Decodes one sequence at a time, each code point into one wchar_t, which relies on a 32-bit
// wchar_t. Example: E2 82 AC has a three-byte lead that leaves 0x2; adding 0x02 gives 0x82 and
// adding 0x2C gives 0x20AC.
std::wstring to_wide(std::string_view _utf8)
{
    std::wstring wide;
    wide.reserve(_utf8.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(_utf8.data());
    const size_t size = _utf8.size();
    size_t at = 0;
    while (at < size) {
        const unsigned char lead = bytes[at];
        if (lead < 0x80) {
            wide.push_back(static_cast<wchar_t>(lead));
            ++at;
            continue;
        }
        // Stays 0 for a stray continuation byte or a lead of no known form, which makes the
        // sequence invalid below.
        int length = 0;
        char32_t code = 0, minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, minimum = 0x10000;
        }
        // Checks the length before the loop reads on, so a sequence cut off at the end of the text
        // is never read past its last byte.
        bool valid = length > 0 && at + length <= size;
        for (int k = 1; valid && k < length; ++k) {
            if ((bytes[at + k] & 0xC0) != 0x80)
                valid = false;
            else
                code = (code << 6) | (bytes[at + k] & 0x3F);
        }
        // The minimum rejects overlong forms: C0 AF decodes to 0x2F, below 0x80, so a "/" cannot
        // arrive disguised as two bytes. Surrogates and values above 0x10FFFF are refused too.
        if (valid && (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)))
            valid = false;
        // Skips a single byte and starts afresh at the next one, so a broken sequence does not
        // swallow good text: E2 41 becomes U+FFFD followed by "A".
        if (!valid) {
            wide.push_back(REPLACEMENT);
            ++at;
            continue;
        }
        wide.push_back(static_cast<wchar_t>(code));
        at += static_cast<size_t>(length);
    }
    return wide;
}

std::wstring to_wide(const char* _text) { return _text == nullptr ? std::wstring() : to_wide(std::string_view(_text)); }

std::string to_utf8(std::wstring_view _wide)
{
    std::string text;
    text.reserve(_wide.size());
    for (const wchar_t unit : _wide) {
        auto code = static_cast<char32_t>(unit);
        // Surrogates and out-of-range units have no UTF-8 form. Valid text survives a round trip
        // through to_wide unchanged, while an invalid byte comes back as the three bytes EF BF BD.
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            code = REPLACEMENT;
        if (code < 0x80) {
            text.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            text.push_back(static_cast<char>(0xC0 | (code >> 6)));
            text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            text.push_back(static_cast<char>(0xE0 | (code >> 12)));
            text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xF0 | (code >> 18)));
            text.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return text;
}

bool to_decimal(std::int64_t _number, std::wstring& _text)
{
    _text = std::to_wstring(_number);
    return true;
}

std::wstring join_path(const std::wstring& _a, const std::wstring& _b)
{
    // A first part that starts with a dot is joined as it stands, without trimming _b: "./" and
    // "/a" give ".//a", where "/x/" and "/a" give "/x/a" further down.
    if (!_a.empty() && _a[0] == L'.') {
        std::wstring joined = _a;
        if (!(_a.back() == L'/' || _b.empty() || _b[0] == L'/'))
            joined.push_back(L'/');
        return joined + _b;
    }
    if (_b.empty())
        return _a;
    const size_t start = _b.find_first_not_of(L'/');
    if (start == std::wstring::npos)
        return _a.empty() ? std::wstring(L"/") : _a;
    // With nothing in front, leading separators of _b are dropped, so "" and "/b" give the
    // relative "b".
    if (_a.empty())
        return _b.substr(start);
    std::wstring joined = _a;
    if (joined.back() != L'/')
        joined.push_back(L'/');
    return joined + _b.substr(start);
}

// Works on the text alone and never looks at the disk, so "/a/../b" becomes "/b" even if "/a" is a
// link to somewhere else. A trailing separator is kept.
void canonical_path(std::wstring& _path)
{
    if (_path.empty())
        return;
    std::wstring normal = fs::path(_path).lexically_normal().wstring();
    if (!normal.empty())
        _path = normal;
}

bool universal_path(std::wstring&) { return false; }

std::wstring absolute_path(const std::wstring& _path)
{
    std::wstring path = _path;
    if (path.empty() || path[0] != L'/') {
        std::error_code error;
        const fs::path current = fs::current_path(error);
        // If the current folder cannot be determined, the path stays relative. An empty input
        // yields the current folder.
        if (!error)
            path = join_path(current.wstring(), path);
    }
    canonical_path(path);
    return path;
}

// Returns an order like a string comparison: 0 means the same path, so callers must test for == 0
// and not for truth.
int same_path(const std::wstring& _a, const std::wstring& _b)
{
    const auto canonical = [](const std::wstring& _path) {
        const std::wstring absolute = absolute_path(_path);
        try {
            std::wstring resolved = Platform::weakly_canonical(fs::path(absolute)).wstring();
            // weakly_canonical keeps a trailing separator of a folder path; two spellings of one folder
            // must compare equal.
            while (resolved.size() > 1 && resolved.back() == L'/')
                resolved.pop_back();
            // The size check above keeps the root "/" from shrinking to empty text.
            return resolved;
        } catch (...) {
            // When resolving fails, the comparison falls back to the absolute path as text, with
            // links unresolved.
            return absolute;
        }
    };
    const int order = canonical(_a).compare(canonical(_b));
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Keeps a leading separator: "/usr/lib" gives "/usr", "a/b" gives "a" and "/" gives "/".
std::wstring first_component(const std::wstring& _path)
{
    std::wstring path = _path;
    canonical_path(path);
    const size_t start = path.find_first_not_of(L'/');
    if (start == std::wstring::npos)
        return path;
    const size_t end = path.find(L'/', start);
    return end == std::wstring::npos ? path : path.substr(0, end);
}

// Purely textual: "/a/b" gives "/a", "/a" gives "/", and a bare name gives empty text. A trailing
// separator counts as the last one, so "/a/b/" gives "/a/b".
std::wstring parent_folder(const std::wstring& _path)
{
    const size_t slash = _path.find_last_of(L'/');
    if (slash == std::wstring::npos)
        return std::wstring();
    if (slash == 0)
        return L"/";
    return _path.substr(0, slash);
}

std::wstring with_extension(const std::wstring& _path, const wchar_t* _extension)
{
    std::wstring path = _path;
    const size_t slash = path.find_last_of(L'/');
    const size_t name_start = slash == std::wstring::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of(L'.');
    // The dot must lie after the first character of the name. So ".profile" with "bak" becomes
    // ".profile.bak" instead of losing its name, and a dot in a folder name, as in "a.b/c", is
    // left alone.
    if (dot != std::wstring::npos && dot > name_start)
        path.erase(dot);
    if (_extension != nullptr) {
        const wchar_t* extension = _extension[0] == L'.' ? _extension + 1 : _extension;
        // A null, empty or "." extension just removes the old one.
        if (extension[0] != L'\0')
            path += std::wstring(L".") + extension;
    }
    return path;
}

std::wstring known_folder(KnownFolderId _id)
{
    Platform::KnownFolder folder = Platform::KnownFolder::LocalAppData;
    switch (_id) {
    case KnownFolderId::LocalAppData:
        folder = Platform::KnownFolder::LocalAppData;
        break;
    case KnownFolderId::RoamingAppData:
        folder = Platform::KnownFolder::RoamingAppData;
        break;
    case KnownFolderId::ProgramData:
        folder = Platform::KnownFolder::ProgramData;
        break;
    case KnownFolderId::ProgramFilesCommon:
        folder = Platform::KnownFolder::ProgramFilesCommon;
        break;
    }
    return to_wide(Platform::known_folder(folder));
}

// Maps a number to a location: 0 to 2 and 9 are known folders, 3 to 6 are module files, and 7 and
// 8 are the folder of the module found for a null address. Other numbers give empty text.
std::wstring known_path(int _kind, bool _create)
{
    std::wstring path;
    switch (_kind) {
    case 0:
        path = known_folder(KnownFolderId::LocalAppData);
        break;
    case 1:
        path = known_folder(KnownFolderId::RoamingAppData);
        break;
    case 2:
        path = known_folder(KnownFolderId::ProgramData);
        break;
    case 3:
    case 6:
        path = module_file_path(nullptr);
        break;
    case 4:
    case 5: {
        // An address inside this library: the function itself.
        path = module_file_path(reinterpret_cast<const void*>(&known_path));
        break;
    }
    case 7:
    case 8:
        path = parent_folder(module_file_path(nullptr));
        break;
    case 9:
        path = known_folder(KnownFolderId::ProgramFilesCommon);
        break;
    default:
        return std::wstring();
    }
    // The outcome of making the folder is not reported; the path is returned either way.
    if (_create && !path.empty())
        ensure_folder(path);
    return path;
}

std::wstring module_file_path(const void* _address)
{
    std::wstring path = to_wide(Platform::module_file_path(_address));
    canonical_path(path);
    return path;
}

std::wstring unique_file_path(const std::wstring& _folder, const std::wstring& _base, const std::wstring& _extension)
{
    std::wstring candidate = with_extension(join_path(_folder, _base), _extension.c_str());
    // For base "log" and extension "txt" it tries log.txt, log1.txt, log2.txt and so on. The name
    // is free when checked, but no file is made, so it is not reserved.
    for (std::int64_t counter = 1; path_exists(candidate); ++counter) {
        std::wstring number;
        to_decimal(counter, number);
        candidate = with_extension(join_path(_folder, _base + number), _extension.c_str());
    }
    return candidate;
}

std::wstring probe_file_path(const std::wstring& _folder)
{
    std::wstring process, thread;
    to_decimal(Platform::process_id(), process);
    to_decimal(Platform::thread_id(), thread);
    // The thread number serves as the extension: process 1200 and thread 1201 give
    // "canWrite1200.1201", which keeps probes of parallel threads and processes apart.
    return unique_file_path(_folder, L"canWrite" + process, thread);
}

std::FILE* open_file(const std::wstring& _path, const char* _mode)
{
    std::string mode = _mode != nullptr ? _mode : "";
    for (char& c : mode)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Any "w" in the mode means write and truncate; every other mode, "a" and "r+" included, opens
    // for reading. The stream is binary in both cases.
    const bool write = mode.find('w') != std::string::npos;
    const std::string path = narrow(_path);
    // Never through a final link; a new file gets the usual rights under the process's mask.
    // Opened without waiting (a named pipe would block a reader), then switched back to blocking reads.
    const int flags = write ? (O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC)
                            : (O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const int descriptor = ::open(path.c_str(), flags, 0666);
    if (descriptor < 0)
        return nullptr;
    if (!write)
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(descriptor, write ? "wb" : "rb");
    // The stream takes over the descriptor only when fdopen succeeds; otherwise it has to be
    // closed here.
    if (file == nullptr)
        ::close(descriptor);
    return file;
}

std::vector<char> read_file_bytes(const std::wstring& _path, std::int64_t _offset, std::int64_t _count)
{
    // A negative count means up to the end: size 100 and offset 40 give 60. For a missing file or
    // an offset past the end it stays negative, and the result is empty.
    if (_count < 0 && _offset >= 0 && !is_folder(_path))
        _count = path_size(_path) - _offset;
    std::vector<char> bytes;
    std::FILE* file = open_file(_path, "rb");
    if (file == nullptr)
        return bytes;
    if (_offset >= 0 && ::fseeko(file, static_cast<off_t>(_offset), SEEK_SET) != 0)
        _count = 0;
    if (_count > 0) {
        bytes.resize(static_cast<size_t>(_count));
        // Shrinks the buffer to what was actually read, as the file may have become shorter in the
        // meantime.
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    }
    std::fclose(file);
    return bytes;
}

std::string read_text_file(const std::wstring& _path)
{
    std::vector<char> bytes = read_file_bytes(_path, 0, -1);
    const size_t size = bytes.size();
    // The zeros end the text for the char-pointer constructors below, also for an empty file or
    // one that holds nothing but a byte order mark. size keeps the real length, so the checks for
    // a mark never match on the padding.
    bytes.insert(bytes.end(), 3, '\0');
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
    if (size >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
        return std::string(bytes.data() + 3);
    if (size >= 2 && u[0] == 0xFF && u[1] == 0xFE) {
        // UTF-16 little-endian, surrogate pairs joined, up to the first zero unit.
        std::wstring wide;
        // Reads whole units only, so an odd last byte is ignored.
        for (size_t at = 2; at + 1 < size; at += 2) {
            const char32_t unit = u[at] | (u[at + 1] << 8);
            if (unit == 0)
                break;
            if (unit >= 0xD800 && unit <= 0xDBFF && at + 3 < size) {
                const char32_t low = u[at + 2] | (u[at + 3] << 8);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // Example: D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A
                    // surrogate without its partner is passed on alone and to_utf8 turns it into
                    // U+FFFD.
                    wide.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                    at += 2;
                    continue;
                }
            }
            wide.push_back(static_cast<wchar_t>(unit));
        }
        return to_utf8(wide);
    }
    return std::string(bytes.data());
}

bool save_file(const std::wstring& _path, const char* _bytes, std::int64_t _count, const wchar_t* _temporary_suffix)
{
    std::wstring written = _path;
    // An empty suffix selects ".saving"; a null one writes straight into _path.
    if (_temporary_suffix != nullptr)
        written += _temporary_suffix[0] != L'\0' ? std::wstring(_temporary_suffix) : std::wstring(L".saving");
    ensure_folder(parent_folder(_path));
    std::FILE* file = open_file(written, "wb");
    if (file == nullptr)
        return false;
    // Zero bytes count as failure, though the written file has been made or truncated by then.
    // With a suffix that is the temporary file, and the target keeps its old content.
    bool ok = _count > 0 && _bytes != nullptr &&
              std::fwrite(_bytes, 1, static_cast<size_t>(_count), file) == static_cast<size_t>(_count);
    // fclose stands first so that it runs even after a failed write; it also flushes, so a full
    // disk may show up only here.
    ok = (std::fclose(file) == 0) && ok;
    if (!ok)
        return false;
    if (_temporary_suffix != nullptr)
        return move_path(written, _path, true);
    return true;
}

bool move_path(const std::wstring& _source, const std::wstring& _target, bool _replace)
{
    if (same_path(_source, _target) == 0)
        return true;
    // A file is replaced by the rename itself, at once; only a folder in the way is removed first.
    if (_replace && is_folder(_target))
        delete_path(_target, true, nullptr, nullptr);
    else if (!_replace && path_exists(_target))
        return false;
    ensure_folder(parent_folder(_target));
    const std::string source = narrow(_source), target = narrow(_target);
    if (::rename(source.c_str(), target.c_str()) == 0)
        return true;
    // errno is tested before is_folder, whose own system call could overwrite it. EXDEV means the
    // two paths lie on different file systems, where a file can still be copied but a folder is
    // refused.
    if (errno != EXDEV || is_folder(_source))
        return false;
    // The source goes only once the copy has succeeded, so a failure does not lose the file.
    return copy_file(_source, _target) && remove_file(_source);
}

bool copy_file(const std::wstring& _source, const std::wstring& _target)
{
    if (same_path(_source, _target) == 0)
        return true;
    if (!path_exists(_source))
        return false;
    ensure_folder(parent_folder(_target));
    // Copied into a file of its own beside the target and renamed over it: a link at the target is
    // replaced, never written through, and a failed copy leaves the old target as it was.
    std::FILE* source = open_file(_source, "rb");
    if (source == nullptr)
        return false;
    std::error_code error;
    fs::path temporary;
    // Being beside the target puts the temporary file on the same file system, which the final
    // rename needs.
    const int descriptor = Platform::create_temporary_beside(fs::path(narrow(_target)), temporary, error);
    bool ok = descriptor >= 0;
    if (ok) {
        char buffer[1 << 16];
        std::size_t count = 0;
        while (ok && (count = std::fread(buffer, 1, sizeof buffer, source)) > 0)
            for (std::size_t done = 0; ok && done < count;) {
                const ssize_t written = ::write(descriptor, buffer + done, count - done);
                if (written < 0 && errno == EINTR)
                    continue;
                ok = written > 0;
                done += ok ? static_cast<std::size_t>(written) : 0;
            }
        // fread returns 0 both at the end of the file and on an error, and ferror tells them
        // apart. Without it a half-read source would replace the target.
        ok = !std::ferror(source) && ok;
        ok = ::close(descriptor) == 0 && ok;
        ok = ok && ::rename(temporary.c_str(), narrow(_target).c_str()) == 0;
        if (!ok)
            ::unlink(temporary.c_str());
    }
    std::fclose(source);
    return ok;
}

// Copies single files and returns false for a folder. With _into_folder, "/a/x.txt" and "/b" give
// "/b/x.txt".
bool copy_path(const std::wstring& _source, const std::wstring& _target, bool _into_folder)
{
    if (!path_exists(_source))
        return false;
    const std::wstring target = _into_folder ? join_path(_target, file_name_of(_source)) : _target;
    if (is_folder(_source))
        return false;
    return copy_file(_source, target);
}

bool ensure_folder(const std::wstring& _path)
{
    if (_path.empty())
        return false;
    std::error_code error;
    // An existing entry settles the answer: a file or a link, even a link to a folder, gives false
    // and nothing is made.
    if (Platform::exists_no_follow(fs::path(_path), error))
        return is_folder(_path);
    return Platform::create_directories(fs::path(_path), error);
}

namespace {

// Removes an entry with `_remove`; when the entry's rights are in the way, gives the owner `_rights` on
// it (only when `_applies` to its kind, so a link's target is never touched) and tries once more.
bool remove_with_retry(const std::wstring& _path, int (*_remove)(const char*), mode_t _rights, bool (*_applies)(mode_t))
{
    const std::string path = narrow(_path);
    if (_remove(path.c_str()) == 0)
        return true;
    // Must directly follow the removal, before another call changes errno. Other failures, such as
    // a missing entry, would not be cured by new rights.
    if (!permission_failure())
        return false;
    struct stat info {};
    // The new rights are added to the existing mode bits; none are taken away.
    if (::lstat(path.c_str(), &info) == 0 && _applies(info.st_mode))
        ::chmod(path.c_str(), (info.st_mode & 07777) | _rights);
    return _remove(path.c_str()) == 0;
}

} // namespace

bool remove_file(const std::wstring& _path)
{
    return remove_with_retry(_path, ::unlink, S_IRUSR | S_IWUSR, [](mode_t _mode) { return !S_ISLNK(_mode); });
}

// rmdir removes empty folders only, and delete_path relies on that refusal.
bool remove_folder(const std::wstring& _path)
{
    return remove_with_retry(_path, ::rmdir, S_IRWXU, [](mode_t _mode) { return S_ISDIR(_mode); });
}

// Returns how many entries were removed, so 0 means nothing was. The patterns apply only when a
// folder is walked recursively; a single file or link is removed regardless of them. A folder
// holding two files and a subfolder with one file gives 5 when everything goes.
int delete_path(const std::wstring& _path, bool _recurse, const wchar_t* _include, const wchar_t* _exclude)
{
    if (!is_folder(_path))
        return remove_file(_path) ? 1 : 0;
    int removed = 0;
    if (_recurse) {
        FolderWalk walk;
        try {
            walk.include = make_matcher(_include, false);
            walk.exclude = make_matcher(_exclude, false);
        } catch (const std::regex_error&) {
            // A malformed pattern ends the call before anything has been deleted.
            return 0;
        }
        walk.callback = [&removed](const WalkEntry& _entry) {
            // Entries with a record are filtered by the patterns and deleted if they are files.
            // Those without one stand for folders to remove; a folder that still holds a file the
            // patterns spared is not empty, so it stays and is not counted.
            if (_entry.record != nullptr) {
                if (_entry.selected && !_entry.record->folder && remove_file(_entry.path))
                    ++removed;
            } else if (remove_folder(_entry.path)) {
                ++removed;
            }
            return int(FolderWalk::CONTINUE);
        };
        walk.walk(_path);
    }
    // The folder itself goes last, once the walk has emptied it. Without _recurse this is the only
    // step, so just an empty folder can be removed.
    if (remove_folder(_path))
        ++removed;
    return removed;
}

std::int64_t path_size(const std::wstring& _path)
{
    struct stat info {};
    if (!lstat_of(_path, info))
        return -1;
    if (!S_ISDIR(info.st_mode))
        return static_cast<std::int64_t>(info.st_size);
    // For the root the file system's total capacity is given instead of walking the whole tree:
    // 1000000 blocks of 4096 bytes give 4096000000.
    if (same_path(_path, L"/") == 0) {
        struct statvfs system {};
        if (::statvfs("/", &system) != 0)
            return -1;
        return static_cast<std::int64_t>(system.f_blocks) * static_cast<std::int64_t>(system.f_frsize);
    }
    std::int64_t total = 0;
    FolderWalk walk;
    // Adds up files alone; the folders' own entries contribute nothing.
    walk.callback = [&total](const WalkEntry& _entry) {
        if (_entry.record != nullptr && !_entry.record->folder)
            total += _entry.record->size;
        return int(FolderWalk::CONTINUE);
    };
    walk.walk(_path);
    return total;
}

// Uses stat, so unlike path_exists it follows links and reports on the target. Times are whole
// seconds, and null outputs are skipped. _creation receives st_ctime, which POSIX updates on
// status changes such as new rights.
bool file_times(const std::wstring& _path, std::int64_t* _creation, std::int64_t* _access, std::int64_t* _write)
{
    struct stat info {};
    if (_path.empty() || ::stat(narrow(_path).c_str(), &info) != 0)
        return false;
    if (_creation != nullptr)
        *_creation = static_cast<std::int64_t>(info.st_ctime);
    if (_access != nullptr)
        *_access = static_cast<std::int64_t>(info.st_atime);
    if (_write != nullptr)
        *_write = static_cast<std::int64_t>(info.st_mtime);
    return true;
}

// True for a link whose target is missing, so unique_file_path passes over such names too.
bool path_exists(const std::wstring& _path)
{
    struct stat info {};
    return lstat_of(_path, info);
}

// False for a link to a folder, so delete_path removes the link itself and does not walk into the
// folder behind it.
bool is_folder(const std::wstring& _path)
{
    struct stat info {};
    return lstat_of(_path, info) && S_ISDIR(info.st_mode);
}

} // namespace Kelvaron::OvraDesktopSDK
