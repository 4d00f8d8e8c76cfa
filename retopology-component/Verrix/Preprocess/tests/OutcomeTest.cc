/*
 * Checks how preprocessing outcomes are built, copied, thrown and finally turned into toolkit
 * outcomes. A plain integer code is kept as given, while a failed library outcome is folded into
 * code 4, or into 2 when it reports 51, and stays readable through the wrapper. The last test
 * follows both kinds through the runner's conversion, where the module's code and text end up in
 * the toolkit message.
 */
#include "Verrix/Preprocess/Outcome.hh"
#include "preprocess_runner.hh"
#include "sdk/pf_base/outcome.h"

#include <gtest/gtest.h>

namespace {

using Verrix::Preprocess::Outcome;

TEST(PreprocessOutcome, CodesCarryTheirTexts)
{
    // The last two rows sit just outside the known range 0 to 10 and expect an empty text;
    // EXPECT_STREQ tells that apart from a null pointer, so a lookup returning null would fail
    // here.
    const std::pair<int, const char*> table[] = {
        {0, "Success"},
        {1, "TODO: Undefined error message"},
        {2, "Progress aborted"},
        {3, "Unknown, uninitialized error code"},
        {4, "PFK error"},
        {5, "PFK inspector returned an unknown defect type"},
        {6, "PFK inspector returned a selection with no triangles"},
        {7, "Some components of the input mesh could not be processed"},
        {8, "The input mesh could not be processed"},
        {9, "Vertex could not be found in triangle"},
        {10, "Preprocess result mesh contains multiple components"},
        {11, ""},
        {-1, ""},
    };
    for (const auto& [code, text] : table) {
        EXPECT_STREQ(Outcome::message(code), text) << code;
        EXPECT_STREQ(Outcome(code).message(), text) << code;
    }
}

TEST(PreprocessOutcome, LibraryFailuresBecomeFourOrTwoAndKeepTheirCopy)
{
    const Outcome failed{PFG::OUTCOME(5)};
    EXPECT_EQ(failed.code(), 4);
    ASSERT_NE(failed.library_outcome(), nullptr);
    EXPECT_EQ(failed.library_outcome()->get_error_code(), 5);

    const Outcome cancelled{PFG::OUTCOME(51)};
    EXPECT_EQ(cancelled.code(), 2);
    EXPECT_STREQ(cancelled.message(), "Progress aborted");
    ASSERT_NE(cancelled.library_outcome(), nullptr);
    EXPECT_EQ(cancelled.library_outcome()->get_error_code(), 51);

    EXPECT_EQ(Outcome(9).library_outcome(), nullptr);
    EXPECT_TRUE(Outcome().ok());
}

TEST(PreprocessOutcome, CopiesOwnSeparateLibraryOutcomes)
{
    // Held on the heap so that it can be destroyed before its copies are read.
    auto original = std::make_unique<Outcome>(PFG::OUTCOME(3));
    Outcome copy(*original);
    // Starts from a plain code, so the assignment has to create a library outcome where there was
    // none; assigning Outcome(6) later covers the reverse, dropping the one held.
    Outcome assigned(7);
    assigned = *original;
    // A null pointer would also pass the inequality below, so it is ruled out first.
    ASSERT_NE(copy.library_outcome(), nullptr);
    EXPECT_NE(copy.library_outcome(), original->library_outcome());
    EXPECT_NE(assigned.library_outcome(), original->library_outcome());
    original.reset(); // the copies stay readable
    EXPECT_EQ(copy.library_outcome()->get_error_code(), 3);
    EXPECT_EQ(assigned.library_outcome()->get_error_code(), 3);
    EXPECT_EQ(assigned.code(), 4);
    assigned = Outcome(6);
    EXPECT_EQ(assigned.library_outcome(), nullptr);
}

TEST(PreprocessOutcome, RaisingHelpersThrowTheOutcome)
{
    EXPECT_NO_THROW(Verrix::Preprocess::raise_if_failed(PFG::OUTCOME()));
    try {
        Verrix::Preprocess::raise_if_failed(PFG::OUTCOME(51));
        FAIL() << "no throw";
    }
    catch (const Outcome& o) {
        EXPECT_EQ(o.code(), 2);
        EXPECT_NE(o.library_outcome(), nullptr);
    }
    try {
        Verrix::Preprocess::raise_outcome(9);
        FAIL() << "no throw";
    }
    catch (const Outcome& o) {
        EXPECT_EQ(o.code(), 9);
        EXPECT_EQ(o.library_outcome(), nullptr);
    }
}

TEST(PreprocessRunner, ModuleOutcomesConvertToToolkitOutcomes)
{
    struct Case
    {
        Outcome module;
        int code, error;
        const char* message;
    };
    // Code 2 gives error 47 whether set directly or derived from library code 51. Other failures
    // give 46 with the module's index in the text: library code 5 reads "Error index = 4".
    const Case cases[] = {
        {Outcome(), 0, 0, ""},
        {Outcome(2), 3, 47, "Aborted as requested"},
        {Outcome(PFG::OUTCOME(51)), 3, 47, "Aborted as requested"},
        {Outcome(PFG::OUTCOME(5)), 3, 46, "Error index = 4.  Message = PFK error"},
        {Outcome(1), 3, 46, "Error index = 1.  Message = TODO: Undefined error message"},
        {Outcome(9), 3, 46, "Error index = 9.  Message = Vertex could not be found in triangle"},
    };
    for (const Case& c : cases) {
        const RTK::Outcome o = RTK::preprocess_outcome_to_outcome(c.module);
        EXPECT_EQ(o.code, c.code) << c.message;
        EXPECT_EQ(o.error, c.error) << c.message;
        EXPECT_EQ(o.message, c.message);
    }
}

} // namespace
