// The "Retopology" object-space modifier: one RetopologyComponentData per node it is applied to (kept as the
// node's local modifier data), its parameter block "retopologyParams", its script interface
// "retopologyInterface", and the two reference targets that carry its compute and reset operations. It
// outputs the input, the remeshed or the retopologized mesh as "outputMeshType" chooses.
#pragma once

#include "RetopologyComponentData.h"

#include <ZendaSDK/BitArray.h>
#include <ZendaSDK/FunctionPublishing.h>
#include <ZendaSDK/HostServices.h>
#include <ZendaSDK/ParamBlock.h>

inline constexpr Class_ID RETOPOLOGY_COMPONENT_CLASS_ID(0x71d938ca, 0x90d1dca3);
inline constexpr Class_ID COMPUTE_RETOPOLOGY_HELPER_CLASS_ID(0x53b110ac, 0x72b3bee5);
inline constexpr Class_ID RESET_MESH_HELPER_CLASS_ID(0x62c029bb, 0x81c2cdf4);
inline constexpr Interface_ID RETOPOLOGY_INTERFACE_ID(0x59f116ec, 0x78f3bac5);

// Parameter ids of "retopologyParams".
enum RetopologyParam : ParamID {
    kEngineType = 0, kNumFacesTarget, kUseSymmetry, kXSymmetry, kYSymmetry, kZSymmetry, kUseCurves, kUseHardEdges,
    kHardEdgesFromSmoothingGroups, kHardEdgesFromMaterialID, kHardEdgesFromUVSeams, kHardEdgeMapChannel,
    kHardEdgesFromBooleanSeams, kHardEdgesFromSpecifiedNormals, kOutputMeshType, kDisplayCurves,
    kDisplaySingularities, kDistributeTargetFaces, kVerrixQuadTolerance, kVerrixSubdivisionFactor, kVerrixRegularize,
    kVerrixAnisotropy, kVerrixAdaptivity, kVerrixDoParallelizeElements, kVelundUseSharpEdges, kVelundAlignToBoundaries,
    kVelundUseAdaptive, kOstaraDoPureQuadMesh, kOstaraUseExtrinsicSmoothness, kOstaraAlignToBoundaries,
    kOstaraUseSharpCreases, kOstaraSharpCreasesAngle, kOstaraSmoothingIterations,
    kOstaraDoDeterministic, kVerrixDoWriteJournalFile, kHardEdgesFromSelection, kHardEdgesFromSpecifiedAngle,
    kHardEdgeSpecifiedAngle, kDoAutomatedRemesh, kRemeshRegularity, kRemeshThreshold, kRemeshUseFaceCountOnRefine,
    kRemeshDoPropagatePreprocess, kRemeshDoForcePreprocess, kTransferVertexColors, kVoxelSize,
    kRetopologyParamCount
};

class RetopologyComponentRollout;
class ComputeRetopologyHelper;
class ResetMeshHelper;

using RetopologyDataList = Tab<RetopologyComponentData*>;

class RetopologyComponentDesc final : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    void* Create(bool loading) override;
    const wchar_t* ClassName() override;
    const wchar_t* NonLocalizedClassName() override { return L"Retopology"; }
    const wchar_t* InternalName() override { return L"RetopologyComponent"; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    Class_ID ClassID() override { return RETOPOLOGY_COMPONENT_CLASS_ID; }
    const wchar_t* Category() override;
    void* HInstance() override;
    QWidget* CreateQtWidget(ReferenceMaker& owner, IParamBlock2& pb, int mapId, WStr& title) override;
};

class ComputeRetopologyHelperDesc final : public ClassDesc {
public:
    int IsPublic() override { return 0; }
    void* Create(bool loading) override;
    const wchar_t* ClassName() override;
    const wchar_t* NonLocalizedClassName() override { return L"ComputeRetopologyHelper"; }
    const wchar_t* InternalName() override { return L"ComputeRetopologyHelper"; }
    SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
    Class_ID ClassID() override { return COMPUTE_RETOPOLOGY_HELPER_CLASS_ID; }
    const wchar_t* Category() override { return L""; }
    void* HInstance() override;
};

class ResetMeshHelperDesc final : public ClassDesc {
public:
    int IsPublic() override { return 0; }
    void* Create(bool loading) override;
    const wchar_t* ClassName() override;
    const wchar_t* NonLocalizedClassName() override { return L"ResetMeshHelper"; }
    const wchar_t* InternalName() override { return L"ResetMeshHelper"; }
    SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
    Class_ID ClassID() override { return RESET_MESH_HELPER_CLASS_ID; }
    const wchar_t* Category() override { return L""; }
    void* HInstance() override;
};

// The three descriptors: each made on first request and kept for the life of the process.
RetopologyComponentDesc* GetRetopologyComponentDesc();
ComputeRetopologyHelperDesc* GetComputeRetopologyHelperDesc();
ResetMeshHelperDesc* GetResetMeshHelperDesc();
// The script interface descriptor and the block descriptor (built once, at load, in that order).
FPInterfaceDesc* GetRetopologyInterfaceDesc();
ParamBlockDesc2* GetRetopologyParamsDesc();

// Migrates a block stored by an older version once the scene has loaded.
class RetopologyComponentPostLoadCallback final : public PostLoadCallback {
public:
    explicit RetopologyComponentPostLoadCallback(class RetopologyComponent* owner) : mOwner(owner) {}
    void proc(ILoad* iload) override;
    int Priority() override { return 5; }

private:
    class RetopologyComponent* mOwner;
};

// The reset operation's target (reference 2 of every modifier).
class ResetMeshHelper final : public ReferenceTarget {
public:
    ~ResetMeshHelper() override = default;
    void DeleteThis() override { delete this; }
    void GetClassName(WStr& s, bool localized = false) const override;
    SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
    Class_ID ClassID() override { return RESET_MESH_HELPER_CLASS_ID; }
    ReferenceTarget* Clone(RemapDir& remap) override;
    // ResetMeshes(level, allAbove, wholeCount) on every data, then a change message to the dependents.
    void ResetMesh(RetopologyDataList& data, int level, bool allAbove, int wholeCount);
};

class RetopologyComponent final : public Modifier, public FPMixinInterface {
public:
    enum FunctionIds { kComputeRetopology = 0, kComputeRetopologyWithInfo = 1, kResetMesh = 2 };

    RetopologyComponent();
    ~RetopologyComponent() override;

    BaseInterface* GetInterface(Interface_ID id) override;
    void DeleteThis() override { delete this; }
    void GetClassName(WStr& s, bool localized = false) const override;
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    Class_ID ClassID() override { return RETOPOLOGY_COMPONENT_CLASS_ID; }
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    int NumSubs() override { return 1; }
    Animatable* SubAnim(int) override;
    WStr SubAnimName(int i, bool localized = false) override;
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? mBlock : nullptr; }
    IParamBlock2* GetParamBlockByID(short id) override { return id == 0 ? mBlock : nullptr; }
    int NumRefs() override { return 3; }
    RefTargetHandle GetReference(int i) override;
    IOResult Save(ISave* isave) override { return Modifier::Save(isave); }
    IOResult Load(ILoad* iload) override;
    RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID, RefMessage message,
                               bool propagate) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    const wchar_t* GetObjectName(bool localized = false) override;
    Interval LocalValidity(TimeValue t) override;
    ChannelMask ChannelsUsed() override { return 0x17; }
    ChannelMask ChannelsChanged() override { return 0x23FF; }
    Class_ID InputType() override { return polyObjectClassID; }
    void NotifyInputChanged(const Interval& changeInt, PartID partID, RefMessage message, ModContext* mc) override;
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    IOResult SaveLocalData(ISave* isave, LocalModData* ld) override;
    IOResult LoadLocalData(ILoad* iload, LocalModData** pld) override;

    // Script interface "retopologyInterface".
    FPInterfaceDesc* GetDesc() override { return GetRetopologyInterfaceDesc(); }
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) override;

    // Runs the compute driver over every node's data; the driver's result (true only for a cancelled run)
    // is kept as the last result and returned. Script functions 0 and 1 answer instead whether the run went
    // to its end (see _dispatch_fn).
    bool ComputeRetopology();
    bool ComputeRetopologyWithInfo(int& nElementsSucceeded, int& nElementsTot, int& computeTime);
    // Drops the remeshed and retopologized levels of every node's data. Returns true.
    bool ResetMesh();
    // Copies the retopologized element meshes into the remeshed level (not the failed ones) when the last
    // run completed (ran to its end with an accepted engine type).
    void RetopoToRemesh();
    // Drops the list entries whose node is gone (the data themselves belong to their mod contexts).
    void RemoveUnusedLocalData();

    RetopologyComponentRollout* GetRollout() const { return mRollout; }
    void SetRollout(RetopologyComponentRollout* rollout) { mRollout = rollout; }
    const RetopologyDataList& DataList() const { return mDataList; }
    bool LastResult() const { return mLastResult; }
    const BitArray& FailedSet() const { return mFailed; }

protected:
    void SetReference(int i, RefTargetHandle t) override;

private:
    static void OnNotify(void* param, NotifyInfo* info);
    void HandleNodesCloned(NodesClonedInfo* info);

    bool mLoaded = false;
    bool mCloning = false;
    RetopologyComponentRollout* mRollout = nullptr;
    IParamBlock2* mBlock = nullptr;
    RetopologyComponentPostLoadCallback* mPostLoad = nullptr;
    ComputeRetopologyHelper* mComputeHelper = nullptr;
    ResetMeshHelper* mResetHelper = nullptr;
    RetopologyDataList mDataList;
    bool mLastResult = false;
    // The last run went to its end (not cancelled, engine type accepted): what RetopoToRemesh needs.
    bool mLastRunCompleted = false;
    BitArray mFailed;
};
