/*
 * Connects the mesh cleaning work to the host: evaluation, editing, scene loading and script calls
 * all end up on the MeshCleanerData held in each mod context. An evaluation stores a copy of the
 * input there. Detection and repair then work on that copy through RunOnContexts, and a later
 * evaluation outputs it once it is marked repaired. Record totals go through StoreIssueCounts into
 * the parameter block, where the panel and scripts find them. An input change empties the
 * context's data and clears the totals, except while mLoading is set.
 */
#include "Sanitar/MeshCleaner.h"

#include "Sanitar/MeshCleanerRollup.h"
#include "Sanitar/MeshValidationResults.h"
#include "Sanitar/SanitarStrings.h"

#include <ZendaSDK/Util.h>

IObjParam* MeshCleaner::sEditInterface = nullptr;

namespace {
constexpr int kBlockFlags = P_AUTO_CONSTRUCT | P_VERSION | P_AUTO_UI_QT; // 1538
constexpr int kCountFlags = P_READ_ONLY | P_RESET_DEFAULT;               // 0x8020
constexpr int kCountMax = 99999999;
constexpr int kNotifyLoaded = NOTIFY_POST_SCENE_LOADED;
} // namespace

// ---- descriptors ------------------------------------------------------------------------------------------

MeshCleanerDesc* GetMeshCleanerDesc()
{
    // Built on the first call and shared by all callers. The block and interface descriptors below
    // take this same address as their owner.
    static MeshCleanerDesc desc;
    return &desc;
}

ParamBlockDesc2* GetMeshCleanerParamsDesc()
{
    static ParamBlockDesc2 desc(0, L"meshCleanerParams", 4, GetMeshCleanerDesc(), kBlockFlags, 0, 0);
    // The static initializer runs the lambda once, on the first call. Later calls skip it, so no
    // parameter is added twice.
    static const bool built = [] {
        desc.AddInt(kNumDegenerateEdges, L"numDegenerateEdges", kCountFlags, 22, 0, 0, kCountMax)
            .AddInt(kNumDegenerateFaces, L"numDegenerateFaces", kCountFlags, 23, 0, 0, kCountMax)
            .AddBool(kRepairHoles, L"repairHoles", P_RESET_DEFAULT, 26, false)
            .AddInt(kNumHoles, L"numHoles", kCountFlags, 20, 0, 0, kCountMax)
            .AddBool(kRepairNonManifold, L"repairNonManifold", P_RESET_DEFAULT, 27, false)
            .AddInt(kNumNonManifold, L"numNonManifold", kCountFlags, 21, 0, 0, kCountMax)
            .AddBool(kRepairSelfIntersections, L"repairSelfIntersections", P_RESET_DEFAULT, 28, false)
            .AddInt(kNumSelfIntersections, L"numSelfIntersections", kCountFlags, 24, 0, 0, kCountMax)
            .AddInt(kNumZeroAreaUVs, L"numZeroAreaUVs", kCountFlags, 37, 0, 0, kCountMax)
            .AddBool(kRepairZeroAreaUVs, L"repairZeroAreaUVs", P_RESET_DEFAULT, 34, false)
            .AddInt(kNumNonPlanarFaces, L"numNonPlanarFaces", kCountFlags, 39, 0, 0, kCountMax)
            .AddBool(kRepairNonPlanarFaces, L"repairNonPlanarFaces", P_RESET_DEFAULT, 38, false)
            .AddInt(kNumIsolatedVertices, L"numIsolatedVertices", kCountFlags, 41, 0, 0, kCountMax)
            .AddBool(kRepairIsolatedVertices, L"repairIsolatedVertices", P_RESET_DEFAULT, 40, false)
            .AddBool(kValidationRan, L"validationRan", kCountFlags, 31, false);
        return true;
    }();
    (void)built;
    return &desc;
}

FPInterfaceDesc* GetMeshCleanerInterfaceDesc()
{
    // The interface is a mixin: its functions run on a MeshCleaner instance, through _dispatch_fn.
    // The two function ids added below must match the cases of the switch there.
    static FPInterfaceDesc desc(MESHCLEANER_INTERFACE_ID, L"meshCleanerInterface", 19, GetMeshCleanerDesc(), FP_MIXIN);
    static const bool built = [] {
        desc.AddFunction(MeshCleaner::kValidateMesh, L"ValidateMesh", TYPE_IOBJECT);
        desc.AddFunction(MeshCleaner::kRepairMesh, L"RepairMesh", TYPE_IOBJECT);
        return true;
    }();
    (void)built;
    return &desc;
}

// MeshCleaner has two base classes and a void pointer loses the type. The conversion to Modifier
// fixes which base address the host receives.
void* MeshCleanerDesc::Create(bool) { return static_cast<Modifier*>(new MeshCleaner); }
const wchar_t* MeshCleanerDesc::ClassName() { return GetString(32); }
const wchar_t* MeshCleanerDesc::Category() { return GetString(33); }
void* MeshCleanerDesc::HInstance() { return ModuleInstance(); }

QWidget* MeshCleanerDesc::CreateQtWidget(ReferenceMaker& owner, IParamBlock2& pb, int, WStr& title)
{
    // The cast gives null when the owner is another kind of object. The panel is still built and
    // attached to the block, but then no cleaner keeps a pointer to it.
    auto* cleaner = dynamic_cast<MeshCleaner*>(&owner);
    auto* panel = new MeshCleanerRollup;
    panel->Attach(cleaner, &pb);
    if (cleaner)
        cleaner->SetPanel(panel);
    const wchar_t* t = GetString(32);
    title = WStr(t ? t : L"");
    return panel;
}

// ---- the modifier -----------------------------------------------------------------------------------------

MeshCleaner::MeshCleaner()
{
    GetMeshCleanerDesc()->MakeAutoParamBlocks(this);
    RegisterNotification(&MeshCleaner::OnNotify, this, kNotifyLoaded);
}

MeshCleaner::~MeshCleaner()
{
    // The function, the parameter and the code must equal those given at registration, or the host
    // would go on calling OnNotify with a pointer to a destroyed object.
    UnRegisterNotification(&MeshCleaner::OnNotify, this, kNotifyLoaded);
    // A panel that is still open is detached, so that it keeps no pointer to this modifier or its
    // block.
    if (mPanel)
        mPanel->Attach(nullptr, nullptr);
    DeleteAllRefs();
}

void MeshCleaner::GetClassName(WStr& s, bool localized) const
{
    // The lookup can yield null, which becomes an empty name here. GetObjectName returns its
    // pointer as it is, so its callers can receive null.
    const wchar_t* name = localized ? GetString(32) : L"Mesh Cleaner";
    s = WStr(name ? name : L"");
}

const wchar_t* MeshCleaner::GetObjectName(bool localized)
{
    return localized ? GetString(32) : L"Mesh Cleaner";
}

WStr MeshCleaner::SubAnimName(int i, bool localized)
{
    if (i != 0)
        return WStr();
    const wchar_t* name = localized ? GetString(4) : L"Parameters";
    return WStr(name ? name : L"");
}

void MeshCleaner::SetReference(int i, RefTargetHandle t)
{
    if (i == 0)
        mBlock = static_cast<IParamBlock2*>(t);
}

RefResult MeshCleaner::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage, bool)
{
    // The repair button depends on the block's values, so a notice from the block refreshes it
    // while a panel is attached. Notices from other targets are ignored.
    if (target == mBlock && mPanel)
        mPanel->UpdateRepairButton();
    return REF_SUCCEED;
}

ReferenceTarget* MeshCleaner::Clone(RemapDir& remap)
{
    auto* copy = new MeshCleaner;
    // The constructor has already given the copy a block of its own. Replacing reference 0 puts
    // the clone of this modifier's block there, with the same switches and counts.
    copy->ReplaceReference(0, remap.CloneRef(mBlock));
    BaseClone(this, copy, remap);
    return copy;
}

BaseInterface* MeshCleaner::GetInterface(Interface_ID id)
{
    // The explicit cast yields the address of the mixin base, which differs from the Modifier base
    // that the fallback works with.
    if (id == MESHCLEANER_INTERFACE_ID)
        return static_cast<FPMixinInterface*>(this);
    return Modifier::GetInterface(id);
}

FPInterfaceDesc* MeshCleaner::GetDescByID(Interface_ID id)
{
    return id == MESHCLEANER_INTERFACE_ID ? GetMeshCleanerInterfaceDesc() : nullptr;
}

void MeshCleaner::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    sEditInterface = ip;
    // Start and end are the same time, so the notices below speak of the current frame alone.
    const Interval now(ip->GetTime(), ip->GetTime());
    NotifyDependents(now, PART_ALL, REFMSG_BEGIN_EDIT);
    NotifyDependents(now, PART_ALL, REFMSG_MOD_DISPLAY_ON);
    SetAFlag(A_MOD_BEING_EDITED);
    GetMeshCleanerDesc()->ClassDesc2::BeginEditParams(ip, this, flags, prev);
}

void MeshCleaner::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    // Cleared before the descriptor closes the rollup, so that a block notice or a count update
    // arriving meanwhile does not reach a panel that is going away.
    mPanel = nullptr;
    GetMeshCleanerDesc()->ClassDesc2::EndEditParams(ip, this, flags, next);
    ClearAFlag(A_MOD_BEING_EDITED);
    const Interval now(ip->GetTime(), ip->GetTime());
    NotifyDependents(now, PART_ALL, REFMSG_END_EDIT);
    NotifyDependents(now, PART_ALL, REFMSG_MOD_DISPLAY_OFF);
    sEditInterface = nullptr;
}

void MeshCleaner::RequestRedraw()
{
    // Without an open edit session there is no interface to redraw through, and the call does
    // nothing.
    if (IObjParam* ip = sEditInterface)
        ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL);
}

void MeshCleaner::ModifyObject(TimeValue, ModContext& mc, ObjectState* os, INode*)
{
    Object* obj = os->obj;
    if (!obj)
        return;
    // Creates the data on first need. It is called from the polygon and triangle branches alone,
    // so an input of another type leaves the context without data.
    auto dataOf = [&mc]() {
        if (!mc.localData)
            mc.localData = new MeshCleanerData;
        return static_cast<MeshCleanerData*>(mc.localData);
    };
    if (obj->IsSubClassOf(polyObjectClassID)) {
        MeshCleanerData* data = dataOf();
        MNMesh& mesh = static_cast<PolyObject*>(obj)->mm;
        // Without a copy, the input is stored and passes through unchanged. With one, the output
        // is replaced only after a repair; before that, the input flows on as it came. The second
        // test also covers data that holds a triangle copy, for which nothing is restored.
        if (!data->HasCopy()) {
            data->CachePolyMesh(mesh);
        } else if (data->repaired && data->polyMesh) {
            data->RestorePolyMesh(mesh);
            RequestRedraw();
        }
    } else if (obj->IsSubClassOf(triObjectClassID)) {
        MeshCleanerData* data = dataOf();
        Mesh& mesh = static_cast<TriObject*>(obj)->mesh;
        bool redraw = false;
        if (!data->HasCopy()) {
            data->CacheTriMesh(mesh);
        } else if (data->repaired && data->triMesh) {
            data->RestoreTriMesh(mesh);
            redraw = true;
        }
        // Runs after a possible restore, which replaces the whole mesh, so that the specified
        // normals refer to the mesh being output. It applies to unrepaired meshes too, and is
        // skipped when there are no normal faces.
        if (MeshNormalSpec* normals = mesh.GetSpecifiedNormals(); normals && normals->GetNumFaces() > 0) {
            normals->SetParent(&mesh);
            normals->SetFlag(0x20);
        }
        if (redraw)
            RequestRedraw();
    }
}

void MeshCleaner::NotifyInputChanged(const Interval&, PartID partID, RefMessage message, ModContext* mc)
{
    // Only topology, geometry or mapping changes make the copy stale; a change of selection alone,
    // for example, keeps it. Notices during loading are ignored, since they would discard the
    // repaired copy just read from the scene.
    if (mLoading || message != REFMSG_CHANGE || !(partID & (PART_TOPO | PART_GEOM | PART_TEXMAP)) || !mc)
        return;
    if (mc->localData)
        static_cast<MeshCleanerData*>(mc->localData)->Reset();
    // The stored counts are sums over all contexts, so a change in one of them makes the totals
    // wrong and they go to zero.
    StoreIssueCounts(IssueCounts{});
    // Must follow StoreIssueCounts, which ends by setting this same parameter to true. In the
    // other order, the block would claim a validation that no longer holds.
    mBlock->SetValue(kValidationRan, GetCOREInterface()->GetTime(), false);
}

IOResult MeshCleaner::Load(ILoad* iload)
{
    // Stays set after this call returns, because input notices can still arrive while the rest of
    // the scene loads. OnNotify clears it when the host reports that loading is over.
    mLoading = true;
    return Modifier::Load(iload);
}

IOResult MeshCleaner::SaveLocalData(ISave* isave, LocalModData* ld)
{
    if (!ld)
        return IO_OK;
    return static_cast<MeshCleanerData*>(ld)->Save(isave);
}

IOResult MeshCleaner::LoadLocalData(ILoad* iload, LocalModData** pld)
{
    // The host's pointer is set before the read, so a failed load leaves the partly read data
    // reachable through it instead of leaking it.
    auto* data = new MeshCleanerData;
    *pld = data;
    return data->Load(iload);
}

void MeshCleaner::OnNotify(void* param, NotifyInfo* info)
{
    // The parameter is the this pointer given at registration; a static function has no other way
    // to find its instance.
    if (info && info->intcode == kNotifyLoaded && param)
        static_cast<MeshCleaner*>(param)->mLoading = false;
}

FPStatus MeshCleaner::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams*)
{
    MeshValidationResultList records;
    switch (fid) {
    case kValidateMesh: records = DetectMeshIssues(); break;
    case kRepairMesh: records = RepairMeshIssues(); break;
    // An unknown id returns before the result is written, so the caller's value stays untouched.
    default: return FPS_NO_SUCH_FUNCTION;
    }
    result = FPValue::Object(new MeshValidationResults(records));
    result.type = TYPE_IOBJECT;
    return FPS_OK;
}

// ---- detection and repair ---------------------------------------------------------------------------------

CleanerOptions MeshCleaner::ReadCleanerOptions()
{
    CleanerOptions o;
    // Switches are read at time 0, whatever the current frame, while StoreIssueCounts writes at
    // the current time.
    o.repairNonManifold = mBlock->GetInt(kRepairNonManifold, 0) != 0;
    o.repairIsolatedVertices = mBlock->GetInt(kRepairIsolatedVertices, 0) != 0;
    o.repairNonPlanarFaces = mBlock->GetInt(kRepairNonPlanarFaces, 0) != 0;
    o.repairZeroAreaUVs = mBlock->GetInt(kRepairZeroAreaUVs, 0) != 0;
    o.repairSmallFaces = mBlock->GetInt(kRepairSmallFaces, 0) != 0;
    o.repairHoles = mBlock->GetInt(kRepairHoles, 0) != 0;
    o.smallFaceAreaRatio = mBlock->GetFloat(kSmallFaceAreaRatio, 0);
    return o;
}

template <class Step>
MeshValidationResultList MeshCleaner::RunOnContexts(Step&& step)
{
    // This modifier's own contexts, in the host's order (the first node it was applied to first).
    struct Collect final : ModContextEnumProc {
        std::vector<ModContext*> contexts;
        bool proc(ModContext* mc) override
        {
            contexts.push_back(mc);
            return true;
        }
    } collect;
    // The contexts are gathered before any work starts, because the loop below can evaluate nodes,
    // and that should not happen in the middle of the host's enumeration.
    EnumModContexts(&collect);
    IssueCounts counts;
    MeshValidationResultList out;
    for (ModContext* mc : collect.contexts) {
        auto* data = static_cast<MeshCleanerData*>(mc->localData);
        if (!data || !data->HasCopy()) {
            // Not evaluated since it was applied or since its input changed: the node's evaluation stores
            // the copy of the current input, so that the counts describe that input right away.
            if (INode* node = GetNodeFromModContext(mc))
                node->EvalWorldState(GetCOREInterface()->GetTime());
            // Read again because the evaluation runs ModifyObject, which may have created the
            // data. It stays null for an input that is neither polygon nor triangle, and that
            // context is skipped.
            data = static_cast<MeshCleanerData*>(mc->localData);
        }
        if (!data)
            continue;
        // The reference points into the data's own record list, so the records are counted and
        // copied to the output before anything changes that data again.
        const MeshValidationResultList& records = step(*data);
        counts.Add(records, data->IsTriangleData());
        out.insert(out.end(), records.begin(), records.end());
    }
    StoreIssueCounts(counts);
    return out;
}

MeshValidationResultList MeshCleaner::DetectMeshIssues()
{
    return RunOnContexts([this](MeshCleanerData& data) -> const MeshValidationResultList& {
        return data.Detect(ReadCleanerOptions());
    });
}

MeshValidationResultList MeshCleaner::RepairMeshIssues()
{
    // Read once, so that every context is repaired and checked with the same switches.
    const CleanerOptions options = ReadCleanerOptions();
    return RunOnContexts([&options](MeshCleanerData& data) -> const MeshValidationResultList& {
        // The records of the repair passes are dropped: Detect replaces them, so counts and result
        // describe what is left. Repair must come first, also because it uses the polygon version
        // that an earlier Detect kept.
        data.Repair(options);
        return data.Detect(options);
    });
}

void MeshCleaner::StoreIssueCounts(const IssueCounts& counts)
{
    const TimeValue t = GetCOREInterface()->GetTime();
    // Keeps the low 32 bits of a 64-bit sum, since the block holds plain integers. A sum of
    // 4294967301 would be stored as 5.
    auto low = [](std::uint64_t v) { return static_cast<int>(static_cast<std::uint32_t>(v)); };
    const auto& n = counts.n;
    mBlock->SetValue(kNumHoles, t, low(n[IssueCounts::kHoles]));
    // Edges and vertices share one parameter: 2 non-manifold edges and 3 non-manifold vertices are
    // stored as 5.
    mBlock->SetValue(kNumNonManifold, t, low(n[IssueCounts::kNonManifoldEdges] + n[IssueCounts::kNonManifoldVertices]));
    mBlock->SetValue(kNumDegenerateEdges, t, low(n[IssueCounts::kDegenerateEdges]));
    mBlock->SetValue(kNumDegenerateFaces, t, low(n[IssueCounts::kDegenerateFaces]));
    mBlock->SetValue(kNumSelfIntersections, t, low(n[IssueCounts::kSelfIntersections]));
    mBlock->SetValue(kNumSmallFaces, t, low(n[IssueCounts::kSmallFaces]));
    mBlock->SetValue(kUndeclaredCount10, t, low(n[IssueCounts::kUnnamed]));
    mBlock->SetValue(kNumZeroAreaUVs, t, low(n[IssueCounts::kZeroAreaUVs]));
    mBlock->SetValue(kNumNonPlanarFaces, t, low(n[IssueCounts::kNonPlanarFaces]));
    mBlock->SetValue(kNumIsolatedVertices, t, low(n[IssueCounts::kIsolatedVertices]));
    if (mPanel)
        mPanel->UpdateIssueCounts();
    // Set after all the counts, so that code which finds it true reads the counts of the same run.
    mBlock->SetValue(kValidationRan, t, true);
}
