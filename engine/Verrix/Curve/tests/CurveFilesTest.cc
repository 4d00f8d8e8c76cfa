// The curve files of Verrix::Curve::BSpline: extensions, the ".d" keywords and counts, snapping, the scene
// file's blocks, round trips, and malformed and fuzzed files (error 1, never a crash).
#include "Verrix/Base/VerrixError.hh"
#include "Verrix/Curve/CurveBSpline.hh"
#include "Verrix/Curve/CurveFiles.hh"
#include "Verrix/Export/KernelStreams.hh"

#include "CurveFileFixtures.hh"

#include <kurvant/NurbsCurve3d.h>
#include <kurvant/api.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

namespace {

using Verrix::Vector3d;
using Verrix::Curve::BSpline;
using Verrix::Invariance::Transform;
namespace Files = Verrix::Curve::Files;
using namespace curve_files;

// Runs the callable and reduces its outcome to a number: 0 when it returns normally, the thrown
// error's code otherwise. Verrix::Error is the one type caught, so a different exception, such as
// std::length_error from a huge allocation, escapes and fails the test instead of passing as a
// refusal.
int code_of(const std::function<void()>& _f)
{
    try {
        _f();
        return 0;
    } catch (const Verrix::Error& e) {
        return e.code;
    }
}

// Gathers the points as raw (xw, yw, zw, w) values with the weight still multiplied in. Comparing
// two such vectors with EXPECT_EQ is therefore an exact, bit-sensitive test of the stored data,
// not of the evaluated curve.
std::vector<std::array<double, 4>> control_points(const BSpline& _c)
{
    std::vector<std::array<double, 4>> out(_c.control_point_number());
    for (int i = 0; i < int(out.size()); ++i) {
        double p[4];
        EXPECT_TRUE(_c.control_point(i, p));
        std::copy(p, p + 4, out[i].begin());
    }
    return out;
}

// The blocks of a scene file through the kernel: (tag value, bytes).
std::vector<std::pair<uint32_t, std::string>> scene_blocks(const std::string& _path)
{
    std::vector<std::pair<uint32_t, std::string>> out;
    kurvant_Stream* s = kurvant_createFileStream(_path.c_str(), 0);
    kurvant_FnSaveLoad* c = kurvant_createFnSaveLoad(s);
    EXPECT_NE(c, nullptr);
    // Blocks come back in file order. Callers rely on this when they take index 1 as the curve
    // block of a saved scene.
    for (uint32_t b = 0; b < kurvant_FnSaveLoad_blockCount(c); ++b) {
        std::stringstream data(std::ios::in | std::ios::out | std::ios::binary);
        {
            // The inner scope destroys the sink before data.str() is read, so nothing the kernel
            // wrote is still pending and the wrapper does not outlive its use of data.
            kurvant::CallbackStream sink(new kurvant::EditSeekStreamWrapper(data), true);
            EXPECT_TRUE(kurvant_FnSaveLoad_getBlock(c, b, sink.stream()));
        }
        out.emplace_back(kurvant_FnSaveLoad_blockType(c, b), data.str());
    }
    // The save/load object works on the stream, so it goes first and the stream after it.
    kurvant_destroyFnSaveLoad(c);
    kurvant_destroyStream(s);
    return out;
}

// A scene file of the given blocks written through the kernel.
void write_scene(const std::string& _path, const std::vector<std::pair<const char*, std::string>>& _blocks)
{
    kurvant_Stream* s = kurvant_createFileStream(_path.c_str(), 1);
    kurvant_FnSaveLoad* c = kurvant_createFnSaveLoad(s);
    ASSERT_NE(c, nullptr);
    // Tags may repeat and are written in the order given, which lets a test place a damaged curve
    // block ahead of a good one.
    for (const auto& [tag, bytes] : _blocks)
        EXPECT_EQ(kurvant_FnSaveLoad_saveData(c, bytes.data(), bytes.size(), tag), 1);
    kurvant_destroyFnSaveLoad(c);
    kurvant_destroyStream(s);
}

// Pins snap() down to the last bit. 1.0 moves to the next double above it, so even round input
// changes, and expected values elsewhere must go through snap() too. The cut to zero lies between
// 2.4e-8 and 2.6e-8, which fits rounding to the nearest multiple of a step near 5e-8.
TEST(CurveFiles, SnappingKeepsNoExactValues)
{
    EXPECT_EQ(Files::snap(1.0), 1.0000000000000002);
    EXPECT_EQ(Files::snap(2.4e-8), 0.0);
    EXPECT_EQ(Files::snap(-2.4e-8), 0.0);
    EXPECT_NE(Files::snap(2.6e-8), 0.0);
    // Rounding is symmetric about zero, so mirrored curves keep mirrored coordinates.
    EXPECT_EQ(Files::snap(-1.0), -Files::snap(1.0));
}

TEST(CurveFiles, ExtensionsPickTheReader)
{
    const fs::path dir = folder();
    const std::string d = Quadratic().d_text();
    write(dir / "c.D", d);
    write(dir / "noext", d);
    write(dir / "a.b.d", d);
    write(dir / "c.txt", d);
    const Transform identity;
    // The first three files hold valid text, so their refusal comes from the name alone: the
    // extension is case-sensitive and required. The last two have accepted extensions but do not
    // exist. Both kinds of failure give code 1.
    for (const char* name : {"c.D", "noext", "c.txt", "missing.d", "missing.kvs"})
        EXPECT_EQ(code_of([&] { BSpline((dir / name).c_str(), identity); }), 1) << name;
    // The part after the last dot decides, so an earlier dot in the name does no harm.
    BSpline c((dir / "a.b.d").c_str(), identity);
    EXPECT_EQ(c.control_point_number(), 3);
    // Saving supports the scene format but not ".d", and the refusal must come before anything is
    // created on disk.
    EXPECT_EQ(code_of([&] { c.save((dir / "out.d").c_str()); }), 1);
    EXPECT_FALSE(fs::exists(dir / "out.d"));
}

TEST(CurveFiles, DKeywordsAndCounts)
{
    const fs::path dir = folder();
    const Transform identity;
    // "Types:" before "Type:" wins: the word after it is "nurbs", so the points have four values.
    const std::string types = "Types: nurbs\nType: nubs\nDegree: 1\nForm: open\nNumber of knots: 2\n"
                              "Knots and multiplicities: 0 1 1 1\nPoints: 0 0 0 1 4 0 0 2\n";
    // The eight numbers form two points of four values. Read as "nubs" they would be taken in
    // threes, and the second point would start at the 1. The second point 4 0 0 2 has weight 2, so
    // the curve ends at x = 4 / 2 = 2.
    BSpline rational(write(dir / "types.d", types).c_str(), identity);
    ASSERT_EQ(rational.control_point_number(), 2);
    double p[4];
    ASSERT_TRUE(rational.control_point(1, p));
    EXPECT_EQ(p[3], 2.0);
    EXPECT_NEAR(rational.evaluate(1.0).x, 2.0, 1e-12);

    // Knots 0, 1, 2 with multiplicities 3, 1, 3 at degree 2: 7 knots and 6 points.
    std::string six = "Type: nubs\nDegree: 2\nForm: open\nNumber of knots: 3\nKnots and multiplicities:\n0 3\n1 1\n"
                      "2 3\nPoints:\n";
    for (int i = 0; i < 6; ++i)
        six += std::to_string(i) + " " + std::to_string(i % 2) + " 0\n";
    // The number of points follows from the kernel knots: sum of multiplicities - degree + 1, here
    // 7 - 2 + 1 = 6. The file does not state it, so a short list can be noticed only by running
    // out of numbers.
    BSpline c(write(dir / "six.d", six).c_str(), identity);
    EXPECT_EQ(c.control_point_number(), 6);
    // Cuts the text just before the sixth point, leaving five where the knots demand six.
    const std::string five = six.substr(0, six.rfind("5 1 0"));
    EXPECT_EQ(code_of([&] { BSpline(write(dir / "five.d", five).c_str(), identity); }), 1);

    // Text between a value and the next keyword is ignored.
    const std::string noisy = "Type: nubs comment\nDegree: 1 (linear)\nForm: open\nNumber of knots: 2 knots\n"
                              "Knots and multiplicities: 0 1 1 1 end\nPoints: 0 0 0 3 0 0\n";
    EXPECT_EQ(BSpline(write(dir / "noisy.d", noisy).c_str(), identity).control_point_number(), 2);
}

TEST(CurveFiles, RationalPointsAreSnappedInTheirCartesianForm)
{
    const fs::path dir = folder();
    const std::string text = "Type: nurbs\nDegree: 1\nForm: open\nNumber of knots: 2\nKnots and multiplicities: "
                             "0 1 1 1\nPoints: 2 4 6 2 1e-8 0 0 1\n";
    // The point 2 4 6 2 is divided by its weight to (1, 2, 3), snapped, then multiplied by 2
    // again, while the weight itself stays exactly 2. The 1e-8 of the second point is below the
    // snapping threshold and becomes 0.
    BSpline c(write(dir / "r.d", text).c_str(), Transform());
    double p[4];
    ASSERT_TRUE(c.control_point(0, p));
    EXPECT_EQ(p[0], 2 * Files::snap(1));
    EXPECT_EQ(p[1], 2 * Files::snap(2));
    EXPECT_EQ(p[2], 2 * Files::snap(3));
    EXPECT_EQ(p[3], 2.0);
    ASSERT_TRUE(c.control_point(1, p));
    EXPECT_EQ(p[0], 0.0);

    // Offset and scale map into the work-mesh frame.
    const Transform t {{1, 0, 0}, 10};
    // The offset is subtracted before scaling, and snapping comes last: x = (1 - 1) * 10 = 0 and y
    // = (2 - 0) * 10 = 20, each then multiplied by the weight 2.
    BSpline moved(write(dir / "r2.d", text).c_str(), t);
    ASSERT_TRUE(moved.control_point(0, p));
    EXPECT_EQ(p[0], 2 * Files::snap(0.0));
    EXPECT_EQ(p[1], 2 * Files::snap(20.0));
}

TEST(CurveFiles, SavedSceneHoldsTheThreeBlocks)
{
    const fs::path dir = folder();
    const Quadratic q;
    const auto points = q.points();
    BSpline c(2, 6, q.knots.data(), points.data(), nullptr, false);
    c.save((dir / "q.kvs").c_str());
    const auto blocks = scene_blocks((dir / "q.kvs").string());
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].first, kurvant_FnSaveLoad_tagValue("KV_SCENE"));
    EXPECT_EQ(blocks[0].second, "1.3");
    EXPECT_EQ(blocks[1].first, kurvant_FnSaveLoad_tagValue("CURVE"));
    EXPECT_EQ(blocks[2].first, kurvant_FnSaveLoad_tagValue("ATTRIBS"));
    // The attribute text is compared byte for byte, including the space after the last colour
    // value.
    EXPECT_EQ(blocks[2].second, "id curve1\ncolor 0.7 0.7 0.7 1 \nthickness 1\nhidden 0\n");
    // No temporary file stays beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(CurveFiles, AFailedSaveLeavesTheOldFile)
{
    const fs::path dir = folder();
    const Quadratic q;
    const auto points = q.points();
    BSpline c(2, 6, q.knots.data(), points.data(), nullptr, false);
    const std::string old = write(dir / "keep.kvs", "old contents");
    fs::create_directory(dir / "sub");
    // Without write permission on the folder no new file can be created in it, neither the target
    // nor a temporary one.
    fs::permissions(dir / "sub", fs::perms::owner_read | fs::perms::owner_exec);
    const bool writable = std::ofstream(dir / "sub" / "probe").is_open(); // root ignores permissions
    if (!writable) {
        EXPECT_EQ(code_of([&] { c.save((dir / "sub" / "x.kvs").c_str()); }), 1);
    }
    // Restores access so that folder() can clear this directory on the next run.
    fs::permissions(dir / "sub", fs::perms::owner_all);
    // A name that is a folder cannot be replaced by the file.
    fs::create_directory(dir / "folder.kvs");
    EXPECT_EQ(code_of([&] { c.save((dir / "folder.kvs").c_str()); }), 1);
    EXPECT_TRUE(fs::is_directory(dir / "folder.kvs"));
    EXPECT_EQ(read(old), "old contents");
}

TEST(CurveFiles, FirstLoadingCurveBlockWins)
{
    const fs::path dir = folder();
    const Quadratic q;
    const auto points = q.points();
    BSpline c(2, 6, q.knots.data(), points.data(), nullptr, false);
    c.save((dir / "q.kvs").c_str());
    const std::string curve = scene_blocks((dir / "q.kvs").string())[1].second;
    std::string broken = curve;
    // Order is degree + 1, so this turns the quadratic's 3 into degree 0, which the curve
    // constructor refuses. The reader must then move on to the next block.
    broken[8] = 1; // order 1
    write_scene((dir / "two.kvs").string(), {{"KV_SCENE", "1.3"}, {"CURVE", broken}, {"CURVE", curve}});
    BSpline read((dir / "two.kvs").c_str(), Transform());
    EXPECT_EQ(control_points(read).size(), 3u);
    // At the middle the Bernstein weights are 1/4, 1/2, 1/4 and only the middle point has height,
    // so z = h / 2 = 0.01.
    EXPECT_NEAR(read.evaluate(0.5).z, q.h / 2, 1e-12);
}

// One curve given as arrays, as a ".d" file and as a scene file saved from the array constructor, mapped by
// the same transform: the same control points, bit for bit, and the same points along the curve.
TEST(CurveFiles, RoundTripThroughBothFormats)
{
    const fs::path dir = folder();
    const Quadratic q;
    const Transform t {{0.25, -1.0, 3.0}, 37.5};
    std::vector<Vector3d> mapped;
    // The array constructor takes no transform, so the points are mapped and snapped here, as the
    // file constructors do while reading.
    for (const Vector3d& p : q.points())
        mapped.push_back(Files::snap_point(p, t));
    const BSpline arrays(2, 6, q.knots.data(), mapped.data(), nullptr, false);
    // d_text() prints h with six decimals, and "0.020000" parses back to the same double as 0.02.
    // A height needing more digits would break the exact comparison below.
    const BSpline d(write(dir / "q.d", q.d_text()).c_str(), t);
    const auto points = q.points();
    // Saves the unmapped points, because t is applied on loading. Saving the mapped ones would
    // apply it twice.
    BSpline(2, 6, q.knots.data(), points.data(), nullptr, false).save((dir / "q.kvs").c_str());
    const BSpline kvs((dir / "q.kvs").c_str(), t);
    EXPECT_EQ(control_points(d), control_points(arrays));
    EXPECT_EQ(control_points(kvs), control_points(arrays));
    for (int i = 0; i <= 100; ++i) {
        const double s = i / 100.0;
        const Vector3d a = arrays.evaluate(s), b = d.evaluate(s), c = kvs.evaluate(s);
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.z, b.z);
        EXPECT_EQ(a.x, c.x);
        EXPECT_EQ(a.z, c.z);
    }

    // save, then read with the identity: the control points up to snapping.
    d.save((dir / "again.kvs").c_str());
    const BSpline again((dir / "again.kvs").c_str(), Transform());
    const auto before = control_points(d), after = control_points(again);
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(after[i][k], before[i][k], 1e-7 * (1 + std::fabs(before[i][k])));
}

// One damaged input: a label printed on failure and the complete file contents. The contents are a
// std::string because scene files are binary and may contain zero bytes.
struct Malformed
{
    const char* what;
    std::string text;
};

TEST(CurveFiles, MalformedDFilesAreRefused)
{
    const fs::path dir = folder();
    const std::string good = Quadratic().d_text();
    // Replaces the first occurrence only, so "0 2\n" hits the first knot line. If the pattern is
    // missing, the check reports it and replace() throws, so a changed fixture cannot quietly test
    // the intact text.
    auto with = [&](const std::string& _from, const std::string& _to) {
        std::string s = good;
        const std::size_t at = s.find(_from);
        EXPECT_NE(at, std::string::npos) << _from;
        return s.replace(at, _from.size(), _to);
    };
    // Each entry edits one spot of the good text. The huge multiplicity is the largest 64-bit
    // unsigned value, where adding 1 wraps to 0, so a sum of counts could look small if it were
    // not checked.
    const std::vector<Malformed> table {
        {"no type", with("Type: nubs", "")},
        {"unknown type", with("nubs", "bezier")},
        {"no degree", with("Degree:", "Dgree:")},
        {"no form", with("Form:", "")},
        {"no knot count", with("Number of knots:", "Knots:")},
        {"no knot list", with("Knots and multiplicities:", "")},
        {"no points", with("Points:", "")},
        {"degree 0", with("Degree: 2", "Degree: 0")},
        {"negative degree", with("Degree: 2", "Degree: -3")},
        {"huge degree", with("Degree: 2", "Degree: 2000000000")},
        {"negative knot count", with("Number of knots: 2", "Number of knots: -2")},
        {"huge knot count", with("Number of knots: 2", "Number of knots: 999999999999")},
        {"negative multiplicity", with("0 2\n", "0 -2\n")},
        {"huge multiplicity", with("0 2\n", "0 18446744073709551615\n")},
        {"multiplicity above degree + 1", with("0 2\n", "0 4\n")},
        {"NaN knot", with("0 2\n", "nan 2\n")},
        {"NaN coordinate", with("1 0 0.02", "1 nan 0.02")},
        {"infinite coordinate", with("2 0 0\n", "2 0 inf\n")},
        {"malformed number", with("2 0 0\n", "2 0 0x\n")},
        {"too few points", with("2 0 0\n", "")},
        {"decreasing knots", with("1 2\n", "-1 2\n")},
    };
    for (const Malformed& m : table)
        EXPECT_EQ(code_of([&] { BSpline(write(dir / "m.d", m.text).c_str(), Transform()); }), 1) << m.what;
}

TEST(CurveFiles, MalformedSceneFilesAreRefused)
{
    const fs::path dir = folder();
    const Quadratic q;
    const auto points = q.points();
    BSpline(2, 6, q.knots.data(), points.data(), nullptr, false).save((dir / "q.kvs").c_str());
    const std::string good = read(dir / "q.kvs");
    std::string wrong_magic = good;
    wrong_magic[0] = 'X';
    std::string past_end = good;
    // Index 23 is the top byte of an 8-byte little-endian length starting at 16. With 0x7f the
    // length exceeds 9e18 yet stays positive as a signed number, so a test for negative values
    // would not catch it.
    past_end[12 + 4 + 7] = 0x7f; // the first block's length, most significant byte
    std::string counts = good;
    const std::string curve = scene_blocks((dir / "q.kvs").string())[1].second;
    // Finds the curve's bytes inside the whole file, which works because the block is stored
    // verbatim.
    const std::size_t curve_at = good.find(curve);
    ASSERT_NE(curve_at, std::string::npos);
    // The top byte of a 4-byte count: at least 0x7f000000, about 2.1 billion points, must be
    // refused.
    counts[curve_at + 13 + 3] = 0x7f; // point count
    // Dropping the last 5 bytes damages the file behind the curve block, and it is still refused
    // as a whole.
    const std::vector<Malformed> table {
        {"empty", ""},
        {"truncated header", good.substr(0, 6)},
        {"truncated block", good.substr(0, good.size() - 5)},
        {"wrong magic", wrong_magic},
        {"block length past the end", past_end},
        {"huge point count", counts},
    };
    for (const Malformed& m : table)
        EXPECT_EQ(code_of([&] { BSpline(write(dir / "m.kvs", m.text).c_str(), Transform()); }), 1) << m.what;
    write_scene((dir / "none.kvs").string(), {{"KV_SCENE", "1.3"}, {"ATTRIBS", "id curve1\n"}});
    EXPECT_EQ(code_of([&] { BSpline((dir / "none.kvs").c_str(), Transform()); }), 1);
    write_scene((dir / "garbage.kvs").string(), {{"CURVE", "garbage in the curve block"}});
    EXPECT_EQ(code_of([&] { BSpline((dir / "garbage.kvs").c_str(), Transform()); }), 1);
}

// Random truncations and byte flips of valid files (fixed seed): each reads or is refused with 1.
TEST(CurveFiles, FuzzedFilesReadOrAreRefused)
{
    const fs::path dir = folder();
    const Quadratic q;
    const auto points = q.points();
    BSpline(2, 6, q.knots.data(), points.data(), nullptr, false).save((dir / "q.kvs").c_str());
    const std::vector<std::pair<std::string, std::string>> files {{"f.d", q.d_text()},
                                                                  {"f.kvs", read(dir / "q.kvs")}};
    // The standard fixes the output of mt19937 for a given seed, so a reported round number can be
    // replayed.
    std::mt19937 random(45);
    int read_back = 0, refused = 0;
    for (int round = 0; round < 1000; ++round) {
        // Even rounds damage the ".d" text and odd rounds the scene file, 500 of each.
        const auto& [name, good] = files[round % 2];
        std::string bytes = good;
        if (random() % 2 == 0) {
            // The new length is 0 to size - 1, so at least one byte is lost and the file may
            // become empty.
            bytes.resize(random() % bytes.size());
        } else {
            // One to three single-bit flips. Two may hit the same bit and cancel out, which leaves
            // a valid file.
            for (int flips = 1 + random() % 3; flips > 0; --flips)
                bytes[random() % bytes.size()] ^= char(1 << (random() % 8));
        }
        const int code = code_of([&] { BSpline(write(dir / name, bytes).c_str(), Transform()); });
        ASSERT_TRUE(code == 0 || code == 1) << round;
        (code == 0 ? read_back : refused) += 1;
    }
    // Both outcomes must occur, otherwise a reader that refuses or accepts everything would pass.
    EXPECT_GT(read_back, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
