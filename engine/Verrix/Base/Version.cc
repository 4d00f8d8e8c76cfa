/*
 * Reports the library's version, checks a requested version against it, and provides debug output
 * switches that have no effect.
 */
#include "Verrix/Base/Version.hh"

#include <cstring>

namespace Verrix::Version::RunTime {

namespace {
constexpr int MAJOR = 15;
constexpr int MINOR = 0;
constexpr int PATCH = 2;
constexpr const char* PRE_RELEASE = "";
} // namespace

int major() { return MAJOR; }
int minor() { return MINOR; }
int patch() { return PATCH; }
const char* pre_release() { return PRE_RELEASE; }
const char* text() { return "15.0.2"; }
bool official() { return true; }

// A null tag or another major number is refused. With an empty tag the patch is ignored and any
// minor from 0 up passes, so 15.3.9 is accepted and 14.0.2 is not.
bool compatible(int _major, int _minor, int _patch, const char* _pre_release)
{
    if (_pre_release == nullptr || _major != MAJOR)
        return false;
    if (_pre_release[0] == '\0')
        return _minor >= 0;
    return _minor == MINOR && _patch == PATCH && std::strcmp(_pre_release, PRE_RELEASE) == 0;
}

} // namespace Verrix::Version::RunTime

namespace Verrix::Config::Debug {

void set_console(bool) {}
void set_logfile(bool) {}
bool console() { return false; }
bool logfile() { return false; }

} // namespace Verrix::Config::Debug
