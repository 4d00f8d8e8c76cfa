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

// Peak resident memory of this process in MiB: the kernel's high-water mark of the process's own address
// space (VmHWM). Where that cannot be read, the resource-usage maximum, which Linux keeps across exec and
// so may include a parent's peak.
double peak_resident_mib();

// The process's anonymous resident memory in bytes (RssAnon: heap and stacks actually in memory, not
// mapped files): the figure that stands for the memory the process has committed. 0 when unreadable.
std::uint64_t anonymous_resident_bytes();

// Starts a new high-water mark at the current resident size, so that peak_resident_mib() measures what
// follows.
void reset_peak_resident();

} // namespace Platform
