/*
 * Puts file operations behind a uniform form: the outcome is the return value, and most of them
 * explain a failure through an error code instead of an exception. Examining an entry uses the
 * link-aware calls, so a symbolic link is judged as itself. The only state kept between calls is
 * the counter that numbers temporary files.
 */
#include "Platform/Files.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace Platform {

namespace fs = std::filesystem;

bool exists_no_follow(const fs::path& path, std::error_code& error)
{
    error.clear();
    const fs::file_status status = fs::symlink_status(path, error);
    if (error) {
        // A missing entry can arrive as an error code, which is cleared to give a plain false. The
        // second code occurs when a parent is not a folder, as for "a/b" where "a" is a file.
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
            error.clear();
        }
        return false;
    }
    return status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

bool is_real_directory(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::directory && !error;
}

bool last_write_time_no_follow(const fs::path& path, std::int64_t& nanoseconds, std::error_code& error)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        error = std::error_code(errno, std::generic_category());
        return false;
    }
    error.clear();
    // Seconds and remainder are joined into one count: 2 s and 5 ns give 2000000005.
    nanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

bool remove_all(const fs::path& path, std::error_code& error)
{
    // std::filesystem::remove_all removes links themselves and does not descend into them.
    fs::remove_all(path, error);
    // A path that does not exist is no error for the library call, so it gives true.
    return !error;
}

bool rename(const fs::path& from, const fs::path& to, std::error_code& error)
{
    fs::rename(from, to, error);
    return !error;
}

bool create_directories(const fs::path& path, std::error_code& error)
{
    fs::create_directories(path, error);
    if (!error)
        return true;
    // The path is looked at again after an error, since another process may have made the folder
    // meanwhile. This test follows links, so a link to a folder counts too.
    std::error_code again;
    if (fs::is_directory(path, again)) {
        error.clear();
        return true;
    }
    return false;
}

int create_temporary_beside(const fs::path& target, fs::path& created, std::error_code& error)
{
    // Shared by all threads, so two calls in one process get different numbers; the process id
    // keeps processes apart. For the target "a.bin", process 812 would first try
    // "a.bin.tmp-812-0".
    static std::atomic<unsigned> counter {0};
    // A name taken by someone else is passed over; a bounded number of tries ends a folder full of them.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path name = target;
        name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            error.clear();
            created = std::move(name);
            return fd;
        }
        // Only a taken name is worth another try; a missing folder or a lack of rights would fail
        // the same way each time.
        if (errno != EEXIST) {
            error = std::error_code(errno, std::generic_category());
            return -1;
        }
    }
    error = std::make_error_code(std::errc::file_exists);
    return -1;
}

fs::path weakly_canonical(const fs::path& path) { return fs::weakly_canonical(path); }

} // namespace Platform
