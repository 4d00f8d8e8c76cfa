// An import recorded in the journal (this executable runs with VERRIX_JOURNAL_BASE set, so the journal is
// on from load): the arrays become an OFF data file and the call a file-form setup naming it.
#include "Test/Utils/TextFile.hh"
#include "MeshFixtures.hh"

#include "Verrix/Base/IWorkMesh.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace {

namespace fs = std::filesystem;

using ::Test::Utils::read_text_file;

TEST(ImportJournal, ArraysAreSavedAsAnOffFileAndTheCallNamesIt)
{
    const char* base = std::getenv("VERRIX_JOURNAL_BASE");
    ASSERT_NE(base, nullptr);
    // Float coordinates that are not short decimals: the file must carry them exactly.
    const std::vector<float> coords {0.1f, 0.2f, 0.3f, 1.7f, 0.f, 0.f, 0.f, 1.3f, 0.f};
    const std::vector<unsigned short> triangles {0, 1, 2};
    {
        Verrix::Import::TriangleMesh imp;
        ASSERT_TRUE((imp.setup<float, unsigned short>(3, 0, coords.data(), 1, triangles.data()).ok()));
        Verrix::WorkMeshPtr mesh(imp.release());
    }

    const fs::path folder = ::Test::Utils::find_journal_folder(base);
    ASSERT_FALSE(folder.empty());
    const std::string program = read_text_file(folder / "0001_journal.cc");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        program, match, std::regex(R"re(CHECK_OUTCOME\((\w+)->setup\(PATH\("(\d{4}_triangle_mesh\.off)"\)\)\);)re")))
        << program;
    EXPECT_NE(program.find("// Original arguments transformed by"), std::string::npos);
    EXPECT_NE(program.find("Journal::triangle_mesh(3, 0, \"0x"), std::string::npos);
    EXPECT_NE(program.find("auto* " + match[1].str() + " = new Verrix::Import::TriangleMesh"), std::string::npos);
    std::smatch released;
    ASSERT_TRUE(std::regex_search(program, released, std::regex(R"re(auto (work_mesh_\d+) = \w+->release\(\);)re")));
    EXPECT_NE(program.find("delete " + released[1].str() + ";"), std::string::npos) << "the work mesh's destruction";

    const fs::path data = folder / match[2].str();
    ASSERT_TRUE(fs::exists(data));
    EXPECT_TRUE(fs::exists(data.string() + ".ignore"));
    std::ifstream off(data);
    std::string head;
    int n = 0, m = 0, e = -1;
    off >> head >> n >> m >> e;
    EXPECT_EQ(head, "OFF");
    EXPECT_EQ(n, 3);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(e, 0);
    for (float expected : coords) {
        double value = 0.0;
        off >> value;
        EXPECT_EQ(value, static_cast<double>(expected));
    }
    unsigned k = 0, a = 9, b = 9, c = 9;
    off >> k >> a >> b >> c;
    EXPECT_EQ(k, 3u);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 1u);
    EXPECT_EQ(c, 2u);

    // The recorded file reproduces the import.
    Verrix::Import::TriangleMesh replay;
    ASSERT_TRUE(replay.setup(data.c_str()).ok());
    Verrix::WorkMeshPtr mesh(replay.release());
    EXPECT_EQ(mesh.query().vertex_number(), 3u);
}

} // namespace
