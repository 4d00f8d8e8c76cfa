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

// The journal folder the engine made below `_base` (the one holding "0000_journal.hh"); empty when there
// is none.
inline std::filesystem::path find_journal_folder(const std::filesystem::path& _base)
{
    std::filesystem::path folder;
    for (const auto& entry : std::filesystem::directory_iterator(_base))
        if (std::filesystem::exists(entry.path() / "0000_journal.hh"))
            folder = entry.path();
    return folder;
}

} // namespace Test::Utils
