// A plug-in for the host's tests: the "TestModifier" with a versioned parameter block, a mixin
// interface, chunked local data and notifications; a core interface "testCore" that returns an IObject;
// and the "TestUtility" with a pick mode and a viewport display callback. Its debug lines let the tests
// see what the host called. The version, initialize and shutdown entry points are in TestPluginEntry.cc,
// the one unit that differs between the plug-in and its two broken builds.
#include "ZendaSDK/Exceptions.h"
#include "ZendaSDK/FunctionPublishing.h"
#include "ZendaSDK/HostServices.h"
#include "ZendaSDK/QZendaParamBlockWidget.h"
#include "ZendaSDK/Util.h"
#include "ZendaSDK/ZendaRunStateInterface.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGridLayout>
#include <QToolButton>

#include <stdexcept>
#include <string>
#include <vector>

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr Class_ID kModifierClass(0x1e57a001, 0x0000b10c);
constexpr Class_ID kUtilityClass(0x1e57a002, 0x0000b10c);
constexpr Interface_ID kMixinID(0x1e57f001, 0x1);
constexpr Interface_ID kCoreID(0x1e57f002, 0x2);
constexpr Interface_ID kResultsID(0x1e57f003, 0x3);

enum Params : ParamID { pEngineType = 0, pScale = 1, pEnabled = 2, pOutputMode = 3, pMigrated = 4 };
enum : std::uint16_t { kChunkEvalCount = 1, kChunkNode = 2, kChunkMesh = 3 };

std::string name(const wchar_t* w) { return WStr(w ? w : L"").ToUTF8(); }

class TestModifierDesc final : public ClassDesc2 {
public:
    void* Create(bool loading) override;
    const wchar_t* ClassName() override { return L"TestModifier"; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    Class_ID ClassID() override { return kModifierClass; }
    const wchar_t* Category() override { return L"Test"; }
    QWidget* CreateQtWidget(ReferenceMaker& owner, IParamBlock2& pb, int, WStr& title) override;
};

// The modifier's panel: one control per parameter, named as the parameter.
class TestPanel final : public ZendaSDK::QZendaParamBlockWidget {
public:
    TestPanel()
    {
        auto* grid = new QGridLayout(this);
        auto* engine = new ZendaSDK::QzendaSpinBox(this);
        engine->setObjectName("engineType");
        engine->setRange(0, 9);
        auto* scale = new ZendaSDK::QzendaDoubleSpinBox(this);
        scale->setObjectName("scale");
        scale->setRange(0.0, 100.0);
        auto* group = new QGroupBox("Enabled", this);
        group->setObjectName("enabled");
        group->setCheckable(true);
        auto* mode = new QComboBox(group);
        mode->setObjectName("outputMode");
        mode->addItem("Input", 0);
        mode->addItem("Scaled", 1);
        auto* migrated = new QToolButton(this);
        migrated->setObjectName("migrated");
        migrated->setCheckable(true);
        auto* reset = new QToolButton(this);
        reset->setObjectName("resetScale");
        connect(reset, &QToolButton::clicked, this, [this] {
            GetParamBlock()->SetValue(1, GetCOREInterface()->GetTime(), 1.0f);
        });
        grid->addWidget(engine, 0, 0);
        grid->addWidget(scale, 1, 0);
        grid->addWidget(group, 2, 0);
        grid->addWidget(migrated, 3, 0);
        grid->addWidget(reset, 4, 0);
    }
};

TestModifierDesc& modifierDesc()
{
    static TestModifierDesc d;
    return d;
}

FPInterfaceDesc& mixinDesc()
{
    static FPInterfaceDesc d(kMixinID, L"testInterface", 0, &modifierDesc(), FP_MIXIN);
    static bool built = [] {
        FPFunctionDef& add = d.AddFunction(0, L"Add", TYPE_FLOAT);
        add.params.push_back({L"a", TYPE_INT, -1, false, {}});
        add.params.push_back({L"b", TYPE_INT, -1, false, {}});
        add.params.push_back({L"scale", TYPE_FLOAT, -1, true, FPValue::Float(1.0f)});
        FPFunctionDef& info = d.AddFunction(1, L"Counters", TYPE_bool);
        for (const wchar_t* n : {L"evaluations", L"contexts", L"version"})
            info.params.push_back({n, TYPE_INT_BR, -1, false, {}});
        FPFunctionDef& fail = d.AddFunction(2, L"Fail", TYPE_VOID);
        fail.params.push_back({L"kind", TYPE_INT, -1, false, {}});
        d.AddFunction(3, L"BailCount", TYPE_INT);
        d.AddFunction(4, L"Missing", TYPE_INT); // declared, not dispatched: the host gets -1
        d.AddFunction(5, L"Report", TYPE_bool);
        d.AddFunction(6, L"LongRun", TYPE_bool);
        return true;
    }();
    (void)built;
    return d;
}

ParamBlockDesc2& blockDesc()
{
    static ParamBlockDesc2 d(0, L"testParams", 0, &modifierDesc(), P_AUTO_CONSTRUCT | P_VERSION | P_AUTO_UI_QT, 2, 0);
    static bool built = [] {
        d.AddInt(pEngineType, L"engineType", P_RESET_DEFAULT, 101, 0, 0, 2)
            .AddFloat(pScale, L"scale", P_RESET_DEFAULT, 102, 1.0f, 0.1f, 10.0f)
            .AddBool(pEnabled, L"enabled", P_RESET_DEFAULT, 103, true)
            .AddInt(pOutputMode, L"outputMode", P_RESET_DEFAULT, 104, 0, 0, 1)
            .AddBool(pMigrated, L"migrated", P_RESET_DEFAULT, 105, false);
        return true;
    }();
    (void)built;
    return d;
}

// Per-node data: how often the stack ran here, the node's name and the last scaled output.
class TestData final : public LocalModData {
public:
    int evaluations = 0;
    std::string node;
    MNMesh output;
    LocalModData* Clone() override { return new TestData(*this); }

    IOResult Save(ISave* s) const
    {
        s->BeginChunk(kChunkEvalCount);
        s->WriteValue(std::int32_t(evaluations));
        s->EndChunk();
        s->BeginChunk(kChunkNode);
        s->WriteBytes(node.data(), node.size());
        s->EndChunk();
        s->BeginChunk(kChunkMesh);
        IOResult r = output.Save(s);
        s->EndChunk();
        return r;
    }

    IOResult Load(ILoad* l)
    {
        IOResult r;
        while ((r = l->OpenChunk()) == IO_OK) {
            switch (l->CurChunkID()) {
            case kChunkEvalCount: {
                std::int32_t n = 0;
                if (l->ReadValue(n) != IO_OK || n < 0)
                    return IO_ERROR;
                evaluations = n;
                break;
            }
            case kChunkNode:
                if (l->BytesLeft() > 4096)
                    return IO_ERROR;
                node.resize(static_cast<std::size_t>(l->BytesLeft()));
                if (l->ReadBytes(node.data(), node.size()) != IO_OK)
                    return IO_ERROR;
                break;
            case kChunkMesh:
                if (output.Load(l) != IO_OK)
                    return IO_ERROR;
                break;
            default: break;
            }
            if (l->CloseChunk() != IO_OK)
                return IO_ERROR;
        }
        return r == IO_END ? IO_OK : IO_ERROR;
    }
};

class TestModifier;

class MigrateCallback final : public PostLoadCallback {
public:
    MigrateCallback(TestModifier* m, int priority) : mMod(m), mPriority(priority) {}
    void proc(ILoad*) override;
    int Priority() override { return mPriority; }

private:
    TestModifier* mMod;
    int mPriority;
};

class ContextCounter final : public ModContextEnumProc {
public:
    int count = 0;
    bool proc(ModContext*) override
    {
        ++count;
        return true;
    }
};

class TestModifier final : public Modifier, public FPMixinInterface {
public:
    TestModifier() : mLate(this, 7), mEarly(this, 3)
    {
        modifierDesc().MakeAutoParamBlocks(this);
        for (int code : {NOTIFY_POST_SCENE_LOADED, NOTIFY_PRE_NODES_CLONED, NOTIFY_POST_NODES_CLONED, NOTIFY_MODIFIER_INPUT_CHANGED})
            RegisterNotification(&TestModifier::notify, this, code);
    }
    ~TestModifier() override
    {
        for (int code : {NOTIFY_POST_SCENE_LOADED, NOTIFY_PRE_NODES_CLONED, NOTIFY_POST_NODES_CLONED, NOTIFY_MODIFIER_INPUT_CHANGED})
            UnRegisterNotification(&TestModifier::notify, this, code);
        DeleteAllRefs();
    }

    // ---- animatable and references
    Class_ID ClassID() override { return kModifierClass; }
    void GetClassName(WStr& s, bool) const override { s = WStr(L"TestModifier"); }
    BaseInterface* GetInterface(Interface_ID id) override
    {
        if (id == kMixinID)
            return static_cast<FPMixinInterface*>(this);
        return Modifier::GetInterface(id);
    }
    int NumSubs() override { return 1; }
    Animatable* SubAnim(int) override { return mBlock; }
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? mBlock : nullptr; }
    IParamBlock2* GetParamBlockByID(short id) override { return id == 0 ? mBlock : nullptr; }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? mBlock : nullptr; }
    void SetReference(int i, RefTargetHandle t) override
    {
        if (i == 0)
            mBlock = static_cast<IParamBlock2*>(t);
    }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, bool) override
    {
        // Only a change of the output mode re-evaluates the stack.
        if (target == mBlock && message == REFMSG_CHANGE && mBlock->LastNotifyParamID() != pOutputMode)
            return REF_STOP;
        return REF_SUCCEED;
    }
    ReferenceTarget* Clone(RemapDir& remap) override
    {
        auto* m = new TestModifier;
        m->ReplaceReference(0, remap.CloneRef(mBlock));
        BaseClone(this, m, remap);
        return m;
    }
    IOResult Load(ILoad* iload) override
    {
        mLoaded = true;
        RegisterPostLoadCallback(iload, &mLate);
        RegisterPostLoadCallback(iload, &mEarly);
        return Modifier::Load(iload);
    }

    // ---- modifier
    Class_ID InputType() override { return polyObjectClassID; }
    void NotifyInputChanged(const Interval&, PartID, RefMessage message, ModContext* mc) override
    {
        if (message == REFMSG_CHANGE && mc && mc->localData && !mLoaded && !mCloning)
            DebugPrint("TestModifier input changed\n");
    }
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override
    {
        if (!os->obj->IsSubClassOf(polyObjectClassID))
            return;
        auto* data = static_cast<TestData*>(mc.localData);
        if (!data)
            mc.localData = data = new TestData;
        ++data->evaluations;
        data->node = node ? name(node->GetName()) : std::string();
        DebugPrint("ModifyObject %s evaluation %d\n", data->node.c_str(), data->evaluations);
        MNMesh& mesh = static_cast<PolyObject*>(os->obj)->mm;
        // The scaled mesh is this modifier's result and is kept in the local data; the input is not.
        if (mBlock->GetInt(pOutputMode, t) == 1 && mBlock->GetInt(pEnabled, t)) {
            float s = mBlock->GetFloat(pScale, t);
            for (int v = 0; v < mesh.VNum(); ++v)
                mesh.P(v) = mesh.P(v) * s;
            data->output = mesh;
        } else {
            data->output.ClearAndFree();
        }
        Interval valid = LocalValidity(t);
        valid &= os->obj->ChannelValidity(t, GEOM_CHAN_NUM);
        os->obj->SetChannelValidity(GEOM_CHAN_NUM, valid);
    }
    IOResult SaveLocalData(ISave* s, LocalModData* ld) override { return static_cast<TestData*>(ld)->Save(s); }
    IOResult LoadLocalData(ILoad* l, LocalModData** out) override
    {
        auto* d = new TestData;
        *out = d;
        return d->Load(l);
    }

    // ---- script interface
    FPInterfaceDesc* GetDesc() override { return &mixinDesc(); }
    FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) override
    {
        switch (fid) {
        case 0: {
            int a = p->params[0].i, b = p->params[1].i;
            result.f = static_cast<float>(a + b) * p->params[2].f;
            return FPS_OK;
        }
        case 1: {
            int* evaluations = p->params[0].iptr;
            int* contexts = p->params[1].iptr;
            int* version = p->params[2].iptr;
            int total = 0;
            ContextCounter counter;
            EnumModContexts(&counter);
            struct Sum final : ModContextEnumProc {
                int* total;
                bool proc(ModContext* mc) override
                {
                    if (mc->localData)
                        *total += static_cast<TestData*>(mc->localData)->evaluations;
                    return true;
                }
            } sum;
            sum.total = &total;
            EnumModContexts(&sum);
            *evaluations = total;
            *contexts = counter.count;
            auto* info = static_cast<IParamBlock2PostLoadInfo*>(mBlock->GetInterface(IPARAMBLOCK2POSTLOADINFO_ID));
            *version = info ? info->GetVersion() : -1;
            result.b = true;
            (void)t;
            return FPS_OK;
        }
        case 2:
            if (p->params[0].i == 0)
                throw ZENDAException(L"TestModifier refused the call", 0);
            throw std::runtime_error("TestModifier failed inside");
        case 3: {
            ZendaSDK::Util::BailOutManager bail;
            int queries = 0;
            while (queries < 1000) {
                ++queries;
                if (bail.ShouldBail())
                    break;
            }
            result.i = queries;
            return FPS_OK;
        }
        case 5: {
            // A usage payload with this plug-in's package version, when collection is on.
            result.b = false;
            if (!Analytics::IsDataCollectionActive())
                return FPS_OK;
            std::wstring version;
            ZendaSDK::PluginPackageManager* pm = ZendaSDK::PluginPackageManager::GetInstance();
            for (int i = 0; i < pm->GetPackageCount(); ++i)
                if (std::wstring(pm->GetPackage(i)->GetPackageName()) == L"TestPackage") {
                    version = pm->GetPackage(i)->GetPackageVersionString();
                    break;
                }
            result.b = Analytics::SendPayload(L"KTEST", {{L"VERSION", version}, {L"SCALE", std::to_wstring(mBlock->GetInt(pEngineType, t))}});
            return FPS_OK;
        }
        case 6: {
            // A long computation as a plug-in runs one: the host's run-state service (when there is one)
            // on for its length, then a change of this modifier's output. False without the service.
            auto* state = dynamic_cast<ZendaRunStateInterface*>(GetCOREInterface(ZENDA_RUN_STATE_INTERFACE_ID));
            if (state)
                state->SetRunActive(true);
            DebugPrint("LongRun working\n");
            if (state)
                state->SetRunActive(false);
            NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
            result.b = state != nullptr;
            return FPS_OK;
        }
        default: return FPS_NO_SUCH_FUNCTION;
        }
    }

    void migrate(int priority)
    {
        auto* info = static_cast<IParamBlock2PostLoadInfo*>(mBlock->GetInterface(IPARAMBLOCK2POSTLOADINFO_ID));
        int version = info ? info->GetVersion() : -1;
        DebugPrint("post-load priority %d version %d\n", priority, version);
        if (priority == 3 && version == 0)
            mBlock->SetValue(pMigrated, GetCOREInterface()->GetTime(), true);
    }

private:
    static void notify(void* param, NotifyInfo* info)
    {
        auto* self = static_cast<TestModifier*>(param);
        switch (info->intcode) {
        case NOTIFY_POST_SCENE_LOADED:
            self->mLoaded = false;
            DebugPrint("notify 258\n");
            break;
        case NOTIFY_PRE_NODES_CLONED:
            self->mCloning = true;
            DebugPrint("notify 134\n");
            break;
        case NOTIFY_POST_NODES_CLONED: {
            auto* c = static_cast<NodesClonedInfo*>(info->callParam);
            std::string line = "notify 135";
            for (int i = 0; c && i < c->sourceNodes->Count(); ++i)
                line += " " + name((*c->sourceNodes)[i]->GetName()) + "->" + name((*c->clonedNodes)[i]->GetName());
            DebugPrint("%s\n", line.c_str());
            self->mCloning = false;
            break;
        }
        case NOTIFY_MODIFIER_INPUT_CHANGED: {
            auto* c = static_cast<ModifierInputChangedInfo*>(info->callParam);
            if (c && c->modifier == self)
                self->NotifyInputChanged(FOREVER, PART_ALL, REFMSG_CHANGE, c->modContext);
            break;
        }
        default: break;
        }
    }

    IParamBlock2* mBlock = nullptr;
    bool mLoaded = false;
    bool mCloning = false;
    MigrateCallback mLate, mEarly;
};

void MigrateCallback::proc(ILoad*) { mMod->migrate(mPriority); }

void* TestModifierDesc::Create(bool) { return static_cast<Modifier*>(new TestModifier); }

QWidget* TestModifierDesc::CreateQtWidget(ReferenceMaker& owner, IParamBlock2& pb, int, WStr& title)
{
    auto* panel = new TestPanel;
    panel->SetParamBlock(&owner, &pb);
    title = WStr(L"Test Parameters");
    return panel;
}

// ---- results object and core interface ------------------------------------------------------------------

FPInterfaceDesc& resultsDesc()
{
    static FPInterfaceDesc d(kResultsID, L"TestResults", 0, nullptr, FP_MIXIN | FP_CORE);
    static bool built = [] {
        d.AddFunction(0, L"GetCount", TYPE_INT);
        FPFunctionDef& item = d.AddFunction(1, L"GetItem", TYPE_INDEX);
        item.params.push_back({L"itemIndex", TYPE_INDEX, -1, false, {}});
        FPFunctionDef& kind = d.AddFunction(2, L"GetKind", TYPE_ENUM);
        kind.enumID = 1;
        kind.params.push_back({L"itemIndex", TYPE_INDEX, -1, false, {}});
        FPEnum& e = d.AddEnum(1);
        e.items = {{L"even", 0}, {L"odd", 1}};
        return true;
    }();
    (void)built;
    return d;
}

// Items 0, 2, 4, ... (count of them); kind even/odd of the item's index.
class TestResults final : public IObject, public FPMixinInterface {
public:
    explicit TestResults(int count, std::string owner) : mCount(count), mOwner(std::move(owner)) {}
    ~TestResults() override { DebugPrint("TestResults of %s deleted\n", mOwner.c_str()); }
    Interface_ID GetID() override { return kResultsID; }
    BaseInterface* GetInterface(Interface_ID id) override
    {
        if (id == kResultsID || id == FPINTERFACE_ID || id == FPMIXININTERFACE_ID)
            return static_cast<FPMixinInterface*>(this);
        if (id == FPINTERFACEDESC_ID)
            return &resultsDesc();
        return nullptr;
    }
    int NumInterfaces() const override { return 1; }
    BaseInterface* GetInterfaceAt(int i) const override
    {
        return i == 0 ? static_cast<FPMixinInterface*>(const_cast<TestResults*>(this)) : nullptr;
    }
    const wchar_t* GetIObjectName() override { return L"TestResults"; }
    void AcquireIObject() override { ++mRefs; }
    void ReleaseIObject() override
    {
        if (--mRefs == 0)
            DeleteIObject();
    }
    void DeleteIObject() override { delete this; }

    FPInterfaceDesc* GetDesc() override { return &resultsDesc(); }
    FPStatus _dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p) override
    {
        switch (fid) {
        case 0: result.i = mCount; return FPS_OK;
        case 1: {
            int i = p->params[0].i;
            result.i = static_cast<unsigned>(i) < static_cast<unsigned>(mCount) ? 2 * i : -1;
            return FPS_OK;
        }
        case 2: result.i = p->params[0].i & 1; return FPS_OK;
        default: return FPS_NO_SUCH_FUNCTION;
        }
    }

private:
    int mCount;
    std::string mOwner;
    int mRefs = 0;
};

class TestCore final : public FPInterfaceDesc {
public:
    TestCore() : FPInterfaceDesc(kCoreID, L"testCore", 0, nullptr, FP_CORE)
    {
        FPFunctionDef& make = AddFunction(0, L"MakeResults", TYPE_IOBJECT);
        make.params.push_back({L"count", TYPE_INT, -1, false, {}});
        make.params.push_back({L"node", TYPE_INODE, -1, true, FPValue::Node(nullptr)});
        FPFunctionDef& needs = AddFunction(1, L"NeedsThree", TYPE_INT);
        for (const wchar_t* n : {L"a", L"b", L"c"})
            needs.params.push_back({n, TYPE_INT, -1, false, {}});
    }
    FPStatus _dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p) override
    {
        if (fid == 0) {
            INode* node = p->params[1].n;
            result.obj = new TestResults(p->params[0].i, node ? name(node->GetName()) : "no node");
            return FPS_OK;
        }
        if (fid == 1) {
            result.i = p->params[0].i + p->params[1].i + p->params[2].i;
            return FPS_OK;
        }
        return FPS_NO_SUCH_FUNCTION;
    }
};

// ---- utility with a pick mode and a display callback ------------------------------------------------------

class TestUtility final : public UtilityObj, public PickModeCallback, public ViewportDisplayCallback,
                          public TimeChangeCallback {
public:
    void TimeChanged(TimeValue t) override { DebugPrint("TestUtility time %d\n", t); }
    void BeginEditParams(IObjParam*, void*) override
    {
        GetCOREInterface()->RegisterTimeChangeCallback(this);
        GetCOREInterface()->SetPickMode(this);
        GetCOREInterface()->RegisterViewportDisplayCallback(false, this);
        GetCOREInterface()->PushPrompt(L"Pick a node to mark");
    }
    void EndEditParams(IObjParam*, void*) override
    {
        GetCOREInterface()->UnRegisterTimeChangeCallback(this);
        GetCOREInterface()->ClearPickMode();
        GetCOREInterface()->UnRegisterViewportDisplayCallback(false, this);
        GetCOREInterface()->PopPrompt();
    }
    void DeleteThis() override { delete this; }
    bool Pick(INode* node) override
    {
        mPicked = node;
        GetCOREInterface()->Log(L"picked " + std::wstring(node->GetName()));
        return true;
    }
    void Display(TimeValue, ViewExp* vpt, int) override
    {
        GraphicsWindow* gw = vpt->getGW();
        gw->setColor(1, 0, 0);
        gw->marker(mPicked ? mPicked->GetObjectTM(0).GetTrans() : Point3(), 1);
    }

private:
    INode* mPicked = nullptr;
};

class TestUtilityDesc final : public ClassDesc2 {
public:
    void* Create(bool) override { return static_cast<UtilityObj*>(new TestUtility); }
    const wchar_t* ClassName() override { return L"TestUtility"; }
    SClass_ID SuperClassID() override { return UTILITY_CLASS_ID; }
    Class_ID ClassID() override { return kUtilityClass; }
};

TestUtilityDesc gUtilityDesc;
TestCore gCore;
const bool gBuilt = (mixinDesc(), blockDesc(), resultsDesc(), true);

} // namespace

PLUGIN_EXPORT const wchar_t* LibDescription() { return L"Host test plug-in"; }
PLUGIN_EXPORT int LibNumberClasses() { return 2; }
PLUGIN_EXPORT ClassDesc* LibClassDesc(int i)
{
    (void)gBuilt;
    switch (i) {
    case 0: return &modifierDesc();
    case 1: return &gUtilityDesc;
    default: return nullptr;
    }
}
