// Small path helpers of the test layer.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace Test {

// The name with its extension set: appended after a "." when the name has none, when it ends in ".",
// or when the character after its last "." is a digit (mesh.2 gives mesh.2.x); otherwise what follows
// the last "." is replaced. Path separators are not looked at.
std::string set_extension(const char* _name, const char* _extension);

// The prefix followed by n in decimal (Journal and 3 give Journal3).
std::filesystem::path numbered_path(const std::string& _prefix, int _n);

// Writes "file://" and the weakly canonical path between double quotes; throws
// std::filesystem::filesystem_error when the path cannot be made weakly canonical.
void print_file_url(std::ostream& _os, const std::filesystem::path& _path);

} // namespace Test
