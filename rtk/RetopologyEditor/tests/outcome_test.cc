/*
 * Pins the small value that tells how an operation ended: a code, an error number and a text. The
 * cases cover the default state, a failure built by make_failure_outcome, copying and assignment,
 * and the rule that success is read from the code and not from the text. The last case pins the
 * error numbers themselves, so renumbering one or giving two the same number breaks it.
 */
#include "RetopologyEditor/outcome.hh"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Outcome, DefaultIsSuccessWithoutErrorOrText)
{
    const RTK::Outcome o;
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.error, 0);
    EXPECT_TRUE(o.message.empty());
    EXPECT_TRUE(o.succeeded());
}

TEST(Outcome, FailureCarriesCodeThreeNumberAndTextAndCopiesAsAValue)
{
    const RTK::Outcome failure = RTK::make_failure_outcome(46, "x");
    EXPECT_EQ(failure.code, 3);
    EXPECT_EQ(failure.error, 46);
    EXPECT_EQ(failure.message, "x");
    EXPECT_FALSE(failure.succeeded());

    RTK::Outcome copy = failure;
    copy.message += "y";
    EXPECT_EQ(failure.message, "x");
    // Starts as a success, so the assignment has to overwrite all three fields for the checks
    // below to hold.
    RTK::Outcome assigned;
    assigned = failure;
    EXPECT_EQ(assigned.code, 3);
    EXPECT_EQ(assigned.error, 46);
    EXPECT_EQ(assigned.message, "x");
}

TEST(Outcome, SuccessIsDecidedByTheCodeAloneEvenWithAText)
{
    RTK::Outcome o;
    o.message = "Success creating proxy";
    EXPECT_TRUE(o.succeeded());
}

// Every number 1..47 except the four unused ones names exactly one failure.
TEST(Outcome, ErrorNumbersCoverOneToFortySevenWithoutTheUnusedOnes)
{
    namespace E = RTK::ErrorCode;
    // Kept by hand: a new error number has to be added here, and the range or the gaps below
    // adjusted with it.
    const int all[] = {E::TaskException, E::EngineError, E::EngineWrongParameters, E::EngineQpIterationLimit,
                       E::EngineQpFailed, E::EngineTooManyFaces, E::EngineMeshTooSmall, E::EngineManyComponents,
                       E::EngineNonManifold, E::EngineCurveParameterization, E::EngineCrossFieldFailed,
                       E::EngineCrossFieldMissing, E::EngineMapWithoutCrossField, E::EngineQuadsManyComponents,
                       E::EngineQuadsTooDense, E::Aborted, E::OstaraInputRefused, E::OstaraSymmetryUnsupported,
                       E::OstaraWrongParameters, E::OstaraCrossFieldFailed, E::OstaraSingularities,
                       E::OstaraInterrupted, E::OstaraQuadsUnknown, E::OstaraExtractionError,
                       E::OstaraStandardException, E::VelundInputRefused, E::VelundSymmetryUnsupported,
                       E::VelundWrongParameters, E::VelundCrossFieldFailed, E::VelundSingularities,
                       E::VelundInterrupted, E::VelundQuadsFailed, E::VelundSubdivideEdgeDiff,
                       E::VelundEquationNan, E::VelundNextEdgeNotFound, E::VelundBadAllocation,
                       E::VelundOtherException, E::ComputeQuadsException, E::MirrorQuads, E::ProxyCreation,
                       E::SubdivideAndRemap, E::PreprocessFailed, E::PreprocessAborted};
    // 47 numbers less the four gaps leave 43, the length of the list above.
    std::set<int> expected;
    for (int n = 1; n <= 47; ++n)
        if (n != 2 && n != 3 && n != 23 && n != 33)
            expected.insert(n);
    // A set drops duplicates, so it is smaller than the array as soon as two names share a number.
    const std::set<int> seen(std::begin(all), std::end(all));
    EXPECT_EQ(seen.size(), std::size(all)) << "two names share a number";
    EXPECT_EQ(seen, expected);
    // The set comparison would not notice two names swapping their numbers, so these three are
    // also pinned one by one.
    EXPECT_EQ(E::Aborted, 18);
    EXPECT_EQ(E::PreprocessFailed, 46);
    EXPECT_EQ(E::PreprocessAborted, 47);
}

} // namespace
