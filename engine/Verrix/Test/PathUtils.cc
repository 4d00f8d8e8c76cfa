/*
 * Builds file names by plain string work, without touching the disk, and prints paths as quoted
 * file URLs.
 */
#include "Verrix/Test/PathUtils.hh"

#include "Platform/Files.hh"

namespace Test {

std::string set_extension(const char* _name, const char* _extension)
{
    // Null counts as empty, so a null name with the extension x gives ".x".
    std::string name = _name != nullptr ? _name : "";
    const std::string extension = _extension != nullptr ? _extension : "";
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return name + "." + extension;
    if (dot + 1 == name.size())
        return name + extension;
    if (name[dot + 1] >= '0' && name[dot + 1] <= '9')
        return name + "." + extension;
    // The dot itself is kept: for part.obj and stl, dot is 4, substr(0, 5) gives "part." and the
    // result is part.stl.
    return name.substr(0, dot + 1) + extension;
}

std::filesystem::path numbered_path(const std::string& _prefix, int _n)
{
    return std::filesystem::path(_prefix + std::to_string(_n));
}

void print_file_url(std::ostream& _os, const std::filesystem::path& _path)
{
    _os << '"' << "file://" << Platform::weakly_canonical(_path).string() << '"';
}

} // namespace Test
