/*
 * Defines the modifier, its class descriptors, its parameter block and its scripting interface.
 * ModifyObject runs on each evaluation: it binds per-context data to a node, copies the incoming
 * mesh in as level 0 when none is held, and writes the level picked by outputMeshType back to the
 * object. The computing itself happens outside evaluation, when a panel or script calls
 * ComputeRetopologyWithInfo, which hands the shared mDataList to the compute helper. The flags
 * mLoaded and mCloning, set and cleared around scene loading and node cloning, keep stored results
 * from being discarded meanwhile. Helpers and parameter block are held as references 0 to 2, so
 * their change messages come back through NotifyRefChanged.
 */
#include "RetopologyComponent.h"

#include "ComputeRetopologyHelper.h"
#include "RetopologyComponentRollout.h"
#include "RetopologyLogger.h"
#include "RetopologyStrings.h"

#include <ZendaSDK/MNMesh.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int kBlockFlags = P_AUTO_CONSTRUCT | P_VERSION | P_AUTO_UI_QT; // 0x602
// The post-load callback compares the saved version with 0 and 1 and leaves later ones alone, so
// raising this number means deciding there what a version 2 block needs.
constexpr int kBlockVersion = 2;
constexpr int kParamFlags = P_RESET_DEFAULT;                            // 0x20
// The constructor registers and the destructor unregisters by walking this same list; each code
// also needs its case in OnNotify.
constexpr int kNotifications[] = {NOTIFY_POST_SCENE_LOADED, NOTIFY_PRE_NODES_CLONED, NOTIFY_POST_NODES_CLONED,
                                  NOTIFY_MODIFIER_INPUT_CHANGED};

// A null string becomes an empty one, so the result of a string lookup can be passed in unchecked.
WStr Text(const wchar_t* s) { return WStr(s ? s : L""); }

} // namespace

// ---- descriptors ------------------------------------------------------------------------------------------

RetopologyComponentDesc* GetRetopologyComponentDesc()
{
    static RetopologyComponentDesc* desc = new RetopologyComponentDesc; // never freed: the host may ask late
    return desc;
}

ComputeRetopologyHelperDesc* GetComputeRetopologyHelperDesc()
{
    static ComputeRetopologyHelperDesc* desc = new ComputeRetopologyHelperDesc;
    return desc;
}

ResetMeshHelperDesc* GetResetMeshHelperDesc()
{
    static ResetMeshHelperDesc* desc = new ResetMeshHelperDesc;
    return desc;
}

FPInterfaceDesc* GetRetopologyInterfaceDesc()
{
    static FPInterfaceDesc desc(RETOPOLOGY_INTERFACE_ID, L"retopologyInterface", 4, GetRetopologyComponentDesc(),
                                FP_MIXIN);
    // The initializer of a function-local static runs once, so repeated calls to this getter do
    // not add the functions or the interface a second time.
    static const bool built = [] {
        desc.AddFunction(RetopologyComponent::kComputeRetopology, L"ComputeRetopology", TYPE_bool);
        FPFunctionDef& info =
            desc.AddFunction(RetopologyComponent::kComputeRetopologyWithInfo, L"ComputeRetopologyWithInfo", TYPE_bool);
        // The order matters: _dispatch_fn reads these by position, as parameters 0, 1 and 2, not
        // by name.
        for (const wchar_t* name : {L"nElementsSucceeded", L"nElementsTot", L"computeTime"}) {
            FPParamDef p;
            p.internal_name = name;
            p.type = TYPE_INT_BR;
            info.params.push_back(p);
        }
        desc.AddFunction(RetopologyComponent::kResetMesh, L"ResetMesh", TYPE_bool);
        GetRetopologyComponentDesc()->AddInterface(&desc);
        return true;
    }();
    (void)built;
    return &desc;
}

ParamBlockDesc2* GetRetopologyParamsDesc()
{
    static ParamBlockDesc2 desc(0, L"retopologyParams", 3, GetRetopologyComponentDesc(), kBlockFlags, kBlockVersion, 0);
    // Built once, like the interface descriptor. The block is handed to the class descriptor after
    // its last parameter has been added.
    static const bool built = [] {
        const int f = kParamFlags;
        desc.AddInt(kEngineType, L"engineType", f, 101, 0, 0, 2)
            .AddInt(kNumFacesTarget, L"numFacesTarget", f, 102, 5000, 1, 99999999)
            .AddBool(kUseSymmetry, L"useSymmetry", f, 103, false)
            .AddBool(kXSymmetry, L"xSymmetry", f, 104, false)
            .AddBool(kYSymmetry, L"ySymmetry", f, 105, false)
            .AddBool(kZSymmetry, L"zSymmetry", f, 106, false)
            .AddBool(kUseCurves, L"useCurves", f, 107, false)
            .AddBool(kUseHardEdges, L"useHardEdges", f, 108, true)
            .AddBool(kHardEdgesFromSmoothingGroups, L"hardEdgesFromSmoothingGroups", f, 109, true)
            .AddBool(kHardEdgesFromMaterialID, L"hardEdgesFromMaterialID", f, 110, false)
            .AddBool(kHardEdgesFromUVSeams, L"hardEdgesFromUVSeams", f, 111, false)
            .AddInt(kHardEdgeMapChannel, L"hardEdgeMapChannel", f, 112, 1, 1, 100)
            .AddBool(kHardEdgesFromBooleanSeams, L"hardEdgesFromBooleanSeams", f, 113, false)
            .AddBool(kHardEdgesFromSpecifiedNormals, L"hardEdgesFromSpecifiedNormals", f, 114, false)
            .AddInt(kOutputMeshType, L"outputMeshType", f, 115, 2, 0, 2)
            .AddBool(kDisplayCurves, L"displayCurves", f, 116, false)
            .AddBool(kDisplaySingularities, L"displaySingularities", f, 117, false)
            .AddBool(kDistributeTargetFaces, L"distributeTargetFaces", f, 118, true)
            .AddInt(kVerrixQuadTolerance, L"verrixQuadTolerance", f, 119, 10, 0, 100)
            .AddInt(kVerrixSubdivisionFactor, L"verrixSubdivisionFactor", f, 120, 1, 1, 10)
            .AddFloat(kVerrixRegularize, L"verrixRegularize", f, 121, 0.5f, 0.0f, 1.0f)
            .AddFloat(kVerrixAnisotropy, L"verrixAnisotropy", f, 122, 0.5f, 0.0f, 1.0f)
            .AddFloat(kVerrixAdaptivity, L"verrixAdaptivity", f, 123, 0.5f, 0.0f, 1.0f)
            .AddBool(kVerrixDoParallelizeElements, L"verrixDoParallelizeElements", f, 124, false)
            .AddBool(kVelundUseSharpEdges, L"velundUseSharpEdges", f, 125, false)
            .AddBool(kVelundAlignToBoundaries, L"velundAlignToBoundaries", f, 126, true)
            .AddBool(kVelundUseAdaptive, L"velundUseAdaptive", f, 127, false)
            .AddBool(kOstaraDoPureQuadMesh, L"ostaraDoPureQuadMesh", f, 128, true)
            .AddBool(kOstaraUseExtrinsicSmoothness, L"ostaraUseExtrinsicSmoothness", f, 129, true)
            .AddBool(kOstaraAlignToBoundaries, L"ostaraAlignToBoundaries", f, 130, true)
            .AddBool(kOstaraUseSharpCreases, L"ostaraUseSharpCreases", f, 131, false)
            .AddFloat(kOstaraSharpCreasesAngle, L"ostaraSharpCreasesAngle", f, 132, 30.0f, 0.0f, 180.0f)
            .AddInt(kOstaraSmoothingIterations, L"ostaraSmoothingIterations", f, 133, 2, 0, 100)
            .AddBool(kOstaraDoDeterministic, L"ostaraDoDeterministic", f, 134, true)
            .AddBool(kVerrixDoWriteJournalFile, L"verrixDoWriteJournalFile", f, 135, false)
            .AddBool(kHardEdgesFromSelection, L"hardEdgesFromSelection", f, 136, false)
            .AddBool(kHardEdgesFromSpecifiedAngle, L"hardEdgesFromSpecifiedAngle", f, 137, false)
            .AddFloat(kHardEdgeSpecifiedAngle, L"hardEdgeSpecifiedAngle", f, 138, 30.0f, 0.0f, 180.0f)
            .AddBool(kDoAutomatedRemesh, L"doAutomatedRemesh", f, 139, true)
            .AddFloat(kRemeshRegularity, L"remeshRegularity", f, 140, 0.5f, 0.0f, 1.0f)
            .AddFloat(kRemeshThreshold, L"remeshThreshold", f, 141, 0.5f, 0.0f, 1.0f)
            .AddBool(kRemeshUseFaceCountOnRefine, L"remeshUseFaceCountOnRefine", f, 142, false)
            .AddBool(kRemeshDoPropagatePreprocess, L"remeshDoPropagatePreprocess", f, 143, true)
            .AddBool(kRemeshDoForcePreprocess, L"remeshDoForcePreprocess", f, 144, true)
            .AddBool(kTransferVertexColors, L"transferVertexColors", f, 218, false)
            .AddFloat(kVoxelSize, L"voxelSize", f, 220, 1.0f, 0.001f, 10000000.0f);
        GetRetopologyComponentDesc()->AddParamBlockDesc(&desc);
        return true;
    }();
    (void)built;
    return &desc;
}

// The cast to Modifier* must come before the conversion to void*: the class has more than one
// base, and a void* no longer knows how to adjust the address to the right one.
void* RetopologyComponentDesc::Create(bool) { return static_cast<Modifier*>(new RetopologyComponent); }
const wchar_t* RetopologyComponentDesc::ClassName() { return GetString(2); }
const wchar_t* RetopologyComponentDesc::Category() { return GetString(7); }
void* RetopologyComponentDesc::HInstance() { return RetopologyModuleInstance(); }

// Creates the panel and links it both ways: the modifier keeps a pointer for refreshing the
// controls, and the panel gets the modifier and its block. An owner of another type gives a panel
// with a null modifier.
QWidget* RetopologyComponentDesc::CreateQtWidget(ReferenceMaker& owner, IParamBlock2& pb, int, WStr& title)
{
    auto* modifier = dynamic_cast<RetopologyComponent*>(&owner);
    auto* panel = new RetopologyComponentRollout;
    if (modifier)
        modifier->SetRollout(panel);
    panel->SetOwner(modifier, &pb);
    title = Text(GetString(2));
    return panel;
}

void* ComputeRetopologyHelperDesc::Create(bool) { return static_cast<ReferenceTarget*>(new ComputeRetopologyHelper); }
const wchar_t* ComputeRetopologyHelperDesc::ClassName() { return GetString(5); }
void* ComputeRetopologyHelperDesc::HInstance() { return RetopologyModuleInstance(); }

void* ResetMeshHelperDesc::Create(bool) { return static_cast<ReferenceTarget*>(new ResetMeshHelper); }
const wchar_t* ResetMeshHelperDesc::ClassName() { return GetString(6); }
void* ResetMeshHelperDesc::HInstance() { return RetopologyModuleInstance(); }

// ---- the reset target -------------------------------------------------------------------------------------

void ResetMeshHelper::GetClassName(WStr& s, bool localized) const
{
    s = localized ? Text(GetString(6)) : WStr(L"ResetMeshHelper");
}

// Copies no fields of its own; the new helper is simply registered against this one through
// BaseClone.
ReferenceTarget* ResetMeshHelper::Clone(RemapDir& remap)
{
    auto* copy = new ResetMeshHelper;
    BaseClone(this, copy, remap);
    return copy;
}

// Resets every listed data first and notifies once at the end, so dependents react to the finished
// state. The modifier holds this helper as reference 2, and its NotifyRefChanged lets the message
// pass and redraws the views.
void ResetMeshHelper::ResetMesh(RetopologyDataList& data, int level, bool allAbove, int wholeCount)
{
    for (int j = 0; j < data.Count(); ++j)
        data[j]->ResetMeshes(level, allAbove, wholeCount);
    NotifyDependents(FOREVER, PART_TOPO | PART_GEOM, REFMSG_CHANGE, true);
}

// ---- post-load migration ----------------------------------------------------------------------------------

void RetopologyComponentPostLoadCallback::proc(ILoad*)
{
    // A missing owner, block or post-load interface each ends in a null info, and then nothing is
    // migrated.
    IParamBlock2* pb = mOwner ? mOwner->GetParamBlock(0) : nullptr;
    auto* info = pb ? dynamic_cast<IParamBlock2PostLoadInfo*>(pb->GetInterface(IPARAMBLOCK2POSTLOADINFO_ID)) : nullptr;
    if (!info)
        return;
    const TimeValue t = GetCOREInterface()->GetTime();
    // Version 0 gets the automated remesh switched off and version 1 the forced preprocess; both
    // parameters default to true, so without this an older scene would take on the new default.
    // Version 2 and above return untouched.
    const int version = info->GetVersion();
    if (version == 0)
        pb->SetValue(kDoAutomatedRemesh, t, false);
    else if (version == 1)
        pb->SetValue(kRemeshDoForcePreprocess, t, false);
    else
        return;
    // Reached for versions 0 and 1 alike, so a migrated block shows level 2, which is also the
    // parameter's default.
    pb->SetValue(kOutputMeshType, t, 2);
}

// ---- the modifier -----------------------------------------------------------------------------------------

RetopologyComponent::RetopologyComponent()
{
    // Creates the parameter block. Clone also goes through this constructor and afterwards
    // replaces all three references with clones.
    GetRetopologyComponentDesc()->MakeAutoParamBlocks(this);
    ReplaceReference(1, new ComputeRetopologyHelper);
    ReplaceReference(2, new ResetMeshHelper);
    // The raw this pointer is the callback's parameter, so the destructor has to unregister with
    // the same function, pointer and code.
    for (int code : kNotifications)
        RegisterNotification(&RetopologyComponent::OnNotify, this, code);
    // Must exist before Load, which registers it with the loader.
    mPostLoad = new RetopologyComponentPostLoadCallback(this);
    InitializeLogger();
}

RetopologyComponent::~RetopologyComponent()
{
    delete mPostLoad;
    // OnNotify casts its parameter straight back to this object, so no registration may outlive
    // it.
    for (int code : kNotifications)
        UnRegisterNotification(&RetopologyComponent::OnNotify, this, code);
    ShutdownLogger();
    // The panel was given pointers to this modifier and its block; they are cleared before
    // DeleteAllRefs lets go of the block.
    if (mRollout)
        mRollout->SetOwner(nullptr, nullptr);
    DeleteAllRefs();
}

BaseInterface* RetopologyComponent::GetInterface(Interface_ID id)
{
    // The explicit cast picks the function-publishing base, whose address may differ from that of
    // the Modifier base.
    if (id == RETOPOLOGY_INTERFACE_ID)
        return static_cast<FPMixinInterface*>(this);
    return Modifier::GetInterface(id);
}

void RetopologyComponent::GetClassName(WStr& s, bool localized) const
{
    s = localized ? Text(GetString(2)) : WStr(L"Retopology");
}

const wchar_t* RetopologyComponent::GetObjectName(bool localized)
{
    if (!localized)
        return L"Retopology";
    const wchar_t* s = GetString(2);
    return s ? s : L"";
}

// The index is ignored: the parameter block is the one animatable child.
Animatable* RetopologyComponent::SubAnim(int) { return mBlock; }

WStr RetopologyComponent::SubAnimName(int, bool localized)
{
    return localized ? Text(GetString(3)) : WStr(L"Parameters");
}

// The numbering here must match SetReference, the constructor's ReplaceReference calls and the
// loop over three references in Clone.
RefTargetHandle RetopologyComponent::GetReference(int i)
{
    switch (i) {
    case 0: return mBlock;
    case 1: return mComputeHelper;
    case 2: return mResetHelper;
    default: return nullptr;
    }
}

// The casts rely on the index alone to tell the type, so a target stored under the wrong index
// would be misread. Null is accepted and clears the slot.
void RetopologyComponent::SetReference(int i, RefTargetHandle t)
{
    switch (i) {
    case 0: mBlock = static_cast<IParamBlock2*>(t); break;
    case 1: mComputeHelper = static_cast<ComputeRetopologyHelper*>(t); break;
    case 2: mResetHelper = static_cast<ResetMeshHelper*>(t); break;
    default: break;
    }
}

void RetopologyComponent::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev)
{
    const Interval now(ip->GetTime(), ip->GetTime());
    NotifyDependents(now, PART_ALL, REFMSG_BEGIN_EDIT);
    NotifyDependents(now, PART_ALL, REFMSG_MOD_DISPLAY_ON);
    // While this flag is set LocalValidity answers NEVER; EndEditParams clears it again.
    SetAFlag(A_MOD_BEING_EDITED);
    GetRetopologyComponentDesc()->ClassDesc2::BeginEditParams(ip, this, flags, prev);
}

void RetopologyComponent::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next)
{
    // The panel is detached and forgotten before the descriptor ends the edit session, so a late
    // parameter message finds mRollout null and does not reach a closing widget.
    if (mRollout)
        mRollout->SetOwner(nullptr, nullptr);
    mRollout = nullptr;
    GetRetopologyComponentDesc()->ClassDesc2::EndEditParams(ip, this, flags, next);
    // Cleared before the end-of-edit messages go out, so anyone who asks for the validity in
    // response already gets FOREVER.
    ClearAFlag(A_MOD_BEING_EDITED);
    const Interval now(ip->GetTime(), ip->GetTime());
    NotifyDependents(now, PART_ALL, REFMSG_END_EDIT);
    NotifyDependents(now, PART_ALL, REFMSG_MOD_DISPLAY_OFF);
}

IOResult RetopologyComponent::Load(ILoad* iload)
{
    // The migration has to wait until loading is over, because it reads the saved version of the
    // block and writes parameters.
    RegisterPostLoadCallback(iload, mPostLoad);
    // Stays set until the post-scene-loaded notification. Meanwhile NotifyInputChanged ignores
    // changes, which would otherwise reset the results just read from the scene.
    mLoaded = true;
    return Modifier::Load(iload);
}

// Refreshes the panel on block messages, then decides whether a change travels further up the
// stack, and redraws the views for those that do.
RefResult RetopologyComponent::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message,
                                                bool)
{
    if (target && target == mBlock) {
        if (mRollout)
            mRollout->UpdateControls();
        // Parameters feed the next run, not the current output, so their changes stop here. The
        // exception is outputMeshType, which ModifyObject reads: editing numFacesTarget stops,
        // while switching the output from 2 to 1 passes on and redraws.
        if (message == REFMSG_CHANGE && mBlock->LastNotifyParamID() != kOutputMeshType)
            return REF_STOP;
    }
    if (target && (target == mBlock || target == mComputeHelper || target == mResetHelper)) {
        Interface* ip = GetCOREInterface();
        ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL);
    }
    return REF_SUCCEED;
}

ReferenceTarget* RetopologyComponent::Clone(RemapDir& remap)
{
    auto* copy = new RetopologyComponent;
    // The copy must also know that cloning is in progress, or its ModifyObject would reset data
    // still bound to the source node. It registered for notifications in its constructor, so it
    // clears the flag itself when cloning ends.
    copy->mCloning = mCloning;
    for (int i = 0; i < 3; ++i)
        copy->ReplaceReference(i, remap.CloneRef(GetReference(i)));
    BaseClone(this, copy, remap);
    return copy;
}

Interval RetopologyComponent::LocalValidity(TimeValue)
{
    return TestAFlag(A_MOD_BEING_EDITED) ? NEVER : FOREVER;
}

void RetopologyComponent::NotifyInputChanged(const Interval&, PartID partID, RefMessage message, ModContext* mc)
{
    // Ignored while loading or cloning, for messages other than a change, for parts outside the
    // mask, and for a context without data.
    if (mLoaded || mCloning || message != REFMSG_CHANGE || !(partID & 0x17) || !mc || !mc->localData)
        return;
    // Starts at level 0, the input copy. ModifyObject reads the incoming mesh again when it finds
    // no whole mesh there.
    static_cast<RetopologyComponentData*>(mc->localData)->ResetMeshes(0, true, 1);
}

void RetopologyComponent::ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode*)
{
    // 1. Only poly objects are changed.
    if (!os || !os->obj || !os->obj->IsSubClassOf(polyObjectClassID))
        return;
    auto* poly = static_cast<PolyObject*>(os->obj);
    // 2. The validity of what is read.
    Interval valid = FOREVER;
    // Intersects the validity of the four channels read: [0,100] and [50,200] leave [50,100]. The
    // result is stamped on all written channels in step 7.
    for (int chan : {TOPO_CHAN_NUM, GEOM_CHAN_NUM, TEXMAP_CHAN_NUM, SELECT_CHAN_NUM})
        valid &= poly->ChannelValidity(t, chan);
    // 3. The context's data, listed once.
    auto* data = static_cast<RetopologyComponentData*>(mc.localData);
    // Data is created on the first evaluation. Data that came from a scene file already exists but
    // was not listed by LoadLocalData, which is why the listing below is a separate step.
    if (!data) {
        data = new RetopologyComponentData;
        mc.localData = data;
    }
    bool listed = false;
    for (int j = 0; j < mDataList.Count() && !listed; ++j)
        listed = mDataList[j] == data;
    if (!listed)
        mDataList.Append(1, &data);
    // 4. Bind the data to its node; a data moved to another node starts over.
    INode* n = GetNodeFromModContext(&mc);
    if (!data->GetNode()) {
        // During cloning a copied data still names its source node, and resetting it would lose
        // the copied results; HandleNodesCloned rebinds it instead. Outside cloning, a different
        // node means different input, so everything is dropped.
        data->SetNode(n);
    } else if (!mCloning && n && n != data->GetNode()) {
        data->ResetAll();
        data->SetNode(n);
    }
    // 5. A new input.
    if (!data->GetWholeMesh(0, true)) {
        const Matrix3 tm = n ? n->GetObjectTM(t) : Matrix3();
        std::unique_ptr<LinearShape> seams;
        if (n) {
            Object* base = n->GetObjectRef();
            // Steps down through any stacked derived objects to the base object, since the class
            // tested next is that of the base.
            while (base && base->SuperClassID() == GEN_DERIVOB_CLASS_ID)
                base = static_cast<DerivedObject*>(base)->GetObjRef();
            if (base && base->ClassID() == booleanSeamObjectClassID) {
                Object* converted = base->ConvertToType(t, linearShapeClassID);
                if (auto* shapeObject = dynamic_cast<LinearShapeObject*>(converted)) {
                    // The element data takes a plain shape; the converted object itself is freed here.
                    seams = std::make_unique<LinearShape>();
                    seams->shape = shapeObject->shape;
                }
                // The conversion may return base itself, which the node still uses, so only a
                // distinct object is deleted.
                if (converted && converted != base)
                    converted->DeleteThis();
            }
        }
        // release() gives up ownership of the seam shape to the data; the pointer is null when the
        // base object has no boolean seams.
        data->SetInputMergedMesh(poly->mm, seams.release(), tm, true, true, false);
        // Levels 1 and 2 may hold element meshes at this point. One such mesh is enough to have
        // the level's whole mesh merged again, so that step 6 can find it.
        for (int level = 1; level <= 2; ++level) {
            bool any = false;
            for (int l = 0; l < data->GetElementCount() && !any; ++l)
                any = data->GetElementMesh(level, l, false) != nullptr;
            if (any)
                data->MergeElementMeshes(level, true);
        }
    }
    // 6. The chosen level.
    const int type = mBlock ? mBlock->GetInt(kOutputMeshType, t) : 2;
    // The unsigned cast folds both range checks into one: -1 turns into a huge value and ends as
    // 2, 5 ends as 2, and 1 stays 1.
    const unsigned level = std::min(static_cast<unsigned>(type), 2u);
    MNMesh* chosen = data->GetWholeMesh(static_cast<int>(level), true);
    // With no mesh, or when the lookup yields the level 0 mesh, the object already carries the
    // right geometry and is left as it came.
    if (chosen && chosen != data->GetWholeMesh(0, false)) {
        MNMesh& out = poly->mm;
        // Starts at -2 because map channels exist below zero too; counting from 0 would miss them.
        // Absent maps are skipped.
        for (int mp = -2; mp < out.MNum(); ++mp)
            if (MNMap* map = out.M(mp))
                map->SetFlag(MN_DEAD);
        out.ClearAndFree();
        // Assigns a copy, so later changes further up the stack do not touch the mesh held by the
        // data.
        out = *chosen;
    }
    // 7. Validity of the channels written.
    for (int chan : {TOPO_CHAN_NUM, GEOM_CHAN_NUM, TEXMAP_CHAN_NUM, VERT_COLOR_CHAN_NUM, SUBSEL_TYPE_CHAN_NUM,
                     SELECT_CHAN_NUM, DISP_ATTRIB_CHAN_NUM})
        poly->SetChannelValidity(chan, valid);
}

IOResult RetopologyComponent::SaveLocalData(ISave* isave, LocalModData* ld)
{
    if (!ld)
        return IO_OK;
    return static_cast<RetopologyComponentData*>(ld)->Save(isave);
}

IOResult RetopologyComponent::LoadLocalData(ILoad* iload, LocalModData** pld)
{
    // The pointer is handed to the host before loading, so the data has an owner even if Load
    // returns an error.
    auto* data = new RetopologyComponentData;
    *pld = data;
    return data->Load(iload);
}

void RetopologyComponent::OnNotify(void* param, NotifyInfo* info)
{
    auto* self = static_cast<RetopologyComponent*>(param);
    if (!self || !info)
        return;
    switch (info->intcode) {
    case NOTIFY_POST_SCENE_LOADED: self->mLoaded = false; break;
    case NOTIFY_PRE_NODES_CLONED: self->mCloning = true; break;
    case NOTIFY_POST_NODES_CLONED:
        // Rebinding comes before the flag is cleared: once mCloning is false, an evaluation that
        // finds data bound to another node resets it.
        self->HandleNodesCloned(static_cast<NodesClonedInfo*>(info->callParam));
        self->mCloning = false;
        break;
    case NOTIFY_MODIFIER_INPUT_CHANGED: {
        auto* p = static_cast<ModifierInputChangedInfo*>(info->callParam);
        // The message can concern any modifier, so those for other instances are filtered out.
        if (p && p->modifier == self)
            self->NotifyInputChanged(FOREVER, PART_ALL, REFMSG_CHANGE, p->modContext);
        break;
    }
    default: break;
    }
}

// Rebinds copied data from source node to clone. With sources {A, B} and clones {A2, B2}, data
// found under A2 but still naming A is moved to A2. Data naming neither its own node nor that
// node's source is left alone, and the next evaluation outside cloning resets it.
void RetopologyComponent::HandleNodesCloned(NodesClonedInfo* info)
{
    struct Contexts final : ModContextEnumProc {
        RetopologyComponent* mod = nullptr;
        std::vector<ModContext*> contexts;
        std::vector<INode*> nodes;
        bool proc(ModContext* mc) override
        {
            // The two vectors grow together, so one index serves both; contexts without a node are
            // left out of each.
            if (INode* n = mod->GetNodeFromModContext(mc)) {
                contexts.push_back(mc);
                nodes.push_back(n);
            }
            return true;
        }
    } enumProc;
    enumProc.mod = this;
    EnumModContexts(&enumProc);
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < enumProc.contexts.size(); ++i) {
        auto* data = static_cast<RetopologyComponentData*>(enumProc.contexts[i]->localData);
        // Keeps the contexts whose data names a node other than the one it now sits on; unbound
        // data is left for ModifyObject to bind.
        if (data && data->GetNode() && data->GetNode() != enumProc.nodes[i])
            kept.push_back(i);
    }
    if (kept.empty() || !info || !info->sourceNodes || !info->clonedNodes)
        return;
    std::map<INode*, INode*> sourceOf;
    // If the lists differ in length, the surplus entries have no partner and are ignored.
    const int pairs = std::min(info->sourceNodes->Count(), info->clonedNodes->Count());
    for (int k = 0; k < pairs; ++k)
        sourceOf.emplace((*info->clonedNodes)[k], (*info->sourceNodes)[k]); // the first pair wins
    for (std::size_t i : kept) {
        auto it = sourceOf.find(enumProc.nodes[i]);
        auto* data = static_cast<RetopologyComponentData*>(enumProc.contexts[i]->localData);
        if (it != sourceOf.end() && data->GetNode() == it->second)
            data->SetNode(enumProc.nodes[i]);
    }
}

FPStatus RetopologyComponent::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p)
{
    switch (fid) {
    // A script reads the compute functions' result as "the run went to its end": true after a run that was
    // neither cancelled nor refused (whatever each element's outcome, which the counters and the prompt
    // give), false otherwise. The driver's own result is the reverse for a cancelled run, and false for both
    // a finished and a refused one, so it is not what a script is told.
    case kComputeRetopology:
        ComputeRetopology();
        result = FPValue::Bool(mLastRunCompleted);
        return FPS_OK;
    case kComputeRetopologyWithInfo: {
        // Stands in for a null argument list, which then fails in the same way as one with too few
        // arguments.
        static FPParams none;
        FPParams& params = p ? *p : none;
        // Fewer than three arguments raise the host's out-of-range exception here.
        int* succeeded = params.params[0].iptr;
        int* total = params.params[1].iptr;
        int* seconds = params.params[2].iptr;
        // The run writes to locals, so a script may pass null for any counter it does not want.
        int s = 0, e = 0, c = 0;
        ComputeRetopologyWithInfo(s, e, c);
        if (succeeded)
            *succeeded = s;
        if (total)
            *total = e;
        if (seconds)
            *seconds = c;
        result = FPValue::Bool(mLastRunCompleted);
        return FPS_OK;
    }
    case kResetMesh:
        result = FPValue::Bool(ResetMesh());
        return FPS_OK;
    default: return FPS_NO_SUCH_FUNCTION;
    }
}

void RetopologyComponent::RemoveUnusedLocalData()
{
    // Goes backwards because Delete shifts the later entries down; walking forwards would skip the
    // one after each deletion. This takes the pointer off the list and does not free the data.
    for (int j = mDataList.Count() - 1; j >= 0; --j)
        if (!GetNodeFromModData(mDataList[j]))
            mDataList.Delete(j, 1);
}

bool RetopologyComponent::ComputeRetopology()
{
    int s = 0, e = 0, c = 0;
    return ComputeRetopologyWithInfo(s, e, c);
}

// Prunes the list, evaluates nodes that have no listed data, then runs the helper. The returned
// value is the driver's, true when the user cancelled; mLastRunCompleted records whether the run
// went to its end.
bool RetopologyComponent::ComputeRetopologyWithInfo(int& nElementsSucceeded, int& nElementsTot, int& computeTime)
{
    RemoveUnusedLocalData();
    // A node whose stack has not been evaluated since the modifier was applied has no data yet: evaluate it,
    // so that a run right after applying the modifier computes that node instead of nothing.
    struct Unread final : ModContextEnumProc {
        RetopologyComponent* mod = nullptr;
        std::vector<INode*> nodes;
        bool proc(ModContext* mc) override
        {
            // With null localData the loop does not start and the context counts as unread. The
            // same goes for data that exists but is not in mDataList yet.
            bool listed = false;
            for (int j = 0; mc->localData && j < mod->mDataList.Count() && !listed; ++j)
                listed = mod->mDataList[j] == mc->localData;
            if (!listed)
                if (INode* n = mod->GetNodeFromModContext(mc))
                    nodes.push_back(n);
            return true;
        }
    } unread;
    unread.mod = this;
    EnumModContexts(&unread);
    // Evaluating runs ModifyObject, which creates and lists the missing data. It happens after the
    // enumeration, so the contexts are not changed while they are being walked.
    for (INode* n : unread.nodes)
        n->EvalWorldState(GetCOREInterface()->GetTime());
    bool completed = false;
    // mFailed is kept as a member because RetopoToRemesh later uses it to skip the failed
    // elements.
    mLastResult = mComputeHelper->ComputeRetopology(nElementsSucceeded, nElementsTot, computeTime, mDataList, this,
                                                    mFailed, &completed);
    mLastRunCompleted = completed;
    return mLastResult;
}

bool RetopologyComponent::ResetMesh()
{
    RemoveUnusedLocalData();
    // Starts at level 1, so the input copy at level 0 is not the one asked to go.
    mResetHelper->ResetMesh(mDataList, 1, true, 3);
    return true;
}

// Makes the last run's result the starting remesh: each element that did not fail has its
// retopologized mesh copied to the remeshed level. Does nothing unless the last run went to its
// end.
void RetopologyComponent::RetopoToRemesh()
{
    RemoveUnusedLocalData();
    if (!mLastRunCompleted)
        return;
    int offset = 0;
    for (int j = 0; j < mDataList.Count(); ++j) {
        RetopologyComponentData* data = mDataList[j];
        const int count = data->GetElementCount();
        for (int l = 0; l < count; ++l) {
            // Failures are recorded by run-wide number, counted across all data in list order.
            // With 3 elements in the first data and 2 in the second, element 1 of the second is
            // number 4.
            const int number = offset + l;
            // A number past the end of the set counts as not failed.
            if (number < mFailed.GetSize() && mFailed[number])
                continue;
            data->CopyRetopologizedToRemeshed(l);
        }
        offset += count;
    }
    // Merging waits until the copies are done, so the whole remeshed mesh is built from the new
    // element meshes.
    for (int j = 0; j < mDataList.Count(); ++j)
        mDataList[j]->MergeElementMeshes(1, true);
}
