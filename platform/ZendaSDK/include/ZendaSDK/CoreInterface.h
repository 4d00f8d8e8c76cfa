// Interface ids and the registry of core interfaces behind GetCOREInterface(Interface_ID).
#pragma once

#include "ZendaSDK/ZendaAPI.h"

class ZENDA_API Interface_ID {
public:
    constexpr Interface_ID() = default;
    constexpr Interface_ID(DWORD a, DWORD b) : mA(a), mB(b) {}
    constexpr DWORD PartA() const { return mA; }
    constexpr DWORD PartB() const { return mB; }
    constexpr bool operator==(const Interface_ID& o) const { return mA == o.mA && mB == o.mB; }
    constexpr bool operator<(const Interface_ID& o) const { return mA < o.mA || (mA == o.mA && mB < o.mB); }

private:
    DWORD mA = 0, mB = 0;
};

// Base of every interface the host hands out by id.
class ZENDA_API BaseInterface {
public:
    virtual ~BaseInterface();
    virtual Interface_ID GetID() = 0;
    // This interface when the id is its own, else null.
    virtual BaseInterface* GetInterface(Interface_ID id);
};

// Registers a core interface under its id (a later registration of the same id replaces it; null
// unregisters). The registry does not own the interface.
ZENDA_API void RegisterCOREInterface(BaseInterface* iface);
ZENDA_API void UnRegisterCOREInterface(BaseInterface* iface);
// The registered core interface with that id, or null. An id nobody registered is handed to the host's
// loader once per call, when one is installed, and looked up again after it.
ZENDA_API BaseInterface* GetCOREInterface(Interface_ID id);

// The host's loader of core interfaces that live in libraries loaded on first use (a library registers its
// interfaces while it loads). Called without the registry's lock, possibly from several threads; it must be
// safe to call again for an id it already loaded or does not know. Null removes it.
using COREInterfaceLoader = void (*)(Interface_ID id);
ZENDA_API void SetCOREInterfaceLoader(COREInterfaceLoader loader);
