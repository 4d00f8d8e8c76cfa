// The compute driver through zenda-host scripts: the script functions' results and counters, rejected
// engine types, several nodes and elements in one run, element failures, and cancels in either stage.
#include "RetopologyHost.h"

#include <map>
#include <numeric>
#include <sstream>

namespace {

using retopologyhost::HostRun;
using retopologyhost::HostTest;
using retopologyhost::ReadText;
using retopologyhost::kTwoTetrahedra;

// An OBJ file's faces: their degrees and the number of edge-connected shells, and whether every edge has
// exactly two faces.
struct ObjShape {
    std::map<int, int> degrees;
    int shells = 0;
    bool closedManifold = true;
    bool manifold = true; // no edge with more than two faces
    int faces = 0;
};

ObjShape ReadShape(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::vector<int>> faces;
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        std::string key;
        l >> key;
        if (key != "f")
            continue;
        std::vector<int> f;
        for (std::string c; l >> c;)
            f.push_back(std::stoi(c.substr(0, c.find('/'))) - 1);
        faces.push_back(f);
    }
    ObjShape s;
    s.faces = static_cast<int>(faces.size());
    std::vector<int> parent(faces.size());
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](int x) {
        while (parent[static_cast<std::size_t>(x)] != x)
            x = parent[static_cast<std::size_t>(x)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(x)])];
        return x;
    };
    std::map<std::pair<int, int>, std::vector<int>> edges;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        ++s.degrees[static_cast<int>(faces[i].size())];
        for (std::size_t k = 0; k < faces[i].size(); ++k) {
            int a = faces[i][k], b = faces[i][(k + 1) % faces[i].size()];
            edges[{std::min(a, b), std::max(a, b)}].push_back(static_cast<int>(i));
        }
    }
    for (const auto& [e, fs] : edges) {
        s.closedManifold = s.closedManifold && fs.size() == 2;
        s.manifold = s.manifold && fs.size() <= 2;
        for (std::size_t k = 1; k < fs.size(); ++k)
            parent[static_cast<std::size_t>(find(fs[k]))] = find(fs[0]);
    }
    for (std::size_t i = 0; i < faces.size(); ++i)
        s.shells += find(static_cast<int>(i)) == static_cast<int>(i);
    return s;
}

TEST_F(HostTest, ScriptFunctionsReportTheirCountersAndRejectUnknownEngines)
{
    std::string script = "analytics on\nnode a " + Mesh("fandisk") +
                         "\nmodifier a RetopologyComponent\nparam a/0 engineType 1\nparam a/0 numFacesTarget 1000\n"
                         "call a/0 retopologyInterface.ComputeRetopologyWithInfo\n"
                         "call a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\n";
    for (int engine : {3, -1, 6})
        script += "param a/0 engineType " + std::to_string(engine) +
                  "\ncall a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\n";
    HostRun r = Run(script);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.Lines("error: "),
              (std::vector<std::string>{"error: Argument index out of bounds, passed into a ZendaSDK::Array::operator[]"}));
    const std::vector<std::string> refs = r.Lines("ref: ");
    ASSERT_EQ(refs.size(), 12u) << r.out;
    EXPECT_EQ(refs[0], "ref: s = 1");
    EXPECT_EQ(refs[1], "ref: t = 1");
    EXPECT_EQ(refs[2].rfind("ref: c = ", 0), 0u);
    EXPECT_GE(std::stoi(refs[2].substr(9)), 0);
    for (std::size_t i = 3; i < 12; i += 3)
        EXPECT_EQ(std::vector<std::string>(refs.begin() + static_cast<long>(i), refs.begin() + static_cast<long>(i) + 3),
                  (std::vector<std::string>{"ref: s = 0", "ref: t = 0", "ref: c = 0"}));
    // One completed run: one payload and the result true; the rejected engines add none, give false and name
    // themselves on the prompt line.
    EXPECT_EQ(r.Lines("payload: ").size(), 1u);
    EXPECT_EQ(r.Lines("result: true").size(), 1u) << r.out;
    EXPECT_EQ(r.Lines("result: false").size(), 3u) << r.out;
    for (int engine : {3, -1, 6})
        EXPECT_EQ(r.Lines("prompt: Retopology: engine type " + std::to_string(engine) + " is not supported").size(), 1u);
}

TEST_F(HostTest, AVoxelSizeTheVolumeRemesherRefusesFailsTheElementAndSaysWhy)
{
    // A grid of 0.0001 voxels over fandisk is far beyond the remesher's budget: the remesher refuses at
    // once. Nobody cancelled: the run goes to its end, the element fails and the prompt names the voxel size.
    HostRun r = Run("node a " + Mesh("fandisk") + "\nmodifier a RetopologyComponent\nparam a/0 engineType 5\n"
                    "param a/0 voxelSize 0.0001\ncall a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("cancelled"), std::string::npos) << r.out;
    EXPECT_EQ(r.Lines("result: true").size(), 1u) << r.out;
    EXPECT_EQ(r.Lines("ref: s = 0").size(), 1u) << r.out;
    EXPECT_EQ(r.Lines("ref: t = 1").size(), 1u) << r.out;
    EXPECT_NE(r.out.find("The volume remesher refused voxel size 0.0001"), std::string::npos) << r.out;
}

TEST_F(HostTest, OneModifierOnTwoNodesRetopologizesFiveElementsIntoFiveShells)
{
    std::ofstream(Path("two.off")) << kTwoTetrahedra;
    HostRun r = Run("analytics on\nnode a " + Mesh("blobby_3cc") + "\nnode b " + Path("two.off") +
                    "\nmodifier a RetopologyComponent\ninstance b a/0\nparam a/0 engineType 1\n"
                    "param a/0 numFacesTarget 2000\n"
                    "call a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\n"
                    "eval a " + Path("a.obj") + "\neval b " + Path("b.obj") + "\n");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> refs = r.Lines("ref: ");
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs[0], "ref: s = 5");
    EXPECT_EQ(refs[1], "ref: t = 5");
    const ObjShape a = ReadShape(Path("a.obj")), b = ReadShape(Path("b.obj"));
    EXPECT_EQ(a.shells, 3);
    EXPECT_EQ(b.shells, 2);
    // blobby_3cc's pieces have open borders (219 border edges), so only the tetrahedra's shells are closed.
    EXPECT_TRUE(a.manifold);
    EXPECT_TRUE(b.closedManifold);
    EXPECT_EQ(a.degrees.size(), 1u);
    EXPECT_EQ(a.degrees.count(4), 1u);
    EXPECT_EQ(b.degrees.size(), 1u);
    EXPECT_EQ(b.degrees.count(4), 1u);
    const std::vector<std::string> payload = r.Lines("payload: ");
    ASSERT_EQ(payload.size(), 1u);
    EXPECT_NE(payload[0].find(" STATUS=Success "), std::string::npos) << payload[0];
    EXPECT_NE(payload[0].find(" OBJECT_COUNT=5 "), std::string::npos) << payload[0];
}

TEST_F(HostTest, AFailedElementIsReportedAndKeepsItsInput)
{
    // A tetrahedron beside blobby_3cc, Verrix without preprocessing: the tetrahedron cannot be retopologized.
    HostRun r = Run("analytics on\nnode a " + Mesh("blobby_3cc") + "\nnode t " + Mesh("tetrahedron") +
                    "\neval t " + Path("t_in.obj") +
                    "\nmodifier a RetopologyComponent\ninstance t a/0\nparam a/0 doAutomatedRemesh false\n"
                    "param a/0 numFacesTarget 2000\n"
                    "call a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\n"
                    "eval t " + Path("t_out.obj") + "\n");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> payload = r.Lines("payload: ");
    ASSERT_EQ(payload.size(), 1u);
    EXPECT_NE(payload[0].find(" STATUS=Partial "), std::string::npos) << payload[0];
    const std::vector<std::string> done = r.Lines("prompt: Retopology finished in ");
    ASSERT_EQ(done.size(), 1u) << r.out;
    // Strings 210, 211 and 212: the seconds, the failed and total counts, the editor's message.
    EXPECT_NE(done[0].find(" s.  "), std::string::npos) << done[0];
    EXPECT_NE(done[0].find(" of 4 elements failed.  "), std::string::npos) << done[0];
    EXPECT_GT(done[0].size(), done[0].find("elements failed.  ") + 20) << "the editor's message follows";
    const std::vector<std::string> refs = r.Lines("ref: ");
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs[1], "ref: t = 4");
    EXPECT_NE(refs[0], "ref: s = 4");
    EXPECT_EQ(ReadText(Path("t_out.obj")), ReadText(Path("t_in.obj")));
}

TEST_F(HostTest, ACancelInEitherStageLeavesTheOutputsAndTheNextRunCompletes)
{
    struct Case {
        const char* stage;
        const char* settings;
    };
    // The remesh stage runs only with preprocessing; without it the first queries come from the retopology
    // stage's polling loop.
    const Case cases[] = {{"remesh", "param a/0 doAutomatedRemesh true\n"},
                          {"retopology", "param a/0 doAutomatedRemesh false\n"}};
    for (const Case& c : cases) {
        HostRun r = Run("analytics on\nnode a " + Mesh("fandisk") +
                        "\nmodifier a RetopologyComponent\nparam a/0 engineType 1\nparam a/0 numFacesTarget 800\n" +
                        c.settings + "call a/0 retopologyInterface.ComputeRetopology\neval a " + Path("before.obj") +
                        "\nparam a/0 numFacesTarget 1600\nbail-after 0\n"
                        "call a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\nbail-after -1\n"
                        "eval a " + Path("cancelled.obj") + "\n"
                        "call a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\n");
        ASSERT_EQ(r.code, 0) << r.err;
        // Anywhere on a line, as the prompts, payloads and references below: the cancelled run's toolkit
        // worker may have printed its unfinished progress text ("Optimizing orientation field .. ") just
        // before them.
        const std::vector<std::string> results = r.LinesWith("result: ");
        ASSERT_GE(results.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(results.end() - 3, results.end()),
                  (std::vector<std::string>{"result: true", "result: false", "result: true"}))
            << c.stage;
        // Anywhere on a line: a toolkit worker's unfinished progress text may stand before it.
        EXPECT_TRUE(r.out.find("prompt: Retopology cancelled.\n") != std::string::npos ||
                    r.out.find("prompt: Remesh cancelled.\n") != std::string::npos)
            << c.stage << r.out;
        const std::vector<std::string> payload = r.LinesWith("payload: ");
        ASSERT_EQ(payload.size(), 3u) << c.stage << r.out;
        EXPECT_NE(payload[1].find(" STATUS=Canceled "), std::string::npos) << payload[1];
        EXPECT_EQ(payload[1].rfind("payload: KRETOPOLOGY MEMORY_USAGE=0 ", 0), 0u) << payload[1];
        EXPECT_NE(payload[2].find(" STATUS=Success "), std::string::npos) << payload[2];
        EXPECT_EQ(ReadText(Path("cancelled.obj")), ReadText(Path("before.obj"))) << c.stage;
        const std::vector<std::string> refs = r.LinesWith("ref: ");
        ASSERT_EQ(refs.size(), 6u) << c.stage << r.out;
        EXPECT_EQ(refs[0], "ref: s = 0");
        EXPECT_EQ(refs[3], "ref: s = 1");
    }
}

} // namespace

namespace {

// The eval line's description of the mesh, without the node's name.
std::string MeshSummary(const std::string& evalLine) { return evalLine.substr(evalLine.find(",\"object\"")); }

} // namespace

TEST_F(HostTest, TheOutputIsTheLastComputationsWhicheverEngineRanBefore)
{
    // Node a computes with one engine, then with another; node b (a modifier of its own) only with the
    // second. Both then pass up the same mesh.
    const char* engines[][2] = {{"4", "5"}, {"5", "4"}};
    for (const auto& pair : engines) {
        const std::string second = std::string("param NODE/0 engineType ") + pair[1] +
                                   "\ncall NODE/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\neval NODE\n";
        auto on = [](std::string text, const char* node) {
            for (std::size_t at; (at = text.find("NODE")) != std::string::npos;)
                text.replace(at, 4, node);
            return text;
        };
        const std::string settings = "param NODE/0 numFacesTarget 2000\nparam NODE/0 voxelSize 0.02\n";
        HostRun r = Run("node a " + Mesh("fandisk") + "\nnode b " + Mesh("fandisk") +
                        "\nmodifier a RetopologyComponent\nmodifier b RetopologyComponent\n" + on(settings, "a") +
                        on(settings, "b") + "param a/0 engineType " + pair[0] +
                        "\ncall a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\neval a\n" + on(second, "a") +
                        on(second, "b"));
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<std::string> evals = r.Lines("eval: ");
        ASSERT_EQ(evals.size(), 3u) << r.out;
        EXPECT_NE(MeshSummary(evals[0]), MeshSummary(evals[1])) << pair[0] << " then " << pair[1];
        EXPECT_EQ(MeshSummary(evals[1]), MeshSummary(evals[2])) << pair[0] << " then " << pair[1];
    }
}
