/*
 * Maps folder kinds to absolute paths from environment variables, with defaults below the home
 * folder or fixed ones. Each variable passes through `absolute_variable`, which turns unset, empty
 * and relative values alike into an empty text, so the callers need just one test to choose the
 * fallback.
 */
#include "Platform/KnownFolders.hh"

#include "Platform/Environment.hh"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace Platform {

namespace {

// The variable's value when it is an absolute path, else an empty text.
std::string absolute_variable(const char* name)
{
    std::string value;
    if (!get_environment(name, value) || value.empty() || value[0] != '/')
        return std::string();
    return value;
}

std::string home_folder()
{
    std::string home = absolute_variable("HOME");
    if (!home.empty())
        return home;
    // `sysconf` gives -1 when the system states no limit; 16384 bytes are used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A user without an entry gives the result 0 with `found` null, so both are tested. `pw_dir`
    // points into `buffer`, and the returned string copies it before the buffer goes.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return std::string();
    return found->pw_dir;
}

std::string xdg_folder(const char* variable, const char* below_home)
{
    std::string folder = absolute_variable(variable);
    if (!folder.empty())
        return folder;
    const std::string home = home_folder();
    // An unknown home stays empty; appending regardless would yield "/.config" at the root of the
    // file system.
    return home.empty() ? std::string() : home + below_home;
}

} // namespace

std::string known_folder(KnownFolder folder)
{
    switch (folder) {
    case KnownFolder::LocalAppData:
        return xdg_folder("XDG_DATA_HOME", "/.local/share");
    case KnownFolder::RoamingAppData:
        return xdg_folder("XDG_CONFIG_HOME", "/.config");
    case KnownFolder::ProgramData: {
        const std::string configured = absolute_variable(PROGRAM_DATA_VARIABLE);
        return configured.empty() ? std::string("/var/lib") : configured;
    }
    case KnownFolder::Documents: {
        const std::string home = home_folder();
        return home.empty() ? std::string() : home + "/Documents";
    }
    case KnownFolder::ProgramFilesCommon:
        return absolute_variable(COMMON_PROGRAM_FILES_VARIABLE);
    }
    return std::string();
}

} // namespace Platform
