/*
 * Checks how two checksum reports are compared and how single value changes are judged. The report
 * tests pass two texts through compare(), which writes them to files, runs the process's one
 * Compare object and returns the printed listing with the counts per result code. Names in those
 * texts are looked up among the registered checksums, so the objects declared at namespace scope
 * must exist before a comparison runs. The later tests skip the reports and call compare_values()
 * and the hash functions directly, pinning their results to fixed texts.
 */
#include "Verrix/Base/Error.hh"
#include "Verrix/Test/Checksum.hh"
#include "Verrix/Test/ChecksumKinds.hh"
#include "Verrix/Test/Error.hh"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace C = ::Test::Checksum;

// Checksums known to this test program (the engine registers its own at load).
const C::Object checksum_a("A", C::STABLE);
// These variables are not used by name; constructing them registers the letter. "Q" is not among
// them, which the case of an unregistered checksum below depends on.
const C::Object checksum_b("B", C::STABLE);
const C::Object checksum_c("C", C::STABLE);
const C::Object checksum_d("D", C::STABLE);
const C::Object checksum_x("X", C::STABLE);
const C::Object checksum_y("Y", C::STABLE);
// "Completion" is the library's own checksum (level STABLE).

struct Comparison
{
    std::string listing;
    // Keyed by result code. Each entry holds a text (first) and the number of occurrences
    // (second); the text is that of the first occurrence, so a removal followed by an addition
    // reads "Removed checksum" with a count of 2.
    C::Compare::Counts counts;
};

// The process's comparison, made on first use.
C::Compare& comparer()
{
    // The static keeps make() to a single call, since a second one throws Base::Error. Tests
    // therefore have to come through this function, in whatever order they run.
    static C::Compare& instance = C::Compare::make();
    return instance;
}

// Compares two report texts written into temporary files.
Comparison compare(const std::string& _baseline, const std::string& _current, bool _brief = true)
{
    C::Compare& comparer = ::comparer();
    // The process id keeps test programs running at the same time out of each other's files.
    const fs::path folder = fs::temp_directory_path() / ("verrix_checksum_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // The unnamed stream is destroyed at the end of the statement, so the text is written out and
    // the file closed before run() reads it.
    std::ofstream(folder / "baseline.txt") << _baseline;
    std::ofstream(folder / "current.txt") << _current;
    comparer.set_reports((folder / "baseline.txt").string(), (folder / "current.txt").string());
    // Set on every call, because the comparer outlives the test and would otherwise keep the mode
    // of the previous comparison.
    comparer.set_brief(_brief);
    Base::OStringStream out;
    Comparison result;
    result.counts = comparer.run(out);
    result.listing = out.str();
    fs::remove_all(folder);
    return result;
}

TEST(ChecksumCompare, IdenticalReportsListNothingUnlessFull)
{
    const std::string report = "Report Level: STABLE\n// a comment\n    A: 1\nW   B: text @ [f() in x.cc:3]\n";
    const Comparison brief = compare(report, report);
    EXPECT_EQ(brief.listing, "");
    EXPECT_TRUE(brief.counts.empty());
    const Comparison full = compare(report, report, false);
    // The full listing marks a comment line with "****" and an equal line with "=", and leaves out
    // the level line. The status W alone is no difference as long as both sides have it.
    EXPECT_EQ(full.listing, "****// a comment\n=       A: 1\n=   W   B: text @ [f() in x.cc:3]\n");
    EXPECT_TRUE(full.counts.empty());
}

TEST(ChecksumCompare, RemovedAndAddedChecksums)
{
    // A and C pair up, which leaves B only in the baseline and D only in the current report. Both
    // count as UNKNOWN, hence one entry with a count of 2.
    const Comparison r = compare("    A: 1\n    B: 2\n    C: 3\n", "    A: 1\n    C: 3\n    D: 4\n");
    EXPECT_EQ(r.listing, "<<<     B: 2\n>>>     D: 4\n");
    ASSERT_EQ(r.counts.size(), 1u);
    EXPECT_EQ(r.counts.at(C::UNKNOWN).first, "Removed checksum");
    EXPECT_EQ(r.counts.at(C::UNKNOWN).second, 2);

    // Ties step towards the current side: Y is the matched pair.
    const Comparison swapped = compare("    X: 1\n    Y: 2\n", "    Y: 2\n    X: 1\n");
    // Pairs must keep the same sequence in both reports, so only one of the two swapped lines can
    // be matched. The other is listed twice, as removed and as added.
    EXPECT_EQ(swapped.listing, "<<<     X: 1\n>>>     X: 1\n");
}

TEST(ChecksumCompare, StatusChangeAndValueMask)
{
    // The value is 1 on both sides; the change from W to E alone makes this a regression. The "!"
    // line marks the status column and leaves the value unmarked.
    const Comparison status = compare("W   A: 1\n", "E   A: 1\n");
    EXPECT_EQ(status.listing, "?   A: REGRESSED\n<   W   1\n>   E   1\n!   !  \n");
    EXPECT_EQ(status.counts.at(C::REGRESSED).second, 1);

    // "abc" and "abd" agree in two characters and differ in the third, so the star stands below
    // the d. For a plain checksum this mask also becomes the text of the count.
    const Comparison mask = compare("    A: abc\n", "    A: abd\n");
    EXPECT_EQ(mask.listing, "?   A: UNKNOWN\n<       abc\n>       abd\n!         *\n");
    EXPECT_EQ(mask.counts.at(C::UNKNOWN).first, "   *");

    // The code location in "@ [...]" is left out of the comparison, so moving a check to another
    // function, file or line is no change.
    const Comparison located = compare("    A: 1 @ [f() in a.cc:1] x\n", "    A: 1 @ [g() in b.cc:9] x\n");
    EXPECT_TRUE(located.counts.empty());

    // Without a registered object there is no rule to judge the change by; it still counts, as
    // UNKNOWN with its own text.
    const Comparison unregistered = compare("    Q: 1\n", "    Q: 2\n");
    EXPECT_EQ(unregistered.counts.at(C::UNKNOWN).first, "Checksum not registered");
}

TEST(ChecksumCompare, LevelsDecideWhetherMissingEntriesCount)
{
    // The baseline ran at a lower level: checksums only the current run records are passed over.
    const Comparison lower = compare("Report Level: STABLE\n    A: 1\n", "Report Level: ALL\n    A: 1\n    B: 2\n");
    EXPECT_EQ(lower.listing, "");
    EXPECT_TRUE(lower.counts.empty());
    // Without a level line the baseline counts as ALL.
    const Comparison unlevelled = compare("    A: 1\n", "Report Level: PRIME\n    A: 1\n    B: 2\n");
    // B counts as added here because a baseline at ALL is not below the current PRIME, so its lack
    // of B cannot be put down to a lower level.
    EXPECT_EQ(unlevelled.listing, ">>>     B: 2\n");
    EXPECT_EQ(unlevelled.counts.at(C::UNKNOWN).first, "Added checksum");
}

// Completion lines with different values are not paired as one changed value but listed as a
// removal and an addition. Losing the success line counts as FAILED, with the line itself as the
// text; gaining one counts as WORKED.
TEST(ChecksumCompare, CompletionLinesMatchOnlyWithEqualValues)
{
    const Comparison missing = compare("    Completion: Success: END\n", "");
    EXPECT_EQ(missing.counts.at(C::FAILED).first, "    Completion: Success: END");
    const Comparison differing = compare("    Completion: Success: END\n", "    Completion: Failure: 3\n");
    EXPECT_EQ(differing.listing, "<<<     Completion: Success: END\n>>>     Completion: Failure: 3\n");
    EXPECT_EQ(differing.counts.at(C::FAILED).second, 1);
    EXPECT_EQ(differing.counts.at(C::UNKNOWN).first, "Added checksum");
    const Comparison worked = compare("", "    Completion: Success: END\n");
    EXPECT_EQ(worked.counts.at(C::WORKED).second, 1);
}

TEST(ChecksumCompare, LongReportsCompareWithoutDeepRecursion)
{
    std::string baseline;
    std::string current;
    for (int i = 0; i < 3000; ++i) {
        baseline += "    A: " + std::to_string(i) + "\n";
        current += "    A: " + std::to_string(i + (i == 1500)) + "\n";
    }
    const Comparison r = compare(baseline, current);
    EXPECT_EQ(r.counts.at(C::UNKNOWN).second, 1);
}

TEST(ChecksumCompare, MisuseThrowsTheTestErrors)
{
    // Makes sure the instance exists, so that the make() below is a second call even when this
    // test runs alone.
    C::Compare& comparer = ::comparer();
    EXPECT_EQ(&C::Compare::instance(), &comparer);
    comparer.set_reports("", "x");
    Base::OStringStream out;
    try {
        // Unusable paths are reported here with code 4, not by set_reports().
        comparer.run(out);
        FAIL();
    } catch (const ::Test::Error& error) {
        EXPECT_EQ(error.code, 4);
        EXPECT_STREQ(error.what(),
                     "Report paths have not been set. This should be done using Test::Checksum::Compare::set_reports().");
    }
    try {
        C::Compare::make();
        FAIL();
    } catch (const Base::Error& error) {
        EXPECT_EQ(error.code, 1);
    }
    EXPECT_STREQ(::Test::Error(8).what(), "Could not open report file.");
}

// A name can be registered once per process; a second object of the same name ends the program
// from its constructor instead of throwing. The redirection and the clash happen only in the death
// test's child.
TEST(ChecksumCompareDeathTest, DuplicateNameEndsTheProcess)
{
    // The message goes to standard output; the death test reads standard error.
    EXPECT_DEATH(
        {
            ::dup2(2, 1);
            C::Object again("A", C::STABLE);
        },
        "Duplicate checksum definition: A");
}

TEST(ChecksumKinds, NumberRules)
{
    using namespace C::Number;
    const C::NumberT<int, Change::Absolute, Negligible::None, Qualify::SmallerIsBetter> smaller("int-smaller", 1);
    const C::NumberT<int, Change::Absolute, Negligible::None, Qualify::None> plain("int-plain", 1);
    const C::NumberT<unsigned long long, Change::Absolute, Negligible::None, Qualify::None> count("u64", 1);
    // A change relative to the baseline, negligible below 10^-1: from 2.0 to 2.1 is 5% and passes,
    // from 2.0 to 2.5 is 25% and counts as better because larger is better. With a baseline of 0
    // there is nothing to divide by, and the change 0.5 itself is shown as 50%.
    const C::NumberT<double, Change::RelativeT<3>, Negligible::Exponent10ToleranceT<-1>, Qualify::LargerIsBetter>
        relative("rel3", 1);
    const C::NumberT<double, Change::Absolute, Negligible::Exponent10ToleranceT<-6>, Qualify::None> absolute("abs", 1);
    // Judged by distance from 0 with a tolerance of 10^0, that is 100%. From 12% to 30% is a rise
    // of 18/12 = 150% and regresses; back from 30% to 12% is -60%, within the tolerance and thus
    // negligible despite being closer to the target.
    const C::PercentT<double, 2, Change::RelativeT<2>, Negligible::Exponent10ToleranceT<0>, Qualify::Target0> percent(
        "pct", 1);
    const C::IssueNumber issues("issues", 1);
    struct Case
    {
        const C::Object* object;
        const char* left;
        const char* right;
        int code;
        const char* text;
    };
    // Left is the baseline, right the current value. Numbers are compared, not texts, so " 5"
    // equals "5"; the unsigned case from 10 to 7 must give -3 and not wrap around.
    const Case cases[] = {
        {&smaller, "7", "5", C::IMPROVED, "-2"},
        {&smaller, "5", "7", C::REGRESSED, "2"},
        {&plain, "5", "7", C::UNKNOWN, "2"},
        {&plain, " 5", "5", C::EQUAL, ""},
        {&count, "10", "7", C::UNKNOWN, "-3"},
        {&relative, "2.0", "2.1", C::NEGLIGIBLE, "5.000%"},
        {&relative, "2.0", "2.5", C::IMPROVED, "25.000%"},
        {&relative, "0", "0.5", C::IMPROVED, "50.000%"},
        {&absolute, "1.0", "1.0000005", C::NEGLIGIBLE, "5.0000000006988898e-07"},
        {&absolute, "1.0", "1.00001", C::UNKNOWN, "1.0000000000065512e-05"},
        {&percent, "12.00%", "30.00%", C::REGRESSED, "150.00%"},
        {&percent, "30.00%", "12.00%", C::NEGLIGIBLE, "-60.00%"},
        {&issues, "3", "0", C::IMPROVED, ""},
        {&issues, "0", "3", C::REGRESSED, ""},
        {&issues, "2", "2", C::EQUAL, ""},
    };
    for (const auto& c : cases) {
        const C::Result r = c.object->compare_values(c.left, c.right);
        EXPECT_EQ(r.code, c.code) << c.object->name() << " " << c.left << " " << c.right;
        EXPECT_EQ(r.text, c.text) << c.object->name() << " " << c.left << " " << c.right;
    }
}

TEST(ChecksumKinds, ArrayHashesAndFileChecksums)
{
    const int indices[4] = {1, 2, 3, -1};
    std::uint64_t seed = 0;
    for (int v : indices)
        seed = C::hash_combine(seed, C::element_hash(v));
    EXPECT_EQ(C::hash_text(seed), "50a295751bfc046f");
    EXPECT_EQ(C::hash_text(0), "0");

    // The arrays differ only in the sign of the last zero. Since -0.0 and 0.0 compare equal, they
    // must hash alike, or a harmless sign change would show up as a different mesh.
    double values[3] = {0.5, -2.0, -0.0};
    double positive[3] = {0.5, -2.0, 0.0};
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    for (int i = 0; i < 3; ++i) {
        a = C::hash_combine(a, C::element_hash(values[i]));
        b = C::hash_combine(b, C::element_hash(positive[i]));
    }
    EXPECT_EQ(a, b);
    EXPECT_EQ(C::hash_text(a), "54106d963d7ee250");
    EXPECT_EQ(C::hash_text(C::hash_combine(0, C::element_hash(1.5f))), "50ae0937dbd99217");
    EXPECT_EQ(C::element_hash(static_cast<unsigned short>(65535)), 65535u);

    const fs::path folder = fs::temp_directory_path() / ("verrix_file_checksum_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string missing = (folder / "missing.txt").string();
    // A missing file does not fail but gives hash 0. An empty file also has size 0 but a nonzero
    // hash, so the two can be told apart.
    EXPECT_EQ(C::file_checksum_text(missing.c_str()), "\"" + missing + "\" (Size: 0)(Hash: 0)");
    const std::string empty = (folder / "empty.txt").string();
    std::ofstream(empty).close();
    EXPECT_EQ(C::file_checksum_text(empty.c_str()), "\"" + empty + "\" (Size: 0)(Hash: 97e539c90844464a)");
    const std::string full = (folder / "full.bin").string();
    {
        std::ofstream out(full, std::ios::binary);
        // Yields exactly 1000 bytes in a fixed pattern that wraps at 251, for example 1 at i = 36
        // (252 % 251). The enclosing block closes the stream before the file is hashed.
        for (int i = 0; i < 1000; ++i)
            out.put(static_cast<char>((i * 7) % 251));
    }
    EXPECT_EQ(C::file_checksum_text(full.c_str()), "\"" + full + "\" (Size: 1000)(Hash: 505e1be442733740)");
    fs::remove_all(folder);
}

} // namespace
