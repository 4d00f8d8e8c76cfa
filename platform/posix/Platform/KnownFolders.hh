// Well-known folders of the user and of the machine, in their POSIX form.
#pragma once

#include <string>

namespace Platform {

enum class KnownFolder
{
    LocalAppData,       // $XDG_DATA_HOME, default ~/.local/share
    RoamingAppData,     // $XDG_CONFIG_HOME, default ~/.config
    ProgramData,        // $VERRIX_PROGRAM_DATA, default /var/lib
    ProgramFilesCommon, // $VERRIX_COMMON_PROGRAM_FILES; not set by default
    Documents,          // the user's documents: $HOME/Documents (the folder need not exist)
};

// The folder's absolute path, or an empty text when it is not known. Only absolute values of the
// variables count: a relative value is ignored (the default applies, or the folder is unknown).
// The home folder is $HOME, else the user database's entry of the effective user.
std::string known_folder(KnownFolder folder);

// The environment variables that configure the two machine folders.
inline constexpr const char* PROGRAM_DATA_VARIABLE = "VERRIX_PROGRAM_DATA";
inline constexpr const char* COMMON_PROGRAM_FILES_VARIABLE = "VERRIX_COMMON_PROGRAM_FILES";

} // namespace Platform
