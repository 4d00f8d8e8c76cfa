// Triangle-mesh import and export through the exported interface only.
#include "MeshFileCases.hh"
#include "MeshFixtures.hh"
#include "scratch_dir.hh"
#include "test_data.hh"

#include "Verrix/Base/ArrayT.hh"
#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/Export/ExportTriangleMesh.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

using Verrix::Outcome;
namespace fs = std::filesystem;

// Imports a fixture through the array form of setup. The stride of 0 stands for coordinates packed
// three doubles to a vertex, so `_soup` must keep x, y and z of vertex i at 3i, 3i + 1 and 3i + 2.
// The outcome is returned unchecked because many tests expect a failure.
Outcome import(Verrix::Import::TriangleMesh& _import, const fixtures::Soup& _soup)
{
    return _import.setup<double, int>(_soup.vertex_number(), 0, _soup.coords.data(), _soup.triangle_number(),
                                      _soup.indices.data());
}

// One input with the code it must give. `name` goes into the trace, so that a failing row can be
// told from the others in the shared loop.
struct ValidationCase
{
    const char* name;
    fixtures::Soup soup;
    Outcome::ErrorIndex expected;
};

// A closed band of 8 triangles around a square hole whose last column is folded onto the first in one
// vertex: the band is edge-connected, but that vertex has two boundary fans.
fixtures::Soup band_touching_itself()
{
    fixtures::Soup soup;
    // top row t0..t3 and bottom row b0..b4; t4 is replaced by b0.
    for (int i = 0; i < 4; ++i)
        soup.coords.insert(soup.coords.end(), {double(i), 1.0, 0.0});
    // Numbers follow the order of insertion: t0..t3 are 0 to 3 and b0..b4 are 4 to 8. The bottom
    // row rises in z as 0, 0.5, 2, 4.5, 8, so the band is bent in space and not flat.
    for (int i = 0; i < 5; ++i)
        soup.coords.insert(soup.coords.end(), {double(i), 0.0, 0.5 * i * i});
    const auto t = [](int i) { return i == 4 ? 4 : i; };
    const auto b = [](int i) { return 4 + i; };
    // Column 0 gives (0, 4, 5) and (0, 5, 1), column 3 gives (3, 7, 8) and (3, 8, 4). Vertex 4
    // thus lies in (0, 4, 5) and in (3, 8, 4), which have no other vertex in common; these are its
    // two fans.
    for (int i = 0; i < 4; ++i)
        soup.indices.insert(soup.indices.end(), {t(i), b(i), b(i + 1), t(i), b(i + 1), t(i + 1)});
    return soup;
}

TEST(ImportValidation, FailsWithTheCodeOfTheFirstFault)
{
    const std::vector<double> triangle {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // Rows with two faults pin the order of the checks. The expected codes require corners to be
    // judged in list order: (1, 2, 7) repeats the directed edge from 1 to 2 before 7 is reached,
    // whereas in (9, 1, 2) the 9 comes first. The lone triangle (0, 0, 1) is not refused for its
    // repeated corner; it leaves no face behind, and that is reported as multiple components.
    const std::vector<ValidationCase> cases {
        {"two vertices", {{0, 0, 0, 1, 0, 0}, {0, 1, 0}}, Outcome::INPUT_MESH_TOO_SMALL},
        {"no triangle", {triangle, {}}, Outcome::INPUT_MESH_TOO_SMALL},
        {"index equal to n", {triangle, {0, 1, 3}}, Outcome::INPUT_MESH_TRIANGLE_VERTEX_INVALID},
        {"negative index", {triangle, {0, -1, 2}}, Outcome::INPUT_MESH_TRIANGLE_VERTEX_INVALID},
        {"triangle listed twice", {triangle, {0, 1, 2, 0, 1, 2}}, Outcome::INPUT_MESH_NON_MANIFOLD},
        {"repeat before a bad index", {triangle, {0, 1, 2, 1, 2, 7}}, Outcome::INPUT_MESH_NON_MANIFOLD},
        {"bad index before a repeat", {triangle, {0, 1, 2, 9, 1, 2}}, Outcome::INPUT_MESH_TRIANGLE_VERTEX_INVALID},
        {"triangles sharing one vertex",
         {{0, 0, 0, 1, 0, 0, 0, 1, 0, -1, 0, 0, 0, -1, 0}, {0, 1, 2, 0, 3, 4}},
         Outcome::INPUT_MESH_MULTIPLE_COMPONENTS},
        {"every triangle collapsed", {triangle, {0, 0, 1}}, Outcome::INPUT_MESH_MULTIPLE_COMPONENTS},
        {"band touching itself in one vertex", band_touching_itself(), Outcome::INPUT_MESH_NON_MANIFOLD},
        {"all vertices coincident", {{1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 1, 2}}, Outcome::INPUT_MESH_DEGENERATE},
        {"corners on one line", {{0, 0, 0, 1, 0, 0, 3, 0, 0}, {0, 1, 2}}, Outcome::INPUT_MESH_DEGENERATE},
        // A flat triangle (1, 0, 3) folded onto the edge it shares with a good one; no edge has length zero.
        {"flat triangle beside a good one", {{0, 0, 0, 2, 0, 0, 0, 1, 0, 1, 0, 0}, {0, 1, 2, 1, 0, 3}},
         Outcome::INPUT_MESH_DEGENERATE},
        {"non-finite coordinate", {{0, 0, 0, 1, 0, 0, 0, NAN, 0}, {0, 1, 2}}, Outcome::INPUT_MESH_DEGENERATE},
        {"infinite coordinate", {{0, 0, 0, 1, 0, 0, 0, INFINITY, 0}, {0, 1, 2}}, Outcome::INPUT_MESH_DEGENERATE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new importer per row keeps the rows independent of each other. The null release below
        // shows that a refused input leaves no partly built mesh to pick up.
        Verrix::Import::TriangleMesh imp;
        EXPECT_EQ(import(imp, c.soup).error_index(), c.expected);
        EXPECT_EQ(imp.release(), nullptr);
    }
}

// EXPECT_STREQ compares the characters and not the pointers, so the wording itself is pinned. The
// first input has two triangles that share vertex 0 but no edge, the second lists one triangle
// twice.
TEST(ImportValidation, MessagesAreTheTableTexts)
{
    Verrix::Import::TriangleMesh imp;
    const fixtures::Soup apart {{0, 0, 0, 1, 0, 0, 0, 1, 0, -1, 0, 0, 0, -1, 0}, {0, 1, 2, 0, 3, 4}};
    EXPECT_STREQ(import(imp, apart).error_message(), "Input mesh has multiple components");
    EXPECT_STREQ(import(imp, {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 1, 2}}).error_message(),
                 "Input mesh non-manifold");
}

// The first import puts a mesh in place, so the null release afterwards shows that the failing
// call removed it. Stitching is switched off in between because on is the default, and a reset
// could not be seen otherwise.
TEST(ImportValidation, FailureDeletesAHeldMeshAndResetsTheStitchFlag)
{
    Verrix::Import::TriangleMesh imp;
    ASSERT_TRUE(import(imp, fixtures::grid(2, 2)).ok());
    imp.set_stitch_boundary_on(false);
    EXPECT_EQ(import(imp, {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 1, 2}}), Outcome::INPUT_MESH_NON_MANIFOLD);
    EXPECT_EQ(imp.release(), nullptr);
    EXPECT_TRUE(imp.stitch_boundary_on());
    EXPECT_FALSE(imp.mesh_changed());
}

TEST(ImportValidation, MetricRatioOutsideItsRangeIsRefused)
{
    Verrix::Import::TriangleMesh imp;
    // The range excludes 1 and begins somewhere above 1e-9. A refused value must leave the ratio
    // in force, here the default 1e-6. NaN is listed because every ordered comparison with it is
    // false, so a check that only rejects values too small or too large would let it pass.
    for (double bad : {1e-9, 0.0, -1.0, 1.0, 5.0, double(NAN)}) {
        EXPECT_EQ(imp.set_metric_ratio(bad), Outcome::INPUT_METRIC_RATIO_INVALID) << bad;
        EXPECT_EQ(imp.metric_ratio(), 1e-6);
    }
    EXPECT_TRUE(imp.set_metric_ratio(0.5).ok());
    EXPECT_EQ(imp.metric_ratio(), 0.5);
    EXPECT_TRUE(imp.set_metric_ratio(0.25).ok());
    EXPECT_EQ(imp.metric_ratio(), 0.25);
}

TEST(ImportWelding, CoincidentSideIsStitchedUnlessStitchingIsOff)
{
    Verrix::Import::TriangleMesh imp;
    ASSERT_TRUE(import(imp, fixtures::split_square()).ok());
    EXPECT_TRUE(imp.mesh_changed());
    Verrix::WorkMeshPtr mesh(imp.release());
    EXPECT_EQ(mesh.query().vertex_number(), 4u);
    EXPECT_EQ(mesh.query().face_number(), 2u);

    // The importer is used again after its first mesh was released; the flag governs the next
    // import only if set before it. Without stitching the two triangles have no edge in common and
    // count as two components.
    imp.set_stitch_boundary_on(false);
    EXPECT_EQ(import(imp, fixtures::split_square()), Outcome::INPUT_MESH_MULTIPLE_COMPONENTS);
}

TEST(ImportWelding, MergesWithinTheToleranceOnly)
{
    // With ratio 1e-3 the tolerance is 1e-3 of the bounding diameter, far above the rounding grid.
    for (const auto& [factor, vertices] : std::vector<std::pair<double, std::uint64_t>> {{0.9, 4}, {1.1, 5}}) {
        // The gap is laid just inside and just outside the limit, at 0.9 and 1.1 times 1e-3 of the
        // diameter. The second number of each pair picks the branch below; the 5 is not compared
        // with a mesh, since that import has to fail.
        SCOPED_TRACE(factor);
        fixtures::Soup soup = fixtures::split_square();
        double diameter = 0.0;
        {
            // The diameter is measured on the square without a gap. A gap near 1e-3 of the
            // diameter changes it by well under one percent, much less than the ten percent margin
            // in the factors, so the measured value can be used for the widened square too.
            Verrix::Import::TriangleMesh probe;
            ASSERT_TRUE(import(probe, soup).ok());
            Verrix::WorkMeshPtr mesh(probe.release());
            diameter = mesh.query().unit();
        }
        soup = fixtures::split_square(factor * 1e-3 * diameter);
        Verrix::Import::TriangleMesh imp;
        ASSERT_TRUE(imp.set_metric_ratio(1e-3).ok());
        const Outcome outcome = import(imp, soup);
        // After a failed import release gives null, so this pointer then holds nothing. It is read
        // in the success branch only.
        Verrix::WorkMeshPtr mesh(imp.release());
        if (vertices == 4) {
            ASSERT_TRUE(outcome.ok());
            EXPECT_EQ(mesh.query().vertex_number(), 4u);
        } else {
            // Not welded, the two triangles stay apart.
            EXPECT_EQ(outcome, Outcome::INPUT_MESH_MULTIPLE_COMPONENTS);
        }
    }
}

TEST(ImportWelding, WithoutStitchingCoincidentEndsOfAnEdgeAreDegenerate)
{
    // Corners 0 and 3 differ far below the rounding grid: one mesh point, two vertices, an edge of length 0.
    const fixtures::Soup soup {{0, 0, 0, 1, 0, 0, 0, 1, 0, 1e-300, 0, 0}, {0, 1, 2, 0, 2, 3}};
    Verrix::Import::TriangleMesh imp;
    imp.set_stitch_boundary_on(false);
    // The second triangle has an edge between 0 and 3, whose ends round to one point. This failure
    // also turns stitching back on, and the next import depends on it: nothing here sets the flag
    // again.
    EXPECT_EQ(import(imp, soup), Outcome::INPUT_MESH_DEGENERATE);
    // Stitched, 3 welds into 0 and the second triangle collapses and is skipped.
    ASSERT_TRUE(import(imp, soup).ok());
    EXPECT_TRUE(imp.mesh_changed());
    Verrix::WorkMeshPtr mesh(imp.release());
    EXPECT_EQ(mesh.query().face_number(), 1u);
}

TEST(ImportWelding, UnusedVertexCountsForTheFrameButIsNotKept)
{
    // The frame is sized from all given points. The three used corners alone would give a unit of
    // about 1.49; with the fourth point it is 2 * sqrt(161.375), about 25.41. Leaving the unused
    // vertex out counts as a change to the mesh.
    fixtures::Soup soup {{0, 0, 0, 1, 0, 0, 0, 1, 0, 10, 10, 10}, {0, 1, 2}};
    Verrix::Import::TriangleMesh imp;
    ASSERT_TRUE(import(imp, soup).ok());
    EXPECT_TRUE(imp.mesh_changed());
    Verrix::WorkMeshPtr mesh(imp.release());
    EXPECT_EQ(mesh.query().vertex_number(), 3u);
    // The centroid is (2.75, 2.75, 2.5); the farthest point is (10, 10, 10).
    const double radius = std::sqrt(7.25 * 7.25 * 2 + 7.5 * 7.5);
    EXPECT_NEAR(mesh.query().unit(), 2 * radius, 1e-12);
    // eps is the unit times the metric ratio, here the default 1e-6, which makes about 2.54e-5.
    EXPECT_NEAR(mesh.query().eps(), 2 * radius * 1e-6, 1e-15);
}

// Every coordinate and index type, flat and packed forms: the same mesh comes back.
template <typename T, typename I> void check_round_trip(bool _packed, int _stride_pad)
{
    // The same grid is laid out twice, as flat numbers with an optional gap and as packed vectors,
    // and `_packed` picks the layout given to setup. For the packed layout the gap has no effect
    // on the import.
    const fixtures::Soup soup = fixtures::grid(3, 2);
    const int n = soup.vertex_number();
    // The stride counts bytes and not elements: float with a pad of 1 gives 4 * 4 = 16, double
    // with a pad of 0 gives 3 * 8 = 24.
    const int stride = _packed ? 0 : static_cast<int>((3 + _stride_pad) * sizeof(T));
    // The gaps keep the filler -7, so stepping by a wrong stride would bring filler in as
    // coordinates and fail the comparison below.
    std::vector<T> coords(static_cast<std::size_t>(n) * (3 + _stride_pad), T(-7));
    std::vector<Verrix::Vector3T<T>> points(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < 3; ++j) {
            coords[static_cast<std::size_t>(i * (3 + _stride_pad) + j)] = static_cast<T>(soup.coords[3 * i + j]);
            (&points[i].x)[j] = static_cast<T>(soup.coords[3 * i + j]);
        }
    std::vector<I> indices(soup.indices.begin(), soup.indices.end());
    Verrix::Import::TriangleMesh imp;
    const Outcome outcome = _packed ? imp.setup<T, I>(n, points.data(), soup.triangle_number(), indices.data())
                                    : imp.setup<T, I>(n, stride, coords.data(), soup.triangle_number(), indices.data());
    // A failed ASSERT returns from this function only; the caller still goes on with its next pair
    // of types.
    ASSERT_TRUE(outcome.ok()) << outcome.error_message();
    Verrix::WorkMeshPtr mesh(imp.release());
    Verrix::Export::TriangleMesh exp(mesh.query());
    Verrix::ArrayT<T> out;
    ASSERT_TRUE(exp.vertex_positions(out).ok());
    ASSERT_EQ(out.size(), soup.coords.size());
    // Positions get an allowance because they pass through the rounded frame and may be floats.
    // Indices must match exactly and in order, which also shows that the vertices were not
    // renumbered.
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_NEAR(out[i], soup.coords[i], 1e-5);
    Verrix::ArrayT<I> tris;
    ASSERT_TRUE(exp.triangle_indices(tris).ok());
    ASSERT_EQ(tris.size(), indices.size());
    EXPECT_TRUE(std::equal(indices.begin(), indices.end(), tris.begin()));
}

TEST(ImportExport, EveryCoordinateAndIndexTypeRoundTrips)
{
    // Each coordinate type meets each index type in both layouts. The pads give strides of exactly
    // three coordinates as well as wider ones, for instance 20 bytes for float with a pad of 2.
    for (bool packed : {false, true}) {
        check_round_trip<float, unsigned short>(packed, 1);
        check_round_trip<float, int>(packed, 0);
        check_round_trip<float, unsigned int>(packed, 2);
        check_round_trip<double, unsigned short>(packed, 0);
        check_round_trip<double, int>(packed, 1);
        check_round_trip<double, unsigned int>(packed, 0);
    }
}

TEST(ImportExport, RealMeshPositionsComeBackUpToTheFrameRounding)
{
    std::vector<double> coords;
    std::vector<unsigned> indices;
    {
        // The file is read here by hand, apart from the engine, to have independent numbers to
        // compare with. This small reader skips no comments and takes four numbers per face, so it
        // suits only a plain OFF file made of triangles.
        std::ifstream in(testdata::mesh_path("fandisk"));
        std::string head;
        int nv = 0, nf = 0, ne = 0;
        in >> head >> nv >> nf >> ne;
        coords.resize(3 * static_cast<std::size_t>(nv));
        for (double& c : coords)
            in >> c;
        for (int f = 0; f < nf; ++f) {
            unsigned k = 0, a = 0, b = 0, c = 0;
            in >> k >> a >> b >> c;
            indices.insert(indices.end(), {a, b, c});
        }
    }
    Verrix::Import::TriangleMesh imp;
    ASSERT_TRUE(imp.setup(testdata::mesh_path("fandisk").c_str()).ok());
    // No weld and no dropped vertex may have happened, or the comparison by position in the list
    // below would pair different points.
    EXPECT_FALSE(imp.mesh_changed());
    Verrix::WorkMeshPtr mesh(imp.release());
    Verrix::Export::TriangleMesh exp(mesh.query());
    Verrix::ArrayT<Verrix::Vector3d> points;
    ASSERT_TRUE(exp.vertex_positions(points).ok());
    ASSERT_EQ(points.size() * 3, coords.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i)
        worst = std::max({worst, std::fabs(points[i].x - coords[3 * i]), std::fabs(points[i].y - coords[3 * i + 1]),
                          std::fabs(points[i].z - coords[3 * i + 2])});
    // `worst` is the largest difference in a single coordinate, not a distance between points, and
    // its limit is relative to the size of the mesh.
    EXPECT_LE(worst, 3e-10 * mesh.query().unit());
    EXPECT_GT(worst, 0.0); // the frame rounding is real: the check above is not vacuous
    Verrix::ArrayT<unsigned> imported;
    ASSERT_TRUE(exp.imported_triangle_indices(imported).ok());
    EXPECT_TRUE(std::equal(indices.begin(), indices.end(), imported.begin()));
}

TEST(Export, IndexTypeTooSmallNullDestinationAndMissingNormals)
{
    // 265 * 265 = 70225 vertices exceed the 65536 values of a 16-bit unsigned short, so the export
    // must refuse rather than cut indices off. The same exporter must still serve the int request
    // after these refusals.
    const fixtures::Soup big = fixtures::grid(264, 264); // 70225 vertices
    Verrix::Import::TriangleMesh imp;
    ASSERT_TRUE(import(imp, big).ok());
    Verrix::WorkMeshPtr mesh(imp.release());
    Verrix::Export::TriangleMesh exp(mesh.query());
    Verrix::ArrayT<unsigned short> shorts;
    EXPECT_EQ(exp.triangle_indices(shorts), Outcome::INDEX_TYPE_SIZE_INSUFFICIENT);
    EXPECT_EQ(exp.imported_triangle_indices(shorts), Outcome::INDEX_TYPE_SIZE_INSUFFICIENT);
    Verrix::ArrayT<int> ints;
    EXPECT_TRUE(exp.triangle_indices(ints).ok());
    EXPECT_EQ(ints.size(), big.indices.size());
    // The cast supplies the element type, which a plain nullptr would not, and so selects the form
    // that writes through a bare pointer.
    EXPECT_EQ(exp.triangle_indices(static_cast<int*>(nullptr)), Outcome::ARRAY_BEGIN_NULL);
    EXPECT_EQ(exp.vertex_positions(static_cast<double*>(nullptr)), Outcome::ARRAY_BEGIN_NULL);
    Verrix::ArrayT<float> normals;
    EXPECT_EQ(exp.vertex_normals(normals), Outcome::TODO_UNDEFINED_ERROR_MESSAGE);
}

// Base for the tests that need files on disk. The test framework constructs a new fixture object
// for each test, so no two tests share a `scratch` object.
class ImportFile : public ::testing::Test
{
protected:
    fs::path write(const char* _name, const std::string& _text)
    {
        const fs::path path = scratch.file(_name);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is used. A file of the same name is overwritten, so a loop may
        // reuse one name.
        std::ofstream(path) << _text;
        return path;
    }

    testdata::ScratchDir scratch{"import-test"};
};

TEST_F(ImportFile, TriangleOffTakesTheFastPathWhateverTheExtensionCase)
{
    // Both names get the same text, so the loop also holds where the file system takes them for
    // one file.
    for (const char* name : {"square.off", "square.OFF"}) {
        const fs::path path = write(name, "OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 3\n");
        Verrix::Import::TriangleMesh imp;
        ASSERT_TRUE(imp.setup(path.c_str()).ok()) << name;
        Verrix::WorkMeshPtr mesh(imp.release());
        EXPECT_EQ(mesh.query().vertex_number(), 4u);
        EXPECT_EQ(mesh.query().face_number(), 2u);
    }
}

TEST_F(ImportFile, OffCommentsAndBlankLinesAreSkippedByTheFastPath)
{
    // "#" runs to the end of its line. The library reader refuses a file that begins with a comment, so
    // these import through the fast path only.
    const std::vector<std::pair<std::string, std::string>> cases {
        {"leading block", "# Output of a tool\n#CBP\n# ENDCBP\n\nOFF\n4 2 0\n\n# 4 vertices\n0 0 0\n1 0 0\n"
                          "1 1 0\n0 1 0\n\n# 2 facets\n# ----\n3 0 1 2\n3 0 2 3\n\n# End of OFF #\n"},
        {"between word and counts", "#c\r\nOFF # the word\r\n# counts follow\r\n4 2 0\r\n0 0 0\r\n1 0 0\r\n"
                                    "1 1 0\r\n0 1 0\r\n3 0 1 2\r\n3 0 2 3\r\n"},
        {"between counts and records", "\n\n#\nOFF\n4\n# faces\n2\n# edges\n0\n0 0 0 # first\n1 0 0\n"
                                       "# skipped\n1 1 0\n0 1 0\n3 0 1 2 # first face\n3 0 2 3"},
    };
    // The rows also cover CRLF line ends, counts spread over three lines, comments behind a record
    // and a last record without a newline. All describe the same square, so one set of
    // expectations serves them.
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        const fs::path path = write("commented.off", text);
        Verrix::Import::TriangleMesh imp;
        ASSERT_TRUE(imp.setup(path.c_str()).ok());
        Verrix::WorkMeshPtr mesh(imp.release());
        EXPECT_EQ(mesh.query().vertex_number(), 4u);
        EXPECT_EQ(mesh.query().face_number(), 2u);
        Verrix::Export::TriangleMesh exp(mesh.query());
        Verrix::ArrayT<double> points;
        ASSERT_TRUE(exp.vertex_positions(points).ok());
        // The points are compared in file order: a comment taken for data, or a record lost, would
        // shift the numbers and be noticed.
        const double expected[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
        ASSERT_EQ(points.size(), 12u);
        for (int i = 0; i < 12; ++i)
            EXPECT_NEAR(points[i], expected[i], 1e-9) << i;
    }
    // Real meshes written with comment blocks: one imports, the other is read and then refused for its
    // inconsistently oriented faces (no longer for the file).
    Verrix::Import::TriangleMesh shuffled;
    EXPECT_EQ(shuffled.setup(testdata::mesh_path("cube-shuffled").c_str()), Outcome::INPUT_MESH_NON_MANIFOLD);
    Verrix::Import::TriangleMesh imp;
    ASSERT_TRUE(imp.setup(testdata::mesh_path("sphere966").c_str()).ok());
    Verrix::WorkMeshPtr sphere(imp.release());
    // The counts fit a closed sphere: 1848 triangles have 1848 * 3 / 2 = 2772 edges, and 926 -
    // 2772 + 1848 = 2.
    EXPECT_EQ(sphere.query().vertex_number(), 926u);
    EXPECT_EQ(sphere.query().face_number(), 1848u);
}

TEST_F(ImportFile, QuadOffFallsBackToTheLibraryReaderAndIsTriangulated)
{
    // Two quads that share the edge between vertices 1 and 4. Each is split into two triangles,
    // hence the four faces expected.
    const fs::path path = write("quads.off", "OFF\n6 2 0\n0 0 0\n1 0 0\n2 0 0\n2 1 0\n1 1 0\n0 1 0\n"
                                             "4 0 1 4 5\n4 1 2 3 4\n");
    Verrix::Import::TriangleMesh imp;
    ASSERT_TRUE(imp.setup(path.c_str()).ok());
    Verrix::WorkMeshPtr mesh(imp.release());
    EXPECT_EQ(mesh.query().face_number(), 4u);
}

TEST_F(ImportFile, ScaleChangesOnlyTheFrame)
{
    const fs::path path = write("scaled.off", "OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 3\n");
    Verrix::Import::TriangleMesh imp;
    ASSERT_TRUE(imp.setup(path.c_str(), 2.0).ok());
    Verrix::WorkMeshPtr mesh(imp.release());
    // Without the factor the centre is (0.5, 0.5, 0) and each corner about 0.707 away, a unit of
    // about 1.414; the scale of 2 doubles it.
    EXPECT_NEAR(mesh.query().unit(), 2.0 * std::sqrt(2.0), 1e-12);
    Verrix::Export::TriangleMesh exp(mesh.query());
    Verrix::ArrayT<double> out;
    ASSERT_TRUE(exp.vertex_positions(out).ok());
    // Corner 2 has x and y of 1 in the file and comes back with 2, so exported positions include
    // the scale.
    EXPECT_NEAR(out[3 * 2], 2.0, 1e-9);
    EXPECT_NEAR(out[3 * 2 + 1], 2.0, 1e-9);
}

TEST_F(ImportFile, UnreadableFilesGiveCode45AndKeepAHeldMesh)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        {"mesh", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"},                 // no extension
        {"huge.off", "OFF\n2000000000 2000000000 0\n0 0 0\n"},                  // counts beyond the file
        {"negative.off", "OFF\n-3 1 0\n0 0 0\n"},
        {"garbage.off", "this is not a mesh\n"},
        {"comment-only.off", "# nothing but a comment\n\n"},
        {"commented-huge.off", "# big\nOFF\n# counts\n2000000000 2000000000 0\n0 0 0\n"},
        {"missing.obj", ""},
    };
    // One importer holding one mesh goes through all rows, so a single row that dropped the mesh
    // would show at the end. This is unlike arrays that fail validation, where the held mesh is
    // deleted.
    Verrix::Import::TriangleMesh imp;
    ASSERT_TRUE(import(imp, fixtures::grid(1, 1)).ok());
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // The directory "none" is not created, so this path cannot be opened, and the row's empty
        // text is not written anywhere.
        const fs::path path = name == "missing.obj" ? scratch.path() / "none" / name
                                                    : write(name.c_str(), text);
        EXPECT_EQ(imp.setup(path.c_str()), Outcome::FILE_CANNOT_READ_MESH);
    }
    const Verrix::WorkMeshPtr held(imp.release());
    EXPECT_FALSE(held.null()) << "a reading failure keeps the held mesh";
}

TEST_F(ImportFile, FilesWithAnyFaultyRecordAreRefusedWholeWithTheirCode)
{
    // 45 a record that cannot be read, 120 a non-finite coordinate, 60 a corner naming no vertex, 113 a
    // repeated triangle, 58 nothing to build; never a record dropped and the rest imported.
    for (const auto& c : mesh_files::refused_files()) {
        SCOPED_TRACE(c.name);
        const fs::path path = write(c.name, c.content);
        Verrix::Import::TriangleMesh imp;
        EXPECT_EQ(imp.setup(path.c_str()).error_index(), c.engine_code);
        EXPECT_EQ(imp.release(), nullptr);
        // Each file is removed at once, since one of them alone holds a million face lines, about
        // 8 MB.
        fs::remove(path);
    }
}

TEST_F(ImportFile, BinaryAndTextFormatsAndCommentedOffFilesReadAsTheMeshesTheyAre)
{
    // All rows describe one tetrahedron. STL repeats its corners, so 4 facets bring 12 points that
    // must weld into 4. In the last OBJ, -4 -2 -3 count back from the newest of four vertices and
    // mean 1 3 2; the numbers behind the slashes refer to texture and normal entries that the file
    // does not contain, and must not disturb the corners.
    const std::vector<std::pair<std::string, std::string>> tetrahedra {
        {"tetra.stl", mesh_files::tetra_binary_stl()},
        {"tetra.ply", mesh_files::tetra_binary_ply()},
        {"tetra.obj", mesh_files::tetra_obj()},
        {"tetra_vertex_list.ply", mesh_files::tetra_ply_with_vertex_list()},
        {"tetra_utf8_relative.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf -4 -2 -3\nf 1/1 2/1 4/1\nf 1//1 4//1 3//1\n"
                                    "f 2 3 4 # last\n"},
    };
    for (const auto& [name, content] : tetrahedra) {
        SCOPED_TRACE(name);
        Verrix::Import::TriangleMesh imp;
        // The temporary path lives until the end of the full expression, so the character pointer
        // stays valid while setup runs.
        ASSERT_TRUE(imp.setup(write(name.c_str(), content).c_str()).ok());
        Verrix::WorkMeshPtr mesh(imp.release());
        EXPECT_EQ(mesh.query().vertex_number(), 4u);
        EXPECT_EQ(mesh.query().face_number(), 4u);
    }
    // Comment lines between the sections and polygon faces (cube_poly: two triangles and five quads).
    Verrix::Import::TriangleMesh imp;
    ASSERT_TRUE(imp.setup(testdata::mesh_path("cube_poly").c_str()).ok());
    Verrix::WorkMeshPtr cube(imp.release());
    EXPECT_EQ(cube.query().vertex_number(), 8u);
    // Two triangles and five quads of two triangles each: 2 + 5 * 2 = 12.
    EXPECT_EQ(cube.query().face_number(), 12u);
}

TEST(ImportRealMeshes, SingleManifoldComponentsImportOthersFailCleanly)
{
    // Meshes whose outcome is known: one manifold component each, or several components.
    const std::vector<std::pair<const char*, Outcome::ErrorIndex>> known {
        {"fandisk", Outcome::SUCCESS}, {"bunny00", Outcome::SUCCESS}, {"elephant", Outcome::SUCCESS},
        {"cube", Outcome::SUCCESS},    {"knot1", Outcome::SUCCESS},  {"blobby_3cc", Outcome::INPUT_MESH_MULTIPLE_COMPONENTS},
    };
    for (const auto& [name, expected] : known) {
        Verrix::Import::TriangleMesh imp;
        EXPECT_EQ(imp.setup(testdata::mesh_path(name).c_str()).error_index(), expected) << name;
        // release passes ownership to the caller. For the mesh that fails it returns null, and
        // deleting null does nothing.
        delete imp.release();
    }
    // Every mesh of the test data: success or a validation code, never a crash or an unexpected code.
    const std::set<int> allowed {Outcome::SUCCESS, Outcome::FILE_CANNOT_READ_MESH, Outcome::INPUT_MESH_TOO_SMALL,
                                 Outcome::INPUT_MESH_MULTIPLE_COMPONENTS, Outcome::INPUT_MESH_TRIANGLE_VERTEX_INVALID,
                                 Outcome::INPUT_MESH_NON_MANIFOLD, Outcome::INPUT_MESH_DEGENERATE};
    int imported = 0;
    for (const auto& entry : fs::directory_iterator(testdata::data_dir() / "meshes")) {
        if (entry.file_size() > 8'000'000)
            continue; // keeps the run short; the benchmark covers large inputs
        Verrix::Import::TriangleMesh imp;
        const Outcome outcome = imp.setup(entry.path().c_str());
        EXPECT_TRUE(allowed.count(outcome.error_index())) << entry.path() << ": " << outcome.error_message();
        Verrix::WorkMeshPtr mesh(imp.release());
        // A mesh must be present exactly when the outcome is a success. The pointer frees it
        // before the next file is read.
        EXPECT_EQ(mesh.null(), !outcome.ok());
        imported += outcome.ok();
    }
    // Without this count the loop would also pass on an empty directory, or if every file were
    // refused.
    EXPECT_GT(imported, 50);
}

} // namespace
