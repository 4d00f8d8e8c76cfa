// The run-time version of the engine library, and the debug switches a client may set (accepted without
// effect).
#pragma once

#include "Verrix/Base/Export.hh"

namespace Verrix::Version::RunTime {

VERRIX_API int major();
VERRIX_API int minor();
VERRIX_API int patch();
VERRIX_API const char* pre_release();
VERRIX_API const char* text();
VERRIX_API bool official();
// Whether a client built against the given version may use this library: same major version, and for
// an empty pre-release text any minor >= 0; a non-empty pre-release text must match this build's exactly.
VERRIX_API bool compatible(int _major, int _minor, int _patch, const char* _pre_release);

} // namespace Verrix::Version::RunTime

namespace Verrix::Config::Debug {

VERRIX_API void set_console(bool _on);
VERRIX_API void set_logfile(bool _on);
VERRIX_API bool console();
VERRIX_API bool logfile();

} // namespace Verrix::Config::Debug
