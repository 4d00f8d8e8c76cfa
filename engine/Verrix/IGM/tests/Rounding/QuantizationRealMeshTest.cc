// Quantization type 0 on motorcycle-graph layouts of real meshes (the layout tests' set-up: features
// sharper than 60 degrees, cross field, relaxed parametrization, graph in extension mode 0) with the real
// lengths the graph measured: equal opposite sides, no negative length, keep-positive edges with a real
// length kept above 0, each kept loop lowering the sum of squared normalized errors and the result a
// fixed point of the checked pass; the same steps run one by one give the same lengths; target matching;
// and every loop of the quantized layouts at several scales keeping opposite sides equal.
#include "Verrix/Base/Error.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/IGM/Rounding/LoopGraph.hh"
#include "Verrix/IGM/Layout/MotorcycleGraphGenerator.hh"
#include "Verrix/IGM/Rounding/Quantization.hh"
#include "Verrix/IGM/Core/UVMeshAccessor.hh"

#include "LoopLayouts.hh"
#include "QuantizationChecks.hh"
#include "ParamFixtures.hh"

#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <cfloat>
#include <chrono>
#include <memory>
#include <set>

namespace IGM {
namespace {

using test::integer_lengths;
using test::invariant_errors;
using test::squared_error;

// The motorcycle-graph layout of a parametrized copy, with the real lengths the graph measured; the error
// code when the graph fails.
struct RealLayout
{
    TriMesh mesh;
    UVAccessor uv {mesh, "IGM:uv"};
    MotorcycleGraphGenerator generator {uv};
    int error = 0;

    explicit RealLayout(const std::string& _name) : mesh(test::parametrized_mesh(_name))
    {
        error = test::trace_layout(generator);
    }
    MappedTMesh& t() { return generator.tmesh(); }
};

struct Case
{
    const char* mesh;
    friend std::ostream& operator<<(std::ostream& _os, const Case& _c) { return _os << _c.mesh; }
};

// The layout of the case's mesh and the real lengths the graph measured; skips when the graph fails.
class QuantizationOnRealLayout : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        layout = std::make_unique<RealLayout>(GetParam().mesh);
        if (layout->error)
            GTEST_SKIP() << "the motorcycle graph of " << GetParam().mesh << " failed (IGM::Error " << layout->error << ")";
        for (int e = 0; e < layout->t().n_edges(); ++e)
            real.push_back(layout->t().length(e));
    }
    std::unique_ptr<RealLayout> layout;
    std::vector<double> real;
};

TEST_P(QuantizationOnRealLayout, TypeZeroGivesConsistentIntegerLengths)
{
    const Case c = GetParam();
    MappedTMesh& t = layout->t();
    const int mode = t.check_mode();

    const auto t0 = std::chrono::steady_clock::now();
    Quantization q(t, false);
    q.quantize(0, 1.0, FLT_MAX, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::vector<int> result = integer_lengths(t);

    EXPECT_EQ(invariant_errors(t), "");
    for (int e = 0; e < t.n_edges(); ++e)
        EXPECT_EQ(t.length(e), real[e]); // no target: real lengths unscaled
    std::printf("%s: %d patches, integer area %.0f, squared error %.3f, %.3f s\n", c.mesh, t.n_faces(),
                t.integer_area(), squared_error(t), seconds);
    EXPECT_EQ(q.scale, 1.0);

    // The same steps one by one: every kept loop lowers the squared error, the first pass keeps some, the
    // checked pass on the filled lengths gives the result, and one more checked pass keeps nothing.
    t.set_check_mode(mode);
    const test::GreedyReplay replay = test::replay_greedy_insertion(t);
    EXPECT_GT(replay.kept_loops, 0);
    EXPECT_EQ(replay.kept_without_gain, 0);
    EXPECT_LT(replay.after_first_pass, replay.start);
    EXPECT_LE(replay.after_checked_pass, replay.after_fill);
    EXPECT_TRUE(replay.same_lengths);
    EXPECT_TRUE(replay.checked_pass_fixed);
    EXPECT_EQ(integer_lengths(t), result);
}

TEST_P(QuantizationOnRealLayout, TargetMatchingScalesTowardsTheTarget)
{
    // The map computation's request: 1000 quads within 100.
    const Case c = GetParam();
    MappedTMesh& t = layout->t();
    const double area = t.area();
    Quantization q(t, false);
    q.target_face_number = 1000;
    q.target_face_number_tolerance = 100;
    q.quantize(0, 1.0, FLT_MAX, nullptr);
    EXPECT_EQ(invariant_errors(t), "");
    for (int e = 0; e < t.n_edges(); ++e)
        EXPECT_DOUBLE_EQ(t.length(e), real[e] * q.scale);
    const double quads = t.integer_area();
    std::printf("%s: target 1000, quads %.0f, scale %.4f (area scale %.4f)\n", c.mesh, quads, q.scale,
                std::sqrt(1000.0 / area));
    EXPECT_NEAR(quads, 1000.0, 300.0);
}

TEST_P(QuantizationOnRealLayout, EveryLoopKeepsOppositeSidesEqual)
{
    // Type 0 at several scales of the real lengths (the probes of target matching ask such scales), then for
    // every edge and both directions: one unit more (or less) per listed crossing of the loop leaves every
    // patch's side differences as they were. The cheapest walks of a real layout pass some patch directions
    // twice, which small layouts rarely show.
    const Case c = GetParam();
    MappedTMesh& t = layout->t();
    const test::PatchSides sides = test::read_patch_sides(t);
    int loops = 0, broken = 0, multiple = 0;
    std::vector<int> loop;
    for (double scale : {1.0, 0.8404, 0.5, 2.5}) {
        for (int e = 0; e < t.n_edges(); ++e)
            t.set_length(e, real[e] * scale);
        Quantization q(t, false);
        q.quantize(0, 1.0, FLT_MAX, nullptr);
        EXPECT_EQ(invariant_errors(t), "") << "scale " << scale;
        LoopGraph graph(t);
        const auto before = test::side_differences(t, sides);
        for (int e = 0; e < t.n_edges(); ++e) {
            if (t.deleted(e))
                continue;
            for (bool shorten : {false, true}) {
                graph.find_cycle(e, shorten, loop);
                if (loop.empty())
                    continue;
                ++loops;
                multiple += std::set<int>(loop.begin(), loop.end()).size() != loop.size();
                const int w = shorten ? -1 : 1;
                for (int x : loop)
                    t.set_integer_length(x, t.integer_length(x) + w);
                broken += test::side_differences(t, sides) != before;
                for (int x : loop)
                    t.set_integer_length(x, t.integer_length(x) - w);
            }
        }
    }
    std::printf("%s: %d loops, %d crossing an edge more than once\n", c.mesh, loops, multiple);
    EXPECT_EQ(broken, 0);
    EXPECT_GT(loops, 0);
}

TEST_P(QuantizationOnRealLayout, TypeZeroIsTheSameForAnyNumberOfThreads)
{
    // The greedy passes search the loops of several edges at a time ahead of taking them in order: one
    // thread (no look-ahead), two and five give the same lengths through the same kept loops, at the scale
    // of the layout and at the smaller scales of target matching's probes.
    MappedTMesh& t = layout->t();
    for (double scale : {1.0, 0.5}) {
        std::vector<int> lengths[3];
        std::vector<std::vector<int>> kept[3];
        const int threads[3] = {1, 2, 5};
        for (int k = 0; k < 3; ++k) {
            for (int e = 0; e < t.n_edges(); ++e)
                t.set_length(e, real[e] * scale);
            tbb::task_arena arena(threads[k]);
            arena.execute([&] {
                Quantization q(t, false);
                q.loop_kept = [&](const std::vector<int>& _loop) { kept[k].push_back(_loop); };
                q.quantize(0, 1.0, FLT_MAX, nullptr);
            });
            lengths[k] = integer_lengths(t);
        }
        EXPECT_GT(kept[0].size(), 0u) << "scale " << scale;
        for (int k = 1; k < 3; ++k) {
            EXPECT_EQ(lengths[k], lengths[0]) << threads[k] << " threads, scale " << scale;
            EXPECT_EQ(kept[k], kept[0]) << threads[k] << " threads, scale " << scale;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Meshes, QuantizationOnRealLayout,
                         ::testing::Values(Case {"eight"}, Case {"mushroom"}, Case {"knot1"}, Case {"bunny00"},
                                           Case {"fandisk"}),
                         [](const auto& _info) { return std::string(_info.param.mesh); });

} // namespace
} // namespace IGM
