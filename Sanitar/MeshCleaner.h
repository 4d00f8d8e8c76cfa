// The "Mesh Cleaner" object-space modifier: keeps a private copy of its input per mod context, detects
// and repairs defects on those copies from its panel or its script interface "meshCleanerInterface", writes
// the counts per category into its parameter block "meshCleanerParams", and outputs a repaired copy in
// place of its input until the input changes.
#pragma once

#include "Sanitar/MeshCleanerData.h"

#include <ZendaSDK/FunctionPublishing.h>
#include <ZendaSDK/HostServices.h>
#include <ZendaSDK/ParamBlock.h>

inline constexpr Class_ID MESHCLEANER_CLASS_ID(0x61b36740, 0x0c5e4560);
inline constexpr Interface_ID MESHCLEANER_INTERFACE_ID(0x74657dd2, 0x48724e8c);

// Parameter ids of "meshCleanerParams". Ids 8, 10, 13, 14 and 20 are named by the drivers and the panel
// but not declared: the block answers 0 for them and ignores writes.
enum MeshCleanerParam : ParamID {
    kNumDegenerateEdges = 0, kNumDegenerateFaces = 1, kRepairHoles = 2, kNumHoles = 3, kRepairNonManifold = 4,
    kNumNonManifold = 5, kRepairSelfIntersections = 6, kNumSelfIntersections = 7, kUndeclaredSwitch8 = 8,
    kUndeclaredCount10 = 10, kValidationRan = 11, kRepairZeroAreaUVs = 12, kRepairSmallFaces = 13,
    kNumSmallFaces = 14, kNumZeroAreaUVs = 15, kRepairNonPlanarFaces = 16, kNumNonPlanarFaces = 17,
    kRepairIsolatedVertices = 18, kNumIsolatedVertices = 19, kSmallFaceAreaRatio = 20,
};

class MeshCleanerRollup;

class MeshCleanerDesc final : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    void* Create(bool loading) override;
    const wchar_t* ClassName() override;
    const wchar_t* NonLocalizedClassName() override { return L"Mesh Cleaner"; }
    const wchar_t* InternalName() override { return L"MeshCleaner"; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    Class_ID ClassID() override { return MESHCLEANER_CLASS_ID; }
    const wchar_t* Category() override;
    void* HInstance() override;
    QWidget* CreateQtWidget(ReferenceMaker& owner, IParamBlock2& pb, int mapId, WStr& title) override;
};

// The descriptor (made on first use, kept for the life of the process), the block and interface
// descriptors (built once, at load).
MeshCleanerDesc* GetMeshCleanerDesc();
ParamBlockDesc2* GetMeshCleanerParamsDesc();
FPInterfaceDesc* GetMeshCleanerInterfaceDesc();

class MeshCleaner final : public Modifier, public FPMixinInterface {
public:
    enum FunctionIds { kValidateMesh = 0, kRepairMesh = 1 };

    MeshCleaner();
    ~MeshCleaner() override;

    // Identity.
    Class_ID ClassID() override { return MESHCLEANER_CLASS_ID; }
    void GetClassName(WStr& s, bool localized = false) const override;
    const wchar_t* GetObjectName(bool localized = false) override;
    ChannelMask ChannelsUsed() override { return 0x87; }
    ChannelMask ChannelsChanged() override { return 0x87; }
    Class_ID InputType() override { return defObjectClassID; }

    // References: the parameter block is reference 0, sub-anim 0 and block id 0.
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? mBlock : nullptr; }
    int NumSubs() override { return 1; }
    Animatable* SubAnim(int i) override { return i == 0 ? mBlock : nullptr; }
    WStr SubAnimName(int i, bool localized = false) override;
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? mBlock : nullptr; }
    IParamBlock2* GetParamBlockByID(short id) override { return id == 0 ? mBlock : nullptr; }
    RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID, RefMessage message,
                               bool propagate) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    BaseInterface* GetInterface(Interface_ID id) override;

    // Editing in the command panel.
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;

    // The modifier step: stores a copy of a polygon or triangle input on the first evaluation, outputs the
    // repaired copy once a repair marked it.
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    // A change of the input (outside loading) resets the context's data and the counts.
    void NotifyInputChanged(const Interval& changeInt, PartID partID, RefMessage message, ModContext* mc) override;

    IOResult Load(ILoad* iload) override;
    IOResult SaveLocalData(ISave* isave, LocalModData* ld) override;
    IOResult LoadLocalData(ILoad* iload, LocalModData** pld) override;

    // Script interface.
    FPInterfaceDesc* GetDesc() override { return GetMeshCleanerInterfaceDesc(); }
    FPInterfaceDesc* GetDescByID(Interface_ID id);
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) override;

    // Detection on every mod context of this modifier: stores the counts, returns all records (the first
    // context's first).
    MeshValidationResultList DetectMeshIssues();
    // Repair, then detection, on every mod context: stores the counts of what is left and returns those
    // records.
    MeshValidationResultList RepairMeshIssues();
    CleanerOptions ReadCleanerOptions();
    void StoreIssueCounts(const IssueCounts& counts);

    void SetPanel(MeshCleanerRollup* panel) { mPanel = panel; }
    MeshCleanerRollup* Panel() const { return mPanel; }
    bool Loading() const { return mLoading; }

    // The edit interface of the Mesh Cleaner open in the command panel (any instance), or null.
    static IObjParam* EditInterface() { return sEditInterface; }

protected:
    void SetReference(int i, RefTargetHandle t) override;

private:
    static void OnNotify(void* param, NotifyInfo* info);
    template <class Step>
    MeshValidationResultList RunOnContexts(Step&& step);
    void RequestRedraw();

    IParamBlock2* mBlock = nullptr;
    MeshCleanerRollup* mPanel = nullptr;
    bool mLoading = false;
    static IObjParam* sEditInterface;
};
