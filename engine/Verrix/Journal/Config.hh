// Switching the engine's replay journal on and off. While it is on, every exported call is written, as it
// happens, into a compilable C++ program (0000_journal.hh with the includes, 0001_journal.cc with the
// program for the first journal of a process) in the first free folder of Journal0 to Journal9 below the
// base path; when all ten exist, the oldest journal folder is removed and its name reused. None of these
// functions throws.
#pragma once

#include "Verrix/Base/Export.hh"

namespace Verrix {
namespace Journal {
namespace Config {

// True while a journal is active.
VERRIX_API bool on();

// Switches the journal on or off; nothing happens when it is already in the requested state. A journal
// whose folder or files cannot be prepared stays off, silently.
VERRIX_API void set_on(bool _on);

// The base path ("." at load); valid until the base path changes.
VERRIX_API const char* base_path();

// Sets the base path for the next journal switched on (null sets "."); an active journal keeps its folder.
VERRIX_API void set_base_path(const char* _base_path);

// The active journal's folder, or null while the journal is off; valid until the next call.
VERRIX_API const char* output_path();

} // namespace Config
} // namespace Journal
} // namespace Verrix
