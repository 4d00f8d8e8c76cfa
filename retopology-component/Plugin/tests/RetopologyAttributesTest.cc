// Which engines carry the input's face attributes onto the quads, through zenda-host scripts: fandisk as an
// OBJ with material ids and smoothing groups by side (x < 0 and x > 0).
#include "RetopologyHost.h"

#include <array>
#include <cmath>
#include <set>
#include <sstream>

namespace {

using retopologyhost::HostRun;
using retopologyhost::HostTest;

// The three vectors run in parallel: entry f of each belongs to the f-th "f" line, because
// ReadFaces pushes to all of them together.
struct ObjFaces {
    std::vector<std::array<double, 3>> centroids;
    std::vector<int> materials;
    std::vector<unsigned long> groups;
};

// The faces of an OBJ file with the "usemtl" and "s" state each one was written under.
ObjFaces ReadFaces(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::array<double, 3>> v;
    ObjFaces out;
    // These are the values of a face written before the first "usemtl" or "s", so a file without
    // such lines reads as material 0 and groups 0.
    int material = 0;
    unsigned long groups = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        std::string key;
        l >> key;
        if (key == "v") {
            std::array<double, 3> p{};
            l >> p[0] >> p[1] >> p[2];
            v.push_back(p);
        } else if (key == "usemtl") {
            l >> material;
        } else if (key == "s") {
            l >> groups;
        } else if (key == "f") {
            std::array<double, 3> c{};
            int n = 0;
            for (std::string t; l >> t; ++n) {
                // OBJ indices count from 1: the corner "12/7" gives "12" and so v[11]. A corner
                // without a slash is taken whole, since find then returns npos.
                const auto& p = v[static_cast<std::size_t>(std::stoi(t.substr(0, t.find('/'))) - 1)];
                for (int k = 0; k < 3; ++k)
                    c[static_cast<std::size_t>(k)] += p[static_cast<std::size_t>(k)];
            }
            for (double& x : c)
                x /= n;
            out.centroids.push_back(c);
            out.materials.push_back(material);
            out.groups.push_back(groups);
        }
    }
    return out;
}

TEST_F(HostTest, VerrixQuadsTakeTheMaterialAndGroupOfTheirSideAndTheOtherEnginesNone)
{
    // fandisk with material 1 and group 1 on the x < 0 side, material 2 and group 4 on the other.
    HostRun r = Run("node m " + Mesh("fandisk") + "\neval m " + Path("plain.obj") + "\n");
    ASSERT_EQ(r.code, 0) << r.err;
    {
        // The streams close at the end of this block, so sided.obj is complete on disk before the
        // second host run reads it.
        std::ifstream in(Path("plain.obj"));
        std::ofstream out(Path("sided.obj"));
        std::vector<double> xs;
        int side = 0;
        for (std::string line; std::getline(in, line);) {
            // The space in the prefix keeps "vt" and "vn" lines out, so xs stays indexed by vertex
            // number alone.
            if (line.rfind("v ", 0) == 0) {
                std::istringstream l(line.substr(2));
                double x = 0;
                l >> x;
                xs.push_back(x);
            } else if (line.rfind("f ", 0) == 0) {
                std::istringstream l(line.substr(2));
                double sum = 0;
                int n = 0;
                for (std::string t; l >> t; ++n)
                    sum += xs[static_cast<std::size_t>(std::stoi(t.substr(0, t.find('/'))) - 1)];
                const int s = sum / n < 0 ? 1 : 2;
                // State is written only where the side changes. Starting from side 0, which no
                // face has, makes the first face write its own.
                if (s != side)
                    out << "usemtl " << s << "\ns " << (s == 1 ? 1 : 4) << "\n";
                side = s;
            }
            out << line << "\n";
        }
    }
    // The first run relies on the default engineType 0. The same modifier then computes with 1 and
    // 2, and each result is written before the next run.
    HostRun run = Run("node a " + Path("sided.obj") + "\nmodifier a RetopologyComponent\nparam a/0 doAutomatedRemesh false\n"
                      "param a/0 useHardEdges false\nparam a/0 numFacesTarget 1000\n"
                      "call a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\neval a " + Path("verrix.obj") +
                      "\nparam a/0 engineType 1\ncall a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\neval a " +
                      Path("ostara.obj") + "\nparam a/0 engineType 2\n"
                      "call a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\neval a " + Path("velund.obj") + "\n");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.Lines("ref: s = 1").size(), 3u) << run.out.substr(0, 2000);
    const ObjFaces verrix = ReadFaces(Path("verrix.obj"));
    ASSERT_FALSE(verrix.centroids.empty());
    int decided = 0;
    for (std::size_t f = 0; f < verrix.centroids.size(); ++f) {
        const double x = verrix.centroids[f][0];
        if (std::abs(x) < 0.02) // a face across the middle may take either side
            continue;
        ++decided;
        EXPECT_EQ(verrix.materials[f], x < 0 ? 1 : 2) << "face " << f << " at x " << x;
        // The mask 5 is 1 | 4, the two groups given to the input. Other bits are ignored, but a
        // face with both groups gives 5 and fails on either side.
        EXPECT_EQ(verrix.groups[f] & 5ul, x < 0 ? 1ul : 4ul) << "face " << f << " at x " << x;
    }
    // The lower bound keeps the test from passing when nearly all faces fall in the skipped middle
    // band.
    EXPECT_GT(decided, 800);
    for (const char* engine : {"ostara", "velund"}) {
        const ObjFaces other = ReadFaces(Path(std::string(engine) + ".obj"));
        ASSERT_FALSE(other.centroids.empty()) << engine;
        EXPECT_EQ(std::set<int>(other.materials.begin(), other.materials.end()), std::set<int>{0}) << engine;
    }
}

} // namespace
