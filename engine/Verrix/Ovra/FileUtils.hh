// The analytics client's own small layer of text, path and file operations. Paths are wide texts
// (wchar_t, converted from and to UTF-8 at the system calls) with "/" separators. No operation throws on
// an ordinary failure, logs or shows anything: each reports failure through its result. Nothing here
// follows a symbolic link where it removes or walks: a link is removed as an entry.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvaron::OvraDesktopSDK {

// Text. Invalid UTF-8 sequences and code points that cannot be encoded become U+FFFD.
std::wstring to_wide(std::string_view _utf8);
std::wstring to_wide(const char* _text); // null gives an empty text
std::string to_utf8(std::wstring_view _wide);
// Decimal text of `_number`; true on success.
bool to_decimal(std::int64_t _number, std::wstring& _text);

// Paths.
// `_a` and `_b` joined by one "/". When `_a` begins with "." the texts are put together unchanged apart
// from that separator; an empty `_b` leaves `_a` as it is; a `_b` that begins with "/" loses its leading
// separators otherwise.
std::wstring join_path(const std::wstring& _a, const std::wstring& _b);
// The lexically normal form ("." and ".." resolved, repeated separators merged); empty stays empty.
void canonical_path(std::wstring& _path);
// Universal (network) names do not exist on POSIX: the path is left unchanged and the result is false.
bool universal_path(std::wstring& _path);
// A relative path joined to the current folder, then `canonical_path`.
std::wstring absolute_path(const std::wstring& _path);
// 0 when both paths name the same place (their weakly canonical absolute forms are equal, compared
// case-sensitively); otherwise the sign of their comparison.
int same_path(const std::wstring& _a, const std::wstring& _b);
// Of the canonical path, leading separators and the characters up to the next one ("/usr" for
// "/usr/lib/x"); a plain file name is the name itself.
std::wstring first_component(const std::wstring& _path);
// The path without its last component and its separator ("/a/b" -> "/a", "/a" -> "/", "a" -> "",
// "/a/b/" -> "/a/b").
std::wstring parent_folder(const std::wstring& _path);
// The path with the extension of its last component removed (a leading dot of a name is no extension)
// and, when `_extension` is given, "." and the extension appended (one leading "." of it skipped).
std::wstring with_extension(const std::wstring& _path, const wchar_t* _extension);

// Known locations (`known_path` kinds): 0 local application data, 1 roaming application data, 2 program
// data, 3 and 6 the executable's file, 4 and 5 the engine library's own file, 7 and 8 the executable's
// folder, 9 the common program files folder; any other kind an empty text. Empty when unknown. With
// `_create` the folder is made when missing.
enum class KnownFolderId
{
    LocalAppData,
    RoamingAppData,
    ProgramData,
    ProgramFilesCommon
};
std::wstring known_folder(KnownFolderId _id);
std::wstring known_path(int _kind, bool _create);
// The file of the loaded object that holds `_address` (null: the executable).
std::wstring module_file_path(const void* _address);
// `_folder`/`_base`.`_extension`, with 1, 2, 3 ... appended to the base name while such a file exists.
std::wstring unique_file_path(const std::wstring& _folder, const std::wstring& _base, const std::wstring& _extension);
// A free name "canWrite<pid>.<thread id>" in `_folder`.
std::wstring probe_file_path(const std::wstring& _folder);

// Files.
// Mode text "w" (any case, anywhere in it): created or emptied for writing; otherwise an existing file
// for reading. Null on failure. Close with std::fclose.
std::FILE* open_file(const std::wstring& _path, const char* _mode);
// `_count` bytes from `_offset` (`_count` < 0: the rest of the file); fewer when the file is shorter;
// none when it cannot be opened.
std::vector<char> read_file_bytes(const std::wstring& _path, std::int64_t _offset, std::int64_t _count);
// The whole file as UTF-8 text: a UTF-8 byte-order mark is dropped, UTF-16 little-endian text with its
// mark is converted (up to its first zero unit); other text is taken up to its first zero byte.
std::string read_text_file(const std::wstring& _path);
// Writes `_count` bytes (at least one) to the file, through `path + suffix` (".saving" for an empty
// suffix) when `_temporary_suffix` is given, which then replaces the target. True only when every byte
// was written and the file closed (and, with a temporary file, moved into place); a failure leaves an
// earlier target as it was. Missing parent folders are created.
bool save_file(const std::wstring& _path, const char* _bytes, std::int64_t _count, const wchar_t* _temporary_suffix);
// Renames (across file systems by copying); with `_replace` an existing target is removed first. True
// when source and target are the same path.
bool move_path(const std::wstring& _source, const std::wstring& _target, bool _replace);
bool copy_file(const std::wstring& _source, const std::wstring& _target);
// A file source is copied (with `_into_folder`, into the target folder under its own name); folders are
// not copied (false).
bool copy_path(const std::wstring& _source, const std::wstring& _target, bool _into_folder);
// True when the folder exists afterwards (made with its missing parents).
bool ensure_folder(const std::wstring& _path);
bool remove_file(const std::wstring& _path);
bool remove_folder(const std::wstring& _path);
// Removes a file or link, or a folder (with `_recurse`, its selected content first). Patterns are
// ";"-separated wildcard lists; an invalid pattern removes nothing. The count of removed items, the top
// item included.
int delete_path(const std::wstring& _path, bool _recurse, const wchar_t* _include, const wchar_t* _exclude);
// Size in bytes: a file's size, a folder's total of its entries (a file system root: the file system's
// size); -1 for a missing path.
std::int64_t path_size(const std::wstring& _path);
// Times in Unix seconds (creation: the last status change, POSIX keeps no creation time). Outputs may be
// null. False when the entry cannot be examined.
bool file_times(const std::wstring& _path, std::int64_t* _creation, std::int64_t* _access, std::int64_t* _write);

bool path_exists(const std::wstring& _path);
bool is_folder(const std::wstring& _path);

} // namespace Kelvaron::OvraDesktopSDK
