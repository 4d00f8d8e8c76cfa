// File-system queries of the toolkit.
#pragma once

namespace RTK {

// True when the file system reports the path as existing; false when it is missing, the path is null or
// the query fails.
bool file_exists(const char* path);

} // namespace RTK
