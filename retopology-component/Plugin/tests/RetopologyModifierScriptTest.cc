// The Retopology modifier over its life in a scene, through zenda-host scripts: a cloned node keeps the
// results and they stay its own; the target shared by area over the elements of every node, as the log
// shows it.
#include "RetopologyHost.h"

#include "testing/cgal_ref/cgal_ref.hh"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <map>
#include <numeric>
#include <regex>
#include <sstream>

namespace {

using retopologyhost::HostRun;
using retopologyhost::HostTest;
using retopologyhost::ReadText;
using retopologyhost::kTwoTetrahedra;

// Compares exported OBJ texts: the input, the result, the clone, and both nodes again after a
// second run on the source.
TEST_F(HostTest, ACloneKeepsTheResultsAsItsOwn)
{
    std::ofstream(Path("two.off")) << kTwoTetrahedra;
    // input.obj is written before the modifier is added, so it holds the plain mesh that the
    // results are compared with.
    HostRun r = Run("node a " + Path("two.off") + "\neval a " + Path("input.obj") +
                    "\nmodifier a RetopologyComponent\nparam a/0 engineType 1\nparam a/0 numFacesTarget 300\n"
                    "call a/0 retopologyInterface.ComputeRetopology\neval a " + Path("a.obj") +
                    "\nclone a b\neval b " + Path("b.obj") + "\neval a " + Path("a_after.obj") +
                    // The clone's modifier and data are its own: a new run on a leaves b as it was.
                    "\nparam a/0 numFacesTarget 150\ncall a/0 retopologyInterface.ComputeRetopology\neval a " +
                    Path("a_again.obj") + "\neval b " + Path("b_again.obj") + "\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.Lines("result: cloned a as b").size(), 1u) << r.out;
    const std::string quads = ReadText(Path("a.obj"));
    // Without this check the equalities below would also hold if the modifier passed its input
    // through unchanged.
    ASSERT_NE(quads, ReadText(Path("input.obj")));
    EXPECT_EQ(ReadText(Path("b.obj")), quads) << "the clone shows the results (bound to the clone, not reset)";
    // Cloning must leave the source's own results alone too.
    EXPECT_EQ(ReadText(Path("a_after.obj")), quads);
    // The second run asks for 150 faces instead of 300 and has to change a, otherwise an unchanged
    // b would prove nothing.
    EXPECT_NE(ReadText(Path("a_again.obj")), quads);
    EXPECT_EQ(ReadText(Path("b_again.obj")), quads);
}

// The areas of the edge-connected pieces of an OFF file, largest first.
std::vector<double> PieceAreas(const std::string& path)
{
    std::vector<cgal_ref::Point> points;
    std::vector<cgal_ref::Polygon> faces;
    EXPECT_TRUE(cgal_ref::read_polygon_soup(path, points, faces)) << path;
    // A union-find over vertex indices: every vertex starts as its own root, and each face then
    // joins its corners to its first corner.
    std::vector<std::size_t> parent(points.size());
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](std::size_t x) {
        // Each step points x at its grandparent, which shortens the path for later lookups.
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    };
    for (const auto& f : faces)
        for (std::size_t k = 1; k < f.size(); ++k)
            parent[find(f[k])] = find(f[0]);
    // Summing waits until all faces are joined, since roots can change until then. Vertices that
    // no face uses never enter the map, so they add no piece.
    std::map<std::size_t, double> area;
    for (const auto& f : faces) {
        std::vector<cgal_ref::Point> corners;
        for (std::size_t i : f)
            corners.push_back(points[i]);
        area[find(f[0])] += cgal_ref::triangulated_area(corners);
    }
    std::vector<double> out;
    for (const auto& [root, a] : area)
        out.push_back(a);
    // Sorting through reverse iterators puts the largest area first.
    std::sort(out.rbegin(), out.rend());
    return out;
}

// One modifier is instanced on two nodes, so one call covers the three pieces of blobby_3cc and
// the two tetrahedra. Two runs, one shared by area and one not, go to the same log.
TEST_F(HostTest, FiveElementsOfTwoNodesShareTheTargetByArea)
{
    std::ofstream(Path("two.off")) << kTwoTetrahedra;
    const std::string log = Path("retopology.log");
    ::setenv("RETOPOLOGY_LOG_FILE", log.c_str(), 1);
    HostRun r = Run("node a " + Mesh("blobby_3cc") + "\nnode b " + Path("two.off") +
                    "\nmodifier a RetopologyComponent\ninstance b a/0\nparam a/0 engineType 1\n"
                    "param a/0 numFacesTarget 2000\n"
                    "call a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\n"
                    "param a/0 distributeTargetFaces false\nparam a/0 numFacesTarget 100\n"
                    "call a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\n");
    ::unsetenv("RETOPOLOGY_LOG_FILE");
    ASSERT_EQ(r.code, 0) << r.err;
    // Both runs report five successes, hence two matching lines.
    EXPECT_EQ(r.Lines("ref: s = 5").size(), 2u) << r.out.substr(0, 2000);
    const std::string text = ReadText(log);
    // Groups 1 to 4 are the element count, target, mode and total. Group 5 takes the whole list of
    // numbers, because the repeated inner group does not capture.
    const std::regex line(R"(Face targets of (\d+) elements \(target (\d+), (shared by area|each), total (\d+)\):((?: \d+)*))");
    // The matches hold iterators into text, so text must stay alive and unmodified while runs is
    // in use.
    std::vector<std::smatch> runs;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        runs.push_back(*it);
    ASSERT_EQ(runs.size(), 2u) << text.substr(0, 3000);

    // Shared by area: every element's share of 2000, truncated (within 1 for single-precision rounding), and
    // the total within 5 of the target.
    const std::smatch& shared = runs[0];
    EXPECT_EQ(shared[1], "5");
    EXPECT_EQ(shared[2], "2000");
    EXPECT_EQ(shared[3], "shared by area");
    std::vector<long> targets;
    std::istringstream list(shared[5].str());
    for (long t; list >> t;)
        targets.push_back(t);
    ASSERT_EQ(targets.size(), 5u);
    const long total = std::stol(shared[4]);
    EXPECT_EQ(std::accumulate(targets.begin(), targets.end(), 0L), total);
    // Truncation drops less than one face per element, so five elements together lose less than
    // five.
    EXPECT_LE(std::labs(total - 2000), 5L) << total;
    std::vector<double> areas = PieceAreas(Mesh("blobby_3cc"));
    ASSERT_EQ(areas.size(), 3u);
    // Each tetrahedron has three right triangles of area 0.5 and one of about 0.866, roughly 2.366
    // in all.
    for (double a : PieceAreas(Path("two.off")))
        areas.push_back(a);
    const double S = std::accumulate(areas.begin(), areas.end(), 0.0);
    std::vector<long> expected;
    // A piece with a tenth of the total area gets 200 faces, and one with less than 1/2000 of it
    // still gets 1.
    for (double a : areas)
        expected.push_back(std::max(1L, static_cast<long>(std::trunc(a / S * 2000))));
    // Sorting both lists lets the shares be compared without relying on the order in which the log
    // lists the elements.
    std::sort(expected.begin(), expected.end());
    std::sort(targets.begin(), targets.end());
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_LE(std::labs(targets[i] - expected[i]), 1L) << "share " << i << ": " << targets[i] << " for " << expected[i];
    // Every element at the target when the target is not shared.
    EXPECT_EQ(runs[1][0], "Face targets of 5 elements (target 100, each, total 500): 100 100 100 100 100");
}

} // namespace
