// The rtk-remesh program: exit codes, its JSON line and its output file.
#include "mesh_io.hh"
#include "mesh_quality.hh"
#include "scratch_dir.hh"
#include "terminal_run.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include "MeshFileCases.hh"
#include "SphereArc.hh"
#include "run_program.hh"

#include "Foundation/message.hh"
#include "RetopologyEngines/verrix_engine.hh"
#include "Verrix/Base/Outcome.hh"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cerrno>
#include <filesystem>

#include <algorithm>
#include <map>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// CTest runs the tests of this file as separate processes at the same time: each has a folder of its own.
const testdata::ScratchDir& scratch()
{
    static const testdata::ScratchDir dir("remesh-driver-test");
    return dir;
}

// Runs the driver without a shell, its output captured in files of this test process.
remesh::ProgramResult run_driver(const std::vector<std::string>& args)
{
    return remesh::run_program(RTK_REMESH_PROGRAM, args, scratch().file("driver"));
}

std::string write_text(const std::string& name, const std::string& text)
{
    const std::string path = scratch().file(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(RemeshDriver, BadArgumentsAndUnusableInputsExitWithTwoAndOneLine)
{
    const std::string mesh = testdata::mesh_path("sphere966").string();
    const std::string out = scratch().file("driver_unused.obj");
    const std::string empty = write_text("empty.off", "OFF\n0 0 0\n");
    const std::string garbage = write_text("garbage.obj", "this is not a mesh\n");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {mesh, out},                                  // no --faces
        {"--faces", "0", mesh, out},                  // not positive
        {"--faces", "12x", mesh, out},                // not a number
        {"--faces", "100", "--threads", "-2", mesh, out},
        {"--faces", "100", "--engine", "nonesuch", mesh, out},
        {"--engine", "verrix", "--pure-quad", mesh, out}, // no --faces
        {"--engine", "verrix", "--faces", "100", mesh},    // no output
        {"--faces", "100", "--bogus", mesh, out},
        {"--faces", "100", "--curve", "arc.d", mesh, out}, // a curve for an engine that takes none
        {"--engine", "verrix", "--faces", "100", mesh, out, "--curve"},
        {"--faces", "100", mesh},                     // no output
        {"--faces", "100", mesh, out, "extra"},
        {"--faces", "100", "/no/such/file.off", out},
        {"--faces", "100", empty, out},
        {"--faces", "100", garbage, out},
        {"--faces", "100", "--tspline", "t.kvf", mesh, out},                       // not the verrix engine
        {"--engine", "verrix", "--faces", "100", "--tspline-iterations", "3", mesh, out}, // no --tspline
        {"--engine", "verrix", "--faces", "100", "--tspline", "t", "--tspline-tolerance", "-1", mesh, out},
        {"--engine", "verrix", "--faces", "100", "--tspline", "t", "--tspline-tolerance", "x", mesh, out},
        {"--engine", "verrix", "--faces", "100", "--tspline", "t", "--tspline-iterations", "0", mesh, out},
        {"--engine", "verrix", "--faces", "100", "--tspline", "t", "--tspline-edge-samples", "-1", mesh, out},
        {"--engine", "verrix", "--faces", "100", "--tspline", "t", "--tspline-reflect", "0,0,0,1,0", mesh, out},
        {"--engine", "verrix", "--faces", "100", "--tspline", "t", "--tspline-reflect", "0,0,0,0,0,0", mesh, out},
        {"--engine", "verrix", "--faces", "100", "--tspline", "t", "--tspline-reflect", "0,0,0,1,0,0,", mesh, out},
        {"--engine", "verrix", "--faces", "100", "--tspline", "t", "--tspline-reflect", "0,0,nan,1,0,0", mesh, out},
        {"--engine", "verrix", "--faces", "100", mesh, out, "--tspline"},
        {"--faces", "100", "--hard-edges", "40", mesh, out},                          // not the verrix engine
        {"--engine", "velund", "--faces", "100", "--hard-edges", "40", mesh, out},
        {"--engine", "verrix", "--faces", "100", "--hard-edges", "180", mesh, out},   // beyond the range
        {"--engine", "verrix", "--faces", "100", "--hard-edges", "-1", mesh, out},
        {"--engine", "verrix", "--faces", "100", "--hard-edges", "40x", mesh, out},
        {"--engine", "verrix", "--faces", "100", mesh, out, "--hard-edges"},
        // Options another engine reads are refused alike.
        {"--engine", "verrix", "--faces", "100", "--sharp", mesh, out},
        {"--engine", "verrix", "--faces", "100", "--boundaries", mesh, out},
        {"--engine", "verrix", "--faces", "100", "--sat", mesh, out},
        {"--engine", "verrix", "--faces", "100", "--adaptive", mesh, out},
        {"--engine", "ostara", "--faces", "100", "--sharp", mesh, out},
        {"--engine", "velund", "--faces", "100", "--deterministic", mesh, out},
        {"--engine", "ostara", "--faces", "100", "--cross-field-route", mesh, out},
        // An output whose extension names no format the driver writes.
        {"--faces", "100", mesh, scratch().file("out.txt")},
        {"--faces", "100", mesh, scratch().file("out")},
        {"--faces", "100", mesh, scratch().file("out.om")},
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
    const remesh::ProgramResult r = run_driver({"--faces", "100", flat, scratch().file("flat.obj")});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(r.err.empty());
}

TEST(RemeshDriver, WritesTheMeshAndOneJsonLine)
{
    const std::string out = scratch().file("driver_sphere.obj");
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

TEST(RemeshDriver, VerboseEngineMessagesGoToStandardErrorAndTheJsonLineStandsAlone)
{
    // Ostara prints its stages with std::cout.
    const std::string out = scratch().file("driver_verbose.obj");
    const remesh::ProgramResult r = run_driver({"--faces", "800", "--verbose", "--threads", "2",
                                    testdata::mesh_path("sphere966").string(), out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.out.rfind("{\"engine\":\"ostara\"", 0), 0u) << r.out;
    EXPECT_FALSE(r.err.empty());
}

TEST(RemeshDriver, TheOutputIsWrittenInTheFormatItsExtensionNames)
{
    // The driver's reader reads each back: the same vertices, and each quad as two triangles.
    const std::string mesh = testdata::mesh_path("sphere966").string();
    const std::string obj = scratch().file("driver_format.obj");
    ASSERT_EQ(run_driver({"--faces", "600", "--threads", "2", "--deterministic", mesh, obj}).exit_code, 0);
    remesh::QuadMesh reference;
    std::string error;
    ASSERT_TRUE(remesh::read_quad_obj(obj, reference, error)) << error;
    std::size_t triangles = 0;
    for (const auto& f : reference.faces)
        triangles += f[2] == f[3] ? 1 : 2;
    const struct
    {
        const char* name;
        const char* starts;
    } cases[] = {{"driver_format.OFF", "OFF\n"}, {"driver_format.ply", "ply\nformat ascii 1.0\n"}, {"driver_format.stl", "rtk-remesh"}};
    for (const auto& c : cases) {
        const std::string path = scratch().file(c.name);
        const remesh::ProgramResult r = run_driver({"--faces", "600", "--threads", "2", "--deterministic", mesh, path});
        ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.rfind(c.starts, 0), 0u) << c.name;
        remesh::TriangleMesh back;
        ASSERT_TRUE(remesh::read_triangle_mesh(path, back, error)) << c.name << ": " << error;
        EXPECT_EQ(back.vertices.size(), reference.vertices.size()) << c.name;
        EXPECT_EQ(back.triangles.size(), triangles) << c.name;
    }
}

TEST(RemeshDriver, VelundEngineWithItsSwitchesGivesPureQuadsAndOnlyTheJsonLine)
{
    const std::string out = scratch().file("driver_velund.obj");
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

TEST(RemeshDriver, FaultyInputFilesAreRefusedWithOneLineAndNoOutput)
{
    // Every record is read or the file is refused: nothing dropped, no allocation for counts the file
    // cannot hold, repeated triangles found before any mesh is built.
    const std::string out = scratch().file("driver_refused.obj");
    for (const auto& c : mesh_files::refused_files()) {
        const std::string path = write_text(c.name, c.content);
        const remesh::ProgramResult r = run_driver({"--faces", "100", path, out});
        std::filesystem::remove(path);
        EXPECT_EQ(r.exit_code, 2) << c.name << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.name;
        ASSERT_FALSE(r.err.empty()) << c.name;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
    }
}

TEST(RemeshDriver, RecordFaultsNameTheirLine)
{
    const std::string out = scratch().file("driver_lines.obj");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"nan.obj", "line 2: non-finite coordinate"},
        {"index_zero.obj", "line 5: face corner 0 names no vertex"},
        {"short_vertex.obj", "line 2:"},
        {"repeated.obj", "face 3 repeats face 2"},
    };
    const auto files = mesh_files::refused_files();
    for (const auto& [name, message] : cases) {
        const auto c = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.name == name; });
        ASSERT_NE(c, files.end()) << name;
        const std::string path = write_text(c->name, c->content);
        const remesh::ProgramResult r = run_driver({"--faces", "100", path, out});
        std::filesystem::remove(path);
        EXPECT_NE(r.err.find(message), std::string::npos) << name << ": " << r.err;
    }
}

TEST(RemeshDriver, AnOutputThatCannotBeWrittenIsRefusedBeforeTheEngineRuns)
{
    const std::string mesh = testdata::mesh_path("sphere966").string();
    const std::string folder = scratch().file("a_folder.obj");
    std::filesystem::create_directories(folder);
    for (const std::string& out : {scratch().file("no/such/folder/out.obj"), folder}) {
        const remesh::ProgramResult r = run_driver({"--faces", "800", mesh, out});
        EXPECT_EQ(r.exit_code, 2) << out;
        EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    // An engine failure leaves no output file either.
    const std::string flat = write_text("zero_area2.obj", "v 0 0 0\nv 0 0 0\nv 0 0 0\nv 0 0 0\nf 1 2 3\nf 1 3 4\n");
    const std::string out = scratch().file("driver_flat.obj");
    EXPECT_EQ(run_driver({"--faces", "100", flat, out}).exit_code, 1);
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(RemeshDriver, BinaryFilesAndCommentedPolygonOffFilesReadAsTheMeshesTheyAre)
{
    struct Expected
    {
        std::string path;
        std::size_t vertices, triangles;
    };
    const std::vector<Expected> cases = {
        {write_text("tetra.stl", mesh_files::tetra_binary_stl()), 4, 4},
        {write_text("tetra.ply", mesh_files::tetra_binary_ply()), 4, 4},
        {write_text("tetra.obj", mesh_files::tetra_obj()), 4, 4},
        {write_text("tetra_vertex_list.ply", mesh_files::tetra_ply_with_vertex_list()), 4, 4},
        {testdata::mesh_path("cube_poly").string(), 8, 12},  // comments between sections, quads
        {testdata::mesh_path("prim").string(), 11, 12},      // the same; its header counts 7 of its 8 faces
        {testdata::mesh_path("mesh_with_colors").string(), 8, 6}, // comments in lines, a pentagon
        {testdata::mesh_path("sphere.stl").string(), 0, 0},  // sizes from the PLY of the same sphere below
    };
    remesh::TriangleMesh sphere_ply;
    std::string error;
    ASSERT_TRUE(remesh::read_triangle_mesh(testdata::mesh_path("sphere.ply").string(), sphere_ply, error)) << error;
    EXPECT_EQ(sphere_ply.vertices.size(), 162u);
    EXPECT_EQ(sphere_ply.triangles.size(), 320u);
    for (const auto& c : cases) {
        remesh::TriangleMesh mesh;
        ASSERT_TRUE(remesh::read_triangle_mesh(c.path, mesh, error)) << error;
        EXPECT_EQ(mesh.vertices.size(), c.vertices ? c.vertices : sphere_ply.vertices.size()) << c.path;
        EXPECT_EQ(mesh.triangles.size(), c.triangles ? c.triangles : sphere_ply.triangles.size()) << c.path;
    }
    const std::string out = scratch().file("driver_cube_poly.obj");
    const remesh::ProgramResult r = run_driver({"--faces", "200", testdata::mesh_path("cube_poly").string(), out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(RemeshDriver, VerrixTSplineIsWrittenAfterTheQuadsAndTimed)
{
    const std::string mesh = testdata::mesh_path("sphere966").string();
    const std::string out = scratch().file("tspline_sphere.obj");
    const std::string surface = scratch().file("tspline_sphere");
    std::filesystem::remove(surface + ".kvf");
    const remesh::ProgramResult r = run_driver({"--engine", "verrix", "--faces", "1000", "--tspline", surface,
                                                "--tspline-edge-samples", "2", mesh, out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(",\"tspline_seconds\":"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"tspline\":"), std::string::npos) << "not among the stage times: " << r.out;
    EXPECT_GT(std::filesystem::file_size(surface + ".kvf"), 0u);

    // A tolerance in a mirror build is refused by the export: its code and message, exit 1.
    const remesh::ProgramResult refused =
        run_driver({"--engine", "verrix", "--faces", "1000", "--tspline", scratch().file("refused"),
                    "--tspline-tolerance", "0.01", "--tspline-reflect", "0,0,0,1,0,0", mesh, out});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_TRUE(refused.out.empty()) << refused.out;
    EXPECT_EQ(refused.err, "verrix: Export::TSpline::build failed with code 117: " +
                               std::string(Verrix::Outcome(Verrix::Outcome::ErrorIndex(117)).error_message()) + "\n");
    EXPECT_FALSE(std::filesystem::exists(scratch().file("refused.kvf")));
}

TEST(RemeshDriver, HelpListsEveryOptionAndExitsWithZero)
{
    const remesh::ProgramResult r = run_driver({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.err.empty()) << r.err;
    for (const char* option : {"--engine", "--faces", "--pure-quad", "--threads", "--deterministic", "--verbose",
                               "--quiet", "--sat", "--adaptive", "--sharp", "--boundaries", "--curve", "--hard-edges", "--help",
                               "--tspline", "--tspline-tolerance", "--tspline-iterations", "--tspline-edge-samples",
                               "--tspline-reflect"})
        EXPECT_NE(r.out.find("\n  " + std::string(option) + " "), std::string::npos) << option;
    EXPECT_NE(r.out.find("remeshing engine: ostara, velund, verrix (default ostara)"), std::string::npos) << r.out;
}

TEST(RemeshDriver, VerrixRefusedInputsExitWithOneAndTheAdaptersErrorAndMessage)
{
    struct Case
    {
        std::string name, obj;
        Verrix::Outcome::ErrorIndex code;
        int error;
    };
    const std::vector<Case> cases = {
        {"two_tetrahedra.obj",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nv 5 0 0\nv 6 0 0\nv 5 1 0\nv 5 0 1\n"
         "f 1 3 2\nf 1 2 4\nf 2 3 4\nf 3 1 4\nf 5 7 6\nf 5 6 8\nf 6 7 8\nf 7 5 8\n",
         Verrix::Outcome::INPUT_MESH_MULTIPLE_COMPONENTS, 10},
        {"fin.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nf 1 2 3\nf 2 1 4\nf 1 2 5\n",
         Verrix::Outcome::INPUT_MESH_NON_MANIFOLD, 11},
        // A code without a row of its own: error 4 with the library's code and text.
        {"coincident.obj", "v 0 0 0\nv 0 0 0\nv 0 0 0\nv 0 0 0\nf 1 2 3\nf 1 3 4\n",
         Verrix::Outcome::INPUT_MESH_DEGENERATE, 4},
    };
    for (const auto& c : cases) {
        const std::string out = scratch().file("verrix_" + c.name);
        const remesh::ProgramResult r = run_driver({"--engine", "verrix", "--faces", "100", "--pure-quad",
                                                    write_text(c.name, c.obj), out});
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_TRUE(r.out.empty()) << c.name << ": " << r.out;
        RTK::Message::set_print_callback([](int, const char*) {}); // the conversion's log line
        const RTK::Outcome expected = RTK::convert_outcome(Verrix::Outcome(c.code));
        RTK::Message::set_print_callback(nullptr);
        EXPECT_EQ(expected.error, c.error) << c.name;
        EXPECT_EQ(r.err, "verrix: set_input_mesh failed with error " + std::to_string(c.error) + ": " + expected.message + "\n");
        EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
    }
}

// A half great circle of sphere966 as a curve file: the run gives pure quads; a broken companion ends the
// run with the adapter's error for the library's code.
TEST(RemeshDriver, VerrixCurveFileAddsAFeatureCurve)
{
    std::vector<sphere_arc::P3> vertices;
    std::vector<std::array<int, 3>> triangles;
    const std::string mesh = testdata::mesh_path("sphere966").string();
    ASSERT_TRUE(sphere_arc::read_off(mesh, vertices, triangles));
    const sphere_arc::Arc arc = sphere_arc::arc_on(vertices);
    const sphere_arc::Chain chain = sphere_arc::nearest_chain(arc, vertices, triangles);
    const std::string curve = write_text("arc.d", arc.d_text());
    write_text("arc.cdm", chain.cdm_text());
    const std::string out = scratch().file("verrix_arc.obj");
    const remesh::ProgramResult r = run_driver({"--engine", "verrix", "--curve", curve, "--faces", "1000", mesh, out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    remesh::QuadMesh written;
    std::string error;
    ASSERT_TRUE(remesh::read_quad_obj(out, written, error)) << error;
    const remesh::MeshStructure s = remesh::measure_structure(written);
    EXPECT_GT(s.faces, 0u);
    EXPECT_EQ(s.quads, s.faces);

    write_text("arc.cdm", "Vertices: 1 2 3\nParameters: 0 1\n");
    const std::string broken_out = scratch().file("verrix_arc_broken.obj");
    const remesh::ProgramResult broken =
        run_driver({"--engine", "verrix", "--curve", curve, "--faces", "1000", mesh, broken_out});
    EXPECT_EQ(broken.exit_code, 1);
    RTK::Message::set_print_callback([](int, const char*) {}); // the conversion's log line
    const RTK::Outcome expected = RTK::convert_outcome(Verrix::Outcome(Verrix::Outcome::ErrorIndex(1)));
    RTK::Message::set_print_callback(nullptr);
    const std::string line = "verrix: Curve::Add::Batch::file failed with error " + std::to_string(expected.error) +
                             ": " + expected.message + "\n";
    ASSERT_GE(broken.err.size(), line.size()) << broken.err;
    EXPECT_EQ(broken.err.substr(broken.err.size() - line.size()), line) << broken.err;
    EXPECT_NE(broken.err.find("arc.cdm"), std::string::npos) << broken.err; // the reason names the file
    EXPECT_FALSE(std::filesystem::exists(broken_out));
}

// --hard-edges hands the cube's twelve edges to Verrix: the quads keep its eight corners and lie on its faces,
// where without them the corners are rounded off.
TEST(RemeshDriver, VerrixHardEdgesKeepTheCubesCorners)
{
    const std::string mesh = testdata::mesh_path("cube-meshed").string(); // the cube [-1, 1]^3
    auto corners_kept = [&](const std::vector<std::string>& extra, const std::string& name) {
        std::vector<std::string> args = {"--engine", "verrix", "--faces", "500", "--threads", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string out = scratch().file(name);
        args.insert(args.end(), {mesh, out});
        const remesh::ProgramResult r = run_driver(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        remesh::QuadMesh written;
        std::string error;
        EXPECT_TRUE(remesh::read_quad_obj(out, written, error)) << error;
        int corners = 0;
        double off_surface = 0.0;
        for (const auto& p : written.vertices) {
            double largest = 0.0;
            bool corner = true;
            for (float c : p) {
                largest = std::max(largest, double(std::fabs(c)));
                corner = corner && std::fabs(std::fabs(c) - 1.0f) < 1e-4f;
            }
            corners += corner ? 1 : 0;
            off_surface = std::max(off_surface, 1.0 - largest);
        }
        EXPECT_LT(off_surface, 1e-4) << name;
        return corners;
    };
    EXPECT_EQ(corners_kept({"--hard-edges", "40"}, "verrix_cube_hard.obj"), 8);
    EXPECT_EQ(corners_kept({"--hard-edges", "100"}, "verrix_cube_none_hard.obj"), 0); // no edge above 100 degrees
}

// Runs Verrix with 40-degree hard edges at `_faces` faces and expects one closed piece of quads with the
// Euler characteristic `_euler`; returns its face count (0 when the run or the read failed).
std::size_t verrix_hard_edge_run(const std::string& _input, const std::string& _faces, const std::string& _name,
                                 long long _euler)
{
    const std::string out = scratch().file(_name);
    const remesh::ProgramResult r =
        run_driver({"--engine", "verrix", "--faces", _faces, "--threads", "1", "--hard-edges", "40", _input, out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    remesh::QuadMesh written;
    std::string error;
    if (r.exit_code != 0 || !remesh::read_quad_obj(out, written, error)) {
        ADD_FAILURE() << _name << ": " << error;
        return 0;
    }
    const remesh::MeshStructure s = remesh::measure_structure(written);
    EXPECT_EQ(s.quads, s.faces) << _name;
    EXPECT_EQ(s.boundary_edges, 0u) << _name;
    EXPECT_EQ(s.non_manifold_elements(), 0u) << _name;
    EXPECT_EQ(s.components, 1u) << _name;
    EXPECT_EQ(s.euler_characteristic(), _euler) << _name;
    return s.faces;
}

// A CAD program's candle stand (2,417 of its 8,064 triangles under 1 degree, its hard edges at 40 degrees
// on every vertex): the input is remeshed along its hard edges before the map, so the map converges and
// gives one closed piece of the input's topology near the target. Handed over as it is, the relaxed map ran
// out of iterations (Verrix code 10, exit 1).
TEST(RemeshDriver, VerrixHardEdgesOnACadTessellationOfNeedles)
{
    const std::size_t faces = verrix_hard_edge_run(CAD_CANDLESTAND_FIXTURE, "2000", "verrix_candlestand_hard.obj", -12);
    EXPECT_GE(faces, 1800u);
    EXPECT_LE(faces, 2200u);
}

// fandisk_large with its 40-degree hard edges: singular points of the map stand on its hard lines. The
// rounding anchored those lines at such a point and then cleared the point's flag with the anchor's, so the
// final decimation collapsed the cone along its line and the barrier solve's seam rows had no solution
// (Verrix code 1, exit 1, at 1000, 2000 and 5000 faces).
TEST(RemeshDriver, VerrixHardEdgesKeepTheConesOnTheLines)
{
    EXPECT_GT(verrix_hard_edge_run(testdata::mesh_path("fandisk_large").string(), "5000",
                                   "verrix_fandisk_large_hard.obj", 2),
              0u);
}

// A real run through the library's exported calls at 1000 faces: one closed manifold piece of quads with
// the input's Euler characteristic and faces within 10% of the target.
struct VerrixCase
{
    std::string mesh;
    long long euler;
};

class VerrixDriverRun : public ::testing::TestWithParam<VerrixCase>
{
};

TEST_P(VerrixDriverRun, GivesOneClosedManifoldQuadMeshOfTheInputsTopologyNearTheTarget)
{
    const VerrixCase& c = GetParam();
    const std::string out = scratch().file("verrix_" + c.mesh + ".obj");
    const remesh::ProgramResult r = run_driver({"--engine", "verrix", "--faces", "1000", "--pure-quad",
                                                testdata::mesh_path(c.mesh).string(), out});
    ASSERT_EQ(r.exit_code, 0) << c.mesh << ": " << r.err;
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    for (const char* key : {"\"engine\":\"verrix\"", "\"stage_seconds\":{\"import\":", ",\"fields\":", ",\"quads\":",
                            "\"stage_cpu_seconds\":{\"import\":"})
        EXPECT_NE(r.out.find(key), std::string::npos) << key << " missing in " << r.out;

    remesh::QuadMesh written;
    std::string error;
    ASSERT_TRUE(remesh::read_quad_obj(out, written, error)) << error;
    const remesh::MeshStructure s = remesh::measure_structure(written);
    EXPECT_EQ(s.quads, s.faces) << c.mesh;
    EXPECT_EQ(s.boundary_edges, 0u) << c.mesh;
    EXPECT_EQ(s.non_manifold_elements(), 0u) << c.mesh;
    EXPECT_EQ(s.unused_vertices, 0u) << c.mesh;
    EXPECT_EQ(s.components, 1u) << c.mesh;
    EXPECT_EQ(s.euler_characteristic(), c.euler) << c.mesh;
    EXPECT_GE(s.faces, 900u) << c.mesh;
    EXPECT_LE(s.faces, 1100u) << c.mesh;
}

std::string verrix_case_name(const ::testing::TestParamInfo<VerrixCase>& _info)
{
    std::string name = _info.param.mesh;
    std::replace_if(name.begin(), name.end(), [](char _c) { return !std::isalnum(static_cast<unsigned char>(_c)); }, '_');
    return name;
}

// The tetrahedron and the octahedron have fewer vertices than the eight singularities a sphere's field
// needs: the driver splits them before the engine computes the field. The boxes of twelve triangles (one at
// unit size, one small with coordinates that are not round in binary) give a layout with nodes that meet
// only up to the rounding of the charts.
INSTANTIATE_TEST_SUITE_P(Meshes, VerrixDriverRun,
                         ::testing::Values(VerrixCase{"sphere966", 2}, VerrixCase{"eight", -2}, VerrixCase{"pipe", 0},
                                           VerrixCase{"tetrahedron", 2}, VerrixCase{"octahedron", 2},
                                           VerrixCase{"cube", 2}, VerrixCase{"cheese-box", 2}),
                         verrix_case_name);


// Runs the driver with its standard error on a pseudo-terminal; standard output goes to a file.
remesh::ProgramResult run_driver_on_terminal(const std::vector<std::string>& args)
{
    const testdata::TerminalRun run = testdata::run_on_terminal(RTK_REMESH_PROGRAM, args, scratch().file("driver_pty.out"));
    remesh::ProgramResult r;
    r.exit_code = run.exit_code;
    r.out = run.out;
    r.err = run.terminal;
    return r;
}

TEST(RemeshDriver, ProgressLineIsDrawnOnATerminalOnlyAndNotWithQuiet)
{
    const std::string mesh = testdata::mesh_path("sphere966").string();
    const std::string out = scratch().file("driver_progress.obj");
    const remesh::ProgramResult shown = run_driver_on_terminal({"--faces", "800", mesh, out});
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(std::count(shown.out.begin(), shown.out.end(), '\n'), 1) << shown.out;
    EXPECT_EQ(shown.out.find("rtk-remesh:"), std::string::npos) << "the JSON line stands alone";
    for (const char* piece : {"\rrtk-remesh: import", "\rrtk-remesh: fields", "\rrtk-remesh: quads", "100%"})
        EXPECT_NE(shown.err.find(piece), std::string::npos) << piece << " missing in " << shown.err;
    // Redrawn in place, and taken away at the end: no new line on the terminal.
    EXPECT_EQ(shown.err.find('\n'), std::string::npos) << shown.err;

    const remesh::ProgramResult quiet = run_driver_on_terminal({"--quiet", "--faces", "800", mesh, out});
    ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;
    // Not a terminal: nothing on standard error.
    const remesh::ProgramResult piped = run_driver({"--faces", "800", mesh, out});
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_TRUE(piped.err.empty()) << piped.err;
}

TEST(RemeshDriver, ProgressOnlyRisesWithinAStageAndEveryStageReportsOnTheWay)
{
    // The progress line's records, "\rrtk-remesh: STAGE [bar] NN%": within a stage the percentage never
    // falls, and every engine's quads stage shows a value between its start and its end (Velund's used to
    // jump from 0 to 100).
    const std::string mesh = testdata::mesh_path("fandisk").string();
    for (const char* engine : {"ostara", "velund", "verrix"}) {
        const remesh::ProgramResult r =
            run_driver_on_terminal({"--engine", engine, "--faces", "1500", mesh, scratch().file("driver_rising.obj")});
        ASSERT_EQ(r.exit_code, 0) << engine << ": " << r.err;
        std::map<std::string, std::vector<int>> percents;
        for (std::size_t at = r.err.find("\rrtk-remesh: "); at != std::string::npos; at = r.err.find("\rrtk-remesh: ", at + 1)) {
            std::istringstream record(r.err.substr(at + 13, 48));
            std::string stage, bar;
            int percent = -1;
            record >> stage >> bar >> percent;
            ASSERT_GE(percent, 0) << engine << ": " << r.err.substr(at, 48);
            percents[stage].push_back(percent);
        }
        for (const auto& [stage, values] : percents)
            EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << engine << " " << stage;
        const std::vector<int>& quads = percents["quads"];
        EXPECT_TRUE(std::any_of(quads.begin(), quads.end(), [](int p) { return p > 0 && p < 100; })) << engine;
    }
}

} // namespace
