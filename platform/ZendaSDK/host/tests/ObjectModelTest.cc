// The object model of the host SDK on small fixtures: blocks, change propagation, modifier stacks,
// notifications, the hold and post-load callbacks.
#include "ZendaSDK/FunctionPublishing.h"
#include "ZendaSDK/HostServices.h"
#include "ZendaSDK/Util.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <vector>

namespace {

int gCallsDummy = 0;

class NoClass final : public ClassDesc2 {
public:
    void* Create(bool) override { return nullptr; }
    const wchar_t* ClassName() override { return L"Owner"; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(1, 2); }
};

struct BlockFixture : ::testing::Test {
    NoClass cd;
    ParamBlockDesc2 desc{0, L"params", 0, &cd, P_AUTO_CONSTRUCT | P_VERSION, 3, 0};
    std::vector<std::wstring> debug;
    DebugSink previous;
    void SetUp() override
    {
        desc.AddInt(0, L"engineType", P_RESET_DEFAULT, 0, 0, 0, 2)
            .AddFloat(1, L"angle", P_RESET_DEFAULT, 0, 30.0f, 0.0f, 180.0f)
            .AddBool(2, L"flag", P_RESET_DEFAULT, 0, true);
        previous = SetDebugSink([this](const std::wstring& s) { debug.push_back(s); });
    }
    void TearDown() override { SetDebugSink(previous); }
};

TEST_F(BlockFixture, ValuesAreStoredAsGivenAndUndeclaredIdsAreHarmless)
{
    IParamBlock2* pb = IParamBlock2::Create(&desc, nullptr);
    EXPECT_EQ(pb->GetInt(0), 0);
    EXPECT_FLOAT_EQ(pb->GetFloat(1), 30.0f);
    EXPECT_EQ(pb->GetInt(2), 1);
    // No clamping to the declared range.
    EXPECT_TRUE(pb->SetValue(0, 0, 5));
    EXPECT_EQ(pb->GetInt(0), 5);
    EXPECT_TRUE(pb->SetValue(1, 0, 400.0f));
    EXPECT_FLOAT_EQ(pb->GetFloat(1), 400.0f);
    EXPECT_EQ(pb->LastNotifyParamID(), 1);
    // The declared float range is what a clamp looks up.
    EXPECT_FLOAT_EQ(pb->GetParamDef(1).range_low.f, 0.0f);
    EXPECT_FLOAT_EQ(pb->GetParamDef(1).range_high.f, 180.0f);
    // Undeclared: reads 0, writes ignored, each with a debug line.
    debug.clear();
    EXPECT_EQ(pb->GetInt(42), 0);
    EXPECT_FALSE(pb->SetValue(42, 0, 7));
    EXPECT_EQ(pb->LastNotifyParamID(), 1);
    ASSERT_EQ(debug.size(), 2u);
    EXPECT_NE(debug[0].find(L"undeclared parameter id 42"), std::wstring::npos);
    pb->DeleteThis();
}

TEST_F(BlockFixture, TheStoredVersionIsSavedAndReportedAfterLoading)
{
    IParamBlock2* pb = IParamBlock2::Create(&desc, nullptr);
    pb->SetValue(0, 0, 4);
    pb->SetSaveVersion(1);
    std::unique_ptr<ISave> s = ISave::ToMemory();
    ASSERT_EQ(pb->Save(s.get()), IO_OK);
    ASSERT_EQ(s->Close(), IO_OK);
    IParamBlock2* back = IParamBlock2::Create(&desc, nullptr);
    auto* info = static_cast<IParamBlock2PostLoadInfo*>(back->GetInterface(IPARAMBLOCK2POSTLOADINFO_ID));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetVersion(), 3);
    std::unique_ptr<ILoad> l = ILoad::FromMemory(s->Buffer());
    ASSERT_EQ(back->Load(l.get()), IO_OK);
    EXPECT_EQ(info->GetVersion(), 1);
    EXPECT_EQ(back->GetInt(0), 4);
    // A count the chunk cannot hold is refused.
    std::vector<char> bytes = s->Buffer();
    bytes.resize(bytes.size() - 3);
    IParamBlock2* cut = IParamBlock2::Create(&desc, nullptr);
    std::unique_ptr<ILoad> bad = ILoad::FromMemory(bytes);
    EXPECT_EQ(cut->Load(bad.get()), IO_ERROR);
    pb->DeleteThis();
    back->DeleteThis();
    cut->DeleteThis();
}

TEST_F(BlockFixture, HeldChangesUndoAndRedoAndCancelRestores)
{
    IParamBlock2* pb = IParamBlock2::Create(&desc, nullptr);
    theHold.Clear();
    theHold.Begin();
    pb->SetValue(0, 0, 2);
    pb->SetValue(1, 0, 45.0f);
    theHold.Accept(L"two");
    pb->SetValue(0, 0, 9); // not held: no undo step
    EXPECT_EQ(theHold.UndoDepth(), 1);
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(pb->GetInt(0), 0) << "the step puts back the value from before it";
    EXPECT_FLOAT_EQ(pb->GetFloat(1), 30.0f);
    ASSERT_TRUE(theHold.Redo());
    EXPECT_FLOAT_EQ(pb->GetFloat(1), 45.0f);
    theHold.Begin();
    pb->SetValue(1, 0, 90.0f);
    theHold.Cancel();
    EXPECT_FLOAT_EQ(pb->GetFloat(1), 45.0f);
    EXPECT_FALSE(theHold.Redo());
    theHold.Clear();
    pb->DeleteThis();
}

// A maker in a chain that records what reached it and answers as told.
class Link final : public ReferenceTarget {
public:
    explicit Link(RefResult answer) : mAnswer(answer) {}
    ~Link() override { DeleteAllRefs(); }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? mRef : nullptr; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, bool) override
    {
        ++heard;
        return mAnswer;
    }
    int heard = 0;

protected:
    void SetReference(int i, RefTargetHandle t) override
    {
        if (i == 0)
            mRef = t;
    }

private:
    RefResult mAnswer;
    RefTargetHandle mRef = nullptr;
};

TEST(References, AChangeTravelsUntilAMakerAnswersStop)
{
    for (RefResult middle : {REF_SUCCEED, REF_STOP}) {
        auto* source = new Link(REF_SUCCEED);
        auto* mid = new Link(middle);
        Link top(REF_SUCCEED);
        mid->ReplaceReference(0, source);
        top.ReplaceReference(0, mid);
        source->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
        EXPECT_EQ(mid->heard, 1);
        EXPECT_EQ(top.heard, middle == REF_STOP ? 0 : 1);
        // Dropping the last reference deletes the chain below.
        top.DeleteAllRefs();
    }
    EXPECT_EQ(Link(REF_SUCCEED).ReplaceReference(1, nullptr), REF_FAIL);
}

class Recorder final : public Modifier {
public:
    explicit Recorder(Class_ID input = polyObjectClassID) : mInput(input) {}
    Class_ID InputType() override { return mInput; }
    void ModifyObject(TimeValue, ModContext&, ObjectState* os, INode*) override
    {
        ++modified;
        seen = os->obj->ClassID();
    }
    Class_ID mInput;
    Class_ID seen;
    void NotifyInputChanged(const Interval&, PartID, RefMessage, ModContext*) override { ++inputChanged; }
    ~Recorder() override { DeleteAllRefs(); }
    int modified = 0, inputChanged = 0;
};

class Counted final : public LocalModData {
public:
    explicit Counted(int* live) : mLive(live) { ++*mLive; }
    Counted(const Counted& o) : LocalModData(), mLive(o.mLive) { ++*mLive; }
    ~Counted() override { --*mLive; }
    LocalModData* Clone() override { return new Counted(*this); }

private:
    int* mLive;
};

TEST(ModifierStack, InputChangesReachTheModifiersAboveAndContextsFindTheirNodes)
{
    auto* lower = new Recorder;
    auto* upper = new Recorder;
    auto* obj = new PolyObject;
    int live = 0;
    {
        INode node(L"n");
        node.SetObjectRef(obj);
        DerivedObject* d = node.GetOrMakeDerivedObject();
        d->AddModifier(lower);
        d->AddModifier(upper);
        d->GetModContext(0)->localData = new Counted(&live);
        node.EvalWorldState(0);
        EXPECT_EQ(lower->modified, 1);
        node.EvalWorldState(0);
        EXPECT_EQ(lower->modified, 1) << "nothing changed";
        lower->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
        EXPECT_EQ(lower->inputChanged, 0);
        EXPECT_EQ(upper->inputChanged, 1);
        EXPECT_FALSE(node.IsEvalCurrent());
        obj->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
        EXPECT_EQ(lower->inputChanged, 1);
        EXPECT_EQ(lower->GetNodeFromModContext(d->GetModContext(0)), &node);
        EXPECT_EQ(upper->GetNodeFromModData(d->GetModContext(0)->localData), nullptr);
        // A clone copies the local data with the context.
        RemapDir remap;
        std::unique_ptr<INode> copy(static_cast<INode*>(remap.CloneRef(&node)));
        EXPECT_EQ(live, 2);
    }
    EXPECT_EQ(live, 0) << "contexts own their local data";
}

class NodeWatcher final : public SingleRefMaker {
public:
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message, bool) override
    {
        messages.push_back(message);
        heldAtMessage.push_back(GetRef());
        return REF_SUCCEED;
    }
    std::vector<RefMessage> messages;
    std::vector<RefTargetHandle> heldAtMessage;
};

TEST(References, AWatcherHearsChangesAndTheDeletionOfItsNode)
{
    NodeWatcher watcher;
    auto* node = new INode(L"picked");
    watcher.SetRef(node);
    node->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    delete node;
    EXPECT_EQ(watcher.messages, (std::vector<RefMessage>{REFMSG_CHANGE, REFMSG_TARGET_DELETED}));
    EXPECT_EQ(watcher.heldAtMessage.back(), nullptr) << "the reference is gone when the deletion is heard";
    EXPECT_EQ(watcher.GetRef(), nullptr);
}

TEST(LanguagePack, TheHostSettingWinsThenLangThenEnglish)
{
    int moduleA = 0, moduleB = 0, moduleC = 0;
    const char* lang = std::getenv("LANG");
    std::string savedLang = lang ? lang : "";
    ::setenv("ZENDA_LANGUAGE", "ko-KR", 1);
    ZendaSDK::Util::UseLanguagePackLocale(&moduleA);
    ::unsetenv("ZENDA_LANGUAGE");
    ::setenv("LANG", "de_DE.UTF-8", 1);
    ZendaSDK::Util::UseLanguagePackLocale(&moduleB);
    ::setenv("LANG", "C", 1);
    ZendaSDK::Util::UseLanguagePackLocale(&moduleC);
    if (lang)
        ::setenv("LANG", savedLang.c_str(), 1);
    else
        ::unsetenv("LANG");
    EXPECT_EQ(ZendaSDK::Util::LanguagePackLocale(&moduleA), "ko-KR");
    EXPECT_EQ(ZendaSDK::Util::LanguagePackLocale(&moduleB), "de-DE");
    EXPECT_EQ(ZendaSDK::Util::LanguagePackLocale(&moduleC), "en-US");
    EXPECT_EQ(ZendaSDK::Util::LanguagePackLocale(&gCallsDummy), "en-US") << "a module that selected none";
}

TEST(ModifierStack, ObjectsAreConvertedToTheModifiersInputOnlyWhenNeeded)
{
    auto* poly = new Recorder(polyObjectClassID);
    auto* any = new Recorder(defObjectClassID);
    INode node(L"n");
    auto* tri = new TriObject;
    node.SetObjectRef(tri);
    DerivedObject* d = node.GetOrMakeDerivedObject();
    d->AddModifier(any);
    d->AddModifier(poly);
    const ObjectState& os = node.EvalWorldState(0);
    EXPECT_EQ(any->seen, triObjectClassID) << "a deformable object passes as it is";
    EXPECT_EQ(poly->seen, polyObjectClassID);
    EXPECT_EQ(os.obj->ClassID(), polyObjectClassID);
    EXPECT_EQ(node.GetObjectRef()->SuperClassID(), GEN_DERIVOB_CLASS_ID);
    EXPECT_EQ(d->GetObjRef(), tri) << "the base object is never changed by evaluation";
}

int gCalls = 0;
std::vector<int> gOrder;
void handler(void* param, NotifyInfo* info)
{
    ++gCalls;
    gOrder.push_back(*static_cast<int*>(param) * 1000 + info->intcode);
    UnRegisterNotification(&handler, param, info->intcode); // removing oneself while called is safe
}

TEST(Notifications, RegisteredOnceCalledInOrderAndRemovableWhileCalled)
{
    int one = 1, two = 2;
    gCalls = 0;
    gOrder.clear();
    RegisterNotification(&handler, &one, 258);
    RegisterNotification(&handler, &one, 258);
    RegisterNotification(&handler, &two, 258);
    BroadcastNotification(258);
    BroadcastNotification(258);
    EXPECT_EQ(gCalls, 2);
    EXPECT_EQ(gOrder, (std::vector<int>{1258, 2258}));
}

class Ordered final : public PostLoadCallback {
public:
    Ordered(int p, std::vector<int>* log) : mP(p), mLog(log) {}
    void proc(ILoad*) override { mLog->push_back(mP); }
    int Priority() override { return mP; }

private:
    int mP;
    std::vector<int>* mLog;
};

TEST(PostLoad, CallbacksComeByPriorityAndOnlyOnce)
{
    std::vector<int> log;
    Ordered a(7, &log), b(3, &log), c(5, &log);
    std::unique_ptr<ILoad> l = ILoad::FromMemory({});
    for (PostLoadCallback* cb : std::vector<PostLoadCallback*>{&a, &b, &c})
        RegisterPostLoadCallback(l.get(), cb);
    for (PostLoadCallback* cb : TakePostLoadCallbacks(l.get()))
        cb->proc(l.get());
    EXPECT_EQ(log, (std::vector<int>{3, 5, 7}));
    EXPECT_TRUE(TakePostLoadCallbacks(l.get()).empty());
}

TEST(Intervals, IntersectionAndEmptiness)
{
    Interval iv = FOREVER;
    iv &= Interval(0, 10);
    iv &= Interval(5, 20);
    EXPECT_EQ(iv, Interval(5, 10));
    EXPECT_TRUE(iv.InInterval(5));
    EXPECT_FALSE(iv.InInterval(11));
    iv &= Interval(11, 12);
    EXPECT_TRUE(iv.Empty());
    EXPECT_EQ(iv, NEVER);
}

} // namespace
