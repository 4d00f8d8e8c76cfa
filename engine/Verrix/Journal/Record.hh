// Recording exported calls into the journal: the journal text of each kind of argument and the
// recording functions that the interface's source files instantiate for their signatures. Every
// function here is called under the journal lock (see Journal::record) with the active stream.
#pragma once

#include "Verrix/Base/ArrayT.hh"
#include "Verrix/Journal/Stream.hh"

#include <cstddef>
#include <string>
#include <typeinfo>

namespace Verrix {
class IWorkMesh;
}

namespace Journal {

// A file name passed to an exported call; recorded by its last component through the PATH macro.
struct FilePath
{
    const char* path;
};

// Cleans a platform type name in place: a leading "struct " and then "class " go, and the first
// " __ptr64".
void clean_type_name(std::string& _name);

// The readable, cleaned name of a run-time type.
std::string demangled_name(const std::type_info& _type);

template <typename T> std::string type_name() { return demangled_name(typeid(T)); }

// Argument printers. Text arguments are written as C++ string literals with their contents escaped, so
// that any text gives a program that compiles.
Argument argument_text(Stream& _stream, std::nullptr_t);
Argument argument_text(Stream& _stream, int _value);
Argument argument_text(Stream& _stream, double _value);
Argument argument_text(Stream& _stream, bool _value);
Argument argument_text(Stream& _stream, const char* _text);
Argument argument_text(Stream& _stream, const FilePath& _path);
Argument argument_text(Stream& _stream, const Verrix::Vector3d& _vector);
Argument argument_text(Stream& _stream, const Verrix::Plane& _plane);
Argument argument_text(Stream& _stream, const Verrix::IWorkMesh& _work_mesh);

template <typename T> Argument argument_text(Stream& _stream, const Verrix::ArrayT<T>&)
{
    _stream.include("Verrix/Base/ArrayT.hh");
    return Argument {std::string(), 2};
}

// A pointer to an engine object: its variable, or "nullptr".
template <typename T> Argument argument_text(Stream& _stream, T* _object)
{
    if (_object == nullptr)
        return Argument {"nullptr", 1};
    const Key key = key_of(_object);
    const char* name = _stream.find_name(key);
    return Argument {name != nullptr ? name : _stream.name(key), 1};
}

// An argument taken by reference: "*variable" when the value already has one; otherwise the value is
// declared as a local variable named `_parameter` before the statement.
template <typename T> Argument journal_reference_argument(Stream& _stream, const T& _value, const char* _parameter)
{
    if (const char* name = _stream.find_name(key_of(&_value)))
        return Argument {std::string("*") + name, 1};
    Argument printed = argument_text(_stream, _value);
    const std::string parameter = _parameter != nullptr ? _parameter : "";
    switch (printed.kind) {
    case 1:
        _stream.impl() << type_name<T>() << " " << parameter << " = " << printed.text << "; // pass reference\n";
        return Argument {parameter, 1};
    case 2:
        _stream.impl() << type_name<T>() << " " << parameter;
        if (!printed.text.empty())
            _stream.impl() << "(" << printed.text << ")";
        _stream.impl() << "; // pass reference\n";
        return Argument {parameter, 1};
    case 0:
        _stream.impl().error_comment("Reference to non-linked opaque data for " + parameter);
        return printed;
    default:
        _stream.impl().error_comment("Reference to unsupported data type for " + parameter);
        return printed;
    }
}

// An array passed as pointer and count: declares "type name[count] = {...};" and passes its variable.
template <typename T>
Argument record_array_argument(Stream& _stream, const char* _parameter, std::uint64_t _count, const T* _data)
{
    if (_data == nullptr)
        return Argument {"nullptr", 1};
    const std::string variable = _stream.unique_name(_parameter);
    _stream.impl() << type_name<T>() << " " << variable << "[" << _count << "] = {";
    for (std::uint64_t i = 0; i < _count; ++i) {
        if (i > 0)
            _stream.impl() << ", ";
        _stream.impl() << argument_text(_stream, _data[i]).text;
    }
    _stream.impl() << "}";
    _stream.end_statement();
    return Argument {variable, 1};
}

// An out-parameter that receives a pointer to a new engine object: its variable, declared when new.
template <typename T> Argument record_referenced_pointer(Stream& _stream, T* _pointer, const char* _name)
{
    if (_pointer != nullptr)
        if (const char* name = _stream.find_name(key_of(_pointer)))
            return Argument {name, 1};
    _stream.impl() << type_name<T*>() << " " << _name << "; // referenced pointer\n";
    return Argument {_name, 1};
}

// The construction of an operation object on a work mesh.
template <typename T>
void record_construction(Stream& _stream, const char* _constructor, const T* _object,
                         const Verrix::IWorkMesh& _work_mesh, const char* _parameter)
{
    const std::string parameter = _stream.unique_name(_parameter);
    ArgumentList arguments {journal_reference_argument(_stream, _work_mesh, parameter.c_str())};
    _stream.instantiate(_constructor, key_of(_object), arguments);
}

// A method returning an outcome: CHECK_OUTCOME(object->method(arguments));
template <typename T, typename... ArgsT>
void record_checked_call(Stream& _stream, const char* _function, const T* _object, const ArgsT&... _arguments)
{
    ArgumentList list {argument_text(_stream, _arguments)...};
    _stream.check_method_call(_function, key_of(_object), list);
}

// A method without an outcome: object->method();
template <typename T> void record_call(Stream& _stream, const char* _function, const T* _object)
{
    _stream.call_method(_function, key_of(_object), ArgumentList());
}

// A free function: function(arguments);
template <typename... ArgsT>
void record_function_call(Stream& _stream, const char* _function, const ArgsT&... _arguments)
{
    ArgumentList list {argument_text(_stream, _arguments)...};
    _stream.call_function(_function, list);
}

} // namespace Journal
