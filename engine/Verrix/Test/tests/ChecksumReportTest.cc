// Writes a report into the current folder, so it runs in an executable of its own.
#include "Verrix/Test/Checksum.hh"
#include "Verrix/Test/ChecksumKinds.hh"

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace C = ::Test::Checksum;

// Double coordinates allow the corner sines to be checked to within 1e-12.
struct MeshTraits : OpenMesh::DefaultTraitsDouble
{
};
using QuadMesh = OpenMesh::PolyMesh_ArrayKernelT<MeshTraits>;

// Reads from the current folder, so it is useful only after the test has changed into its own. A
// file that cannot be opened gives an empty list, which the size check catches before any line is
// indexed.
std::vector<std::string> report_lines()
{
    std::ifstream in("report.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A strip of ten quads whose i-th quad is sheared so its smallest corner sine is cos(atan(i/4)).
QuadMesh sheared_strip()
{
    // Every quad gets four vertices of its own, so no two are connected. Its slanted side is
    // (shear, 1), giving a corner sine of 1 / sqrt(1 + shear^2): 1 for i = 0 and about 0.406 for i
    // = 9, where the shear is 2.25.
    QuadMesh mesh;
    for (int i = 0; i < 10; ++i) {
        const double shear = i / 4.0;
        const double x = 3.0 * i;
        const auto a = mesh.add_vertex(QuadMesh::Point(x, 0, 0));
        const auto b = mesh.add_vertex(QuadMesh::Point(x + 1, 0, 0));
        const auto c = mesh.add_vertex(QuadMesh::Point(x + 1 + shear, 1, 0));
        const auto d = mesh.add_vertex(QuadMesh::Point(x + shear, 1, 0));
        mesh.add_face(std::vector<QuadMesh::VertexHandle> {a, b, c, d});
    }
    return mesh;
}

TEST(ChecksumReport, RecordsLinesWithTheirStatusAndValues)
{
    const fs::path folder = fs::temp_directory_path() / ("verrix_report_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // Has to happen before the report is opened, because the file is created in the current
    // folder.
    ASSERT_EQ(::chdir(folder.c_str()), 0);

    const C::IssueNumber spirals("spirals", C::STABLE);
    const C::PercentT<double, 2, C::Number::Change::RelativeT<2>, C::Number::Negligible::Exponent10ToleranceT<0>,
                      C::Number::Qualify::Target0>
        increase("increase", C::STABLE);
    const C::FaceIndices<3> triangles("triangles", C::PRIME);
    const C::QuadIndices quads("quads", C::PRIME);
    const C::VertexCoordinates coordinates("coordinates", C::PRIME);
    const C::MSJ prior("test-smooth");
    const C::Object hidden("hidden", C::ALL);

    // Set before the report opens, since its first line states the level; a lower level would also
    // leave out objects such as "hidden".
    C::set_run_level(C::ALL);
    C::Report::Write::make();
    C::Report::Write::instance()->open();
    // The second argument is the status to use if the number is not zero: 0 is written with a
    // blank status, 4 with E.
    spirals.record(0, 2);
    spirals.record(4, 2);
    increase.record(0, 0.1234);
    const unsigned short triangle_indices[3] = {0, 1, 2};
    triangles.record(1, triangle_indices);
    const int quad_indices[4] = {1, 2, 3, -1};
    quads.record(1, quad_indices);
    // Two points with a stride of four doubles; the fourth value of each is not part of the hash.
    const double points[8] = {0.5, -2.0, -0.0, 99.0, 0.5, -2.0, 0.0, 42.0};
    // The count comes first, then the stride in bytes. With a count of 1 the hash covers only 0.5,
    // -2.0 and the zero. The count of 0 in the next call leaves the hash at its start, written as
    // "0".
    coordinates.record(1, 4 * sizeof(double), points);
    coordinates.record(0, 0, points);
    prior.update(sheared_strip());
    // The mesh without faces adds no line. The "---" line and the six statistics all come from the
    // strip.
    prior.update(QuadMesh());
    C::record(hidden, 3, "trailing   \t");

    // The report is still open at this point, so each record must already have reached the file.
    const std::vector<std::string> lines = report_lines();
    const std::vector<std::string> expected = {
        "Report Level: ALL",
        "    spirals: 0",
        "E   spirals: 4",
        "    increase: 12.34%",
        "    triangles: " + [] {
            // The loop variable is an unsigned short, so the hash is formed from the same element
            // type as the recorded indices.
            std::uint64_t seed = 0;
            for (unsigned short v : {0, 1, 2})
                seed = C::hash_combine(seed, C::element_hash(v));
            return C::hash_text(seed);
        }(),
        "    quads: 50a295751bfc046f",
        "    coordinates: 54106d963d7ee250",
        "    coordinates: 0",
        "    SmoothMap::compute()-MSJ_Statistic-test-smooth: ---",
    };
    // Nine expected lines, six statistics and the final "hidden" line make 16. The assertion stops
    // the test here, so the indexing below stays in range.
    ASSERT_EQ(lines.size(), expected.size() + 7) << "six statistics and one more line";
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]);

    // Corner sines of the strip, sorted: cos(atan(s)) for s = 9/4 down to 0.
    auto sine = [](int i) { return std::cos(std::atan(i / 4.0)); };
    double sum = 0;
    for (int i = 0; i < 10; ++i)
        sum += sine(i);
    auto statistic = [&](const char* _suffix) {
        const std::string prefix = std::string("    SmoothMap::compute()-MSJ_Statistic-test-smooth-") + _suffix + ": ";
        for (const auto& line : lines)
            if (line.rfind(prefix, 0) == 0)
                return std::stod(line.substr(prefix.size()));
        ADD_FAILURE() << "no line " << prefix;
        return 0.0;
    };
    EXPECT_NEAR(statistic("avg"), sum / 10, 1e-12);
    EXPECT_NEAR(statistic("min"), sine(9), 1e-12);
    EXPECT_NEAR(statistic("prct_05"), sine(9), 1e-12);
    // Sorted upwards, the ten sines run from sine(9) to sine(0), and position 5 holds sine(4),
    // about 0.707. The median is thus the upper of the two middle values, not their mean. Likewise
    // the 5% value is the first entry and the 95% value the last.
    EXPECT_NEAR(statistic("median"), sine(4), 1e-12);
    EXPECT_NEAR(statistic("prct_95"), sine(0), 1e-12);
    EXPECT_NEAR(statistic("max"), 1.0, 1e-12);
    // Status 3 is written as F, and the blanks and tab at the end of the text are cut off.
    EXPECT_EQ(lines.back(), "F   hidden: trailing");

    ::chdir("/");
    fs::remove_all(folder);
}

} // namespace
