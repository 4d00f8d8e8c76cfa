// Kernel outcomes and their merge; counted references.
#include "KernelFixtures.hh"

#include "Verrix/Export/KernelOutcome.hh"

#include <initializer_list>

namespace {

using kurvant::Outcome;
using kurvant_test::KernelTest;

class KernelOutcomeTest : public KernelTest {};

// Lists the codes in the order they were merged. MergeTable also calls this for outcomes that have
// no extended outcome, and relies on a child count of 0 there.
std::vector<uint8_t> children(const Outcome& _o)
{
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < kurvant_ExtOutcome_childOutcomeCount(_o.ext_handle()); ++i)
        out.push_back(kurvant_test_childCode(_o.ext_handle(), i));
    return out;
}

TEST_F(KernelOutcomeTest, KernelJudgesTheBindingCodes)
{
    // The casts to int make a failure print the code as a number, since a uint8_t would be
    // streamed as a character.
    for (uint8_t c : {1, 3, 24})
        EXPECT_TRUE(kurvant_Outcome_isSuccess(c)) << int(c);
    for (uint8_t c : {14, 15, 16, 21, 26, 27, 28, 29, 30, 41})
        EXPECT_FALSE(kurvant_Outcome_isSuccess(c)) << int(c);
}

TEST_F(KernelOutcomeTest, MergeTable)
{
    struct Case
    {
        std::vector<uint8_t> merged; // merged in order into a start of 24
        uint8_t code;
        std::vector<uint8_t> children;
    };
    // 24 is neutral: merged with 1 it leaves 1 and no children. Two other codes start a child
    // list, which stays flat as more are added. Successes alone give 1, failures alone 16, and a
    // mix 29: 1 with 16 gives 29, and a further 3 leaves it at 29.
    const Case cases[] = {
        {{}, 24, {}},
        {{24}, 24, {}},
        {{1}, 1, {}},
        {{1, 24}, 1, {}},
        {{1, 16}, 29, {1, 16}},
        {{14, 21}, 16, {14, 21}},
        {{1, 3}, 1, {1, 3}},
        {{1, 1}, 1, {1, 1}},
        {{1, 16, 3}, 29, {1, 16, 3}},
        {{16, 16, 1}, 29, {16, 16, 1}},
    };
    for (const Case& c : cases) {
        Outcome o(24);
        for (uint8_t m : c.merged)
            o.combine(Outcome(m));
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(children(o), c.children);
    }
}

TEST_F(KernelOutcomeTest, MergingIntoNothingTakesTheOtherWithoutExtendedOutcome)
{
    Outcome o(24);
    o.combine(Outcome(1));
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.ext_handle(), nullptr);
    // Plain assignment replaces the merged code instead of combining with it.
    o = Outcome(16);
    EXPECT_EQ(o.code, 16);
}

TEST_F(KernelOutcomeTest, MergeKeepsTheChildrensChainsCounted)
{
    kurvant::Surface a = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    kurvant::Surface b = kurvant_test::make_surface(kurvant_test::grid(1, 1));
    Outcome o(24);
    o.combine(Outcome(1, a));
    o.combine(Outcome(16, b));
    // Drops the test's own references while the merged outcome still lists both children. The
    // fixture's count comparison then shows whether the outcome gives everything back when it is
    // destroyed.
    a.release();
    b.release();
    EXPECT_EQ(o.code, 29);
    ASSERT_EQ(children(o), (std::vector<uint8_t>{1, 16}));
    const Outcome copy = o; // shares the extended outcome
    EXPECT_EQ(copy.ext_handle(), o.ext_handle());
}

TEST_F(KernelOutcomeTest, SurfaceCopiesAndMovesCount)
{
    kurvant_test_Counts before{}, after{};
    kurvant::Surface s = kurvant_test::make_surface(kurvant_test::grid(2, 2));
    // Taken while `s` already exists, so the differences below come from the copy alone.
    kurvant_test_counts(&before);
    {
        const kurvant::Surface copy = s;
        kurvant::Surface moved = std::move(const_cast<kurvant::Surface&>(copy));
        kurvant_test_counts(&after);
        // One more, not two, for two further variables: the move hands its count over.
        EXPECT_EQ(after.chain_counts, before.chain_counts + 1);
        EXPECT_TRUE(copy.is_null());
        EXPECT_EQ(moved, s);
    }
    kurvant_test_counts(&after);
    EXPECT_EQ(after.chain_counts, before.chain_counts);
}

} // namespace
