// Our own stand-in for the analytics core library (libOvraSDKCore.so). It answers the client's messages
// and never opens a connection: nothing is collected or sent anywhere.
//
// Entry points (C linkage, each with the suffix "_OvraSDKCore"):
//   Initialize(), InitializeEx(const char* argument) -> int32 status (see OVRA_CORE_STANDIN_INIT_STATUS)
//   Finalize()
//   ProcessMessage(const char* command, const char* request) -> reply text owned by the library
//   FreeMessage(const char* reply) -> releases a reply (null is accepted)
//
// A reply is a JSON object {"_returnCode": code}; the reply to "Initialize" also carries "session_id"
// ("standin-session-<pid>"). A request that is not JSON gets code 2 (invalid message).
//
// Test controls, read from the environment at every call:
//   OVRA_CORE_STANDIN_LOG            file to which every call is appended as one record:
//                                    "<kind> <name> <byte count>\n<bytes>\n", kind "entry" for
//                                    Initialize, InitializeEx, Finalize and FreeMessage (bytes: "null" for
//                                    a null reply handed back, else empty) and "message" for
//                                    ProcessMessage (name: the command, bytes: the request)
//   OVRA_CORE_STANDIN_INIT_STATUS    the status Initialize/InitializeEx return (integer, default 0)
//   OVRA_CORE_STANDIN_RETURN_CODE    the "_returnCode" of replies (a JSON number, default 0)
//   OVRA_CORE_STANDIN_EMPTY_SESSION  when set (any value), "session_id" is the empty text
//   OVRA_CORE_STANDIN_REPLY          when set, the reply text itself instead of the above ("(null)":
//                                    a null reply)
// The library's version note (see Platform/FileVersion.hh) is OVRA_CORE_VERSION, 1.0.0.0 unless the
// build says otherwise.
#pragma once

#include <cstdint>

#define OVRA_CORE_EXPORT extern "C" __attribute__((visibility("default")))

OVRA_CORE_EXPORT std::int32_t Initialize_OvraSDKCore();
OVRA_CORE_EXPORT std::int32_t InitializeEx_OvraSDKCore(const char* _argument);
OVRA_CORE_EXPORT void Finalize_OvraSDKCore();
#if !defined(OVRA_CORE_WITHOUT_PROCESS_MESSAGE)
OVRA_CORE_EXPORT const char* ProcessMessage_OvraSDKCore(const char* _command, const char* _request);
#endif
OVRA_CORE_EXPORT void FreeMessage_OvraSDKCore(const char* _reply);
