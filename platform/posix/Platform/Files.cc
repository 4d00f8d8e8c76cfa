#include "Platform/Files.hh"

#include <sys/stat.h>

#include <cerrno>

namespace Platform {

namespace fs = std::filesystem;

bool exists_no_follow(const fs::path& path, std::error_code& error)
{
    error.clear();
    const fs::file_status status = fs::symlink_status(path, error);
    if (error) {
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
    nanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

bool remove_all(const fs::path& path, std::error_code& error)
{
    // std::filesystem::remove_all removes links themselves and does not descend into them.
    fs::remove_all(path, error);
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
    std::error_code again;
    if (fs::is_directory(path, again)) {
        error.clear();
        return true;
    }
    return false;
}

fs::path weakly_canonical(const fs::path& path) { return fs::weakly_canonical(path); }

} // namespace Platform
