// A map computation recorded in the journal (this executable runs with VERRIX_JOURNAL_BASE set, so the
// journal is on from load): the operation's calls are recorded with their arguments, and the recorded
// program replays them (CTest entry VerrixMapJournalReplay).
#include "Test/Utils/TextFile.hh"

#include "Verrix/CrossField/CrossFieldCompute.hh"
#include "Verrix/Import/ImportTriangleMesh.hh"
#include "Verrix/Map/MapCompute.hh"

#include "test_data.hh"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

TEST(MapJournal, TheOperationsCallsAreRecorded)
{
    const char* base = std::getenv("VERRIX_JOURNAL_BASE");
    ASSERT_NE(base, nullptr);
    {
        Verrix::Import::TriangleMesh imp;
        ASSERT_TRUE(imp.setup(testdata::mesh_path("fandisk").c_str()).ok());
        Verrix::WorkMeshPtr mesh(imp.release());
        Verrix::CrossField::Compute cf(mesh.modify());
        ASSERT_TRUE(cf.prepare().ok());
        ASSERT_TRUE(cf.commit().ok());
        Verrix::Map::Compute map(mesh.modify());
        ASSERT_TRUE(map.prepare().ok());
        ASSERT_TRUE(map.set_target_face_number(300).ok());
        ASSERT_TRUE(map.set_adaptivity(0.5).ok());
        ASSERT_TRUE(map.set_vertex_fixed(3, true).ok());
        ASSERT_TRUE(map.commit().ok());
        ASSERT_TRUE(map.prepare().ok());
        EXPECT_EQ(map.target_face_number(), 300);
        map.cancel();
    }
    const fs::path folder = ::Test::Utils::find_journal_folder(base);
    ASSERT_FALSE(folder.empty());
    const std::string program = ::Test::Utils::read_text_file(folder / "0001_journal.cc");
    const std::string header = ::Test::Utils::read_text_file(folder / "0000_journal.hh");
    EXPECT_NE(header.find("Verrix/Map/MapCompute.hh"), std::string::npos) << header;
    for (const char* call : {"new Verrix::Map::Compute", "->prepare());", "->set_target_face_number(300));",
                             "->set_adaptivity(0.5));", "->set_vertex_fixed(3, true));", "->commit());", "->cancel();"})
        EXPECT_NE(program.find(call), std::string::npos) << call << "\n" << program;
}

} // namespace
