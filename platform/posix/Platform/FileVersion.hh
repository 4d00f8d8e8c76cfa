// The version note of a shared library of this system: an ELF note of owner "Kelvaron", type 1, whose
// descriptor holds four 16-bit parts (major, minor, build, revision, little-endian). It is read from the
// file without loading it.
#pragma once

#include <cstdint>
#include <string>

namespace Platform {

inline constexpr const char* VERSION_NOTE_OWNER = "Kelvaron";
inline constexpr std::uint32_t VERSION_NOTE_TYPE = 1;

// The version as (major << 48) | (minor << 32) | (build << 16) | revision; 0 when the file is missing,
// is not a 64-bit little-endian ELF file or carries no well-formed note. A final symbolic link is not
// followed (such a path has version 0).
std::uint64_t file_version(const std::string& path);

} // namespace Platform
