// An optional host service that a plug-in switches on for the length of a long computation and off again
// when the computation ends (by any way). What the host does while it is on is the host's own; a plug-in
// runs the same without it. The stand-in host registers none; GetCOREInterface(ZENDA_RUN_STATE_INTERFACE_ID)
// then gives null.
#pragma once

#include "ZendaSDK/CoreInterface.h"

#define ZENDA_RUN_STATE_INTERFACE_ID Interface_ID(0x4dab68f9, 0x3e4032c6)

class ZendaRunStateInterface : public BaseInterface {
public:
    Interface_ID GetID() override { return ZENDA_RUN_STATE_INTERFACE_ID; }
    virtual void SetRunActive(bool active) = 0;
};
