// The rtk-remesh program: exit codes, its JSON line and its output file.
#include "mesh_io.hh"
#include "mesh_quality.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include "run_program.hh"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the driver without a shell, its output captured in files of this test process.
remesh::ProgramResult run_driver(const std::vector<std::string>& args)
{
    // CTest runs the tests of this file as separate processes at the same time: keep their files apart.
    return remesh::run_program(RTK_REMESH_PROGRAM, args,
                               ::testing::TempDir() + "/remesh_driver_" + std::to_string(getpid()));
}

std::string write_text(const std::string& name, const std::string& text)
{
    const std::string path = ::testing::TempDir() + "/" + std::to_string(getpid()) + "_" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(RemeshDriver, BadArgumentsAndUnusableInputsExitWithTwoAndOneLine)
{
    const std::string mesh = testdata::mesh_path("sphere966").string();
    const std::string out = ::testing::TempDir() + "/driver_unused.obj";
    const std::string empty = write_text("empty.off", "OFF\n0 0 0\n");
    const std::string garbage = write_text("garbage.obj", "this is not a mesh\n");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {mesh, out},                                  // no --faces
        {"--faces", "0", mesh, out},                  // not positive
        {"--faces", "12x", mesh, out},                // not a number
        {"--faces", "100", "--threads", "-2", mesh, out},
        {"--faces", "100", "--engine", "nonesuch", mesh, out},
        {"--faces", "100", "--bogus", mesh, out},
        {"--faces", "100", mesh},                     // no output
        {"--faces", "100", mesh, out, "extra"},
        {"--faces", "100", "/no/such/file.off", out},
        {"--faces", "100", empty, out},
        {"--faces", "100", garbage, out},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        const remesh::ProgramResult r = run_driver(args);
        EXPECT_EQ(r.exit_code, 2) << joined;
        EXPECT_TRUE(r.out.empty()) << joined;
        ASSERT_FALSE(r.err.empty()) << joined;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << joined << ": " << r.err;
    }
}

TEST(RemeshDriver, RunningWithSigchldIgnoredReturnsWithoutAStatus)
{
    // With SIGCHLD ignored the system reaps the child itself and the wait fails: the call must come back,
    // with the exit code unknown, and still hand over the captured output.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
    const remesh::ProgramResult r = run_driver({"--faces", "0"});
    sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_NE(r.err.find("--faces needs a positive integer"), std::string::npos) << r.err;
    EXPECT_EQ(run_driver({"--faces", "0"}).exit_code, 2); // the ordinary wait still reports the code
}

TEST(RemeshDriver, EngineFailureExitsWithOneAndItsMessage)
{
    // Triangles without area: the engine cannot derive a target edge length and throws.
    const std::string flat = write_text("zero_area.obj", "v 0 0 0\nv 0 0 0\nv 0 0 0\nv 0 0 0\nf 1 2 3\nf 1 3 4\n");
    const remesh::ProgramResult r = run_driver({"--faces", "100", flat, ::testing::TempDir() + "/flat.obj"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(r.err.empty());
}

TEST(RemeshDriver, WritesTheMeshAndOneJsonLine)
{
    const std::string out = ::testing::TempDir() + "/driver_sphere_" + std::to_string(getpid()) + ".obj";
    const remesh::ProgramResult r = run_driver({"--faces", "800", "--pure-quad", "--threads", "2",
                                    testdata::mesh_path("sphere966").string(), out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    for (const char* key : {"\"engine\":\"ostara\"", "\"input_vertices\":926", "\"input_faces\":1848",
                            "\"output_vertices\":", "\"output_faces\":", "\"output_quads\":", "\"seconds\":",
                            "\"peak_memory_mb\":"})
        EXPECT_NE(r.out.find(key), std::string::npos) << key << " missing in " << r.out;

    remesh::QuadMesh written;
    std::string error;
    ASSERT_TRUE(remesh::read_quad_obj(out, written, error)) << error;
    EXPECT_NE(r.out.find("\"output_faces\":" + std::to_string(written.faces.size()) + ","), std::string::npos);
    EXPECT_NE(r.out.find("\"output_vertices\":" + std::to_string(written.vertices.size()) + ","), std::string::npos);
}

TEST(RemeshDriver, VelundEngineWithItsSwitchesGivesPureQuadsAndOnlyTheJsonLine)
{
    const std::string out = ::testing::TempDir() + "/driver_velund_" + std::to_string(getpid()) + ".obj";
    const remesh::ProgramResult r = run_driver({"--engine", "velund", "--faces", "700", "--sat", "--sharp", "--boundaries",
                                    "--adaptive", testdata::mesh_path("fandisk").string(), out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(r.out.find("\"engine\":\"velund\""), std::string::npos) << r.out;

    remesh::QuadMesh written;
    std::string error;
    ASSERT_TRUE(remesh::read_quad_obj(out, written, error)) << error;
    const remesh::MeshStructure s = remesh::measure_structure(written);
    EXPECT_EQ(s.quads, s.faces);
    EXPECT_EQ(s.non_manifold_elements(), 0u);
    EXPECT_EQ(s.boundary_edges, 0u);
    EXPECT_GE(s.quads, 0.7 * 700);
    EXPECT_LE(s.quads, 1.3 * 700);
}

} // namespace
