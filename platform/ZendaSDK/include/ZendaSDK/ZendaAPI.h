// Export macro of the host SDK library (libZendaSDK.so). Host and plug-ins link one copy of it, so every
// registry, the bail-out source and the exception types' identities are shared by all of them.
#pragma once

#if defined(ZENDASDK_BUILDING)
#define ZENDA_API __attribute__((visibility("default")))
#else
#define ZENDA_API __attribute__((visibility("default")))
#endif

#include <cstdint>

using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using MtlID = std::uint16_t;
