// Process and thread identity.
#pragma once

#include <cstdint>

namespace Platform {

// The id of the calling process.
std::int64_t process_id();

// The kernel's id of the calling thread (unique among the live threads of the system).
std::int64_t thread_id();

// Whether the process runs with the super-user's rights (its effective user is root).
bool effective_user_is_root();

} // namespace Platform
