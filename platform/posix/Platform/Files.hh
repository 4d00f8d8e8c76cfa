// Files and folders, without following symbolic links where a path is removed or examined.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace Platform {

// Whether anything (folder, file or link, even a dangling one) exists at `path`. Errors other than
// "not found" are reported through `error`.
bool exists_no_follow(const std::filesystem::path& path, std::error_code& error);

// Whether `path` is a folder itself (a link to a folder is not).
bool is_real_directory(const std::filesystem::path& path);

// Last write time of the entry itself (a link's own time), in nanoseconds since the epoch.
bool last_write_time_no_follow(const std::filesystem::path& path, std::int64_t& nanoseconds,
                               std::error_code& error);

// Removes `path` with all its contents. Links met inside are removed, never followed.
bool remove_all(const std::filesystem::path& path, std::error_code& error);

// Renames `from` to `to` (an existing file at `to` is replaced; an existing folder makes it fail).
bool rename(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error);

// Creates a folder with any missing parents. True when the folder exists afterwards.
bool create_directories(const std::filesystem::path& path, std::error_code& error);

// Creates a new, empty file beside `target` (its name is the target's followed by ".tmp-", the process id
// and a counter) exclusively: never an existing file, never through a link. Opened for writing; the usual
// rights under the process's mask. Returns the descriptor (the caller closes it) and the file's path in
// `created`, or -1 with `error` set.
int create_temporary_beside(const std::filesystem::path& target, std::filesystem::path& created,
                            std::error_code& error);

// The weakly canonical form of a path; throws std::filesystem::filesystem_error on failure.
std::filesystem::path weakly_canonical(const std::filesystem::path& path);

} // namespace Platform
