/*
 * Wraps the C library's environment calls, refusing a null name before it reaches them and copying
 * a found value into the caller's own string.
 */
#include "Platform/Environment.hh"

#include <cstdlib>

namespace Platform {

bool get_environment(const char* name, std::string& value)
{
    if (name == nullptr)
        return false;
    const char* text = std::getenv(name);
    if (text == nullptr)
        return false;
    value.assign(text);
    return true;
}

bool set_environment(const char* name, const char* value)
{
    if (name == nullptr)
        return false;
    if (value == nullptr)
        return ::unsetenv(name) == 0;
    return ::setenv(name, value, 1) == 0;
}

} // namespace Platform
