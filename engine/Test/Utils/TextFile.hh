// The whole text of a file, for tests that compare what the engine wrote (journals, reports, captured
// output). A file that cannot be read gives an empty text.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace Test::Utils {

inline std::string read_text_file(const std::filesystem::path& _path)
{
    std::ifstream in(_path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace Test::Utils
