/*
 * Holds the error classes and Outcome to one list of messages in which the position is the code.
 * The classes know growing parts of it: Base::Error codes 0 to 2, TAVIS::Error up to 28,
 * IGM::Error up to 42 and Verrix::Error, like Outcome, up to 121. Past its own part a class
 * answers "Unknown error". The remaining tests cover codes outside the list, errors read through a
 * base class, and how Outcome compares and rethrows.
 */
#include "Verrix/Base/Error.hh"
#include "Verrix/Base/Outcome.hh"
#include "Verrix/Base/VerrixError.hh"
#include "Verrix/IGM/Core/IGMError.hh"
#include "Verrix/Tavis/TavisError.hh"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The coded messages, code by code (the texts of codes 6 and 7 are our own).
const std::vector<std::string> MESSAGES = {
    "Success",
    "TODO: Undefined error message",
    "Progress aborted",
    "Unspecified Tavis Failure",
    "Unspecified Eigen Failure",
    "Unspecified Gurobi Exception",
    "Gurobi environment start-up failure",
    "Gurobi model start-up failure",
    "Quadratic program initialization failed",
    "Quadratic program optimization failed",
    "Quadratic program maximum iterations exceeded",
    "IPOPT step failure",
    "IPOPT Unspecified failure",
    "Unspecified CBC Exception",
    "Mixed integer problem solver cannot find a solution",
    "Mixed integer problem solution incorrect",
    "DO cloud request intialization failure [defect]",
    "DO cloud request execution failed, [network problem]",
    "DO cloud configuration set value is invalid",
    "DO cloud job data invalid [defect]",
    "DO cloud job subscription limit exceeded, check account",
    "DO cloud job not found [defect]",
    "DO cloud job unrecognized failure [defect]",
    "DO cloud job http status code not found [defect | network problem]",
    "DO cloud job location not found [defect | network problem]",
    "DO cloud CPLEX solution mismatch [defect | network problem]",
    "A variable is not in the expected set",
    "LSQ constrained problem resulted in a singular system",
    "LSQ problem does not have solution",
    "Quad Mesh contained non-Quad facets",
    "Quad Mesh contains no facets",
    "Quad Mesh contains no facets",
    "Memory allocation failure",
    "QGP failure in the bounded distortion projection",
    "Non manifold quad mesh result not supported",
    "Output quad mesh has an edge collapsing in a point",
    "Output quad mesh has an edge from a vertex to itself",
    "Cannot generate a quad mesh",
    "Lost map between decimated and reference face",
    "Quad mesh extracted connectivity is illegal",
    "Undesired properties present when preparing mesh",
    "Expected failure",
    "Map computation collapsed singularities",
    "Unspecified general exception",
    "Unspecified standard exception",
    "Cannot read mesh file",
    "Cannot write mesh to file",
    "A pointer supposed to mark the begin of an array is the nullpointer",
    "Index type size is insufficient, replace usnigned short with int/unsigned int",
    "Work mesh is not initialized",
    "Failed locking the work mesh",
    "Invalid work mesh vertex index",
    "Vertex pair does not define an edge",
    "The work mesh vertex is not on the boundary, but is expected to be",
    "The work mesh edge is not on the boundary, but is expected to be",
    "Acccessing an inactive operation, call preprare() first",
    "Input mesh is missing",
    "Input mesh too many faces",
    "Input mesh too small",
    "Input mesh has multiple components",
    "Input mesh triangle refers to an invalid vertex index",
    "Input metric ratio invalid",
    "Direction field curvature data missing",
    "Invalid geodesic radius",
    "Invalid magnitude filter",
    "Invalid anisotropy filter",
    "Invalid Direction field curvature regularity",
    "Symmetry data required, but missing",
    "Symmetry cut doe not contain any edges",
    "Invalid symmetry cut index",
    "Invalid symmetry cut planes",
    "Singularity move not permitted",
    "Vertex is not a singularity",
    "From-vertex not set, and has to be set before to-vertex",
    "From-vertex cannot be set after setting the to-vertex",
    "Curve data required, but missing",
    "Curve refers to an invalid vertex",
    "Curve definition not provided",
    "Curve vertex sequence too short",
    "Work mesh vertex sequence discontinuous",
    "Work mesh edge is not on a feature",
    "The curve to vertex map is invalid (or the definition is broken)",
    "The assigned curve introduces a discontinuity at an assigned feature vertex",
    "Curve assign tolerance is invalid",
    "[Bug] Curve arc-length parameterization failed",
    "Cross Field minimum vertex valence invalid",
    "Cross field computation fails",
    "Cross field is missing",
    "Minimum interior valence invalid",
    "Cannot compute the map since the cross field has not been computed",
    "Invalid map adaptivity",
    "Invalid map anisotropy",
    "Invalid map target edge number",
    "Invalid map target edge deviation",
    "Invalid map target edge length",
    "Invalid map target face number",
    "Invalid map target face number tolerance",
    "Map data is missing",
    "Map data is missing",
    "Quad mesh is not extracted",
    "Failed to evaluate the quad mesh face",
    "Illegal refinement level (must be an integer > 0)",
    "Illegal sampling level (must be an integer > 0)",
    "Failed to save the quad mesh",
    "[Bug] Quad mesh sampling failed",
    "Output quad mesh has multiple components",
    "Output quad mesh too dense",
    "Output quad mesh is defective",
    "Illegal max iteration number (must be > 0)",
    "T-Spline surface not built",
    "T-Spline surface failed to approximate input mesh",
    "Invalid T-Spline surface built",
    "Invalid T-Spline behavior version",
    "Input mesh non-manifold",
    "Invalid symmetry plane number",
    "No symmetry cut indices provided",
    "No symmetry planes provided",
    "Approximation rolerances are not supported in T-Spline symmetry builds",
    "Failure to find a required axial symmetry in the T-spline surface",
    "Invalid quad mesh vertex index",
    "The input mesh is degenerate",
    "Illegal edge sample number, must be >= 0",
};

// Reads each code through all five types. Code 27, for example, has its text in Outcome, Verrix,
// IGM and TAVIS but is unknown to Base, while code 43 is the first one that IGM does not know.
TEST(CodedMessages, EveryLayerReadsTheSameTextForItsRows)
{
    // The size is checked first because the loop indexes the list without a bounds check. It also
    // catches a lost comma, which would join two neighbouring strings and shift the codes after
    // them.
    ASSERT_EQ(MESSAGES.size(), 122u);
    for (int code = 0; code < 122; ++code) {
        // Adds the code to failure messages, which would otherwise not tell which of the 122
        // rounds went wrong.
        SCOPED_TRACE(code);
        const Verrix::Outcome outcome(static_cast<Verrix::Outcome::ErrorIndex>(code));
        // One side is a std::string, so this compares the characters and not two pointers.
        EXPECT_EQ(outcome.error_message(), MESSAGES[code]);
        EXPECT_EQ(Verrix::Error(code).what(), MESSAGES[code]);
        const std::string beyond = "Unknown error";
        EXPECT_EQ(IGM::Error(code).what(), code < 43 ? MESSAGES[code] : beyond);
        EXPECT_EQ(TAVIS::Error(code).what(), code < 29 ? MESSAGES[code] : beyond);
        EXPECT_EQ(Base::Error(code).what(), code < 3 ? MESSAGES[code] : beyond);
    }
}

TEST(CodedMessages, CodesOutsideTheTableReadUnknownError)
{
    // The values -1 and 122 lie directly outside the valid range 0 to 121, where an off-by-one in
    // a bounds check would show. A negative code needs its own test, since a check of the upper
    // end alone would let it through.
    for (int code : {-1, 122, 1000}) {
        EXPECT_STREQ(Verrix::Outcome(static_cast<Verrix::Outcome::ErrorIndex>(code)).error_message(),
                     "Unknown error");
        EXPECT_STREQ(Verrix::Error(code).what(), "Unknown error");
    }
}

// A handler for a base type must still get the text from the table of the type that was thrown.
// This matters where the code lies beyond the base's own part of the list.
TEST(CodedMessages, DerivedErrorsReadTheirTableThroughTheBase)
{
    // Code 2 is the last one Base::Error knows itself, so this text would come out right from
    // either table.
    const Verrix::Error aborted(2);
    const Base::Error& as_base = aborted;
    EXPECT_STREQ(as_base.what(), "Progress aborted");
    // Code 50 is beyond the base's three rows, so the right text proves that the lookup went to
    // the Verrix table.
    const Verrix::Error locked(50);
    EXPECT_STREQ(static_cast<const Base::Error&>(locked).what(), "Failed locking the work mesh");
    try {
        // The handler catches by reference to the base, which works because Verrix::Error derives
        // from TAVIS::Error. The code and the text must both survive the throw.
        throw Verrix::Error(27);
    } catch (const TAVIS::Error& error) {
        EXPECT_EQ(error.code, 27);
        EXPECT_STREQ(error.what(), "LSQ constrained problem resulted in a singular system");
    }
    // Code 42 is the last row of the IGM part, reached here through a class derived from it.
    const IGM::QuantizationError quantization(42);
    EXPECT_STREQ(quantization.what(), "Map computation collapsed singularities");
}

// An Outcome works both as a return value and as an exception: rethrow() does nothing on success
// and throws an Outcome with the same code on failure.
TEST(Outcome, DefaultIsSuccessAndRethrowKeepsTheCode)
{
    const Verrix::Outcome success;
    EXPECT_TRUE(success.ok());
    EXPECT_TRUE(success == Verrix::Outcome::SUCCESS);
    EXPECT_STREQ(success.error_message(), "Success");
    EXPECT_NO_THROW(success.rethrow());

    const Verrix::Outcome failed(Verrix::Outcome::WORK_MESH_LOCK_FAILED);
    EXPECT_FALSE(failed.ok());
    try {
        failed.rethrow();
        // Reached only if rethrow() returned, which would otherwise let the test pass without a
        // check in the handler.
        FAIL() << "rethrow of a failure returned";
    } catch (const Verrix::Outcome& thrown) {
        EXPECT_EQ(thrown.error_index(), 50);
    }

    // Rows 30 and 31 of the list have the same text. Outcomes are compared by code, so two
    // failures that read alike still count as different.
    const Verrix::Outcome no_facets(Verrix::Outcome::IGM_QUAD_MESH_NO_FACETS_2);
    EXPECT_STREQ(no_facets.error_message(), "Quad Mesh contains no facets");
    EXPECT_TRUE(no_facets != Verrix::Outcome::IGM_QUAD_MESH_NO_FACETS);
    // Ties a name near the end of the enumeration to its number. An enumerator added or removed
    // before it would shift the value away from 112, the row of the T-Spline behavior version
    // message.
    EXPECT_EQ(Verrix::Outcome::EXPORT_TSPLINE_VERSION_INVALID, 112);
}

} // namespace
