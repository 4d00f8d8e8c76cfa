// File-name helpers of the engine's writers.
#pragma once

#include <string>

namespace Verrix {

// Gives a file name an extension (without its dot), looking at the last path component only, so that a dot
// in a folder name is never taken for the extension's:
//   "out" -> "out.kvf", "out.obj" -> "out.kvf", "out." -> "out.kvf", "out.1" -> "out.1.kvf" (a digit after
//   the last dot is kept: numbered names stay apart), "a.b/out" -> "a.b/out.kvf".
// Both '/' and '\\' separate path components.
std::string set_file_extension(const std::string& _name, const std::string& _extension);

} // namespace Verrix
