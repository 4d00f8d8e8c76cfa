// The preprocessing module's replay journal, "VerrixPreprocess": its own journal instance (separate from
// the engine's), written as one Catch2 test case. The module's public calls record themselves in it while
// it is on (Compute.cc).
#pragma once

#include "Verrix/Preprocess/Export.hh"

namespace Verrix {
namespace Preprocess {
namespace Journal {

namespace Config {

// Whether the module's journal stream exists.
VERRIX_PREPROCESS_API bool on();
// Opens (a new journal below the base path, with its head: the includes "catch2/catch.hpp", "test.hh",
// "TestEnvironment.hh", the path macro and the test-case head) or closes the journal; nothing when it is
// already in the requested state. A journal that cannot be created stays off.
VERRIX_PREPROCESS_API void set_on(bool on);
// The base folder ("" until set).
VERRIX_PREPROCESS_API const char* base_path();
// Sets the base folder for the next opening; null sets ".". An open journal is not moved.
VERRIX_PREPROCESS_API void set_base_path(const char* path);

} // namespace Config

// At load: when VERRIXPREPROCESS_JOURNAL_BASE is set and no journal is open, its value becomes the base
// path and the journal is opened.
void open_from_environment();

} // namespace Journal
} // namespace Preprocess
} // namespace Verrix
