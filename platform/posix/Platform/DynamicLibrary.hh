// Loading shared libraries at run time, safely: a library file is opened without following a final
// symbolic link, checked on the open descriptor and loaded from that very descriptor, so nothing can
// replace the file between the check and the load.
#pragma once

#include <string>

namespace Platform {

// Whether `path` names a file that may be loaded as code: opened without following a final link, it is
// a regular file owned by root or by the effective user and writable by neither its group nor others.
bool is_trusted_file(const std::string& path);

// Loads the library at `path` after the check above, from the checked descriptor. Returns the handle,
// or null when the file is missing or fails the check or the loader refuses it. Release with
// `release_library`.
void* load_trusted_library(const std::string& path);

// The address of the exported symbol `name`, or null.
void* library_symbol(void* handle, const char* name);

// Drops one reference to a library loaded by `load_trusted_library` (null does nothing).
void release_library(void* handle);

// The absolute file path of the loaded object (library or executable) that holds `address`; with a
// null address the executable's path. Empty when it cannot be found.
std::string module_file_path(const void* address);

// Whether a file whose path contains `name_part` is mapped into the process (from /proc/self/maps).
bool is_mapped(const std::string& name_part);

} // namespace Platform
