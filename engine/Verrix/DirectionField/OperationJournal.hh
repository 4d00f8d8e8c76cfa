// Journal records shared by the exported field operations: construction on a work mesh (with the include
// of the operation's source file), destruction, checked calls and plain calls, and the guarded member. Nothing is recorded while
// no journal is active.
#pragma once

#include "Verrix/Base/GuardedCall.hh"
#include "Verrix/Journal/Record.hh"

namespace Verrix::OperationJournal {

template <typename T>
void construction(const char* _file, const char* _constructor, const T* _object, const IWorkMesh& _work_mesh)
{
    Journal::record([&](Journal::Stream& _stream) {
        _stream.include(_file);
        Journal::record_construction(_stream, _constructor, _object, _work_mesh, "_work_mesh");
    });
}

template <typename T> void destruction(const char* _destructor, const T* _object)
{
    Journal::record([&](Journal::Stream& _stream) { _stream.destroy(_destructor, Journal::key_of(_object)); });
}

template <typename T, typename... ArgsT>
void checked_call(const char* _function, const T* _object, const ArgsT&... _arguments)
{
    Journal::record(
        [&](Journal::Stream& _stream) { Journal::record_checked_call(_stream, _function, _object, _arguments...); });
}

template <typename T> void call(const char* _function, const T* _object)
{
    Journal::record([&](Journal::Stream& _stream) { Journal::record_call(_stream, _function, _object); });
}

// An exported member that returns an outcome: records the checked call with its arguments, then runs
// `_body` inside the guarded call (`_expression` names it in source form).
template <typename T, typename BodyT, typename... ArgsT>
Outcome checked_member(const char* _function, const T* _object, const char* _expression, BodyT&& _body,
                       const ArgsT&... _arguments)
{
    checked_call(_function, _object, _arguments...);
    Outcome result;
    return guarded_call(result, _body, _expression);
}

} // namespace Verrix::OperationJournal
