// The script object that hands a list of defect records to scripts: an IObject carrying the
// function-published interface "MeshValidationResults".
#pragma once

#include "Sanitar/MeshValidationResult.h"

#include <ZendaSDK/FunctionPublishing.h>

inline constexpr Interface_ID MESHVALIDATIONRESULTS_INTERFACE_ID(0x6b815709, 0x1c486339);

// The interface's descriptor: one static object, built on first use and kept until unload.
FPInterfaceDesc* GetMeshValidationResultsDesc();

class MeshValidationResults : public IObject, public FPMixinInterface {
public:
    enum FunctionIds { kGetNumResults = 0, kGetErrorType = 1, kGetVertexIndex = 2, kGetFaceIndex = 3, kGetMapChannelIndex = 4 };
    enum EnumIds { kErrorTypeEnum = 0 };

    // Takes the records over; the caller's list is left empty.
    explicit MeshValidationResults(MeshValidationResultList& results);
    ~MeshValidationResults() override = default;

    // IObject
    BaseInterface* GetInterface(Interface_ID id) override;
    int NumInterfaces() const override { return 1; }
    BaseInterface* GetInterfaceAt(int i) const override;
    const wchar_t* GetIObjectName() override { return L"MeshValidationResults"; }
    void AcquireIObject() override { ++mRefCount; }
    void ReleaseIObject() override;
    void DeleteIObject() override { delete this; }

    // FPMixinInterface
    FPInterfaceDesc* GetDesc() override { return GetDescByID(MESHVALIDATIONRESULTS_INTERFACE_ID); }
    FPInterfaceDesc* GetDescByID(Interface_ID id);
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) override;

    const MeshValidationResultList& Results() const { return mResults; }
    int RefCount() const { return mRefCount; }

private:
    const MeshValidationResult* at(int index) const;

    MeshValidationResultList mResults;
    int32_t mRefCount = 0;
};
