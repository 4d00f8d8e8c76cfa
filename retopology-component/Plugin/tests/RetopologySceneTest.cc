// A two-node scene of one instanced Retopology modifier, saved, then cut and changed inside the modifier's
// local-data chunks: every damaged file is loaded or refused with one message, never a crash; after a
// refusal the open scene evaluates and saves as before.
#include "ScriptRunner.h"

#include "testing/test_data.hh"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The stream buffer iterator takes the raw bytes, including those that formatted reading would
// skip as white space. A file that can't be opened gives an empty vector.
std::vector<char> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Writes the first n bytes only, which is how a cut file is made, so n must not exceed the size of
// the vector. Opening the stream empties a file left by the previous attempt.
void WriteAll(const std::string& path, const std::vector<char>& bytes, std::size_t n)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(n));
}

// Byte ranges of the chunks with the host's local-data id (0x5328): a 2-byte id, an 8-byte payload length.
std::vector<std::pair<std::size_t, std::size_t>> LocalDataChunks(const std::vector<char>& b)
{
    std::vector<std::pair<std::size_t, std::size_t>> out;
    // Moves on by one byte and not by whole chunks, so chunks nested in others are found without
    // knowing the outer layout. Bytes in a payload that happen to look like a header are taken as
    // well, and ranges may overlap.
    for (std::size_t p = 0; p + 10 <= b.size(); ++p) {
        if (static_cast<unsigned char>(b[p]) != 0x28 || static_cast<unsigned char>(b[p + 1]) != 0x53)
            continue;
        // The length is stored low byte first, so it is put together from the eighth byte down.
        // The bytes 2C 01 followed by six zeros give 300, and a chunk at 100 then covers 100 up to
        // 410 with its 10 header bytes.
        std::uint64_t len = 0;
        for (int k = 7; k >= 0; --k)
            len = (len << 8) | static_cast<unsigned char>(b[p + 2 + static_cast<std::size_t>(k)]);
        if (len > 0 && p + 10 + len <= b.size())
            out.emplace_back(p, p + 10 + len);
    }
    return out;
}

TEST(RetopologyScene, DamagedModifierChunksAreLoadedOrRefusedAndARefusalKeepsTheScene)
{
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("retopology_scene_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto path = [&](const char* name) { return (dir / name).string(); };
    // Two tetrahedra apart: a two-piece mesh.
    std::ofstream(path("two.off")) << "OFF\n8 8 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 0\n4 0 0\n3 1 0\n3 0 1\n"
                                      "3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n3 4 6 5\n3 4 5 7\n3 4 7 6\n3 5 6 7\n";

    std::ostringstream out, err;
    ZendaHost::ScriptRunner runner(out, err);
    // The order counts: the plugin must be loaded before its modifier can be named, and the
    // instance must exist before the computation so that both nodes get data to be saved.
    const std::vector<std::string> setup = {
        std::string("plugin ") + RETOPOLOGY_PLUGIN,
        "node a " + testdata::mesh_path("blobby_3cc").string(),
        "node b " + path("two.off"),
        "modifier a RetopologyComponent",
        "instance b a/0",
        "param a/0 engineType 4",
        "param a/0 numFacesTarget 800",
        "call a/0 retopologyInterface.ComputeRetopology",
        "param a/0 outputMeshType 1",
        "eval a",
        "eval b",
        "save " + path("saved.zscene"),
    };
    for (const std::string& line : setup)
        ASSERT_TRUE(runner.RunLine(line)) << line << ": " << err.str();
    // Evaluates and saves the open scene and returns the printed lines with the contents of both
    // mesh files, so two equal strings mean the same behaviour. The output is cleared first, or
    // lines from earlier commands would be part of the comparison.
    auto snapshot = [&]() {
        out.str("");
        EXPECT_TRUE(runner.RunLine("eval a " + path("a.obj")));
        EXPECT_TRUE(runner.RunLine("eval b " + path("b.obj")));
        EXPECT_TRUE(runner.RunLine("save " + path("again.zscene")));
        return out.str() + std::string(ReadAll(path("a.obj")).data(), ReadAll(path("a.obj")).size()) +
               std::string(ReadAll(path("b.obj")).data(), ReadAll(path("b.obj")).size());
    };
    const std::vector<char> bytes = ReadAll(path("saved.zscene"));
    ASSERT_TRUE(runner.RunLine("load " + path("saved.zscene"))) << err.str();
    // Taken after loading the saved file and not from the scene built above, because the scene
    // open during the attempts is a loaded one too.
    const std::string before = snapshot();
    EXPECT_EQ(ReadAll(path("again.zscene")), bytes) << "a loaded scene saves as it was saved";

    const auto chunks = LocalDataChunks(bytes);
    ASSERT_FALSE(chunks.empty());
    // A flat list of the offsets in all chunks, so that evenly spaced picks from it fall into
    // chunks in proportion to their size.
    std::vector<std::size_t> inside;
    for (const auto& [from, to] : chunks)
        for (std::size_t i = from; i < to; ++i)
            inside.push_back(i);
    int refused = 0, loaded = 0;
    auto attempt = [&](const std::vector<char>& file, std::size_t n, const std::string& what) {
        WriteAll(path("damaged.zscene"), file, n);
        err.str("");
        // A damaged file that loads replaces the open scene, so the good one is loaded again for
        // the next attempt. After a refusal nothing is reloaded, since the scene that was open
        // must still be there.
        if (runner.RunLine("load " + path("damaged.zscene"))) {
            ++loaded;
            ASSERT_TRUE(runner.RunLine("load " + path("saved.zscene"))) << err.str();
            return;
        }
        ++refused;
        const std::string message = err.str();
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << what << ": " << message;
        EXPECT_EQ(snapshot(), before) << what;
    };
    // 1,000 cuts spread over the file, 1,000 changed bytes spread over the local-data chunks.
    for (int k = 0; k < 1000; ++k)
        attempt(bytes, bytes.size() * static_cast<std::size_t>(k) / 1000, "cut " + std::to_string(k));
    for (int k = 0; k < 1000; ++k) {
        std::vector<char> changed = bytes;
        // Spreads the picks evenly: with 5,000 offsets in the list, k = 10 takes entry 50 and k =
        // 999 takes entry 4,995.
        const std::size_t at = inside[inside.size() * static_cast<std::size_t>(k) / 1000];
        // The mask runs from 0x5a to 0x60 and is never zero, so the byte really changes.
        changed[at] = static_cast<char>(changed[at] ^ (0x5a + k % 7));
        attempt(changed, changed.size(), "byte " + std::to_string(at));
    }
    // Both outcomes must occur, or one of the two branches above would have gone untested.
    EXPECT_GT(refused, 0);
    EXPECT_GT(loaded, 0);
    std::filesystem::remove_all(dir);
}

} // namespace
