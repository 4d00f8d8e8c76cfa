/*
 * Exercises the replay journal end to end: the fixture tests switch a journal on in a temporary
 * folder, record calls, switch it off so that the program is finished, and compare the files on
 * disk with expected text. The active stream, the file counter and the configuration are
 * process-wide, so the fixture resets them around each test. Some tests go through
 * Verrix::Journal::Config, others open the stream directly with no options and so get no header
 * comment. The text helpers are checked without a fixture.
 */
#include "Test/Utils/TextFile.hh"
#include "Verrix/Base/ArrayT.hh"
#include "Verrix/Base/Plane.hh"
#include "Verrix/Journal/Config.hh"
#include "Verrix/Journal/CppImpl.hh"
#include "Verrix/Journal/Record.hh"
#include "Verrix/Journal/Stream.hh"
#include "Verrix/Progress/Context.hh"
#include "Verrix/Progress/Progress.hh"
#include "Verrix/Progress/Track.hh"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

using ::Test::Utils::read_text_file;

// The line ends are dropped, and a final one adds no extra entry: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> lines_of(const std::string& _text)
{
    std::vector<std::string> lines;
    std::istringstream in(_text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A fresh base folder per test; the journal is off before and after.
struct JournalTest : testing::Test
{
    void SetUp() override
    {
        base = fs::temp_directory_path() /
               ("verrix_journal_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers of an earlier run would take Journal0 and shift the expected folder names.
        fs::remove_all(base);
        fs::create_directories(base);
        Verrix::Journal::Config::set_on(false);
        // The counter outlives a journal; without the restart the file numbers 0000 and 0001 would
        // hold just for the first test of a process.
        Journal::Stream::Impl::restart_file_counter();
    }
    void TearDown() override
    {
        // Off first, so that the writer finishes its files before their folder is removed, even
        // when a failed assertion ended the test early.
        Verrix::Journal::Config::set_on(false);
        // A null path brings back the default ".", so no later test inherits this folder.
        Verrix::Journal::Config::set_base_path(nullptr);
        fs::remove_all(base);
    }
    fs::path base;
};

// Follows a journal with no recorded calls through both its files, then opens a second one to show
// what carries over: the old folder stays and the file counter runs on.
TEST_F(JournalTest, SwitchingOnAndOffWritesTheEmptyReplayProgram)
{
    EXPECT_EQ(Verrix::Journal::Config::output_path(), nullptr);
    Verrix::Journal::Config::set_base_path(base.c_str());
    Verrix::Journal::Config::set_on(true);
    // The journal is already on, so this must change nothing; a second writer would have taken
    // Journal1.
    Verrix::Journal::Config::set_on(true);
    ASSERT_TRUE(Verrix::Journal::Config::on());
    EXPECT_EQ(fs::path(Verrix::Journal::Config::output_path()), base / "Journal0");
    Verrix::Journal::Config::set_on(false);
    EXPECT_FALSE(Verrix::Journal::Config::on());

    EXPECT_EQ(read_text_file(base / "Journal0" / "0000_journal.hh"),
              "#include \"Test/Utils/Tools.hh\"\n#include \"Verrix/Test/Environment.hh\"\n");
    const auto lines = lines_of(read_text_file(base / "Journal0" / "0001_journal.cc"));
    ASSERT_EQ(lines.size(), 12u);
    // Just the shape of the time stamp is fixed: weekday, month, a day padded with a blank, time
    // and year.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("// Verrix Journal file created "
                                                      "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}")))
        << lines[0];
    const std::vector<std::string> rest(lines.begin() + 1, lines.end());
    const std::vector<std::string> expected = {"// Version: 15.0.2",
                                               "",
                                               "#define PATH(FLNM) TEST_ENVR_PATH(FLNM).c_str()",
                                               "",
                                               "#include \"0000_journal.hh\"",
                                               "",
                                               "TEST_MAIN_FUNCTION",
                                               "{",
                                               "  TEST_ENVR_DEFAULT;",
                                               "  return 0;",
                                               "}"};
    EXPECT_EQ(rest, expected);

    // The second journal of the process takes the next folder and goes on counting files.
    Verrix::Journal::Config::set_on(true);
    EXPECT_EQ(fs::path(Verrix::Journal::Config::output_path()), base / "Journal1");
    Verrix::Journal::Config::set_on(false);
    // Numbers 0 and 1 went to the first journal, so this pair gets 2 and 3.
    EXPECT_TRUE(fs::exists(base / "Journal1" / "0002_journal.hh"));
    EXPECT_TRUE(fs::exists(base / "Journal1" / "0003_journal.cc"));
}

// All ten names are taken, so the rotation has to delete one. The two entries it must not touch
// come first in its order of age, and passing means skipping both.
TEST_F(JournalTest, FolderRotationRemovesOnlyTheOldestJournalFolder)
{
    // Journal0: a link to a folder of the user's; Journal1: a folder without the journal's marker;
    // Journal2..9: journal folders, Journal4 the oldest of them.
    const fs::path precious = base / "precious";
    fs::create_directories(precious);
    // The target does hold the marker file, so the folder test has to turn the link itself down.
    std::ofstream(precious / "0000_journal.hh") << "keep";
    fs::create_directory_symlink(precious, base / "Journal0");
    fs::create_directories(base / "Journal1");
    std::ofstream(base / "Journal1" / "data.txt") << "keep";
    const auto now = fs::file_time_type::clock::now();
    for (int i = 2; i < 10; ++i) {
        const fs::path folder = base / ("Journal" + std::to_string(i));
        fs::create_directories(folder);
        std::ofstream(folder / "0000_journal.hh") << "old";
        // Set after the marker is written, because adding a file renews the folder's own time.
        // Ages run from 8 hours for Journal2 down to 1 hour for Journal9, with 100 for Journal4.
        fs::last_write_time(folder, now - std::chrono::hours(i == 4 ? 100 : 10 - i));
    }
    // Make the two foreign entries the oldest ones.
    fs::last_write_time(base / "Journal1", now - std::chrono::hours(1000));
    ::timespec old_times[2] = {{0, 0}, {1000, 0}};
    ::utimensat(AT_FDCWD, (base / "Journal0").c_str(), old_times, AT_SYMLINK_NOFOLLOW);

    Verrix::Journal::Config::set_base_path(base.c_str());
    Verrix::Journal::Config::set_on(true);
    ASSERT_TRUE(Verrix::Journal::Config::on());
    // Oldest first, the search meets Journal0 (a link), Journal1 (no marker) and then Journal4 at
    // 100 hours, which it removes and creates anew.
    EXPECT_EQ(fs::path(Verrix::Journal::Config::output_path()), base / "Journal4");
    Verrix::Journal::Config::set_on(false);

    EXPECT_EQ(read_text_file(precious / "0000_journal.hh"), "keep");
    EXPECT_TRUE(fs::is_symlink(base / "Journal0"));
    EXPECT_EQ(read_text_file(base / "Journal1" / "data.txt"), "keep");
    // The old folder is renamed before it is removed; the temporary name must be gone as well.
    EXPECT_FALSE(fs::exists(base / "Journal4-tmpr"));
    EXPECT_TRUE(fs::exists(base / "Journal4" / "0001_journal.cc"));
    for (int i : {2, 3, 5, 9})
        EXPECT_EQ(read_text_file(base / ("Journal" + std::to_string(i)) / "0000_journal.hh"), "old");
}

// Covers two ways in which no folder can be had: all names taken by entries that may not be
// deleted, and a base path that cannot exist. In both the writer's constructor throws, open
// returns false and no stream is published.
TEST_F(JournalTest, NoJournalFolderLeavesTheJournalOff)
{
    // All ten names taken by entries that are not journal folders.
    for (int i = 0; i < 10; ++i)
        std::ofstream(base / ("Journal" + std::to_string(i))) << "a file";
    Verrix::Journal::Config::set_base_path(base.c_str());
    Verrix::Journal::Config::set_on(true);
    // Each file fails the real-directory test, so the last candidate still exists when the search
    // ends and choose_folder throws.
    EXPECT_FALSE(Verrix::Journal::Config::on());
    EXPECT_EQ(read_text_file(base / "Journal0"), "a file");

    // A base path below a file cannot be created.
    Verrix::Journal::Config::set_base_path((base / "Journal0" / "below").c_str());
    // Either the existence check or the creation of the folder fails here, and both throw.
    Verrix::Journal::Config::set_on(true);
    EXPECT_FALSE(Verrix::Journal::Config::on());
    Verrix::Journal::Config::set_base_path(nullptr);
    EXPECT_STREQ(Verrix::Journal::Config::base_path(), ".");
}

// Has no members: the recording functions use an object's address as its key and do not print its
// type.
struct Operation
{
};

// Records many kinds of statement and compares the whole program. The numbers in the variable
// names come from one counter: the two direct calls take 0 and 1, the constructed object gets 2
// and the array 3.
TEST_F(JournalTest, RecordedCallsGiveTheReplayStatements)
{
    ASSERT_TRUE(Journal::Stream::open(true, "Verrix", base.c_str(), 0));
    Journal::Stream& stream = *Journal::active();
    EXPECT_EQ(stream.unique_name("_work_mesh"), "work_mesh_0");
    EXPECT_EQ(stream.unique_name("x"), "x_1");
    // The first two spellings reduce to the same header, cut at the last "Verrix" folder and
    // ending in .hh, so the output has it once. The third has no such folder and stays as it is.
    stream.include("/src/Verrix/main/Verrix/CrossField/CrossFieldCompute.cc");
    stream.include("C:\\src\\Verrix\\CrossField\\CrossFieldCompute.cc");
    stream.include("plain/path.cc");
    stream.define_path("TEST_ENVR_PATH(FLNM).c_str()");
    // A null head gives a plain "int main()".
    stream.begin_main(nullptr);

    int work_mesh_stand_in = 0;
    stream.set_name(Journal::key_of(&work_mesh_stand_in), "work_mesh_1");
    Operation operation;
    Journal::record([&](Journal::Stream& _stream) {
        Journal::ArgumentList arguments {Journal::Argument {"*work_mesh_1", 1}};
        _stream.instantiate("Verrix::CrossField::Compute::Compute", Journal::key_of(&operation), arguments);
        Journal::record_checked_call(_stream, "Verrix::CrossField::Compute::set_curve_direction_influence",
                                     &operation, 0.5);
        // The parentheses in the name are cut off, so this prints commit() and not commit()().
        Journal::record_checked_call(_stream, "Verrix::CrossField::Compute::commit()", &operation);
        // The class named here is not the object's, yet the variable is still crss_fld_cmpt_2,
        // because it is looked up by key alone. The path keeps its last component inside PATH, and
        // the quotes, backslash and line end of the texts are escaped.
        Journal::record_checked_call(_stream, "Verrix::Import::TriangleMesh::save", &operation,
                                     Journal::FilePath {"/some/where/my \"mesh\".obj"}, "a\\b\n\"c\"", true, -3,
                                     nullptr);
        Journal::record_call(_stream, "Verrix::CrossField::Compute::cancel", &operation);
        // 0.1 has no exact binary form and prints with 17 significant digits as
        // 0.10000000000000001, while 2.0 prints as 2.
        const double values[2] = {0.1, 2.0};
        // The declaration is written at once as a statement of its own, so it must come before the
        // call that uses the variable.
        Journal::ArgumentList array {Journal::record_array_argument(_stream, "_vals", 2, values)};
        _stream.call_function("Verrix::use(double const*)", array);
        _stream.destroy("Verrix::CrossField::Compute::~Compute", Journal::key_of(&operation));
        // destroy has forgotten the key, so this call must give an error line and the name
        // UNKNOWN_key.
        _stream.call_method("Verrix::CrossField::Compute::commit", Journal::key_of(&operation), {});
    });
    // Switching off writes the final return and brace; the files are complete after this.
    ASSERT_TRUE(Journal::Stream::open(false, "Verrix", nullptr, 0));

    EXPECT_EQ(read_text_file(base / "Journal0" / "0000_journal.hh"),
              "#include \"Verrix/CrossField/CrossFieldCompute.hh\"\n#include \"plain/path.cc\"\n");
    const std::string program = read_text_file(base / "Journal0" / "0001_journal.cc");
    const std::string expected =
        "#define PATH(FLNM) TEST_ENVR_PATH(FLNM).c_str()\n"
        "\n"
        "#include \"0000_journal.hh\"\n"
        "\n"
        "int main()\n"
        "{\n"
        "  \n"
        "  // Instantiate the Verrix::CrossField::Compute SDK \n"
        "  auto* crss_fld_cmpt_2 = new Verrix::CrossField::Compute(*work_mesh_1);\n"
        "  CHECK_OUTCOME(crss_fld_cmpt_2->set_curve_direction_influence(0.5));\n"
        "  CHECK_OUTCOME(crss_fld_cmpt_2->commit());\n"
        "  CHECK_OUTCOME(crss_fld_cmpt_2->save(PATH(\"my \\\"mesh\\\".obj\"), \"a\\\\b\\n\\\"c\\\"\", true, -3, "
        "nullptr));\n"
        "  crss_fld_cmpt_2->cancel();\n"
        "  double vals_3[2] = {0.10000000000000001, 2};\n"
        "  Verrix::use(vals_3);\n"
        "  delete crss_fld_cmpt_2;\n"
        "  // Journal ERROR: Unique name not stored for key <0x";
    // The key's address varies; compare up to it and check the rest of the line by pattern.
    ASSERT_EQ(program.substr(0, expected.size()), expected) << program;
    const auto tail = lines_of(program.substr(expected.size()));
    ASSERT_EQ(tail.size(), 4u) << program;
    // The index of a whole object is all ones, hence the sixteen f digits.
    EXPECT_TRUE(std::regex_match(tail[0], std::regex("[0-9a-f]+, 0xffffffffffffffff>")));
    EXPECT_EQ(tail[1], "  UNKNOWN_key->commit();");
    EXPECT_EQ(tail[2], "  return 0;");
    EXPECT_EQ(tail[3], "}");
}

// Shows that array arguments become local arrays declared ahead of the statement, and that a null
// array is passed as nullptr without a declaration.
TEST_F(JournalTest, IntAndPlaneArraysAreDeclaredBeforeTheCall)
{
    ASSERT_TRUE(Journal::Stream::open(true, "Verrix", base.c_str(), 0));
    Journal::active()->begin_main(nullptr);
    Operation operation;
    Journal::record([&](Journal::Stream& _stream) {
        _stream.set_name(Journal::key_of(&operation), "tspl_0");
        const int cuts[2] = {-1, 3};
        const Verrix::Plane planes[2] = {{{0.5, 0, 0}, {1, 0, 0}}, {{0, 0, -2}, {0, 0, 1}}};
        // Brace initialisation evaluates its elements from left to right, so cut_indcs takes
        // number 0 and plnes number 1. The null array returns before a name is drawn, and its
        // count of 3 is not used.
        Journal::ArgumentList arguments {Journal::argument_text(_stream, 2),
                                         Journal::record_array_argument(_stream, "_cut_indcs", 2, cuts),
                                         Journal::record_array_argument(_stream, "_plnes", 2, planes),
                                         Journal::record_array_argument(_stream, "_none", 3, static_cast<const int*>(nullptr))};
        _stream.check_method_call("Verrix::Export::TSpline::build_mirror_symmetry", Journal::key_of(&operation),
                                  arguments);
    });
    ASSERT_TRUE(Journal::Stream::open(false, "Verrix", nullptr, 0));
    // The test never asks for this include; printing a plane adds it.
    EXPECT_NE(read_text_file(base / "Journal0" / "0000_journal.hh").find("#include \"Verrix/Base/Plane.hh\""),
              std::string::npos);
    const std::string program = read_text_file(base / "Journal0" / "0001_journal.cc");
    EXPECT_NE(program.find("  int cut_indcs_0[2] = {-1, 3};\n"
                           "  Verrix::Plane plnes_1[2] = {Verrix::Plane(Verrix::Vector3d(0.5, 0, 0), Verrix::Vector3d(1, 0, 0)), "
                           "Verrix::Plane(Verrix::Vector3d(0, 0, -2), Verrix::Vector3d(0, 0, 1))};\n"
                           "  CHECK_OUTCOME(tspl_0->build_mirror_symmetry(2, cut_indcs_0, plnes_1, nullptr));\n"),
              std::string::npos)
        << program;
}

TEST(JournalText, VariablePrefixesAndIncludeTexts)
{
    struct Case
    {
        const char* class_name;
        const char* prefix;
    };
    // In the first four cases the leading "Verrix::" goes, each capital starts a new part, and
    // vowels and y drop out except at the start of a part: "Import::TriangleMesh" gives
    // imprt_trngl_msh.
    const Case prefixes[] = {{"Verrix::CrossField::Compute", "crss_fld_cmpt"},
                             {"Verrix::Import::TriangleMesh", "imprt_trngl_msh"},
                             {"Verrix::Export::QuadMesh", "exprt_qd_msh"},
                             {"Verrix::Symmetry::Add::Cut", "smmtr_add_ct"},
                             {"Verrix::OBJ", "o_b_j"},
                             {"VERRIX::OBJ", "bj"},
                             {"Verrix::A1b", "a_b"}};
    for (const auto& c : prefixes)
        EXPECT_EQ(Journal::variable_prefix(c.class_name), c.prefix) << c.class_name;

    // A relative path that already starts with the folder stays as it is, even with .cc. Otherwise
    // the text starts at the last such folder and .cc becomes .hh, while a name without a dot gets
    // no extension.
    EXPECT_EQ(Journal::include_text("Verrix/X.cc", "Verrix"), "Verrix/X.cc");
    EXPECT_EQ(Journal::include_text("/a/Verrix/b/Verrix/Base/ArrayT.cc", "Verrix"), "Verrix/Base/ArrayT.hh");
    EXPECT_EQ(Journal::include_text("/a/Verrix/Base/NoDot", "Verrix"), "Verrix/Base/NoDot");
    EXPECT_EQ(Journal::method_name("Verrix::A::B::run(int)"), "run");

    std::string name = "class Verrix::WorkMeshPtr const * __ptr64";
    Journal::clean_type_name(name);
    EXPECT_EQ(name, "Verrix::WorkMeshPtr const *");
    EXPECT_EQ(Journal::type_name<Verrix::ArrayT<int>>(), "Verrix::ArrayT<int>");
    // typeid sees through the alias, so the journal shows the template behind Vector3d.
    EXPECT_EQ(Journal::type_name<Verrix::Vector3d>(), "Verrix::Vector3T<double>");
}

// A name built in a temporary (the booked name comes back by value) must outlive the temporary: the
// registry keeps its own copy, so a released object is deleted under its own name.
TEST_F(JournalTest, NamesBuiltInTemporariesOutliveThem)
{
    ASSERT_TRUE(Journal::Stream::open(true, "Verrix", base.c_str(), 0));
    Journal::Stream& stream = *Journal::active();
    stream.begin_main(nullptr);
    int released = 0;
    int renamed = 0;
    {
        const std::string name = stream.book_name("released_work_mesh_of_a_long_import");
        stream.set_name(Journal::key_of(&released), name.c_str());
        // This temporary is gone at the end of the statement, so a registry that kept the pointer
        // would be left with a dangling one.
        stream.set_name(Journal::key_of(&renamed), (std::string("renamed_") + name).c_str());
    }
    // Fresh texts of the same size take the freed storage over.
    const std::string filler_a(64, '#');
    const std::string filler_b(64, '%');
    // Replaces the long name stored for the same key; the delete statement below must show the new
    // one.
    stream.set_name(Journal::key_of(&renamed), std::string("renamed_again").c_str());
    stream.destroy("Verrix::IWorkMesh::~IWorkMesh", Journal::key_of(&released));
    stream.destroy("Verrix::IWorkMesh::~IWorkMesh", Journal::key_of(&renamed));
    // A destroyed object's name is forgotten; a null name forgets it too.
    EXPECT_EQ(stream.find_name(Journal::key_of(&released)), nullptr);
    stream.set_name(Journal::key_of(&renamed), "again");
    stream.set_name(Journal::key_of(&renamed), nullptr);
    EXPECT_EQ(stream.find_name(Journal::key_of(&renamed)), nullptr);
    ASSERT_TRUE(Journal::Stream::open(false, "Verrix", nullptr, 0));

    const std::string program = read_text_file(base / "Journal0" / "0001_journal.cc");
    // The booked name carries 0, the first number drawn in this journal; a name given through
    // set_name gets no number.
    EXPECT_NE(program.find("  delete released_work_mesh_of_a_long_import_0;\n  delete renamed_again;\n"),
              std::string::npos)
        << program << filler_a << filler_b;
}

// One thread writes comment lines while the main thread records 2000 calls. A statement is built
// from several writes, so a line that matches neither full form means that the two got mixed.
TEST_F(JournalTest, ProgressWorkerLinesNeverSplitAStatement)
{
    ASSERT_TRUE(Journal::Stream::open(true, "Verrix", base.c_str(), 0));
    Journal::active()->begin_main(nullptr);
    std::atomic<bool> stop {false};
    std::thread commenter([&] {
        while (!stop.load()) {
            // Text and line end are two calls; record holds the mutex across both, which keeps the
            // other thread from writing between them.
            Journal::record([](Journal::Stream& _stream) {
                _stream.comment() << "Stage: worker line";
                _stream.end_statement();
            });
        }
    });
    int object = 0;
    // Registered before the loop, since a call on an unknown key would print UNKNOWN_key and an
    // error line.
    Journal::record([&](Journal::Stream& _stream) { _stream.set_name(Journal::key_of(&object), "obj_0"); });
    for (int i = 0; i < 2000; ++i) {
        Journal::record([&](Journal::Stream& _stream) {
            Journal::record_checked_call(_stream, "Verrix::X::call", &object, i, 0.25, "text");
        });
    }
    // The worker is joined before the journal goes off, so that it is not recording while the file
    // is finished and read.
    stop = true;
    commenter.join();
    ASSERT_TRUE(Journal::Stream::open(false, "Verrix", nullptr, 0));
    const std::regex statement("  (CHECK_OUTCOME\\(obj_0->call\\(\\d+, 0.25, \"text\"\\)\\);|// Stage: worker line;)");
    int calls = 0;
    for (const auto& line : lines_of(read_text_file(base / "Journal0" / "0001_journal.cc"))) {
        // Just the indented lines are recorded statements; the preamble, the head of main and the
        // braces start at the margin.
        if (line.rfind("  ", 0) != 0 || line == "  return 0;")
            continue;
        EXPECT_TRUE(std::regex_match(line, statement)) << line;
        calls += line.find("CHECK_OUTCOME") != std::string::npos;
    }
    // A lost call would otherwise go unnoticed, as record swallows exceptions.
    EXPECT_EQ(calls, 2000);
}

// Checks that a setter is recorded with the value the caller passed, not the one it stores: 0 and
// -7 are stored as 1 yet appear in the program as given.
TEST_F(JournalTest, ProgressSettersAreRecordedAsFreeFunctionCalls)
{
    Verrix::Journal::Config::set_base_path(base.c_str());
    Verrix::Journal::Config::set_on(true);
    // Read before the first change and put back below, because the setting outlives this test.
    const int previous = Verrix::Progress::sleep_duration();
    Verrix::Progress::set_sleep_duration(0);
    EXPECT_EQ(Verrix::Progress::sleep_duration(), 1);
    Verrix::Progress::set_sleep_duration(-7);
    EXPECT_EQ(Verrix::Progress::sleep_duration(), 1);
    Verrix::Progress::set_sleep_duration(previous);
    Verrix::Progress::set_report(nullptr);
    Verrix::Journal::Config::set_on(false);

    const std::string header = read_text_file(base / "Journal0" / "0000_journal.hh");
    EXPECT_NE(header.find("#include \"Test/Utils/Progress.hh\"\n"), std::string::npos) << header;
    EXPECT_NE(header.find("#include \"Verrix/Progress/Progress.hh\"\n"), std::string::npos) << header;
    const std::string program = read_text_file(base / "Journal0" / "0001_journal.cc");
    EXPECT_NE(program.find("  Verrix::Progress::set_sleep_duration(0);\n"
                           "  Verrix::Progress::set_sleep_duration(-7);\n"
                           "  Verrix::Progress::set_sleep_duration(" + std::to_string(previous) + ");\n"
                           "  Verrix::Progress::set_report(nullptr);\n"),
              std::string::npos)
        << program;
}

// A host report that counts its calls and can ask for an abort. The stage body waits on these
// values while reports arrive from another thread, so both members are atomic.
struct CountingReport : Progress::IReport
{
    void report(const Status&) override { ++reports; }
    bool abort_requested() override { return abort.load(); }
    std::atomic<int> reports {0};
    std::atomic<bool> abort {false};
};

// Runs a stage with progress comments switched on and waits for two events in turn, two reports
// and then the abort, instead of relying on fixed delays.
TEST_F(JournalTest, ProgressReportsBecomeCommentLinesWhenAskedFor)
{
    Verrix::Journal::Config::set_base_path(base.c_str());
    Verrix::Journal::Config::set_on(true);
    Progress::Track::set_journal_progress(true);
    Verrix::Progress::set_sleep_duration(1);
    CountingReport host;
    Verrix::Progress::set_report(&host);
    Progress::run_stage(Progress::add_curves_node(), [&] {
        // Keeps the stage running until it has been reported; a second report means that the first
        // round is over.
        while (host.reports.load() < 2)
            std::this_thread::yield();
        host.abort = true;
        // Leaving earlier could end the stage before the abort request is noticed, and its comment
        // line would be missing.
        while (Progress::context().state.load() != Progress::ABORT_REQUESTED)
            std::this_thread::yield();
    });
    // host is a local, so it has to be detached before it goes out of scope.
    Verrix::Progress::set_report(nullptr);
    Progress::Track::set_journal_progress(false);
    Verrix::Journal::Config::set_on(false);

    const std::string program = read_text_file(base / "Journal0" / "0001_journal.cc");
    EXPECT_NE(program.find("  // Stage: Add Curves, done: 1/11, stage fraction: 0, pipeline fraction: "
                           "0.00010135819987837016;\n"),
              std::string::npos)
        << program;
    EXPECT_TRUE(std::regex_search(program, std::regex("  // \\*\\*\\* Progress ABORT requested! \\*\\*\\* "
                                                      "Stage: Add Curves tick #: 0;\n")))
        << program;
}

} // namespace
