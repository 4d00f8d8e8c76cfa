// Environment variables.
#pragma once

#include <string>

namespace Platform {

// Reads the environment variable `name` into `value`. Returns false (and leaves `value` alone) when the
// variable is not set; a variable set to an empty value gives true and an empty text.
bool get_environment(const char* name, std::string& value);

// Sets (overwriting) or, with a null value, removes an environment variable. Returns false on failure.
bool set_environment(const char* name, const char* value);

} // namespace Platform
