// The Retopology modifier in a host scene, in-process: which parameter changes re-evaluate the stack, input
// changes while a scene is still loading, and copying the retopologized meshes of a run with failed elements
// into the remeshed level.
#include "RetopologyComponent.h"

#include "Scene.h"

#include "testing/test_data.hh"

#include <ZendaSDK/HostServices.h>
#include <ZendaSDK/MeshFiles.h>
#include <ZendaSDK/Util.h>
#include <ZendaSDK/ZendaRunStateInterface.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// The faces of a node's evaluated poly mesh by degree.
std::map<int, int> Degrees(INode* node)
{
    std::map<int, int> d;
    const ObjectState& os = node->EvalWorldState(0);
    if (!os.obj || !os.obj->IsSubClassOf(polyObjectClassID))
        return d;
    const MNMesh& m = static_cast<PolyObject*>(os.obj)->mm;
    for (int f = 0; f < m.FNum(); ++f)
        if (!m.f[f].GetFlag(MN_DEAD))
            ++d[m.f[f].deg];
    return d;
}

PolyObject* ReadPoly(const std::string& path)
{
    auto* obj = new PolyObject;
    std::string why;
    EXPECT_TRUE(ZendaSDK::ReadMeshFile(path, obj->mm, &why)) << why;
    return obj;
}

// A scene whose classes are the plug-in's three.
struct TestScene {
    ZendaHost::Scene scene;
    TestScene()
    {
        // What the library builds when it loads: the interface and block descriptors.
        GetRetopologyInterfaceDesc();
        GetRetopologyParamsDesc();
        scene.AddClasses({GetRetopologyComponentDesc(), GetComputeRetopologyHelperDesc(), GetResetMeshHelperDesc()});
    }
    INode* Add(const std::string& name, const std::string& mesh)
    {
        INode* n = scene.AddNode(name, ReadPoly(mesh));
        n->EvalWorldState(0);
        return n;
    }
    static RetopologyComponent* Modifier(INode* n, int index = 0)
    {
        return static_cast<RetopologyComponent*>(static_cast<DerivedObject*>(n->GetObjectRef())->GetModifier(index));
    }
};

RetopologyComponent* Apply(INode* n, RetopologyComponent* mod = nullptr)
{
    if (!mod)
        mod = new RetopologyComponent;
    n->GetOrMakeDerivedObject()->AddModifier(mod);
    n->GetOrMakeDerivedObject()->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    n->EvalWorldState(0);
    return mod;
}

TEST(RetopologyModifierStack, OnlyTheOutputChoiceReEvaluatesTheStack)
{
    TestScene s;
    INode* n = s.Add("a", testdata::mesh_path("tetrahedron").string());
    RetopologyComponent* mod = Apply(n);
    IParamBlock2* pb = mod->GetParamBlock(0);
    struct Change {
        ParamID id;
        int value;   // for an int or bool parameter
        float real;  // for a float parameter (value < 0)
    };
    const Change others[] = {{kEngineType, 1, 0},        {kNumFacesTarget, 1234, 0}, {kUseHardEdges, 0, 0},
                             {kHardEdgeMapChannel, 3, 0}, {kDoAutomatedRemesh, 0, 0}, {kTransferVertexColors, 1, 0},
                             {kVerrixRegularize, -1, 0.25f}, {kVoxelSize, -1, 0.5f}};
    for (const Change& c : others) {
        ASSERT_TRUE(n->IsEvalCurrent());
        if (c.value < 0)
            pb->SetValue(c.id, 0, c.real);
        else
            pb->SetValue(c.id, 0, c.value);
        EXPECT_TRUE(n->IsEvalCurrent()) << "parameter " << c.id;
    }
    pb->SetValue(kOutputMeshType, 0, 1);
    EXPECT_FALSE(n->IsEvalCurrent());
    n->EvalWorldState(0);
    pb->SetValue(kOutputMeshType, 0, 2);
    EXPECT_FALSE(n->IsEvalCurrent());
}

// The node's data: how many of its elements hold a retopologized mesh, after evaluating the node.
int RetopologizedElements(INode* node)
{
    node->EvalWorldState(0);
    auto* d = static_cast<RetopologyComponentData*>(static_cast<DerivedObject*>(node->GetObjectRef())->GetModContext(0)->localData);
    int n = 0;
    for (int l = 0; d && l < d->GetElementCount(); ++l)
        n += d->GetElementMesh(2, l, false) != nullptr;
    return n;
}

// Notification 258 handler that runs before the modifier's own (registered earlier): the scene has loaded,
// the modifier still holds its loaded flag.
struct BeforeLoadedNotice {
    ZendaHost::Scene* scene = nullptr;
    std::vector<int> seen;
    static void Proc(void* param, NotifyInfo*)
    {
        auto* self = static_cast<BeforeLoadedNotice*>(param);
        INode* a = self->scene->FindNode("a");
        if (!a)
            return;
        self->seen.push_back(RetopologizedElements(a));
        // The input object changes, and the host announces a changed modifier input (113).
        auto* derived = static_cast<DerivedObject*>(a->GetObjectRef());
        derived->GetObjRef()->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
        self->seen.push_back(RetopologizedElements(a));
        ModifierInputChangedInfo info{a, TestScene::Modifier(a), derived->GetModContext(0)};
        BroadcastNotification(NOTIFY_MODIFIER_INPUT_CHANGED, &info);
        self->seen.push_back(RetopologizedElements(a));
    }
};

TEST(RetopologyModifierStack, InputChangesAfterALoadKeepTheResultsUntilTheSceneHasLoaded)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("retopology_stack_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string scenePath = (dir / "scene.zen").string();
    std::ofstream((dir / "two.off").string()) << "OFF\n8 8 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 0\n4 0 0\n3 1 0\n3 0 1\n"
                                                 "3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n3 4 6 5\n3 4 5 7\n3 4 7 6\n3 5 6 7\n";
    TestScene s;
    INode* a = s.Add("a", (dir / "two.off").string());
    RetopologyComponent* mod = Apply(a);
    mod->GetParamBlock(0)->SetValue(kEngineType, 0, 1);
    mod->GetParamBlock(0)->SetValue(kNumFacesTarget, 0, 300);
    ASSERT_FALSE(mod->ComputeRetopology());
    ASSERT_EQ(RetopologizedElements(a), 2);
    std::string why;
    ASSERT_TRUE(s.scene.Save(scenePath, why)) << why;

    BeforeLoadedNotice notice;
    notice.scene = &s.scene;
    RegisterNotification(&BeforeLoadedNotice::Proc, &notice, NOTIFY_POST_SCENE_LOADED);
    const bool loaded = s.scene.Load(scenePath, why);
    UnRegisterNotification(&BeforeLoadedNotice::Proc, &notice, NOTIFY_POST_SCENE_LOADED);
    ASSERT_TRUE(loaded) << why;
    // Loaded, then after the input changed, then after notification 113: the results stay.
    EXPECT_EQ(notice.seen, (std::vector<int>{2, 2, 2}));

    // Once the scene has loaded, either input change drops the element results (the input is read again).
    for (bool announced : {false, true}) {
        ASSERT_TRUE(s.scene.Load(scenePath, why)) << why;
        INode* b = s.scene.FindNode("a");
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(RetopologizedElements(b), 2);
        auto* derived = static_cast<DerivedObject*>(b->GetObjectRef());
        if (announced) {
            ModifierInputChangedInfo info{b, TestScene::Modifier(b), derived->GetModContext(0)};
            BroadcastNotification(NOTIFY_MODIFIER_INPUT_CHANGED, &info);
        } else {
            derived->GetObjRef()->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
        }
        EXPECT_EQ(RetopologizedElements(b), 0) << (announced ? "notification 113" : "object change");
    }
    std::filesystem::remove_all(dir);
}

TEST(RetopologyModifierStack, RetopoToRemeshCopiesOnlyTheElementsThatDidNotFail)
{
    // Five nodes under one modifier, one element each; Verrix without preprocessing cannot retopologize a
    // tetrahedron, so elements 1 and 3 fail.
    TestScene s;
    const char* meshes[5] = {"geosphere", "tetrahedron", "ellipsoid", "tetrahedron", "geosphere"};
    std::vector<INode*> nodes;
    RetopologyComponent* mod = nullptr;
    for (int i = 0; i < 5; ++i) {
        nodes.push_back(s.Add("n" + std::to_string(i), testdata::mesh_path(meshes[i]).string()));
        mod = Apply(nodes.back(), mod);
    }
    IParamBlock2* pb = mod->GetParamBlock(0);
    pb->SetValue(kDoAutomatedRemesh, 0, 0);
    pb->SetValue(kDistributeTargetFaces, 0, 0);
    pb->SetValue(kNumFacesTarget, 0, 200);
    int succeeded = 0, total = 0, seconds = 0;
    ASSERT_FALSE(mod->ComputeRetopologyWithInfo(succeeded, total, seconds));
    ASSERT_EQ(total, 5);
    ASSERT_EQ(mod->DataList().Count(), 5);
    std::vector<int> failed;
    for (int i = 0; i < mod->FailedSet().GetSize(); ++i)
        if (mod->FailedSet()[i])
            failed.push_back(i);
    ASSERT_EQ(failed, (std::vector<int>{1, 3}));
    std::vector<RetopologyComponentData*> data;
    for (INode* n : nodes)
        for (int j = 0; j < mod->DataList().Count(); ++j)
            if (mod->DataList()[j]->GetNode() == n)
                data.push_back(mod->DataList()[j]);
    ASSERT_EQ(data.size(), 5u);
    // The failed elements get a remeshed mesh of their own: the copy must leave it.
    std::vector<MNMesh*> marks(5, nullptr);
    for (int i : failed) {
        ASSERT_EQ(data[static_cast<std::size_t>(i)]->GetElementMesh(2, 0, false), nullptr);
        marks[static_cast<std::size_t>(i)] = new MNMesh(*data[static_cast<std::size_t>(i)]->GetElementMesh(0, 0, false));
        data[static_cast<std::size_t>(i)]->SetElementMesh(1, 0, marks[static_cast<std::size_t>(i)]);
    }
    mod->RetopoToRemesh();
    for (int i = 0; i < 5; ++i) {
        RetopologyComponentData* d = data[static_cast<std::size_t>(i)];
        if (marks[static_cast<std::size_t>(i)]) {
            EXPECT_EQ(d->GetElementMesh(1, 0, false), marks[static_cast<std::size_t>(i)]) << "element " << i;
            continue;
        }
        const MNMesh* remeshed = d->GetElementMesh(1, 0, false);
        const MNMesh* retopologized = d->GetElementMesh(2, 0, false);
        ASSERT_NE(retopologized, nullptr) << "element " << i;
        ASSERT_NE(remeshed, nullptr) << "element " << i;
        EXPECT_TRUE(*remeshed == *retopologized) << "element " << i;
    }
    // The remeshed output of a copied element is its quads.
    pb->SetValue(kOutputMeshType, 0, 1);
    for (int i : {0, 2, 4}) {
        const std::map<int, int> d = Degrees(nodes[static_cast<std::size_t>(i)]);
        EXPECT_EQ(d.size(), 1u) << i;
        EXPECT_EQ(d.count(4), 1u) << i;
    }
}

// The host's run-state service as a recorder: every switch, and whether it was on at each prompt line.
struct RunStateRecorder final : ZendaRunStateInterface {
    std::vector<bool> switches;
    bool active = false;
    void SetRunActive(bool on) override
    {
        switches.push_back(on);
        active = on;
    }
};

TEST(RetopologyModifierStack, TheHostsRunStateServiceIsOnForTheRunWhicheverWayItEnds)
{
    TestScene s;
    INode* n = s.Add("a", testdata::mesh_path("tetrahedron").string());
    RetopologyComponent* mod = Apply(n);
    IParamBlock2* pb = mod->GetParamBlock(0);
    pb->SetValue(kEngineType, 0, 1);
    pb->SetValue(kNumFacesTarget, 0, 100);
    {
        // Without the service the run is the same.
        int ok = 0, total = 0, seconds = 0;
        EXPECT_FALSE(mod->ComputeRetopologyWithInfo(ok, total, seconds));
        EXPECT_EQ(ok, 1);
    }
    RunStateRecorder recorder;
    RegisterCOREInterface(&recorder);
    std::vector<bool> atPrompts;
    GetCOREInterface()->SetLineSink([&](const std::string& kind, const std::string&) {
        if (kind == "prompt")
            atPrompts.push_back(recorder.active);
    });
    struct Case {
        const char* what;
        int engine;
        int bailAfter; // queries answered "go on" before a cancel; negative: no cancel
        bool cancelled;
        std::vector<bool> switches;
    };
    const Case cases[] = {
        {"a completed run", 1, -1, false, {true, false}},
        {"a cancelled run", 1, 0, true, {true, false}},
        {"a rejected engine type", 3, -1, false, {}},
    };
    for (const Case& c : cases) {
        recorder.switches.clear();
        atPrompts.clear();
        pb->SetValue(kEngineType, 0, c.engine);
        ZendaSDK::Util::SetBailOutFromQuery(c.bailAfter < 0 ? 0 : c.bailAfter + 1);
        EXPECT_EQ(mod->ComputeRetopology(), c.cancelled) << c.what;
        ZendaSDK::Util::SetBailOutFromQuery(0);
        EXPECT_EQ(recorder.switches, c.switches) << c.what;
        EXPECT_FALSE(recorder.active) << c.what;
        ASSERT_FALSE(atPrompts.empty()) << c.what;
        if (!c.switches.empty())
            EXPECT_EQ(atPrompts, std::vector<bool>(atPrompts.size(), true)) << c.what << ": on at every prompt of the run";
    }
    GetCOREInterface()->SetLineSink({});
    UnRegisterCOREInterface(&recorder);
}

} // namespace
