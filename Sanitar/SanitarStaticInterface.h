// The script interface "SanitarUtility": validates or repairs the mesh of a scene node and hands the
// records to scripts as a MeshValidationResults object. It needs no open panel.
#pragma once

#include "Sanitar/ValidationState.h"

#include <ZendaSDK/FunctionPublishing.h>
#include <ZendaSDK/HostServices.h>

inline constexpr Interface_ID SANITAR_UTILITY_INTERFACE_ID(0x639c2a96, 0x53c57515);

class SanitarStaticInterface final : public FPInterfaceDesc, public TimeChangeCallback {
public:
    enum FunctionIds { kValidateMesh = 0, kRepairMesh = 1 };

    // Registers with the core interface (as a core interface and a time-change callback) and for the host
    // notifications 5, 7, 9 and 73. `state` is the script validation state, emptied on those events.
    explicit SanitarStaticInterface(ValidationState& state);
    ~SanitarStaticInterface() override;

    // Raises ZENDAException (code 0) for a null node, a bad option value, a node with modifiers (repair),
    // an object state without object, an object that is neither a triangle nor a polygon object, or a
    // driver that fails; too few parameters raise the host's out-of-range exception.
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) override;
    void TimeChanged(TimeValue t) override;

private:
    static void OnNotify(void* param, NotifyInfo* info);
    void ClearState();
    ValidationState& mState;
};
