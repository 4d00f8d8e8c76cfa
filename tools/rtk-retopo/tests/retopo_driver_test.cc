// The rtk-retopo program: the messages of requests it cannot serve as asked.
#include "run_program.hh"
#include "scratch_dir.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Built on the first call and shared by the tests below, which reuse names such as out.obj in it,
// so a later run replaces an earlier one's output.
const testdata::ScratchDir& scratch()
{
    static const testdata::ScratchDir dir("retopo-driver-test");
    return dir;
}

// Each call passes the same capture path, so read a run's output from the returned result, not
// from that path after another run.
remesh::ProgramResult run_retopo(const std::vector<std::string>& args)
{
    return remesh::run_program(RTK_RETOPO_PROGRAM, args, scratch().file("retopo"));
}

TEST(RetopoDriver, ACacheWithoutDecimationIsRefusedWithItsReason)
{
    const remesh::ProgramResult r = run_retopo({"--engine", "ostara", "--faces", "500", "--cache", scratch().file("cache"),
                                                testdata::mesh_path("sphere966").string(), scratch().file("out.obj")});
    EXPECT_EQ(r.exit_code, 2);
    // Standard output carries the JSON job records, so an empty one shows that the refusal came
    // before a job was reported.
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find("--cache DIR holds decimated proxies and needs --decimate T"), std::string::npos) << r.err;
}

TEST(RetopoDriver, AnEmptyPreviewOfAnEngineWithoutACrossFieldIsNamed)
{
    for (const char* engine : {"ostara", "velund"}) {
        const std::string preview = scratch().file(std::string("preview_") + engine + ".obj");
        const remesh::ProgramResult r = run_retopo({"--engine", engine, "--faces", "600", "--preview", preview,
                                                    testdata::mesh_path("sphere966").string(), scratch().file("out.obj")});
        // A failed run ends the test here, because the checks below read the preview file, and
        // file_size throws when the file does not exist.
        ASSERT_EQ(r.exit_code, 0) << engine << ": " << r.err;
        EXPECT_NE(r.out.find("\"job\":\"QuadPreview\",\"type\":1"), std::string::npos) << r.out;
        // The preview file must exist with zero bytes: an engine with no cross field still
        // succeeds, and only the message tells the user why nothing was drawn.
        EXPECT_EQ(std::filesystem::file_size(preview), 0u) << engine;
        // The message spells the engine with a capital; another engine added to the loop needs its
        // own case here, or it is taken for Velund.
        const std::string name = engine[0] == 'o' ? "Ostara" : "Velund";
        EXPECT_NE(r.err.find("the quad preview in " + preview + " is empty: the " + name +
                             " engine gives no cross field to trace"),
                  std::string::npos)
            << engine;
    }
}

TEST(RetopoDriver, AMeshOfSeveralPiecesFailsTheCrossFieldJobWithErrorTen)
{
    // As the README says: the job that hands the mesh to Verrix, with the toolkit's number for the engine's
    // code 59.
    const std::string two = scratch().file("two_tetrahedra.obj");
    // Faces use vertices 1 to 4 or 5 to 8, never both, which makes two closed pieces. The unnamed
    // stream is closed at the end of this statement, so the file is complete before the program
    // reads it.
    std::ofstream(two) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nv 5 0 0\nv 6 0 0\nv 5 1 0\nv 5 0 1\n"
                          "f 1 3 2\nf 1 2 4\nf 2 3 4\nf 3 1 4\nf 5 7 6\nf 5 6 8\nf 6 7 8\nf 7 5 8\n";
    const remesh::ProgramResult r = run_retopo({"--engine", "verrix", "--faces", "100", two, scratch().file("out.obj")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("{\"job\":\"Cross Field\",\"type\":2,\"error\":10,\"message\":\"The input mesh has multiple components."),
              std::string::npos)
        << r.out;
}

TEST(RetopoDriver, ProgressRecordsAreWholeLinesThatOnlyRiseWithinAJob)
{
    // With a decimated proxy the quads are mapped back with a bar of dots ("Projecting...."), drawn while
    // the jobs report their progress: no record may land inside it, and a job's progress never falls.
    const remesh::ProgramResult r = run_retopo({"--engine", "verrix", "--faces", "400", "--decimate", "1000",
                                                testdata::mesh_path("sphere966").string(), scratch().file("out.obj")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Without the bar in the output, the check for records landing inside it would prove nothing.
    EXPECT_NE(r.err.find("Projecting"), std::string::npos) << r.err;
    std::istringstream lines(r.err);
    // A job seen for the first time starts at 0, so its first record passes with 0 or more.
    std::map<std::string, double> highest;
    int records = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("rtk-retopo: ");
        if (at == std::string::npos)
            continue;
        // The prefix is searched for anywhere in the line, so a record written behind the bar's
        // dots is found at a position above 0 and fails.
        EXPECT_EQ(at, 0u) << line;
        if (line.empty() || line.back() != '%')
            continue;
        // For "rtk-retopo: Cross Field  45%" (28 characters) the search starts before the '%' and
        // finds the space at 24; the name's last letter is at 22, so 22 - 11 = 11 characters from
        // position 12 give "Cross Field", and stod reads 45 and stops at '%'.
        const std::size_t space = line.rfind(' ', line.size() - 2);
        const std::string job = line.substr(12, line.find_last_not_of(' ', space) - 11);
        const double percent = std::stod(line.substr(space + 1));
        EXPECT_GE(percent, highest[job]) << line;
        highest[job] = percent;
        ++records;
    }
    // The loop also passes when it matches no line, so at least one record must have been
    // compared.
    EXPECT_GT(records, 0) << r.err;
}

} // namespace
