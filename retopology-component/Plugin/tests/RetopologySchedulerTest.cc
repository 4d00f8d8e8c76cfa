// The retopology stage in-process: the start order, the progress bar over a run, and several elements at a
// time giving the quads of one at a time.
#include "ComputeRetopologyHelper.h"
#include "RetopologyComponent.h"
#include "RetopologyComponentRollout.h"
#include "RetopologyMessages.h"

#include "RetopologyEditor/outcome.hh"
#include "testing/test_data.hh"

#include <ZendaSDK/MeshFiles.h>
#include <ZendaSDK/Util.h>

#include <QApplication>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <memory>
#include <vector>

namespace {

// A node holding a mesh file under one Retopology modifier, evaluated once.
struct NodeWithModifier {
    std::unique_ptr<INode> node;
    RetopologyComponent* mod = nullptr;

    explicit NodeWithModifier(const char* mesh)
    {
        auto* obj = new PolyObject;
        std::string why;
        EXPECT_TRUE(ZendaSDK::ReadMeshFile(testdata::mesh_path(mesh).string(), obj->mm, &why)) << why;
        node = std::make_unique<INode>(L"n");
        node->SetObjectRef(obj);
        mod = new RetopologyComponent;
        node->GetOrMakeDerivedObject()->AddModifier(mod);
        node->EvalWorldState(0);
    }
    IParamBlock2* Block() const { return mod->GetParamBlock(0); }
};

TEST(RetopologyScheduler, StartOrderIsAscendingKeyWithTiesInRunOrder)
{
    struct Case {
        std::vector<long long> keys;
        int concurrency;
        std::vector<int> order;
    };
    const Case cases[] = {
        {{50, 10, 30, 10, 40}, 3, {1, 3, 2, 4, 0}},
        {{50, 10, 30, 10, 40}, 1, {0, 1, 2, 3, 4}},
        {{7, 7, 7}, 2, {0, 1, 2}},
        {{9}, 3, {0}},
        {{}, 3, {}},
    };
    for (const Case& c : cases) {
        const Tab<int> order = ComputeRetopologyHelper::StartOrder(c.keys, c.concurrency);
        std::vector<int> got;
        for (int i = 0; i < order.Count(); ++i)
            got.push_back(order[i]);
        EXPECT_EQ(got, c.order) << c.keys.size() << " keys, " << c.concurrency << " slots";
    }
}

TEST(RetopologyScheduler, TheProgressBarNeverFallsAndEndsFull)
{
    NodeWithModifier n("blobby_3cc");
    n.Block()->SetValue(kEngineType, 0, 1);
    n.Block()->SetValue(kNumFacesTarget, 0, 1500);
    WStr title;
    std::unique_ptr<QWidget> panel(GetRetopologyComponentDesc()->CreateQtWidget(*n.mod, *n.Block(), 0, title));
    auto* bar = panel->findChild<QProgressBar*>("retopologyProgress");
    ASSERT_NE(bar, nullptr);
    std::vector<int> values;
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) { values.push_back(v); });
    for (bool remesh : {true, false}) {
        values.clear();
        n.Block()->SetValue(kDoAutomatedRemesh, 0, remesh);
        values.clear(); // the block change resets the bar
        EXPECT_FALSE(n.mod->ComputeRetopology());
        ASSERT_FALSE(values.empty()) << remesh;
        for (std::size_t i = 1; i < values.size(); ++i)
            EXPECT_GE(values[i], values[i - 1]) << "remesh " << remesh << " step " << i;
        EXPECT_GE(values.back(), 99) << remesh;
        EXPECT_LE(values.back(), 100) << remesh;
    }
    n.mod->EndEditParams(GetCOREObjParam(), 0, nullptr);
}

TEST(RetopologyScheduler, ThreeElementsAtATimeGiveTheQuadsOfOneAtATime)
{
    std::vector<MNMesh> serial;
    for (int concurrency : {1, 3}) {
        NodeWithModifier n("blobby_3cc");
        IParamBlock2* pb = n.Block();
        pb->SetValue(kEngineType, 0, 1);
        pb->SetValue(kOstaraDoDeterministic, 0, true);
        pb->SetValue(kDoAutomatedRemesh, 0, false);
        pb->SetValue(kNumFacesTarget, 0, 1200);
        // Settings and inputs as a run makes them; then the stage alone with the slot count asked for.
        ASSERT_FALSE(n.mod->ComputeRetopology());
        RetopologyDataList data;
        for (int j = 0; j < n.mod->DataList().Count(); ++j)
            data.Append(1, &n.mod->DataList()[j]);
        ASSERT_EQ(data.Count(), 1);
        RetopologyComponentData* d = data[0];
        const int E = d->GetElementCount();
        ASSERT_EQ(E, 3);
        for (int l = 0; l < E; ++l)
            d->SetPreprocessOnlyParameters(1200 / E + l, l); // a changed target: every element runs again
        Tab<int> targets, offsets;
        Tab<float> shares;
        for (int l = 0; l < E; ++l) {
            int t = 1200 / E + l;
            float s = 100.0f / E;
            targets.Append(1, &t);
            shares.Append(1, &s);
        }
        int zero = 0;
        offsets.Append(1, &zero);
        offsets.Append(1, &E);
        bool flags[RetopologyComponentData::kHardEdgeSourceCount] = {};
        BitArray failed;
        std::wstring message;
        int memory = -1;
        ComputeRetopologyHelper helper;
        EXPECT_TRUE(helper.RetopologizeElements(failed, message, memory, data, targets, shares, offsets, flags, 1, 0.0f, 1,
                                                concurrency, nullptr));
        EXPECT_EQ(failed.NumberSet(), 0) << concurrency;
        EXPECT_GE(memory, 0);
        for (int l = 0; l < E; ++l) {
            ASSERT_TRUE(d->CopyRetopologyResult(l));
            const MNMesh* m = d->GetElementMesh(2, l, false);
            ASSERT_NE(m, nullptr);
            if (concurrency == 1) {
                serial.push_back(*m);
            } else {
                EXPECT_EQ(m->FNum(), serial[static_cast<std::size_t>(l)].FNum()) << l;
                EXPECT_TRUE(*m == serial[static_cast<std::size_t>(l)]) << "element " << l;
            }
        }
    }
}

// A Verrix map that fails on its remesh is remeshed again and run again in its slot, a bounded number of
// times. The remeshes here are the test's own: the third blob of blobby_3cc, on which Verrix's map fails
// at this target (an engine error without a row of its own: the map's rounding, engine code 1), or the
// first blob, on which it succeeds.
TEST(RetopologyScheduler, AFailedVerrixMapIsRemeshedAgainAndRunAgainInItsSlot)
{
    struct Case {
        const char* name;
        int concurrency;
        bool withRetry;     // a remesh-again function at all
        int fixedAtAttempt; // the retry whose remesh is the blob the map succeeds on (0: none)
        bool remeshFails;   // the remesh-again function reports a failed remesh
        std::vector<int> attempts;
        bool failed;
    };
    const int R = ComputeRetopologyHelper::kMapRetries;
    std::vector<int> every;
    for (int a = 1; a <= R; ++a)
        every.push_back(a);
    const Case cases[] = {
        {"no retry: the map fails on this blob", 1, false, 0, false, {}, true},
        {"fixed by the first retry", 1, true, 1, false, {1}, false},
        {"fixed by the last retry", 1, true, R, false, every, false},
        {"fixed by the first retry, three slots", 3, true, 1, false, {1}, false},
        {"never fixed", 1, true, 0, false, every, true},
        {"never fixed, three slots", 3, true, 0, false, every, true},
        {"the remesh fails", 1, true, 0, true, {1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeWithModifier n("blobby_3cc");
        IParamBlock2* pb = n.Block();
        pb->SetValue(kEngineType, 0, 0);
        pb->SetValue(kDoAutomatedRemesh, 0, false);
        pb->SetValue(kNumFacesTarget, 0, 600);
        ASSERT_FALSE(n.mod->ComputeRetopology());
        RetopologyDataList data;
        for (int j = 0; j < n.mod->DataList().Count(); ++j)
            data.Append(1, &n.mod->DataList()[j]);
        ASSERT_EQ(data.Count(), 1);
        RetopologyComponentData* d = data[0];
        const int E = d->GetElementCount();
        ASSERT_EQ(E, 3);
        Tab<int> targets, offsets;
        Tab<float> shares;
        for (int l = 0; l < E; ++l) {
            int t = 200 + l; // a changed target: every element runs again
            float share = 100.0f / E;
            d->SetVerrixParameters(t, 0.0f, 1, 0.5f, 0.0f, 0.0f, false, "", l);
            targets.Append(1, &t);
            shares.Append(1, &share);
        }
        int zero = 0;
        offsets.Append(1, &zero);
        offsets.Append(1, &E);
        const int broken = 2;

        std::vector<int> attempts;
        ComputeRetopologyHelper::RemeshAgain remeshAgain;
        if (c.withRetry)
            remeshAgain = [&](RetopologyComponentData& owner, int element, int number, int attempt) {
                EXPECT_EQ(&owner, d);
                EXPECT_EQ(element, broken);
                EXPECT_EQ(number, broken);
                attempts.push_back(attempt);
                if (c.remeshFails)
                    return false;
                const MNMesh* blob = owner.GetElementMesh(0, attempt == c.fixedAtAttempt ? 0 : broken, false);
                owner.SetElementMesh(1, element, new MNMesh(*blob));
                return true;
            };
        bool flags[RetopologyComponentData::kHardEdgeSourceCount] = {};
        BitArray failed;
        std::wstring message;
        int memory = -1;
        ComputeRetopologyHelper helper;
        EXPECT_TRUE(helper.RetopologizeElements(failed, message, memory, data, targets, shares, offsets, flags, -1,
                                                0.0f, 0, c.concurrency, nullptr, remeshAgain));
        EXPECT_EQ(attempts, c.attempts);
        for (int l = 0; l < E; ++l)
            EXPECT_EQ(failed[l] != 0, l == broken && c.failed) << "element " << l;
        // The failure reported is the map's own, as without retries; a retried success reports none.
        const std::string mapFailure = GetRetopologyErrorMessage({3, RTK::ErrorCode::EngineError, ""});
        EXPECT_EQ(message, c.failed ? std::wstring(mapFailure.begin(), mapFailure.end()) : std::wstring());
        if (!c.failed) {
            ASSERT_TRUE(d->CopyRetopologyResult(broken));
            const MNMesh* result = d->GetElementMesh(2, broken, false);
            ASSERT_NE(result, nullptr);
            EXPECT_GT(result->FNum(), 100);
        }
    }
}

// Through a whole run: on blobby_3cc at this target, Verrix's map fails on the third blob's pre-remesh
// (engine code 1) and succeeds on its remesh at another density. The bar never falls meanwhile, and the
// whole remeshed mesh is the elements' last remeshes.
TEST(RetopologyScheduler, VerrixRemeshesAnElementAgainWhenItsMapFails)
{
    NodeWithModifier n("blobby_3cc");
    IParamBlock2* pb = n.Block();
    pb->SetValue(kEngineType, 0, 0);
    pb->SetValue(kNumFacesTarget, 0, 1500);
    WStr title;
    std::unique_ptr<QWidget> panel(GetRetopologyComponentDesc()->CreateQtWidget(*n.mod, *n.Block(), 0, title));
    auto* bar = panel->findChild<QProgressBar*>("retopologyProgress");
    ASSERT_NE(bar, nullptr);
    std::vector<int> values;
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) { values.push_back(v); });
    EXPECT_FALSE(n.mod->ComputeRetopology());
    ASSERT_EQ(n.mod->DataList().Count(), 1);
    RetopologyComponentData& d = *n.mod->DataList()[0];
    ASSERT_EQ(d.GetElementCount(), 3);
    int remeshedFaces = 0;
    for (int l = 0; l < 3; ++l) {
        EXPECT_TRUE(d.IsRetopologyValid(l)) << "element " << l;
        const MNMesh* remeshed = d.GetElementMesh(1, l, false);
        ASSERT_NE(remeshed, nullptr) << l;
        remeshedFaces += remeshed->FNum();
    }
    const MNMesh* whole = d.GetWholeMesh(1, false);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->FNum(), remeshedFaces);
    ASSERT_FALSE(values.empty());
    for (std::size_t i = 1; i < values.size(); ++i)
        EXPECT_GE(values[i], values[i - 1]) << "step " << i;
    EXPECT_GE(values.back(), 99);
    n.mod->EndEditParams(GetCOREObjParam(), 0, nullptr);
}

} // namespace
