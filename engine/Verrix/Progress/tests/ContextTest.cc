/*
 * Exercises how stages are entered and left, where checkpoints count their ticks, when a pending
 * abort throws, and how expected tick counts come out of the models. The tests drive the one
 * object returned by context() directly and install no reporter, so abort requests are set by
 * hand. Nodes and context are shared by the tests, which is why the fixture puts the context back
 * before and after each one.
 */
#include "Verrix/Base/Error.hh"
#include "Verrix/Base/OutputStream.hh"
#include "Verrix/Progress/Context.hh"

#include <gtest/gtest.h>

namespace {

using namespace Progress;

// Leaves every node and clears the state, so that each test starts from the load-time state.
struct ContextTest : testing::Test
{
    // Resetting here as well as in TearDown covers nodes left open by code that ran before this
    // fixture was first used.
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        Context& c = context();
        // The sentinel marks the bottom of the entered nodes, so leaving nodes until it is current
        // works for whatever depth a test stopped at, including after a failed assertion.
        while (c.current.load() != &c.phony)
            c.exit_node();
        c.state = RUNNING;
        // An abort request throws only while this flag is set; left true, it would change what a
        // checkpoint does in the next test.
        c.in_call = false;
    }
};

TEST_F(ContextTest, WithoutAReporterTicksGoToTheSentinel)
{
    Context& c = context();
    // The sentinel's count may already be above zero from earlier checkpoints, so the test
    // compares against the starting value: two checkpoints must add exactly 2.
    const auto before = c.phony.ticks.load();
    bool ran = false;
    run_stage(export_quad_mesh_node(), [&] {
        checkpoint();
        checkpoint();
        ran = true;
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(c.phony.ticks.load(), before + 2);
    EXPECT_EQ(c.current.load(), &c.phony);
}

TEST_F(ContextTest, EnteringAStageOutOfOrderCountsEarlierSiblingsAsFinished)
{
    Context& c = context();
    Node* root = root_node();
    c.enter_node(root);
    EXPECT_EQ(c.top.load(), root);
    run_stage(export_quad_mesh_node(), [&] {
        // The index is the zero-based position of the entered child. The quad export is the eighth
        // child of Root, so entering it directly gives 7, and children 0 to 6 count as finished in
        // Track::compute_status. Leaving it gives 8, which adds the export itself.
        EXPECT_EQ(root->index.load(), 7);
        EXPECT_EQ(c.current.load(), export_quad_mesh_node());
        checkpoint();
        EXPECT_EQ(export_quad_mesh_node()->ticks.load(), 1u);
    });
    EXPECT_EQ(root->index.load(), 8);
    EXPECT_EQ(c.current.load(), root);

    // A stage that throws is left by its guard.
    EXPECT_THROW(run_stage(map_compute_node(), [&] {
        c.enter_node(map_compute_relaxed_node());
        EXPECT_EQ(map_compute_node()->index.load(), 0);
        c.exit_node();
        EXPECT_EQ(map_compute_node()->index.load(), 1);
        // Thrown with the map stage still open; only run_stage can leave it, which the check of
        // the current node afterwards proves.
        throw Base::Error(1);
    }), Base::Error);
    EXPECT_EQ(c.current.load(), root);
}

TEST_F(ContextTest, PipelineTreeHasTheStagesInOrderWithTheirWeights)
{
    const char* const names[] = {"Import Triangle Mesh", "Add Curves", "Add Symmetry Cuts",
                                 "Estimate Directions", "Filter Directions", "Compute Map Orientation",
                                 "Compute Map Parameters", "Export Quad Mesh", "Export T-Spline"};
    Node* root = root_node();
    EXPECT_STREQ(root->name, "Root");
    int weight = root->weight();
    int i = 0;
    for (Node* n = root->child; n != nullptr; n = n->sibling, ++i) {
        // Stops the test before names[9] would be read if the tree had grown; the check of i after
        // the loop catches a tree that has become shorter.
        ASSERT_LT(i, 9);
        EXPECT_STREQ(n->name, names[i]);
        weight += n->weight();
        for (Node* k = n->child; k != nullptr; k = k->sibling)
            weight += k->weight();
    }
    EXPECT_EQ(i, 9);
    EXPECT_STREQ(map_compute_node()->child->name, "Compute Relaxed Map");
    EXPECT_STREQ(map_compute_node()->child->sibling->name, "Compute Quantized Map");
    // The sum over Root, its children and their children. Track::compute_status divides by this
    // total, so changing one weight shifts every pipeline fraction.
    EXPECT_EQ(weight, 9866);
}

TEST_F(ContextTest, AbortTakesEffectOnlyInsideACallAndNotDuringUnwinding)
{
    Context& c = context();
    c.state = ABORT_REQUESTED;
    EXPECT_NO_THROW(checkpoint()) << "outside a call the request stays pending";
    EXPECT_EQ(c.state.load(), ABORT_REQUESTED);

    c.in_call = true;
    // The destructor runs while the thrown int is in flight. An exception leaving it would end the
    // program through std::terminate, so the checkpoint must hold the request back until unwinding
    // is over.
    struct TicksInDestructor
    {
        ~TicksInDestructor() { checkpoint(); }
    };
    try {
        TicksInDestructor during_unwinding;
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(c.state.load(), ABORT_REQUESTED);

    try {
        // The same request that survived unwinding takes effect here, at the first ordinary
        // checkpoint inside a call.
        checkpoint();
        FAIL() << "a pending abort inside a call must throw";
    } catch (const Base::Error& error) {
        EXPECT_EQ(error.code, 2);
        EXPECT_STREQ(error.what(), "Progress aborted");
    }
    // Throwing moves the state on to ABORTED. From there checkpoints pass, while check_aborted
    // still throws until the state is set back to RUNNING.
    EXPECT_EQ(c.state.load(), ABORTED);
    EXPECT_NO_THROW(checkpoint()) << "an abort on its way up does not throw again";
    EXPECT_THROW(c.check_aborted(), Base::Error);
    c.state = RUNNING;
    EXPECT_NO_THROW(c.check_aborted());
}

TEST_F(ContextTest, ExpectedTicksFollowTheModelsAndNeverDropBelowOne)
{
    auto* quantized = map_compute_quantized_node();
    quantized->trng_nmbr = 1000;
    quantized->sngl_nmbr = 10; // model negative
    EXPECT_EQ(quantized->expected_ticks(), 1u);
    quantized->sngl_nmbr = 100;
    // The model gives about 21754190.4 - 10391801.7 = 11362388.7, and the conversion to an integer
    // cuts the fraction off.
    EXPECT_EQ(quantized->expected_ticks(), static_cast<std::uint64_t>(217541.903953 * 100 - 45727.1449343 - 10346074.5944));
    auto* cross = cross_field_compute_node();
    cross->trng_nmbr = 1000;
    EXPECT_EQ(cross->expected_ticks(), 8635u);
    // Cut to an integer, 0.5 would become 0, and converting -3.0 to an unsigned type is undefined
    // in C++; the lower bound of 1 covers both.
    EXPECT_EQ(expected_ticks_from_model(0.5), 1u);
    EXPECT_EQ(expected_ticks_from_model(-3.0), 1u);

    auto* spline = export_t_spline_node();
    spline->trng_nmbr = 12;
    spline->quad_nmbr = 30;
    spline->bndr_tlrn = 0.5;
    spline->intr_tlrn = 0.25;
    Base::OStringStream os;
    spline->print_parameters(os);
    // Each parameter is written as name and value, each followed by a comma and a space, so the
    // text ends in a separator. A node without parameters writes nothing.
    EXPECT_EQ(os.str(), "trng_nmbr, 12, quad_nmbr, 30, bndr_tlrn, 0.5, intr_tlrn, 0.25, ");
    Base::OStringStream plain;
    add_curves_node()->print_parameters(plain);
    EXPECT_EQ(plain.str(), "");
}

} // namespace
