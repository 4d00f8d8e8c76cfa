// The remesh-eval program: its goal options, the reference engine's column and the runs it lists apart.
#include "mesh_io.hh"
#include "mesh_quality.hh"
#include "run_program.hh"
#include "scratch_dir.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const testdata::ScratchDir& scratch()
{
    static const testdata::ScratchDir dir("remesh-eval-test");
    return dir;
}

remesh::ProgramResult run_eval(std::vector<std::string> args)
{
    args.insert(args.end(), {"--threads", "2", "--work-dir", scratch().file("work")});
    return remesh::run_program(REMESH_EVAL_PROGRAM, args, scratch().file("eval"));
}

// The whitespace-separated fields of the first output line that starts with `start`; empty when none.
std::vector<std::string> row(const std::string& out, const std::string& start)
{
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(start, 0) == 0) {
            std::istringstream words(line);
            std::vector<std::string> fields;
            for (std::string w; words >> w;)
                fields.push_back(w);
            return fields;
        }
    return {};
}

TEST(RemeshEval, BadOptionsExitWithTwoAndOneLine)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--max-mean", "x"}, {"--max-hausdorff", "-1"}, {"--max-flipped", "1%"}, {"--face-tolerance", "nan"},
        {"--bogus", "1"}, {"--jobs", "0"}, {"--jobs", "2x"},
    };
    for (const auto& args : cases) {
        const remesh::ProgramResult r = remesh::run_program(REMESH_EVAL_PROGRAM, args, scratch().file("bad"));
        EXPECT_EQ(r.exit_code, 2) << args[0] << " " << args[1];
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    const remesh::ProgramResult r = remesh::run_program(REMESH_EVAL_PROGRAM, {"--max-mean"}, scratch().file("bad"));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("--max-mean needs a value"), std::string::npos) << r.err;
}

TEST(RemeshEval, ReferenceEnginesIrregularVerticesStandBesideTheEnginesAndGoalsFollowTheOptions)
{
    const remesh::ProgramResult r =
        run_eval({"--engine", "ostara", "--reference", "velund", "--meshes", "sphere966,knot2", "--targets", "600",
                  "--max-hausdorff", "100", "--max-mean", "0", "--face-tolerance", "50"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    // mesh target faces quads% irreg ref_irr ...: the reference column is Velund's own run measured alone.
    const std::vector<std::string> sphere = row(r.out, "sphere966 ");
    ASSERT_GE(sphere.size(), 6u) << r.out;
    const std::string out = scratch().file("velund.obj");
    const remesh::ProgramResult velund = remesh::run_program(
        RTK_REMESH_PROGRAM, {"--engine", "velund", "--faces", "600", "--pure-quad", "--threads", "2",
                             testdata::mesh_path("sphere966").string(), out}, scratch().file("velund"));
    ASSERT_EQ(velund.exit_code, 0) << velund.err;
    remesh::QuadMesh mesh;
    std::string error;
    ASSERT_TRUE(remesh::read_quad_obj(out, mesh, error)) << error;
    EXPECT_EQ(sphere[5], std::to_string(remesh::measure_structure(mesh).irregular_vertices)) << r.out;
    // ... and the row ends with that run's Hausdorff and mean distance.
    ASSERT_EQ(sphere.size(), 16u) << r.out;
    EXPECT_GT(std::stod(sphere[14]), 0.0) << r.out;
    EXPECT_GT(std::stod(sphere[15]), 0.0) << r.out;
    const bool fewer = std::stoul(sphere[4]) <= std::stoul(sphere[5]);

    for (const std::string& piece :
         {std::string("summary: 1 runs, 0 failed"), std::string("Hausdorff<=100% 1/1"), std::string("mean<=0% 0/1"),
          std::string("faces within 50% 1/1"), std::string("irregular<=velund ") + (fewer ? "1/1" : "0/1"),
          std::string("velund's own Hausdorff<=100% 1/1, mean<=0% 0/1"),
          std::string("meshes of several pieces (not counted): 1\n  knot2@600 (2 pieces in): ")})
        EXPECT_NE(r.out.find(piece), std::string::npos) << piece << " missing in " << r.out;
    EXPECT_TRUE(row(r.out, "knot2 ").empty()) << "a mesh of several pieces has no row of its own";
}

// The rows of one run without their last field (the engine's seconds) and the padding before it, in
// order: the seconds are right-aligned, so a run of ten seconds or more has one space less before them.
std::vector<std::string> rows_without_time(const std::string& out)
{
    std::vector<std::string> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line) && !line.empty();) {
        if (const std::size_t last = line.find_last_of(' '); last != std::string::npos)
            line.erase(last);
        line.erase(line.find_last_not_of(' ') + 1);
        rows.push_back(line);
    }
    return rows;
}

// A switch of the form name=value reaches the driver as an option with its value: Verrix with
// --hard-edges 40 keeps the cube's edges (Hausdorff 0), without it they are rounded.
TEST(RemeshEval, SwitchWithAValuePassesTheOptionAndItsValue)
{
    auto hausdorff = [](const std::vector<std::string>& switches) {
        std::vector<std::string> args = {"--engine", "verrix", "--meshes", "cube-meshed", "--targets", "500"};
        args.insert(args.end(), switches.begin(), switches.end());
        const remesh::ProgramResult r = run_eval(args);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        const std::vector<std::string> fields = row(r.out, "cube-meshed ");
        EXPECT_GE(fields.size(), 11u) << r.out;
        return fields.size() >= 11u ? std::stod(fields[10]) : -1.0; // haus% (no reference columns)
    };
    EXPECT_EQ(hausdorff({"--switches", "hard-edges=40"}), 0.0);
    EXPECT_GT(hausdorff({}), 0.5);
}

TEST(RemeshEval, ParallelJobsGiveTheSameRowsInTheSameOrder)
{
    const std::vector<std::string> args = {"--engine", "velund", "--meshes", "sphere966,eight,knot2,tetrahedron",
                                           "--targets", "300,600"};
    std::vector<std::string> parallel = args;
    parallel.insert(parallel.end(), {"--jobs", "3"});
    const remesh::ProgramResult one = run_eval(args), three = run_eval(parallel);
    ASSERT_EQ(one.exit_code, three.exit_code) << one.out << three.out;
    const std::vector<std::string> expected = rows_without_time(one.out);
    ASSERT_EQ(expected.size(), 7u) << one.out; // header and three one-piece meshes at two targets
    EXPECT_EQ(rows_without_time(three.out), expected) << three.out;
    EXPECT_EQ(three.out.substr(three.out.find("\nrefused by the import")),
              one.out.substr(one.out.find("\nrefused by the import")));
}

TEST(RemeshEval, MeshesTheVerrixImportRefusesAreListedApartAndNotCounted)
{
    // knot2 has two components; mpi a flat triangle, refused with a message of two lines (the adapter's
    // remeshing hint follows the failure line).
    const remesh::ProgramResult r = run_eval({"--engine", "verrix", "--meshes", "knot2,mpi", "--targets", "600"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const char* piece :
         {"summary: 0 runs, 0 failed", "refused by the import (not counted): 2\n",
          "  knot2@600: verrix: set_input_mesh failed with error 10: The input mesh has multiple components.",
          "  mpi@600: verrix: set_input_mesh failed with error 4: Verrix returned an error code (120) with the "
          "following message: The input mesh is degenerate\n",
          "meshes of several pieces (not counted): 0\n"})
        EXPECT_NE(r.out.find(piece), std::string::npos) << piece << " missing in " << r.out;
}

// The lines of `out` that start with `start`, in order.
std::vector<std::string> lines_starting(const std::string& out, const std::string& start)
{
    std::vector<std::string> found;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(start, 0) == 0)
            found.push_back(line);
    return found;
}

TEST(RemeshEval, ListFlippedNamesEachFlippedFaceOfTheRunByItsIndex)
{
    // An octahedron in, and a driver that answers with the same octahedron, faces 2 and 5 (0-based)
    // reversed: the row counts 2 of 8 faces flipped, and --list-flipped names those two in face order.
    const testdata::ScratchDir dir("remesh-eval-flipped");
    const std::filesystem::path meshes = dir.path() / "meshes";
    std::filesystem::create_directories(meshes);
    std::ofstream(meshes / "octa.off") << "OFF\n6 8 0\n1 0 0\n-1 0 0\n0 1 0\n0 -1 0\n0 0 1\n0 0 -1\n"
                                          "3 0 2 4\n3 2 1 4\n3 1 3 4\n3 3 0 4\n"
                                          "3 2 0 5\n3 1 2 5\n3 3 1 5\n3 0 3 5\n";
    const std::string answer = dir.file("answer.obj");
    std::ofstream(answer) << "v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 0 0 -1\n"
                             "f 1 3 5\nf 3 2 5\nf 2 5 4\nf 4 1 5\n"
                             "f 3 1 6\nf 2 6 3\nf 4 2 6\nf 1 4 6\n";
    const std::string driver = dir.file("driver.sh");
    std::ofstream(driver) << "#!/bin/sh\nfor a; do out=$a; done\ncp '" << answer
                          << "' \"$out\"\necho '{\"seconds\":0.5}'\n";
    std::filesystem::permissions(driver, std::filesystem::perms::owner_all);

    const std::vector<std::string> args = {"--engine", "verrix", "--meshes", "octa", "--targets", "8",
                                           "--mesh-dir", meshes.string(), "--driver", driver};
    std::vector<std::string> listed = args;
    listed.insert(listed.end(), {"--list-flipped", "yes"});
    const remesh::ProgramResult plain = run_eval(args), named = run_eval(listed);
    ASSERT_EQ(plain.exit_code, 0) << plain.out << plain.err;
    ASSERT_EQ(named.exit_code, 0) << named.out << named.err;
    const std::vector<std::string> octa = row(named.out, "octa ");
    // mesh target faces quads% irreg nonman rep/deg/v2 parts euler flip% ... (no reference column)
    ASSERT_GE(octa.size(), 10u) << named.out;
    EXPECT_EQ(octa[2], "8") << named.out;
    EXPECT_EQ(octa[9], "25.000") << named.out;
    EXPECT_EQ(lines_starting(named.out, "  flipped face "),
              (std::vector<std::string> {"  flipped face octa 8 2", "  flipped face octa 8 5"})) << named.out;
    EXPECT_TRUE(lines_starting(plain.out, "  flipped face ").empty()) << plain.out;
    // The option adds those lines and changes nothing else.
    std::string rest = named.out;
    for (const char* line : {"  flipped face octa 8 2\n", "  flipped face octa 8 5\n"})
        rest.erase(rest.find(line), std::string(line).size());
    EXPECT_EQ(rest, plain.out);
}

// Femur at 5000 faces: the map puts four singular vertices on the vertices of a spike of the input
// narrower than a quad, and the quad between them comes out of the extraction turned over. The smoothing
// frees such a quad's corners until it faces the input at every corner; before, it let them go once the
// sum over its corners came out positive (one corner facing well away) and the run kept that one flipped
// face (index 5480 of 5499).
TEST(RemeshEval, VerrixFemurAt5000FacesHasNoFlippedFace)
{
    const remesh::ProgramResult r =
        run_eval({"--engine", "verrix", "--meshes", "femur", "--targets", "5000", "--list-flipped", "yes"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(lines_starting(r.out, "  flipped face ").empty()) << r.out;
    EXPECT_NE(r.out.find("without a flipped face: 5000 1/1\n"), std::string::npos) << r.out;
}

} // namespace
