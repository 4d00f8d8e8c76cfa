/*
 * Builds output file names by finding the last dot and then appending, completing or replacing the
 * extension.
 */
#include "Verrix/Base/FileName.hh"

#include <cctype>

namespace Verrix {

std::string set_file_extension(const std::string& _name, const std::string& _extension)
{
    const std::size_t separator = _name.find_last_of("/\\");
    const std::size_t component = separator == std::string::npos ? 0 : separator + 1;
    const std::size_t dot = _name.rfind('.');
    if (dot == std::string::npos || dot < component)
        return _name + "." + _extension;
    if (dot + 1 == _name.size())
        return _name + _extension;
    // The cast keeps a negative char value away from isdigit, whose behaviour is undefined for it.
    if (std::isdigit(static_cast<unsigned char>(_name[dot + 1])))
        return _name + "." + _extension;
    return _name.substr(0, dot + 1) + _extension;
}

} // namespace Verrix
