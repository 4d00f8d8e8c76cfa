// The settings the Verrix adapter sends, read from the engine's call journal (this executable switches the
// journal for the rest of the process, so it runs alone), the journal switches themselves, and the
// adapter's progress lines.
#include "RetopologyEngines/verrix_engine.hh"
#include "foundation_test_helpers.hh"
#include "test_meshes.hh"

#include "Verrix/Journal/Config.hh"
#include "Verrix/Progress/Progress.hh"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using RTK::MeshTopology;

std::string read_folder(const fs::path& folder)
{
    std::string text;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".cc") {
            std::ifstream in(entry.path(), std::ios::binary);
            text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    return text;
}

fs::path fresh_folder(const std::string& name)
{
    const fs::path folder = fs::temp_directory_path() / ("rtk_verrix_journal_" + std::to_string(::getpid())) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Runs the adapter's whole sequence with the journal on in its own folder; returns what it recorded.
std::string journal_of(const RTK::VerrixEngine::Parameters& parameters, const std::string& name)
{
    const fs::path base = fresh_folder(name);
    RTK::set_verrix_journal_base_path(base.string().c_str());
    RTK::set_verrix_journal_on(true);
    EXPECT_TRUE(Verrix::Journal::Config::on());
    const fs::path folder = Verrix::Journal::Config::output_path() ? Verrix::Journal::Config::output_path() : "";
    {
        RTK::VerrixEngine engine;
        MeshTopology quads;
        EXPECT_EQ(engine.set_input_mesh(engine_tests::load_mesh("sphere966")).code, 0);
        const RTK::Outcome o = engine.compute_quads(parameters, {}, quads);
        EXPECT_EQ(o.code, 0) << o.message;
    }
    RTK::set_verrix_journal_on(false);
    EXPECT_FALSE(Verrix::Journal::Config::on());
    return folder.empty() ? std::string() : read_folder(folder);
}

TEST(VerrixAdapterJournal, FaceTargetLevelToleranceAndDeviationAsSent)
{
    RTK::VerrixEngine::Parameters on;
    on.use_target_face_number = true;
    on.target_face_number = 1000;
    on.refinement_level = 2;
    on.use_target_face_number_tolerance = true;
    on.target_face_number_tolerance_percent = 10.0;
    on.target_edge_deviation = 1.0;
    // The library's progress worker samples every 1 ms here, so even a short run on a loaded machine
    // reports before it ends (at its default interval the whole run can fall between two samples).
    Verrix::Progress::set_sleep_duration(1);
    rtk_test::MessageRecorder recorder;
    const std::string with_target = journal_of(on, "target_on");
    for (const char* call : {"->set_stitch_boundary_on(false)", "->set_regularity(0.5));", "->set_adaptivity(1));",
                             "->set_anisotropy(0.75));", "->set_target_edge_deviation(0.999));",
                             "->set_target_face_number(250));", "->set_target_face_number_tolerance(25));",
                             "->set_refinement_level(2));"})
        EXPECT_NE(with_target.find(call), std::string::npos) << call << "\n" << with_target;

    // The closing line of every report, and every progress line in the adapter's format. How many progress
    // lines a run gives depends on when the library's worker samples, so their number is not checked.
    const std::string info = recorder.text(RTK::Message::Info);
    EXPECT_TRUE(std::regex_search(info, std::regex(R"(Done in \d+s\.\n)"))) << info;
    const std::regex progress_line(R"(\d+\.\d\d%, \[Stages done/all: \d+/\d+\. Elapsed time: \d+s, )"
                                   R"(remaining: (-?\d+s|unknown)\. Node: [^\]]*\])");
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);)
        if (line.find("Stages done/all") != std::string::npos) {
            EXPECT_TRUE(std::regex_match(line, progress_line)) << line;
        }

    RTK::VerrixEngine::Parameters off = on;
    off.use_target_face_number = false;
    off.target_edge_deviation = 0.5;
    const std::string without_target = journal_of(off, "target_off");
    for (const char* call : {"->set_target_face_number(0));", "->set_target_face_number_tolerance(-1));",
                             "->set_refinement_level(1));", "->set_target_edge_deviation(0.5));"})
        EXPECT_NE(without_target.find(call), std::string::npos) << call << "\n" << without_target;
}

TEST(VerrixAdapterJournal, ANewBasePathWhileOnReopensTheJournalThere)
{
    const fs::path first = fresh_folder("first"), second = fresh_folder("second");
    RTK::set_verrix_journal_base_path(first.string().c_str());
    RTK::set_verrix_journal_on(true);
    ASSERT_TRUE(Verrix::Journal::Config::on());
    const std::string before = Verrix::Journal::Config::output_path();
    EXPECT_EQ(before.rfind(first.string(), 0), 0u) << before;
    RTK::set_verrix_journal_base_path(second.string().c_str());
    ASSERT_TRUE(Verrix::Journal::Config::on());
    const std::string after = Verrix::Journal::Config::output_path();
    EXPECT_EQ(after.rfind(second.string(), 0), 0u) << after;
    // The same path again changes nothing.
    RTK::set_verrix_journal_base_path(second.string().c_str());
    EXPECT_EQ(std::string(Verrix::Journal::Config::output_path()), after);
    RTK::set_verrix_journal_on(false);
    EXPECT_FALSE(Verrix::Journal::Config::on());
    // Off, a new path is only stored.
    RTK::set_verrix_journal_base_path(first.string().c_str());
    EXPECT_FALSE(Verrix::Journal::Config::on());
    EXPECT_EQ(std::string(Verrix::Journal::Config::base_path()), first.string());
}

} // namespace
