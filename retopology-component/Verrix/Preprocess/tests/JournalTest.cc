// The module's journal, switched on from load by VERRIXPREPROCESS_JOURNAL_BASE (an executable of its own;
// CTest empties the folder first): the head of the test case, the context saved and restored before the
// construction, and the recorded calls.
#include "PreprocessFixtures.hh"
#include "Verrix/Preprocess/Compute.hh"
#include "Foundation/message.hh"
#include "Verrix/Preprocess/Journal.hh"
#include "Verrix/Preprocess/ModuleProgress.hh"
#include "preprocess_runner.hh"
#include "sdk/pf_base/pfo_save.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace preprocess_test;

// A file that cannot be opened gives an empty string, so it shows up as missing text in the
// expectations and not as an error here.
std::string read_all(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Has to run before the other tests of this executable: it expects the journal to be on from load
// and its files to carry the first number, while the later tests switch the journal themselves. It
// leaves the journal off.
TEST(PreprocessJournal, RecordsTheRunAsOneTestCaseWithItsContext)
{
    const char* base = std::getenv("VERRIXPREPROCESS_JOURNAL_BASE");
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(Verrix::Preprocess::Journal::Config::on());
    Verrix::Preprocess::Journal::Config::set_on(true); // already on: nothing happens

    PFG::CONTEXT context;
    // Two separate spheres of different fineness give two components, and their triangle counts
    // tell the restored meshes apart at the end.
    const Soup big = sphere(3), small = sphere(2, 0.5f, {4, 0, 0});
    add(context, big);
    add(context, small);
    {
        Verrix::Preprocess::Compute compute(&context, 400);
        ASSERT_EQ(compute.run().code(), 0);
        ASSERT_EQ(compute.component_number(), 2u);
        for (std::uint64_t i = 0; i < 2; ++i) {
            PFG::MESH* mesh = nullptr;
            std::uint64_t target = 0;
            ASSERT_EQ(compute.component(i, mesh, target).code(), 0);
        }
    }
    { Verrix::Preprocess::Compute without(nullptr, 1); }
    // Closes the journal, so the files are read only after the recording has ended.
    Verrix::Preprocess::Journal::Config::set_on(false);
    EXPECT_FALSE(Verrix::Preprocess::Journal::Config::on());

    fs::path folder;
    // Number 0000 marks the process's first journal, the one open since load. Without such a
    // folder the path stays empty and the assertion below stops the test before anything is read.
    for (const auto& entry : fs::directory_iterator(base))
        if (fs::exists(entry.path() / "0000_journal.hh"))
            folder = entry.path();
    ASSERT_FALSE(folder.empty());
    std::string program;
    // The directory iterator gives no particular order, so the joined text serves to find pieces
    // of the program whichever file holds them.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".cc" || entry.path().extension() == ".hh")
            program += read_all(entry.path());
    for (const char* include : {"catch2/catch.hpp", "test.hh", "TestEnvironment.hh", "Verrix/Preprocess/Compute.hh",
                                "sdk/pf_base/context.h", "sdk/pf_base/pfo_restore.h"})
        EXPECT_NE(program.find(std::string("#include \"") + include + "\""), std::string::npos) << include;
    EXPECT_NE(program.find("BASE_TEST(TEST_NAME_FROM_FILE_PATH)"), std::string::npos) << program;
    EXPECT_NE(program.find("TEST_ENVR_FROM_FILE_PATH"), std::string::npos);
    std::smatch restore;
    // The groups are the context variable (1), the restore variable (2), the saved file's name
    // (3), the context passed to the restore (4) and the variable executed (5); 1 must equal 4 and
    // 2 must equal 5 for the program to fill the context it declared. The raw string needs its
    // "re" delimiter because the pattern itself contains a parenthesis followed by a quote.
    ASSERT_TRUE(std::regex_search(program, restore,
                                  std::regex(R"re(PFG::CONTEXT (cntx_\d+);\s*PFG::PFO_RESTORE (pfo_restore_\d+)\(PATH\("(\d{4}_input_context\.pfb)"\), &(cntx_\d+)\);\s*(pfo_restore_\d+)\.execute_secure\(\);)re")))
        << program;
    EXPECT_EQ(restore[1].str(), restore[4].str());
    EXPECT_EQ(restore[2].str(), restore[5].str());
    const std::size_t construction = program.find("new Verrix::Preprocess::Compute(&" + restore[1].str() + ", 400)");
    ASSERT_NE(construction, std::string::npos) << program;
    // The restore has to come first, or the recorded program would construct the object on an
    // empty context.
    EXPECT_LT(std::size_t(restore.position(0)), construction);
    EXPECT_NE(program.find("new Verrix::Preprocess::Compute(nullptr, 1)"), std::string::npos) << program;
    EXPECT_NE(program.find("->run()"), std::string::npos);
    // Each recorded component() call declares its own output pointer, so the two calls of the loop
    // above give two declarations. Searching on from at + 1 counts each one once.
    std::size_t declarations = 0;
    for (std::size_t at = program.find("PFG::MESH* _mesh; // referenced pointer"); at != std::string::npos;
         at = program.find("PFG::MESH* _mesh; // referenced pointer", at + 1))
        ++declarations;
    EXPECT_EQ(declarations, 2u);

    // The saved context restores the input meshes.
    PFG::CONTEXT restored;
    // The run replaces and removes meshes in the context, so finding the counts of the original
    // spheres, in the order they were added, shows that the file was written before the run
    // changed anything.
    PFG::PFO_RESTORE reader((folder / restore[3].str()).c_str(), &restored);
    ASSERT_TRUE(reader.execute_secure().ok());
    const auto meshes = reader.get_restored_meshes();
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[0]->get_triangle_count(), big.triangles.size());
    EXPECT_EQ(meshes[1]->get_triangle_count(), small.triangles.size());
    EXPECT_EQ(meshes[1]->get_vertex_count(), small.points.size());
}

// JOURNAL_PROGRESS_REPORT read at load: exactly "YES" writes the tracker's stage lines into the module's
// journal (CTest runs this executable with "yes" and again with "YES").
TEST(PreprocessJournal, ProgressLinesGoIntoTheJournalOnlyWithYesInCapitals)
{
    // Unset and "yes" both mean that no stage line may appear; the comparison is exact.
    const char* setting = std::getenv("JOURNAL_PROGRESS_REPORT");
    const bool expected = setting != nullptr && std::string(setting) == "YES";
    RTK::Message::set_print_callback([](int, const char*) {});
    // With "YES" the last expectation needs at least one stage line, so the run has to give the
    // tracker time to write one.
    Verrix::Preprocess::Progress::set_sleep_duration(1);
    RTK::set_verrix_preprocess_journal_on(true);
    {
        PFG::CONTEXT context;
        add(context, sphere(5));
        std::vector<PFG::MESH*> meshes;
        std::vector<std::uint64_t> targets;
        ASSERT_EQ(RTK::run_verrix_preprocess(&context, 3000, meshes, targets, nullptr).code, 0);
    }
    RTK::set_verrix_preprocess_journal_on(false);
    RTK::Message::set_print_callback({});
    std::size_t lines = 0;
    // Goes through every journal below the base folder, including the one of the test before. That
    // does no harm to the expected zero, because the setting is read at load and so is the same
    // for the whole process.
    for (const auto& entry : fs::recursive_directory_iterator(std::getenv("VERRIXPREPROCESS_JOURNAL_BASE"))) {
        if (entry.path().extension() != ".cc")
            continue;
        const std::string text = read_all(entry.path());
        for (std::size_t at = text.find("// Stage: Preprocess compute"); at != std::string::npos;
             at = text.find("// Stage: Preprocess compute", at + 1))
            ++lines;
    }
    // How many lines appear depends on timing, so only their presence is compared.
    EXPECT_EQ(lines > 0, expected) << lines << " stage lines with JOURNAL_PROGRESS_REPORT=" << (setting ? setting : "");
}

// The runner's base-path switch reopens an open journal below a new folder, and only when the folder
// changed.
TEST(PreprocessJournal, ANewBasePathReopensAnOpenJournalThere)
{
    const fs::path moved = fs::path(std::getenv("VERRIXPREPROCESS_JOURNAL_BASE")) / "moved";
    // Counts the journals opened below the new folder by their header files, one folder level
    // down. The existence test comes first because iterating over a missing folder throws, and the
    // folder need not exist until a journal is opened there.
    const auto journals = [&] {
        std::size_t n = 0;
        if (fs::exists(moved))
            for (const auto& folder : fs::directory_iterator(moved))
                for (const auto& file : fs::directory_iterator(folder.path()))
                    // The journal's files are numbered on from the process's earlier journals.
                    n += file.path().filename().string().ends_with("_journal.hh") ? 1 : 0;
        return n;
    };
    RTK::set_verrix_preprocess_journal_on(true);
    ASSERT_TRUE(Verrix::Preprocess::Journal::Config::on());
    // The journal is open below the old base at this point, so the call has to close it and open a
    // new one: still on, with one header below the new folder.
    RTK::set_verrix_preprocess_journal_base_path(moved.c_str());
    EXPECT_STREQ(Verrix::Preprocess::Journal::Config::base_path(), moved.c_str());
    EXPECT_TRUE(Verrix::Preprocess::Journal::Config::on());
    EXPECT_EQ(journals(), 1u);
    RTK::set_verrix_preprocess_journal_base_path(moved.c_str()); // the same folder: no new journal
    EXPECT_EQ(journals(), 1u);
    RTK::set_verrix_preprocess_journal_on(false);
    EXPECT_FALSE(Verrix::Preprocess::Journal::Config::on());
    // Null stands for ".", which differs from the current path, yet nothing is opened because a
    // reopening also requires the journal to be on.
    RTK::set_verrix_preprocess_journal_base_path(nullptr); // off: only the path changes
    EXPECT_STREQ(Verrix::Preprocess::Journal::Config::base_path(), ".");
    EXPECT_FALSE(Verrix::Preprocess::Journal::Config::on());
}

} // namespace
