// kvf-info on a saved surface (with and without a mesh to measure against), a damaged one, a missing one
// and wrong command lines.
#include "SurfaceFixtures.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs the kvf-info program as a child process on files made for the purpose and checks its exit
// status, standard output and standard error. Each test starts with an empty folder, in which
// saved_surface writes a small surface, the test adds meshes or spoiled copies, and run leaves the
// child's output. The tests then compare the text as a whole or pick single numbers out of the
// JSON line with field. The expected counts follow from the grid that saved_surface builds, so a
// change there changes the numbers in the tests.
extern char** environ;

using namespace kurvant_fixtures;
namespace fs = std::filesystem;

namespace {

// The exit member stays -1 when the child could not be started or was ended by a signal, so it
// matches none of the codes 0, 1 and 2 that the tests expect.
struct Outcome
{
    int exit = -1;
    std::string out, err;
};

// Binary mode keeps the bytes as they are, which the test that damages a saved surface needs. A
// file that cannot be opened gives an empty string.
std::string read_text(const fs::path& _path)
{
    std::ifstream in(_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class KvfInfo : public ::testing::Test
{
protected:
    // The process id in the name keeps test programs running at the same time apart; tests of one
    // process use the same folder one after another.
    KvfInfo() : folder_(fs::temp_directory_path() / ("kvf_info_test_" + std::to_string(::getpid())))
    {
        // A folder left by an earlier process with the same id would otherwise bring its files
        // into this test.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    ~KvfInfo() override { fs::remove_all(folder_); }

    std::string path(const std::string& _name) const { return (folder_ / _name).string(); }

    // Runs kvf-info with the arguments (no shell), its output in files of the folder.
    Outcome run(const std::vector<std::string>& _args) const
    {
        std::vector<std::string> all{KVF_INFO};
        all.insert(all.end(), _args.begin(), _args.end());
        // These pointers lead into the strings of all, so all must neither grow nor go away before
        // the spawn.
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string out = path("stdout"), err = path("stderr");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Truncation matters because a test may call run several times: each child starts with
        // empty files, and the text is read into the Outcome before the next call overwrites it.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        Outcome r;
        // posix_spawn returns an error number rather than setting errno, and it does not search
        // PATH, so KVF_INFO has to be a path to the program.
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
                r.exit = WEXITSTATUS(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        r.out = read_text(out);
        r.err = read_text(err);
        return r;
    }

    // A 4 x 4 grid over [0, 4]^2 in z = 0 with one creased edge, reflected across x = 0, saved.
    std::string saved_surface() const
    {
        Chain c(grid(4, 4));
        // The crease comes before the reflection so that the mirrored half has it too, which gives
        // the two creased edges the first test expects.
        c.edit([](kurvant_TopologyManip* _op) {
            const std::vector<uint32_t> edges{5};
            const Held<uint32_t> held(edges);
            return kurvant_FnCrease_nurbsCreaseSym_EdgeSet(_op, held.get(), true);
        });
        const kurvant_PlaneFrame plane = frame({0, 0, 0}, {1, 0, 0});
        EXPECT_EQ(c.edit([&](kurvant_TopologyManip* _op) { return kurvant_FnSymmetry_reflectAxial(_op, &plane, false, 0.0); }), 0);
        const std::string file = path("grid.kvf");
        kurvant_Stream* out = kurvant_createFileStream(file.c_str(), 1);
        EXPECT_EQ(kurvant_save_TSplineSurface(c.surface(), out), 1);
        // The stream is closed before the path is handed out, so the child finds a finished file.
        kurvant_destroyStream(out);
        return file;
    }

private:
    fs::path folder_;
};

// The number after "key": in a JSON line.
double field(const std::string& _json, const std::string& _key)
{
    // The key enters the pattern unescaped and the first match counts. A missing key gives NaN,
    // which equals nothing, so the comparison in the test fails.
    std::smatch m;
    const std::regex re("\"" + _key + "\": ([-+0-9.eE]+)");
    if (!std::regex_search(_json, m, re))
        return std::nan("");
    return std::stod(m[1].str());
}

} // namespace

TEST_F(KvfInfo, ReportsWhatASavedSurfaceHolds)
{
    const std::string file = saved_surface();
    const Outcome r = run({file});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_NE(r.out.find("\"version\": \"12.4.0\", \"version_tag\": 12004000"), std::string::npos) << r.out;
    // The grid has 5 x 5 = 25 vertices; the 5 on x = 0 are shared with the mirror image, which
    // adds only 20. Its 16 faces double to 32.
    EXPECT_EQ(field(r.out, "vertices"), 25 + 20);
    EXPECT_EQ(field(r.out, "faces"), 32);
    EXPECT_EQ(field(r.out, "grips"), 45);
    EXPECT_EQ(field(r.out, "creased_edges"), 2);
    EXPECT_EQ(field(r.out, "planes"), 1);
    EXPECT_EQ(r.out.find("distance"), std::string::npos);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    EXPECT_EQ(r.out.back(), '\n');
}

TEST_F(KvfInfo, MeasuresTheSurfaceAgainstAMesh)
{
    const std::string file = saved_surface();
    // The plane z = 0.04 over [-5, 5] x [-1, 5]: every surface point lies 0.04 from it; the mesh's
    // diagonal is sqrt(10^2 + 6^2).
    const std::string mesh = path("plane.off");
    // The unnamed stream closes at the end of the statement, so the mesh is complete on disk
    // before run starts the child.
    std::ofstream(mesh) << "OFF\n4 2 0\n-5 -1 0.04\n5 -1 0.04\n5 5 0.04\n-5 5 0.04\n3 0 1 2\n3 0 2 3\n";
    const Outcome r = run({file, "--against", mesh});
    ASSERT_EQ(r.exit, 0) << r.err;
    // Distances are reported as fractions of the mesh's diagonal: 0.04 / 11.66 is about 0.00343.
    const double expected = 0.04 / std::sqrt(136.0);
    EXPECT_EQ(field(r.out, "samples"), 32 * 64);
    EXPECT_NEAR(field(r.out, "max_distance"), expected, 1e-15);
    EXPECT_NEAR(field(r.out, "mean_distance"), expected, 1e-15);

    // Half the mesh lifted by 0.06 more: the points over it lie 0.1 away.
    std::ofstream(mesh) << "OFF\n6 4 0\n-5 -1 0.04\n0 -1 0.04\n0 5 0.04\n-5 5 0.04\n5 -1 0.1\n5 5 0.1\n"
                           "3 0 1 2\n3 0 2 3\n3 1 4 5\n3 1 5 2\n";
    const Outcome lifted = run({file, "--against", mesh});
    ASSERT_EQ(lifted.exit, 0) << lifted.err;
    // Corners 1 and 2 keep z = 0.04, so the right half climbs from 0.04 at x = 0 to 0.1 at x = 5.
    // Above x = 4 it is at 0.088, while the points at negative x still measure 0.04.
    EXPECT_GT(field(lifted.out, "max_distance"), expected);
    EXPECT_GT(field(lifted.out, "mean_distance"), expected);
}

TEST_F(KvfInfo, RefusedFilesExitWith2AndTheReason)
{
    const std::string file = saved_surface();
    std::string bytes = read_text(file);
    // Flipping one bit leaves the length unchanged, so the file still reads as a container and
    // fails at the checksum.
    bytes[bytes.size() / 2] ^= 0x20;
    const std::string damaged = path("damaged.kvf");
    std::ofstream(damaged, std::ios::binary) << bytes;
    const struct
    {
        std::string file, reason;
    } cases[] = {
        {damaged, "the checksum does not match the surface block"},
        {path("truncated.kvf"), "not a block container (bad header or block framing)"},
        {path("missing.kvf"), "cannot be opened"},
    };
    // Thirty bytes cut the file off inside its blocks, so it is refused for its framing. The table
    // above holds only names; this file must exist before the loop runs.
    std::ofstream(path("truncated.kvf"), std::ios::binary) << bytes.substr(0, 30);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.file);
        const Outcome r = run({k.file});
        EXPECT_EQ(r.exit, 2);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(r.err, "kvf-info: " + k.file + ": " + k.reason + "\n");
    }
}

TEST_F(KvfInfo, WrongCommandLinesAndMeshesExitWith1)
{
    const std::string file = saved_surface();
    // The header announces three vertices and a face, but the file ends after two vertices.
    std::ofstream(path("bad.off")) << "OFF\n3 1 0\n0 0 0\n1 0 0\n";
    // This file is complete, but its three points lie on the x axis; MeshDistance leaves such a
    // triangle out and throws because none remains.
    std::ofstream(path("line.off")) << "OFF\n3 1 0\n0 0 0\n1 0 0\n2 0 0\n3 0 1 2\n";
    const std::vector<std::vector<std::string>> cases = {
        {},
        {file, "--against"},
        {file, "--frobnicate"},
        {file, file},
        {file, "--against", path("bad.off")},
        {file, "--against", path("line.off")},
        {file, "--against", path("none.off")},
    };
    for (const auto& args : cases) {
        const Outcome r = run(args);
        EXPECT_EQ(r.exit, 1) << (args.empty() ? std::string() : args.back());
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_FALSE(r.err.empty());
    }
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.exit, 0);
    EXPECT_EQ(help.out, "usage: kvf-info FILE [--against MESH]\n");
}
