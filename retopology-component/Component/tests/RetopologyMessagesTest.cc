/*
 * Checks the texts shown for failed elements, the usage figures put together and sent after a run,
 * and the lookup of numbered strings. The payload tests start from the run given by
 * ThreeElements(), change single figures and read the result by key through Value(). Sending
 * depends on process-wide state, namely the collection switch, the line sink and the list of
 * packages, and the string lookup depends on the module handle. The tests set what they need first
 * and switch collection, sink and handle off again at their end.
 */
#include "RetopologyMessages.h"
#include "RetopologyStrings.h"

#include <ZendaSDK/HostServices.h>
#include <ZendaSDK/WStr.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

TEST(RetopologyErrorMessage, KnownCodesGiveTheFixedTextsOthersTheEditorsOwn)
{
    struct Case {
        int code;
        const char* expected;
    };
    // Codes 5 and 9 lie in gaps between known codes and 41 just past the last one, so a lookup by
    // range instead of by exact code would fail here.
    const Case cases[] = {
        {4, "Verrix was unable to process this mesh.  Try using Mesh Cleaner to fix degeneracies or the Subdivide "
            "modifier to make triangles more regular in size."},
        {6, "The input mesh has long thin triangles.  Enable Preprocess Mesh or use the Subdivide modifier to "
            "reshape the thin triangles."},
        {7, "The specified edge constraints are too close to each other.  Use the Subdivide modifier to add more "
            "vertices between the edge constraints."},
        {8, "The input mesh has too many faces and vertices.  Enable Preprocess Mesh to reduce the size of the "
            "mesh."},
        {11, "The input mesh is non-manifold.  Use Mesh Cleaner to fix the non-manifold portions."},
        {12, "Failed to apply edge constraints.  There may be degenerate edges in the mesh, which may be removed "
             "with Mesh Cleaner."},
        {13, "The input mesh is non-manifold or has long thin triangles.  Enable Preprocess Mesh or use the "
             "Subdivide or Mesh Cleaner modifier to correct the mesh."},
        {14, "Retopology failed (error code = \"CF\").  To fix this, try selecting Reset and then Compute again."},
        {15, "Retopology failed (error code = \"CFM\").  To fix this, try selecting Reset and then Compute again."},
        {16, "The input mesh has very small features.  To preserve these, try an increased number of output "
             "quads."},
        {17, "Too many output quads requested.  Try again with a reduced number of output quads."},
        {37, "Velund ran into an error while subdividing.  Use the Subdivide modifier to increase the number of "
             "input triangles."},
        {38, "Velund was unable to create retopology.  Use the Subdivide modifier and/or Mesh Cleaner to create "
             "more regular input geometry."},
        {39, "Velund was unable to create retopology.  Turn off Adaptive or use the Subdivide modifier."},
        {40, "The input mesh is too large for Velund.  Enable Preprocess Mesh to reduce the size of the mesh."},
        // Codes the table does not know fall back to the editor's text.
        {9, "editor says nine"},
        {0, "editor says nine"},
        {-1, "editor says nine"},
        {5, "editor says nine"},
        {41, "editor says nine"},
    };
    for (const Case& c : cases) {
        // Every case carries the same editor text, so a known code also shows that its fixed text
        // takes precedence over it.
        RetopologyElementError error{2, c.code, "editor says nine"};
        EXPECT_EQ(GetRetopologyErrorMessage(error), c.expected) << "code " << c.code;
    }
}

// A run in which all three elements succeeded. The cancel flag, the status message and the
// hard-edge flag keep their defaults, and tests that need them set them on the returned copy.
RetopologyRunFigures ThreeElements()
{
    RetopologyRunFigures f;
    f.elementTriangles = {100, 7, 2000};
    f.engineType = 0;
    f.target = 5000;
    f.succeeded = 3;
    f.seconds = 12;
    f.memoryMiB = 345;
    f.cpuThreads = 8;
    f.version = L"1.2.3";
    return f;
}

// Returns the value of the first entry with this key. A missing key is recorded as a failure and
// gives a text that no case expects, so the test carries on with its other checks instead of
// stopping.
std::wstring Value(const UsagePayload& p, const wchar_t* key)
{
    for (const auto& [k, v] : p)
        if (k == key)
            return v;
    ADD_FAILURE() << "missing key";
    return L"<missing>";
}

TEST(RetopologyUsagePayload, KeysInOrderWithTheRunsFigures)
{
    const UsagePayload p = BuildRetopologyUsagePayload(ThreeElements());
    // Comparing the whole list pins the order of the keys as well as their values. The average is
    // a whole number with the fraction dropped: (100 + 7 + 2000) / 3 = 702.33 gives 702.
    const std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"MEMORY_USAGE", L"345"},       {L"CPU_THREADS", L"8"},          {L"VERSION", L"1.2.3"},
        {L"STATUS", L"Success"},         {L"OBJECT_TRIANGLE_AVG", L"702"}, {L"OBJECT_TRIANGLE_MIN", L"7"},
        {L"OBJECT_TRIANGLE_MAX", L"2000"}, {L"OBJECT_COUNT", L"3"},       {L"OBJECT_COUNT_SUCCESS", L"3"},
        {L"ERROR_LAST", L""},            {L"ALGORITHM", L"Verrix"},       {L"QUAD_TARGET", L"5000"},
        {L"AUTO_EDGE", L"False"},        {L"TIME_SECONDS", L"12"},
    };
    EXPECT_EQ(p, expected);
}

TEST(RetopologyUsagePayload, StatusErrorAlgorithmAndMemoryFollowTheRun)
{
    struct Case {
        int succeeded;
        bool cancelled;
        int engine;
        const wchar_t* status;
        const wchar_t* error;
        const wchar_t* algorithm;
        const wchar_t* memory;
    };
    // Cancelling outranks the success count, so even three of three reads "Canceled", and it sets
    // the memory figure to 0. The last error depends on the count alone: it is left out once all
    // three elements succeeded, cancelled or not. Engine types 4 and 5 have no name here and give
    // an empty algorithm.
    const Case cases[] = {
        {0, false, 0, L"Failure", L"last failure", L"Verrix", L"345"},
        {1, false, 1, L"Partial", L"last failure", L"Ostara", L"345"},
        {3, false, 2, L"Success", L"", L"Velund", L"345"},
        {0, true, 0, L"Canceled", L"last failure", L"Verrix", L"0"},
        {3, true, 4, L"Canceled", L"", L"", L"0"},
        {2, false, 5, L"Partial", L"last failure", L"", L"345"},
    };
    for (const Case& c : cases) {
        RetopologyRunFigures f = ThreeElements();
        f.succeeded = c.succeeded;
        f.cancelled = c.cancelled;
        f.engineType = c.engine;
        f.statusMessage = L"last failure";
        const UsagePayload p = BuildRetopologyUsagePayload(f);
        EXPECT_EQ(Value(p, L"STATUS"), c.status) << c.succeeded << " " << c.cancelled;
        EXPECT_EQ(Value(p, L"ERROR_LAST"), c.error) << c.succeeded;
        EXPECT_EQ(Value(p, L"ALGORITHM"), c.algorithm) << c.engine;
        EXPECT_EQ(Value(p, L"MEMORY_USAGE"), c.memory) << c.cancelled;
    }
    // With one success of three the last error would be reported, but an empty status message
    // leaves it empty. No placeholder text is put in its place.
    RetopologyRunFigures f = ThreeElements();
    f.succeeded = 1;
    f.statusMessage.clear();
    EXPECT_EQ(Value(BuildRetopologyUsagePayload(f), L"ERROR_LAST"), L"");
    f.anyElementUsesHardEdges = true;
    EXPECT_EQ(Value(BuildRetopologyUsagePayload(f), L"AUTO_EDGE"), L"True");
}

TEST(RetopologyUsagePayload, TriangleSumsDoNotWrapAndNoElementsGiveNoPayload)
{
    RetopologyRunFigures f = ThreeElements();
    // The sum 3 x 2147483647 = 6442450941 does not fit in 32 bits. Divided by 4 it gives
    // 1610612735, which is only reached when the sum is kept in a wider type.
    f.elementTriangles = {INT_MAX, INT_MAX, INT_MAX, 0};
    const UsagePayload p = BuildRetopologyUsagePayload(f);
    EXPECT_EQ(Value(p, L"OBJECT_TRIANGLE_AVG"), std::to_wstring((3LL * INT_MAX) / 4));
    EXPECT_EQ(Value(p, L"OBJECT_TRIANGLE_MIN"), L"0");
    EXPECT_EQ(Value(p, L"OBJECT_TRIANGLE_MAX"), std::to_wstring(INT_MAX));
    // Without elements there is no minimum, maximum or average to give, so the whole payload is
    // empty rather than filled with zeros.
    f.elementTriangles.clear();
    EXPECT_TRUE(BuildRetopologyUsagePayload(f).empty());
}

TEST(RetopologyUsagePayload, SentOnlyWithCollectionOnAndElementsWithTheInstalledVersion)
{
    std::vector<std::string> lines;
    // The sink receives lines of several kinds, and only payloads are kept. It refers to the local
    // list, so it has to be taken out before the test ends.
    GetCOREInterface()->SetLineSink([&](const std::string& kind, const std::string& text) {
        if (kind == "payload")
            lines.push_back(text);
    });
    // Another package is added first, so taking the first entry instead of searching by name would
    // report 9.9.
    ZendaSDK::PluginPackageManager::GetInstance()->AddPackage(L"Some Other Package", L"9.9");
    ZendaSDK::PluginPackageManager::GetInstance()->AddPackage(kRetopologyPackageName, L"4.5.6");

    // The two refused calls each lack one condition: first collection is off although there are
    // elements, then it is on without any elements. Neither may put out a line.
    Analytics::SetDataCollectionActive(false);
    EXPECT_FALSE(SendRetopologyUsagePayload(ThreeElements()));
    Analytics::SetDataCollectionActive(true);
    RetopologyRunFigures none = ThreeElements();
    none.elementTriangles.clear();
    EXPECT_FALSE(SendRetopologyUsagePayload(none));
    EXPECT_TRUE(lines.empty());

    EXPECT_TRUE(SendRetopologyUsagePayload(ThreeElements()));
    ASSERT_EQ(lines.size(), 1u);
    // Finding the text at position 0 means that the line starts with it. It stops before the
    // number of threads, so that value is left open.
    EXPECT_EQ(lines[0].rfind("KRETOPOLOGY MEMORY_USAGE=345 CPU_THREADS=", 0), 0u) << lines[0];
    // The installed package's version replaces the 1.2.3 that ThreeElements() carries.
    EXPECT_NE(lines[0].find(" VERSION=4.5.6 STATUS=Success "), std::string::npos) << lines[0];
    Analytics::SetDataCollectionActive(false);
    GetCOREInterface()->SetLineSink({});
}

TEST(RetopologyStrings, NullUntilTheModuleHandleIsSetThenEveryIdOfTheTable)
{
    SetRetopologyModuleInstance(nullptr);
    EXPECT_EQ(GetString(2), nullptr);
    // Any address other than null serves as a handle here. It belongs to a local, so the handle is
    // set back to null before the test returns.
    int anchor = 0;
    SetRetopologyModuleInstance(&anchor);
    std::vector<int> ids;
    // The table has three blocks of ids, 1 to 8, 101 to 144 and 201 to 223, which makes 75 texts.
    for (int id = 1; id <= 8; ++id)
        ids.push_back(id);
    for (int id = 101; id <= 144; ++id)
        ids.push_back(id);
    for (int id = 201; id <= 223; ++id)
        ids.push_back(id);
    for (int id : ids) {
        const wchar_t* text = GetString(id);
        // Asserted rather than expected, because std::wcslen must not be given null.
        ASSERT_NE(text, nullptr) << id;
        EXPECT_GT(std::wcslen(text), 0u) << id;
    }
    // The ids right next to both ends of each block, and a negative one, have no text.
    for (int id : {0, 9, 100, 145, 200, 224, -1})
        EXPECT_EQ(GetString(id), nullptr) << id;
    EXPECT_STREQ(GetString(2), L"Retopology");
    SetRetopologyModuleInstance(nullptr);
}

// The arguments have to agree in number, type and order with the placeholders inside the table's
// texts, which the compiler cannot check. Different values for each argument make a swapped pair
// visible.
TEST(RetopologyStrings, FormattedTextsTakeTheirArgumentsInOrder)
{
    int anchor = 0;
    SetRetopologyModuleInstance(&anchor);
    WStr s;
    s.printf(GetString(8), 12, 3);
    // Only the part with the two numbers is looked for, so the wording around it may change.
    EXPECT_NE(std::wstring(s.data()).find(L"face 12, corner 3"), std::wstring::npos);
    s.printf(GetString(202), 2, 5, L"Box001", L"Solving", 40);
    EXPECT_EQ(std::wstring(s.data()), L"Retopology of element 2 of 5 (Box001): Solving 40%");
    s.printf(GetString(207), 1, 2, 3, 4, 50);
    EXPECT_EQ(std::wstring(s.data()), L"1 done, 2 failed, 3 running, 4 waiting (50%)");
    s.printf(GetString(213), 1, 2, L"Teapot", 0.25);
    EXPECT_EQ(std::wstring(s.data()), L"Remeshing element 1 of 2 (Teapot) with edge length 0.25...");
    SetRetopologyModuleInstance(nullptr);
}

} // namespace
