/*
 * Asks std::filesystem whether a path exists, taking query errors through an error code instead of
 * exceptions.
 */
#include "files.hh"

#include <filesystem>
#include <system_error>

namespace RTK {

bool file_exists(const char* path)
{
    if (!path)
        return false;
    std::error_code ec;
    const bool exists = std::filesystem::exists(std::filesystem::path(path), ec);
    return !ec && exists;
}

} // namespace RTK
