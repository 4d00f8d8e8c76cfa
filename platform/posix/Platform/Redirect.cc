/*
 * Redirects C streams either by reopening them on a named file or by making one descriptor a copy
 * of another, with null arguments refused first.
 */
#include "Platform/Redirect.hh"

#include <strings.h>
#include <unistd.h>

namespace Platform {

const char* null_device() { return "/dev/null"; }

const char* device_path(const char* file_name)
{
    if (file_name != nullptr && (::strcasecmp(file_name, "NUL:") == 0 || ::strcasecmp(file_name, "NUL") == 0))
        return null_device();
    return file_name;
}

std::FILE* reopen_for_writing(const char* file_name, std::FILE* stream)
{
    if (file_name == nullptr || stream == nullptr)
        return nullptr;
    return std::freopen(device_path(file_name), "w", stream);
}

bool duplicate_descriptor(std::FILE* source, std::FILE* target)
{
    if (source == nullptr || target == nullptr)
        return false;
    // Text still buffered in `target` belongs to its old file; after `dup2` it would come out in
    // the new one.
    std::fflush(target);
    const int from = ::fileno(source);
    const int to = ::fileno(target);
    if (from < 0 || to < 0)
        return false;
    return ::dup2(from, to) >= 0;
}

} // namespace Platform
