// The retopology stage in-process: the start order, the progress bar over a run, and several elements at a
// time giving the quads of one at a time.
#include "ComputeRetopologyHelper.h"
#include "RetopologyComponent.h"
#include "RetopologyComponentRollout.h"
#include "RetopologyHelpers.h"
#include "RetopologyMessages.h"

#include "RetopologyEditor/outcome.hh"
#include "testing/test_data.hh"

#include <ZendaSDK/MeshFiles.h>
#include <ZendaSDK/Util.h>

#include <QApplication>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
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

// The panel of a node's modifier, open while the object lives, and the values its progress bar takes.
struct RecordedBar {
    NodeWithModifier& node;
    std::unique_ptr<QWidget> panel;
    std::vector<int> values;

    explicit RecordedBar(NodeWithModifier& n) : node(n)
    {
        WStr title;
        panel.reset(GetRetopologyComponentDesc()->CreateQtWidget(*n.mod, *n.Block(), 0, title));
        auto* bar = panel->findChild<QProgressBar*>("retopologyProgress");
        EXPECT_NE(bar, nullptr);
        if (bar)
            QObject::connect(bar, &QProgressBar::valueChanged, [this](int v) { values.push_back(v); });
    }
    ~RecordedBar() { node.mod->EndEditParams(GetCOREObjParam(), 0, nullptr); }

    // The values never fell and ended full (99 or 100).
    void ExpectRoseToFull(const std::string& what) const
    {
        ASSERT_FALSE(values.empty()) << what;
        for (std::size_t i = 1; i < values.size(); ++i)
            EXPECT_GE(values[i], values[i - 1]) << what << " step " << i;
        EXPECT_GE(values.back(), 99) << what;
        EXPECT_LE(values.back(), 100) << what;
    }
};

// The retopology stage's inputs for the three elements of a blobby_3cc node after a run: element l gets
// the target `first + l` (changed from the run's, so every element runs again) through `configure`, and an
// equal share of the progress.
struct StageInputs {
    RetopologyDataList data;
    RetopologyComponentData* d = nullptr;
    Tab<int> targets, offsets;
    Tab<float> shares;

    StageInputs(RetopologyComponent& mod, int first, const std::function<void(RetopologyComponentData&, int, int)>& configure)
    {
        for (int j = 0; j < mod.DataList().Count(); ++j)
            data.Append(1, &mod.DataList()[j]);
        EXPECT_EQ(data.Count(), 1);
        if (data.Count() != 1)
            return;
        d = data[0];
        const int E = d->GetElementCount();
        EXPECT_EQ(E, 3);
        for (int l = 0; l < E; ++l) {
            int t = first + l;
            float share = 100.0f / static_cast<float>(E);
            configure(*d, t, l);
            targets.Append(1, &t);
            shares.Append(1, &share);
        }
        int zero = 0;
        offsets.Append(1, &zero);
        offsets.Append(1, &E);
    }

    // The stage alone on these inputs, without hard edges; its outcome in failed, message and memory.
    bool Run(int mapChannel, int engine, int concurrency, const ComputeRetopologyHelper::RemeshAgain& remeshAgain = {})
    {
        bool flags[RetopologyComponentData::kHardEdgeSourceCount] = {};
        ComputeRetopologyHelper helper;
        return helper.RetopologizeElements(failed, message, memory, data, targets, shares, offsets, flags, mapChannel,
                                           0.0f, engine, concurrency, nullptr, remeshAgain);
    }
    BitArray failed;
    std::wstring message;
    int memory = -1;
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
    RecordedBar bar(n);
    for (bool remesh : {true, false}) {
        n.Block()->SetValue(kDoAutomatedRemesh, 0, remesh);
        bar.values.clear(); // the block change resets the bar
        EXPECT_FALSE(n.mod->ComputeRetopology());
        bar.ExpectRoseToFull(remesh ? "remesh" : "no remesh");
    }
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
        StageInputs in(*n.mod, 400, [](RetopologyComponentData& d, int t, int l) { d.SetPreprocessOnlyParameters(t, l); });
        ASSERT_NE(in.d, nullptr);
        RetopologyComponentData* d = in.d;
        const int E = d->GetElementCount();
        EXPECT_TRUE(in.Run(1, 1, concurrency));
        EXPECT_EQ(in.failed.NumberSet(), 0) << concurrency;
        EXPECT_GE(in.memory, 0);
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

// The Verrix stage's inputs for a blobby_3cc node run once without its pre-remesh: element l at target
// 200 + l.
StageInputs VerrixStageWithoutRemesh(NodeWithModifier& n)
{
    IParamBlock2* pb = n.Block();
    pb->SetValue(kEngineType, 0, 0);
    pb->SetValue(kDoAutomatedRemesh, 0, false);
    pb->SetValue(kNumFacesTarget, 0, 600);
    EXPECT_FALSE(n.mod->ComputeRetopology());
    return StageInputs(*n.mod, 200, [](RetopologyComponentData& d, int t, int l) {
        d.SetVerrixParameters(t, 0.0f, 1, 0.5f, 0.0f, 0.0f, false, "", l);
    });
}

// The third blob of blobby_3cc with every odd vertex moved onto its first: a remesh on which Verrix's map
// fails with an engine error without a row of its own (the error a density-dependent rounding fault gives).
MNMesh* CollapsedBlob(const RetopologyComponentData& d)
{
    MNMesh* m = new MNMesh(*d.GetElementMesh(0, 2, false));
    for (int i = 1; i < m->VNum(); i += 2)
        m->P(i) = m->P(0);
    return m;
}

// A Verrix map that fails on its remesh is remeshed again and run again in its slot, a bounded number of
// times. The remeshes here are the test's own: the collapsed blob above, on which the map fails, or the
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
        StageInputs in = VerrixStageWithoutRemesh(n);
        ASSERT_NE(in.d, nullptr);
        RetopologyComponentData* d = in.d;
        const int E = d->GetElementCount();
        const int broken = 2;
        d->SetElementMesh(1, broken, CollapsedBlob(*d));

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
                owner.SetElementMesh(1, element,
                                     attempt == c.fixedAtAttempt ? new MNMesh(*owner.GetElementMesh(0, 0, false))
                                                                 : CollapsedBlob(owner));
                return true;
            };
        EXPECT_TRUE(in.Run(-1, 0, c.concurrency, remeshAgain));
        EXPECT_EQ(attempts, c.attempts);
        for (int l = 0; l < E; ++l)
            EXPECT_EQ(in.failed[l] != 0, l == broken && c.failed) << "element " << l;
        // The failure reported is the map's own, as without retries; a retried success reports none.
        const std::string mapFailure = GetRetopologyErrorMessage({3, RTK::ErrorCode::EngineError, ""});
        EXPECT_EQ(in.message, c.failed ? std::wstring(mapFailure.begin(), mapFailure.end()) : std::wstring());
        if (!c.failed) {
            ASSERT_TRUE(d->CopyRetopologyResult(broken));
            const MNMesh* result = d->GetElementMesh(2, broken, false);
            ASSERT_NE(result, nullptr);
            EXPECT_GT(result->FNum(), 100);
        }
    }
}

// Through a whole run of Verrix on blobby_3cc with its pre-remesh: every element ends valid, the bar never
// falls, and the whole remeshed mesh is the elements' last remeshes (after a retry, the remesh the retry
// made; the map's rounding fault that once made the third blob's first map fail here is mended, so the
// retry itself is checked by the table above).
TEST(RetopologyScheduler, VerrixRemeshesAnElementAgainWhenItsMapFails)
{
    NodeWithModifier n("blobby_3cc");
    IParamBlock2* pb = n.Block();
    pb->SetValue(kEngineType, 0, 0);
    pb->SetValue(kNumFacesTarget, 0, 1500);
    RecordedBar bar(n);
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
    bar.ExpectRoseToFull("Verrix");
}

} // namespace

// An element whose remesh follows close hard-edge lines gets a second map on a coarser remesh and keeps the
// map that lies closer to its input; otherwise it is remeshed at its own density and mapped again. The
// remeshes are the test's own: the first is the third blob moved off its input by a fifth of its size (its
// map lies that far off), the coarser one the blob in place (once mapped to four times the faces), moved
// twice as far, collapsed (the map fails), or none (the remesh fails).
TEST(RetopologyScheduler, AnElementOnCloseLinesKeepsTheCloserOfTwoMaps)
{
    enum class Coarser { InPlace, InPlaceDenser, Farther, Collapsed, RemeshFails };
    struct Case {
        const char* name;
        int concurrency;
        bool closeLines;
        Coarser coarser;
        std::vector<int> attempts;
        bool keepsFirst;
    };
    const Case cases[] = {
        {"lines not close: one map", 1, false, Coarser::InPlace, {}, true},
        {"the coarser map lies closer: kept", 1, true, Coarser::InPlace, {1}, false},
        {"the coarser map lies closer, three slots", 3, true, Coarser::InPlace, {1}, false},
        {"the coarser map lies closer with faces farther from the target: back to the first", 1, true,
         Coarser::InPlaceDenser, {1, 0}, true},
        {"the coarser map lies farther: back to the first", 1, true, Coarser::Farther, {1, 0}, true},
        {"the coarser map fails: back to the first", 1, true, Coarser::Collapsed, {1, 0}, true},
        {"the coarser remesh fails: back to the first", 1, true, Coarser::RemeshFails, {1, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeWithModifier n("blobby_3cc");
        StageInputs in = VerrixStageWithoutRemesh(n);
        ASSERT_NE(in.d, nullptr);
        RetopologyComponentData* d = in.d;
        const int element = 2;
        const MNMesh& input = *d->GetElementMesh(0, element, false);
        Box3 box;
        for (int i = 0; i < input.VNum(); ++i)
            box += input.P(i);
        const float shift = 0.2f * (box.pmax.x - box.pmin.x);
        auto moved = [&](float by) {
            MNMesh* m = new MNMesh(input);
            for (int i = 0; i < m->VNum(); ++i)
                m->P(i).x += by;
            return m;
        };
        d->SetElementMesh(1, element, moved(shift));
        d->SetRemeshFollowsCloseLines(c.closeLines, element);

        std::vector<int> attempts;
        ComputeRetopologyHelper::RemeshAgain remeshAgain = [&](RetopologyComponentData& owner, int l, int number,
                                                               int attempt) {
            EXPECT_EQ(l, element);
            EXPECT_EQ(number, element);
            attempts.push_back(attempt);
            // The element's own target, or four times it for the denser map.
            const int target = (attempt == 1 && c.coarser == Coarser::InPlaceDenser ? 4 : 1) * (200 + l);
            owner.SetVerrixParameters(target, 0.0f, 1, 0.5f, 0.0f, 0.0f, false, "", l);
            if (attempt == 0) {
                owner.SetElementMesh(1, l, moved(shift));
                return true;
            }
            switch (c.coarser) {
            case Coarser::InPlace:
            case Coarser::InPlaceDenser: owner.SetElementMesh(1, l, new MNMesh(input)); return true;
            case Coarser::Farther: owner.SetElementMesh(1, l, moved(2.0f * shift)); return true;
            case Coarser::Collapsed: owner.SetElementMesh(1, l, CollapsedBlob(owner)); return true;
            case Coarser::RemeshFails: return false;
            }
            return false;
        };
        EXPECT_TRUE(in.Run(-1, 0, c.concurrency, remeshAgain));
        EXPECT_EQ(attempts, c.attempts);
        EXPECT_EQ(in.failed.NumberSet(), 0);
        EXPECT_EQ(in.message, std::wstring());
        ASSERT_TRUE(d->CopyRetopologyResult(element));
        const MNMesh* result = d->GetElementMesh(2, element, false);
        ASSERT_NE(result, nullptr);
        EXPECT_GT(result->FNum(), 100);
        EXPECT_LT(result->FNum(), 2 * (200 + element));
        // The first map lies about the shift off the input, the map of the blob in place much closer.
        const float distance = RetopologyHelpers::SurfaceDistance(*result, input);
        if (c.keepsFirst)
            EXPECT_GT(distance, 0.5f * shift);
        else
            EXPECT_LT(distance, 0.5f * shift);
    }
}
