// Redirection of the standard C streams into a file.
#pragma once

#include <cstdio>

namespace Platform {

// The platform's null device ("/dev/null"). The Windows name "NUL:" (any case, with or without the colon)
// is mapped to it by `device_path`.
const char* null_device();

// The path to open for a file name given in the Windows manner: "NUL" or "NUL:" become the null device,
// any other name is returned unchanged.
const char* device_path(const char* file_name);

// Reopens `stream` onto `file_name` for writing ("w": created or emptied). Returns the reopened stream, or
// null when reopening failed.
std::FILE* reopen_for_writing(const char* file_name, std::FILE* stream);

// Makes the descriptor of `target` a duplicate of the descriptor of `source`, so that both write into the
// same file. Returns false on failure.
bool duplicate_descriptor(std::FILE* source, std::FILE* target);

} // namespace Platform
