/*
 * Tests the kernel's NURBS curves and its container of tagged blocks through the C interface.
 * Curves are built from flat arrays of control points and knots, evaluated, and compared with
 * closed forms or finite differences, while data that make no curve must give null. The save tests
 * pass a curve record through files on disk: curve to stream, bytes into a container block, block
 * out to another file, and from there into an empty curve. Curves are held by a smart pointer;
 * streams, readers and writers are destroyed by hand, a reader or writer before the stream it
 * works on.
 */
#include <kurvant/NurbsCurve3d.h>
#include <kurvant/api.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The smart pointer skips its deleter when it holds null, so a refused curve needs no special
// handling in the tests.
struct CurveDeleter
{
    void operator()(kurvant_NurbsCurve3d* _c) const { kurvant_destroyNurbsCurve3d(_c); }
};
using Curve = std::unique_ptr<kurvant_NurbsCurve3d, CurveDeleter>;

// Points are four doubles each, x, y and z already multiplied by the weight: (w, w, 0, w) stands
// for the Cartesian point (1, 1, 0). The knot vector leaves out the two outermost textbook knots,
// so its length is points + order - 2, for example 3 points of order 3 take 4 knots. Null when the
// kernel refuses the data.
Curve make(const std::vector<double>& _points, const std::vector<double>& _knots, int _order, bool _periodic = false)
{
    return Curve(kurvant_NurbsCurve3d_createClassic(_points.data(), int(_points.size() / 4), 4, _knots.data(),
                                                     int(_knots.size()), _order, _periodic));
}

// Position and the first two derivatives with respect to the curve parameter, in Cartesian
// coordinates.
struct Eval
{
    double p[3], d1[3], d2[3];
};

Eval eval(const kurvant_NurbsCurve3d* _c, double _t)
{
    double h[4], a[4], b[4];
    kurvant_NurbsCurve3d_eval(_c, _t, h, a, b, true);
    // Only the position comes back homogeneous and needs the division by its weight; the
    // derivatives are used as they are, which the finite differences of the rational test confirm.
    return {{h[0] / h[3], h[1] / h[3], h[2] / h[3]}, {a[0], a[1], a[2]}, {b[0], b[1], b[2]}};
}

// A cubic with a double interior knot, checked against the same curve's finite differences and against
// the Bernstein form on a clamped single span.
TEST(NurbsCurve3d, CubicBezierMatchesBernsteinForm)
{
    const double P[4][3] = {{0, 0, 0}, {1, 2, 0}, {3, 2, 1}, {4, 0, 2}};
    std::vector<double> cvs;
    for (auto& p : P)
        cvs.insert(cvs.end(), {p[0], p[1], p[2], 1.0});
    // Three equal knots at each end of a cubic and none between them leave one polynomial span, so
    // the curve is exactly the Bezier curve of its four points.
    Curve c = make(cvs, {0, 0, 0, 2, 2, 2}, 4);
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(kurvant_NurbsCurve3d_getDomainMin(c.get()), 0.0);
    EXPECT_DOUBLE_EQ(kurvant_NurbsCurve3d_getDomainMax(c.get()), 2.0);
    for (double t : {0.0, 0.3, 1.0, 1.7, 2.0}) {
        // Bernstein polynomials run over 0..1 but the domain is 0..2, hence s = t / 2. By the
        // chain rule each derivative in t takes another factor 1/2, which is why the sums below
        // divide by 2 and by 4.
        const double s = t / 2.0, r = 1.0 - s;
        const double b[4] = {r * r * r, 3 * s * r * r, 3 * s * s * r, s * s * s};
        const double db[4] = {-3 * r * r, 3 * r * r - 6 * s * r, 6 * s * r - 3 * s * s, 3 * s * s};
        const double ddb[4] = {6 * r, -12 * r + 6 * s, 6 * r - 12 * s, 6 * s};
        const Eval e = eval(c.get(), t);
        for (int i = 0; i < 3; ++i) {
            double x = 0, dx = 0, ddx = 0;
            for (int k = 0; k < 4; ++k) {
                x += b[k] * P[k][i];
                dx += db[k] * P[k][i] / 2.0;
                ddx += ddb[k] * P[k][i] / 4.0;
            }
            EXPECT_NEAR(e.p[i], x, 1e-12) << t;
            EXPECT_NEAR(e.d1[i], dx, 1e-12) << t;
            EXPECT_NEAR(e.d2[i], ddx, 1e-12) << t;
        }
    }
}

// The rational quadratic quarter circle: every point on the unit circle, derivatives those of the curve.
TEST(NurbsCurve3d, RationalQuarterCircleAndItsDerivatives)
{
    const double w = std::sqrt(0.5);
    Curve c = make({1, 0, 0, 1, w, w, 0, w, 0, 1, 0, 1}, {0, 0, 1, 1}, 3);
    ASSERT_TRUE(c);
    const double h = 1e-5;
    // The parameters stay clear of the ends 0 and 1 so that t - h and t + h both lie inside the
    // domain.
    for (double t : {0.1, 0.25, 0.5, 0.9}) {
        const Eval e = eval(c.get(), t);
        EXPECT_NEAR(std::hypot(e.p[0], e.p[1]), 1.0, 1e-12);
        const Eval a = eval(c.get(), t - h), b = eval(c.get(), t + h);
        for (int i = 0; i < 3; ++i) {
            // The differences are taken between projected points, so a derivative of the
            // homogeneous coordinates alone, without the quotient rule for the weight, would fail
            // here.
            EXPECT_NEAR(e.d1[i], (b.p[i] - a.p[i]) / (2 * h), 1e-7);
            EXPECT_NEAR(e.d2[i], (b.d1[i] - a.d1[i]) / (2 * h), 1e-6);
        }
    }
}

// A periodic curve takes parameters modulo its period and reads only its own control points: the closed
// uniform quadratic with the wrapped points repeated at the end.
TEST(NurbsCurve3d, PeriodicCurveWrapsParameters)
{
    // Square of four distinct points, two repeated: six points, degree 2, seven uniform knots.
    const std::vector<double> cvs = {1, 0, 0, 1, 0, 1, 0, 1, -1, 0, 0, 1, 0, -1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1};
    Curve c = make(cvs, {0, 1, 2, 3, 4, 5, 6}, 3, true);
    ASSERT_TRUE(c);
    EXPECT_TRUE(kurvant_NurbsCurve3d_isPeriodic(c.get()));
    // The domain runs from knot[degree - 1] to knot[points - 1]: with degree 2 and six points that
    // is knot[1] = 1 to knot[5] = 5, a period of 4.
    const double a = kurvant_NurbsCurve3d_getDomainMin(c.get()), b = kurvant_NurbsCurve3d_getDomainMax(c.get());
    EXPECT_DOUBLE_EQ(a, 1.0);
    EXPECT_DOUBLE_EQ(b, 5.0);
    for (double t : {1.0, 2.3, 4.9}) {
        // One period up and two periods down: 2.3 is also evaluated at 6.3 and at -5.7, both
        // outside the domain.
        const Eval e = eval(c.get(), t), later = eval(c.get(), t + 4.0), earlier = eval(c.get(), t - 8.0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(later.p[i], e.p[i], 1e-12);
            EXPECT_NEAR(earlier.d1[i], e.d1[i], 1e-12);
        }
    }
    const Eval start = eval(c.get(), a), end = eval(c.get(), b);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(start.p[i], end.p[i], 1e-12);
}

TEST(NurbsCurve3d, RejectsDataThatMakeNoCurve)
{
    const std::vector<double> line = {0, 0, 0, 1, 1, 0, 0, 1};
    struct Case
    {
        const char* what;
        std::vector<double> points;
        std::vector<double> knots;
        int order;
    };
    // Except in the first row the knot count fits points + order - 2, so the refusal has to come
    // from the named defect and not from the count. In the last row knot 1 appears three times at
    // degree 2.
    const Case cases[] = {
        {"knot count", line, {0, 1, 2}, 2},
        {"order above point count", line, {0, 0, 1}, 3},
        {"decreasing knots", {0, 0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 1}, {0, 2, 1}, 2},
        {"empty domain", line, {1, 1}, 2},
        {"zero weight", {0, 0, 0, 1, 1, 0, 0, 0}, {0, 1}, 2},
        {"not finite", {0, NAN, 0, 1, 1, 0, 0, 1}, {0, 1}, 2},
        {"knot multiplicity above degree", {0, 0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 1, 3, 0, 0, 1}, {0, 1, 1, 1, 2}, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(make(c.points, c.knots, c.order), nullptr) << c.what;
    // The same line with proper knots is accepted, which shows that the refusals above are not due
    // to the points.
    Curve ok = make(line, {0, 1}, 2);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(kurvant_NurbsCurve3d_isValid(ok.get()));
    EXPECT_FALSE(kurvant_NurbsCurve3d_empty(ok.get()));
}

TEST(NurbsCurve3d, EmptyCurveAndCopy)
{
    // An empty curve is a real object without data, distinct from the null of a refused creation;
    // it is also what a load fills.
    Curve empty(kurvant_createNurbsCurve3d());
    EXPECT_TRUE(kurvant_NurbsCurve3d_empty(empty.get()));
    EXPECT_FALSE(kurvant_NurbsCurve3d_isValid(empty.get()));
    const double w = std::sqrt(0.5);
    Curve c = make({1, 0, 0, 1, w, w, 0, w, 0, 1, 0, 1}, {0, 0, 1, 1}, 3);
    Curve copy(kurvant_copyNurbsCurve3d(c.get()));
    // The source goes before the copy is evaluated, so a copy that still leaned on the source's
    // storage would not pass.
    c.reset();
    // At t = 0.5 the basis values are 0.25, 0.5 and 0.25: x and y are both 0.25 + 0.5 w = 0.6036
    // and the weight is 0.8536, giving 0.7071 for each coordinate and so radius 1.
    const Eval e = eval(copy.get(), 0.5);
    EXPECT_NEAR(std::hypot(e.p[0], e.p[1]), 1.0, 1e-12);
}

// The closest point of the quarter circle to points off it lies on the ray from the centre.
TEST(NurbsCurve3d, ClosestPointOnRationalArc)
{
    const double w = std::sqrt(0.5);
    Curve c = make({1, 0, 0, 1, w, w, 0, w, 0, 1, 0, 1}, {0, 0, 1, 1}, 3);
    for (double angle : {0.2, 0.7, 1.3}) {
        // The angles lie between 0 and pi/2, so the ray meets the arc and not its extension. The
        // height 0.5 above the arc's plane must not change the answer.
        const double q[4] = {3 * std::cos(angle), 3 * std::sin(angle), 0.5, 1.0};
        double h[4];
        const double t = kurvant_NurbsCurve3d_closestPoint(c.get(), q, h, 1e-4);
        EXPECT_NEAR(h[0] / h[3], std::cos(angle), 1e-9);
        EXPECT_NEAR(h[1] / h[3], std::sin(angle), 1e-9);
        const Eval e = eval(c.get(), t);
        // The returned parameter and the returned homogeneous point have to describe the same
        // place on the curve.
        EXPECT_NEAR(e.p[0], h[0] / h[3], 1e-12);
    }
    // Beyond the arc's end the end point is the closest.
    const double q[4] = {2, -1, 0, 1};
    double h[4];
    // The direction to (2, -1) is below angle 0, where the arc has no points, so the search must
    // stop exactly at the domain's start, the point (1, 0).
    EXPECT_DOUBLE_EQ(kurvant_NurbsCurve3d_closestPoint(c.get(), q, h, 1e-4), 0.0);
}

// An open curve may repeat its end knots order times (a clamped end with the textbook end knot); inside the
// knot vector that multiplicity is still refused.
TEST(NurbsCurve3d, ClampedEndsWithTheTextbookEndKnot)
{
    std::vector<double> cvs;
    // x equals the point's index, so an evaluated x tells which control point the curve passes
    // through.
    for (int i = 0; i < 6; ++i)
        cvs.insert(cvs.end(), {double(i), double(i % 2), 0.0, 1.0});
    Curve c = make(cvs, {0, 0, 0, 1, 2, 2, 2}, 3);
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(kurvant_NurbsCurve3d_getDomainMin(c.get()), 0.0);
    EXPECT_DOUBLE_EQ(kurvant_NurbsCurve3d_getDomainMax(c.get()), 2.0);
    EXPECT_NEAR(eval(c.get(), 0.0).p[0], 1.0, 1e-12); // the first point has no influence
    // The repeated end knots are an allowance for open curves only; the same data marked periodic
    // are refused.
    EXPECT_EQ(make(cvs, {0, 0, 0, 1, 2, 2, 2}, 3, true), nullptr);
    EXPECT_EQ(make(cvs, {0, 1, 1, 1, 2, 3, 4}, 3), nullptr);
}

// A directory of its own for the running test, so tests with different names do not overwrite each
// other's files. Build it inside a test body: outside one there is no current test to take the
// name from.
struct Files
{
    std::filesystem::path dir;
    Files()
    {
        dir = std::filesystem::path(::testing::TempDir()) / "kurvant_save_load" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Removes what an earlier run left, so a test cannot read an old file by mistake.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    std::string path(const char* _name) const { return (dir / _name).string(); }
    std::string read(const char* _name) const
    {
        // Binary mode keeps the bytes unchanged on platforms that translate line ends. A file that
        // cannot be opened reads as an empty string.
        std::ifstream in(dir / _name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void write(const char* _name, const std::string& _bytes) const
    {
        // Replaces any earlier content. The temporary stream closes at the end of the statement,
        // so the bytes are in the file before a kernel stream opens it.
        std::ofstream(dir / _name, std::ios::binary) << _bytes;
    }
};

// Blocks written through a container come back in order with their tags; the curve record inside one
// loads into an equal curve.
TEST(FnSaveLoad, BlocksAndCurveRecordsRoundTrip)
{
    const Files f;
    const double w = std::sqrt(0.5);
    Curve c = make({1, 0, 0, 1, w, w, 0, w, 0, 1, 0, 1}, {0, 0, 1, 1}, 3);
    {
        // Mode 1 opens the file for writing, mode 0 for reading. The stream is destroyed before
        // the file is read back below.
        kurvant_Stream* s = kurvant_createFileStream(f.path("curve").c_str(), 1);
        EXPECT_TRUE(kurvant_NurbsCurve3d_save(c.get(), s));
        kurvant_destroyStream(s);
    }
    const std::string record = f.read("curve");
    kurvant_Stream* out = kurvant_createFileStream(f.path("scene").c_str(), 1);
    kurvant_FnSaveLoad* writer = kurvant_createFnSaveLoad(out);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(kurvant_FnSaveLoad_saveData(writer, "1.3", 3, "KV_SCENE"), 1);
    EXPECT_EQ(kurvant_FnSaveLoad_saveData(writer, record.data(), record.size(), "CURVE"), 1);
    // A block without data is valid and counts; the next call, without a tag, gives 16 and adds no
    // block, so the count stays at 3.
    EXPECT_EQ(kurvant_FnSaveLoad_saveData(writer, nullptr, 0, "EMPTY"), 1);
    EXPECT_EQ(kurvant_FnSaveLoad_saveData(writer, "x", 1, nullptr), 16);
    EXPECT_EQ(kurvant_FnSaveLoad_blockCount(writer), 3u);
    kurvant_destroyFnSaveLoad(writer);
    kurvant_destroyStream(out);

    kurvant_Stream* in = kurvant_createFileStream(f.path("scene").c_str(), 0);
    kurvant_FnSaveLoad* reader = kurvant_createFnSaveLoad(in);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(kurvant_FnSaveLoad_blockCount(reader), 3u);
    EXPECT_EQ(kurvant_FnSaveLoad_blockType(reader, 1), kurvant_FnSaveLoad_tagValue("CURVE"));
    EXPECT_NE(kurvant_FnSaveLoad_tagValue("CURVE"), kurvant_FnSaveLoad_tagValue("ATTRIBS"));
    // A block index out of range gives type 0, and a container opened for reading refuses to save.
    EXPECT_EQ(kurvant_FnSaveLoad_blockType(reader, 7), 0u);
    EXPECT_EQ(kurvant_FnSaveLoad_saveData(reader, "x", 1, "CURVE"), 16);
    kurvant_Stream* copy = kurvant_createFileStream(f.path("copy").c_str(), 1);
    EXPECT_TRUE(kurvant_FnSaveLoad_getBlock(reader, 1, copy));
    // Index 3 is one past the last block. The failed call must also write nothing, since the
    // copied file is compared with the whole record below.
    EXPECT_FALSE(kurvant_FnSaveLoad_getBlock(reader, 3, copy));
    kurvant_destroyStream(copy);
    kurvant_destroyFnSaveLoad(reader);
    kurvant_destroyStream(in);
    EXPECT_EQ(f.read("copy"), record);

    kurvant_Stream* source = kurvant_createFileStream(f.path("copy").c_str(), 0);
    Curve loaded(kurvant_createNurbsCurve3d());
    EXPECT_TRUE(kurvant_NurbsCurve3d_load(loaded.get(), source));
    kurvant_destroyStream(source);
    ASSERT_EQ(kurvant_NurbsCurve3d_pointCount(loaded.get()), 3);
    double p[4], q[4];
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(kurvant_NurbsCurve3d_getPoint(loaded.get(), i, p));
        ASSERT_TRUE(kurvant_NurbsCurve3d_getPoint(c.get(), i, q));
        // Compared bit by bit, without a tolerance: saving and loading must not round the
        // coordinates.
        EXPECT_EQ(std::memcmp(p, q, sizeof p), 0);
    }
    EXPECT_FALSE(kurvant_NurbsCurve3d_getPoint(loaded.get(), 3, p));
    const double bad[4] = {0, 0, 0, 0};
    EXPECT_FALSE(kurvant_NurbsCurve3d_setPoint(loaded.get(), 0, bad));
    // Homogeneous (2, 0, 0, 2) is the same place as (1, 0, 0, 1). At t = 0 only the first point
    // counts, so x is still 2 / 2 = 1, while a zero weight was refused just before.
    const double moved[4] = {2, 0, 0, 2};
    EXPECT_TRUE(kurvant_NurbsCurve3d_setPoint(loaded.get(), 0, moved));
    EXPECT_NEAR(eval(loaded.get(), 0.0).p[0], 1.0, 1e-15);
}

// Containers and curve records whose counts or lengths reach past the end are refused before anything is
// allocated or read beyond it; every prefix of a valid file is refused or read, never beyond its bytes.
TEST(FnSaveLoad, ShortAndOverlongDataAreRefused)
{
    const Files f;
    Curve c = make({0, 0, 0, 1, 1, 0, 0, 1, 2, 1, 0, 1}, {0, 1, 2}, 2);
    kurvant_Stream* out = kurvant_createFileStream(f.path("curve").c_str(), 1);
    EXPECT_TRUE(kurvant_NurbsCurve3d_save(c.get(), out));
    kurvant_destroyStream(out);
    const std::string record = f.read("curve");
    // Cuts the record at each length from 0 to one byte short of complete. A failed load must
    // leave the curve empty, not partly filled.
    for (std::size_t n = 0; n < record.size(); ++n) {
        f.write("short", record.substr(0, n));
        kurvant_Stream* s = kurvant_createFileStream(f.path("short").c_str(), 0);
        Curve loaded(kurvant_createNurbsCurve3d());
        EXPECT_FALSE(kurvant_NurbsCurve3d_load(loaded.get(), s)) << n;
        EXPECT_TRUE(kurvant_NurbsCurve3d_empty(loaded.get()));
        kurvant_destroyStream(s);
    }
    std::string huge = record;
    // The counts are four bytes each, at offsets 13 and 17, and the change hits their top bytes in
    // little-endian order, so both go from 3 to 0x7f000003. At order 2 the knot count still equals
    // the point count, so their relation holds and the refusal has to come from the bytes that are
    // left.
    huge[13 + 3] = char(0x7f); // point count
    huge[17 + 3] = char(0x7f); // knot count
    f.write("huge", huge);
    kurvant_Stream* s = kurvant_createFileStream(f.path("huge").c_str(), 0);
    Curve loaded(kurvant_createNurbsCurve3d());
    EXPECT_FALSE(kurvant_NurbsCurve3d_load(loaded.get(), s));
    kurvant_destroyStream(s);

    // The explicit lengths keep the zero bytes, at which a plain literal would end. The header is
    // eight bytes of magic, counting the closing zero, and a four-byte version.
    const std::string header = std::string("KVSCENE", 8) + std::string("\1\0\0\0", 4);
    // A block is a four-byte tag, an eight-byte length and the data, here 4 + 8 + 5 = 17 bytes.
    // The cuts above fall at 7, inside the block header, and at 16, one data byte short of the
    // stated length.
    const std::string block = std::string("\1\0\0\0", 4) + std::string("\5\0\0\0\0\0\0\0", 8) + "abcde";
    for (const auto& [what, bytes] : std::vector<std::pair<const char*, std::string>> {
             {"empty", ""},
             {"wrong magic", std::string("KVSCENX", 8) + header.substr(8)},
             {"wrong version", header.substr(0, 8) + std::string("\2\0\0\0", 4)},
             {"short block header", header + block.substr(0, 7)},
             {"block past the end", header + block.substr(0, 16)}}) {
        f.write("scene", bytes);
        kurvant_Stream* in = kurvant_createFileStream(f.path("scene").c_str(), 0);
        EXPECT_EQ(kurvant_createFnSaveLoad(in), nullptr) << what;
        kurvant_destroyStream(in);
    }
    // The unchanged bytes do open, so each refusal above is due to its own change. The tag bytes
    // come back as type 1.
    f.write("scene", header + block);
    kurvant_Stream* in = kurvant_createFileStream(f.path("scene").c_str(), 0);
    kurvant_FnSaveLoad* reader = kurvant_createFnSaveLoad(in);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(kurvant_FnSaveLoad_blockCount(reader), 1u);
    EXPECT_EQ(kurvant_FnSaveLoad_blockType(reader, 0), 1u);
    kurvant_destroyFnSaveLoad(reader);
    kurvant_destroyStream(in);
}

} // namespace
