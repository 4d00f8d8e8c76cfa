// The retopology stage in-process: the start order, the progress bar over a run, and several elements at a
// time giving the quads of one at a time.
#include "ComputeRetopologyHelper.h"
#include "RetopologyComponent.h"
#include "RetopologyComponentRollout.h"

#include "testing/test_data.hh"

#include <ZendaSDK/MeshFiles.h>
#include <ZendaSDK/Util.h>

#include <QApplication>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <cstdlib>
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

} // namespace
