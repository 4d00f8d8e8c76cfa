/*
 * Turns run-time types and argument values into the C++ source text that a replay program needs.
 * The printers return text with a kind, and the templates in the header use that kind to choose
 * between inline use, a declared local and an error comment. Printing a path or a plane also
 * changes the stream, which may rewrite the text or gain an include.
 */
#include "Verrix/Journal/Record.hh"

#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace Journal {

void clean_type_name(std::string& _name)
{
    if (_name.rfind("struct ", 0) == 0)
        _name.erase(0, 7);
    if (_name.rfind("class ", 0) == 0)
        _name.erase(0, 6);
    // Eight characters go, the blank included: "Verrix::A * __ptr64" becomes "Verrix::A *".
    const size_t suffix = _name.find(" __ptr64");
    if (suffix != std::string::npos)
        _name.erase(suffix, 8);
}

std::string demangled_name(const std::type_info& _type)
{
    int status = 0;
    // The demangler allocates its result with malloc, so std::free must release it.
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(_type.name(), nullptr, nullptr, &status),
                                                std::free);
    std::string name = status == 0 && text ? text.get() : _type.name();
    clean_type_name(name);
    return name;
}

Argument argument_text(Stream&, std::nullptr_t) { return Argument {"nullptr", 1}; }

Argument argument_text(Stream&, int _value) { return Argument {Base::format_integer(_value), 1}; }

Argument argument_text(Stream&, double _value) { return Argument {Base::format_double(_value), 1}; }

Argument argument_text(Stream&, bool _value) { return Argument {_value ? "true" : "false", 1}; }

Argument argument_text(Stream&, const char* _text)
{
    if (_text == nullptr)
        return Argument {"nullptr", 1};
    return Argument {"\"" + escape_literal(_text) + "\"", 1};
}

Argument argument_text(Stream& _stream, const FilePath& _path)
{
    if (_path.path == nullptr)
        return Argument {"nullptr", 1};
    std::string text = std::filesystem::path(_path.path).filename().string();
    // Passed unquoted by reference: the stream may rewrite it in place before it is returned as
    // the argument.
    _stream.path_argument(text);
    return Argument {text, 1};
}

Argument argument_text(Stream&, const Verrix::Vector3d& _vector)
{
    return Argument {"Verrix::Vector3d(" + Base::format_double(_vector.x) + ", " + Base::format_double(_vector.y) +
                         ", " + Base::format_double(_vector.z) + ")",
                     2};
}

Argument argument_text(Stream& _stream, const Verrix::Plane& _plane)
{
    _stream.include("Verrix/Base/Plane.hh");
    return Argument {type_name<Verrix::Plane>() + "(" + argument_text(_stream, _plane.point).text + ", " +
                         argument_text(_stream, _plane.normal).text + ")",
                     2};
}

// Kind 0 makes journal_reference_argument write an error comment for a mesh that has no registered
// name.
Argument argument_text(Stream&, const Verrix::IWorkMesh&) { return Argument {std::string(), 0}; }

} // namespace Journal
