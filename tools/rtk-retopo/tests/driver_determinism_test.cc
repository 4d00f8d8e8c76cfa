// Ostara's deterministic mode through both drivers: every run of the same command, and rtk-remesh's runs
// on one and on four threads, write the same bytes.
#include "run_program.hh"
#include "scratch_dir.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const testdata::ScratchDir& scratch()
{
    static const testdata::ScratchDir dir("driver-determinism-test");
    return dir;
}

std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the program with args and the output path last; returns the output file's bytes.
std::string run(const char* program, std::vector<std::string> args, const std::string& name)
{
    const std::string out = scratch().file(name);
    args.push_back(out);
    const remesh::ProgramResult r = remesh::run_program(program, args, scratch().file(name + "-capture"));
    EXPECT_EQ(r.exit_code, 0) << program << ": " << r.err;
    const std::string bytes = file_bytes(out);
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

TEST(DriverDeterminism, OstaraRunsGiveTheSameBytesThroughBothDrivers)
{
    const std::string mesh = testdata::mesh_path("fandisk").string();
    // rtk-retopo writes the editor's retopology mesh with its vertex normals.
    const std::vector<std::string> retopo = {"--engine", "ostara", "--faces", "1000", "--deterministic", mesh};
    const std::string first = run(RTK_RETOPO_PROGRAM, retopo, "retopo-0.obj");
    for (int i = 1; i < 5; ++i)
        EXPECT_TRUE(run(RTK_RETOPO_PROGRAM, retopo, "retopo-" + std::to_string(i) + ".obj") == first)
            << "rtk-retopo run " << i << " differs from the first";
    EXPECT_NE(first.find("\nvn "), std::string::npos) << "the file holds no normals to compare";

    for (const bool pure_quad : {false, true}) {
        std::vector<std::string> remesh = {"--engine", "ostara", "--faces", "1000", "--deterministic", "--quiet"};
        if (pure_quad)
            remesh.push_back("--pure-quad");
        const std::string mode = pure_quad ? "pure-quad" : "quad-dominant";
        std::string reference;
        for (const char* threads : {"1", "4", "4"}) {
            std::vector<std::string> args = remesh;
            args.insert(args.end(), {"--threads", threads, mesh});
            const std::string bytes = run(RTK_REMESH_PROGRAM, args, "remesh-" + mode + "-" + threads + ".obj");
            if (reference.empty())
                reference = bytes;
            else
                EXPECT_TRUE(bytes == reference) << "rtk-remesh " << mode << " on " << threads << " threads differs";
        }
    }
}

} // namespace
