// Support of replay programs and engine tests: the program's main function, the default set-up, paths of
// data files that lie beside the program's source, and the check of an engine outcome.
#pragma once

#include "Verrix/Base/Outcome.hh"
#include "Verrix/Test/Bridge.hh"

#include <filesystem>
#include <string>

namespace Test::Utils {

// `_name` in the folder of the source file `_source` (the replay program's data files lie beside it).
inline std::string source_relative_path(const char* _source, const char* _name)
{
    return (std::filesystem::path(_source).parent_path() / _name).string();
}

} // namespace Test::Utils

#define TEST_MAIN_FUNCTION int main(int argc, char** argv)
// Hands the command line to the option registry.
#define TEST_ENVR_DEFAULT ::Test::Bridge::Args::collect(argc, argv)
#define TEST_ENVR_PATH(FLNM) ::Test::Utils::source_relative_path(__FILE__, FLNM)
// Records the outcome; a failure stops the program with Test::Error 6.
#define CHECK_OUTCOME(EXPR) ::Test::Bridge::expect_success(#EXPR, (EXPR))
