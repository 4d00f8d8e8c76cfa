// Usage tracking through the exported interface: every scenario runs in a process of its own (the
// program ovra_scenario, linked with the engine library alone), which finds the stand-in core library
// beside the engine library. The stand-in's log shows what reached it.
#include "OvraTestSupport.hh"

#include "Verrix/Base/Outcome.hh"

#include <rapidjson/document.h>

#include <spawn.h>
#include <sys/wait.h>

#include "test_data.hh"

#include <map>

// POSIX leaves the declaration of environ to the program; run() reads it to build the child's
// environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using ovra_test::read_file;
using ovra_test::TemporaryFolder;

// One log entry: a header line with kind, name and byte count, then that many bytes and a closing
// newline.
struct Record
{
    std::string kind;
    std::string name;
    std::string bytes;
};

// The stand-in's log, record by record; a malformed log fails the test.
std::vector<Record> parse_log(const std::string& _log)
{
    std::vector<Record> records;
    size_t at = 0;
    while (at < _log.size()) {
        const size_t line_end = _log.find('\n', at);
        EXPECT_NE(line_end, std::string::npos);
        // EXPECT does not stop the function, so the loop is left by hand before npos is used as a
        // position.
        if (line_end == std::string::npos)
            break;
        std::istringstream header(_log.substr(at, line_end - at));
        Record record;
        size_t size = 0;
        header >> record.kind >> record.name >> size;
        // Cut by the size in the header and not at the next newline, because the JSON messages
        // contain newlines themselves.
        record.bytes = _log.substr(line_end + 1, size);
        EXPECT_EQ(_log[line_end + 1 + size], '\n');
        records.push_back(record);
        // Steps over the header's newline, the bytes and the closing newline. For "message
        // TrackEvent 5" at 0, line_end is 20, the bytes are 21 to 25, the newline is 26 and the
        // next record starts at 27.
        at = line_end + 1 + size + 1;
    }
    return records;
}

// What one child process left behind. The pid is kept because the expected session id contains it,
// and log_exists tells a log that was never created from an empty one, as both give no records.
struct ScenarioRun
{
    pid_t pid = 0;
    int status = -1;
    std::vector<int> outcomes;
    std::string mapped;
    std::vector<Record> log;
    bool log_exists = false;
};

// Gives each test a private folder that receives the child's data folders, its result file and the
// log. The folder is removed together with the fixture.
class OvraProcess : public ::testing::Test
{
protected:
    OvraProcess() : folder_("process") {}

    // Runs `_program` with the scenario and the variables given (beside the folders of this test).
    ScenarioRun run(const std::string& _scenario, const std::map<std::string, std::string>& _variables = {},
            const fs::path& _program = OVRA_SCENARIO)
    {
        // A map, so that later assignments replace earlier ones: first the inherited variables,
        // then this test's folders, then _variables, which therefore win.
        std::map<std::string, std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const size_t equal = text.find('=');
            // rfind at position 0 tests for the prefix. Inherited OVRA_ variables are dropped so
            // that the caller's shell cannot steer the scenario; those a run needs are added
            // afterwards.
            if (equal != std::string::npos && text.rfind("OVRA_", 0) != 0)
                environment[text.substr(0, equal)] = text.substr(equal + 1);
        }
        environment["VERRIX_COMMON_PROGRAM_FILES"] = (folder_.path() / "common").string();
        environment["VERRIX_PROGRAM_DATA"] = (folder_.path() / "programdata").string();
        environment["XDG_CONFIG_HOME"] = (folder_.path() / "roaming").string();
        environment["XDG_DATA_HOME"] = (folder_.path() / "local").string();
        environment["VERRIX_TEST_OUTPUT_ROOT_DIR"] = (folder_.path() / "output").string();
        environment["OVRA_CORE_STANDIN_LOG"] = log_path().string();
        for (const auto& [name, value] : _variables)
            environment[name] = value;
        // All texts are stored before pointers to them are taken, since growing this vector could
        // move the strings and leave earlier pointers dangling.
        std::vector<std::string> texts;
        for (const auto& [name, value] : environment)
            texts.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& text : texts)
            envp.push_back(text.data());
        // posix_spawn expects both arrays to end with a null pointer.
        envp.push_back(nullptr);

        const std::string mesh = testdata::mesh_path("bunny00").string();
        const std::string result = (folder_.path() / "result.txt").string();
        // Local copies, because argv needs writable char pointers that stay valid during the
        // spawn.
        std::string program = _program.string();
        std::string scenario = _scenario;
        std::vector<char*> argv = {program.data(), scenario.data(), const_cast<char*>(mesh.c_str()),
                                   const_cast<char*>(result.c_str()), nullptr};
        ScenarioRun outcome;
        // posix_spawn returns the error number itself, so 0 means that the child was started.
        EXPECT_EQ(::posix_spawn(&outcome.pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
        ::waitpid(outcome.pid, &outcome.status, 0);
        // A child killed by a signal has no exit code, hence WIFEXITED first. The scenario program
        // exits with 2 for bad arguments and with 3 for an unreadable mesh. The wait before this
        // also ensures that records written at process exit are in the log when it is read.
        EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) << _scenario;
        std::istringstream lines(read_file(result));
        std::string word;
        while (lines >> word) {
            if (word == "outcome") {
                int code = -1;
                lines >> code;
                outcome.outcomes.push_back(code);
            } else if (word == "mapped") {
                // Takes the rest of the line, so a path with spaces stays whole.
                std::getline(lines, outcome.mapped);
                // Drops the space after the word. With no library mapped the rest is a single
                // space, find_first_not_of returns npos and the erase leaves an empty string.
                outcome.mapped.erase(0, outcome.mapped.find_first_not_of(' '));
            }
        }
        outcome.log_exists = fs::exists(log_path());
        outcome.log = parse_log(read_file(log_path()));
        return outcome;
    }

    fs::path log_path() const { return folder_.path() / "core.log"; }

    // Leaves out the log's records of other kinds, such as InitializeEx and Finalize, so that
    // tests can index the sent messages directly.
    static std::vector<Record> messages(const ScenarioRun& _run)
    {
        std::vector<Record> found;
        for (const Record& record : _run.log) {
            if (record.kind == "message")
                found.push_back(record);
        }
        return found;
    }

    TemporaryFolder folder_;
};

std::string event_text(const char* _kind, const std::string& _key, const std::string& _value, pid_t _pid)
{
    // The exact text expected for one event, with keys in byte order: "envcode" comes before both
    // "function" and "message". For _kind USAGE and _key function the second attribute is
    // VERRIX.A.USAGE.function.
    return std::string("{\n    \"_sdk_api_version\": \"5.0.30.0\",\n    \"component_attributes\": {\n") +
           "        \"VERRIX.A." + _kind + ".envcode\": \"1\",\n        \"VERRIX.A." + _kind + "." + _key + "\": \"" +
           _value + "\"\n    },\n    \"component_name\": \"VERRIX.W." + _kind +
           "\",\n    \"component_type\": \"waypoint\",\n    \"facets\": [\n        \"component\"\n    ],\n" +
           "    \"scope\": \"C\",\n    \"session_id\": \"standin-session-" + std::to_string(_pid) +
           "\",\n    \"type\": \"C\"\n}";
}

std::string usage(pid_t _pid) { return event_text("USAGE", "function", "Verrix::Import::TriangleMesh::setup", _pid); }
std::string outcome(int _code, pid_t _pid)
{
    // The text comes from Outcome itself, so the expectation follows its wording. Two tests also
    // look for a literal text to pin the wording down.
    return event_text("OUTCOME", "message", Verrix::Outcome(Verrix::Outcome::ErrorIndex(_code)).error_message(), _pid);
}

// In the order of the scenario's calls: float import, double import, then the mesh that is too
// small.
const std::vector<int> IMPORT_OUTCOMES {0, 0, Verrix::Outcome::INPUT_MESH_TOO_SMALL};

TEST_F(OvraProcess, ImportsSendInitializeAndTwoEventsPerCall)
{
    const ScenarioRun run = this->run("import");
    EXPECT_EQ(run.outcomes, IMPORT_OUTCOMES);
    EXPECT_EQ(fs::path(run.mapped), fs::path(OVRA_CORE_LIBRARY)) << "the copy beside the engine library";
    const std::vector<Record> sent = messages(run);
    // One Initialize plus two events for each of the three calls.
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[0].name, "Initialize");
    EXPECT_EQ(sent[0].bytes, "{\n    \"_sdk_api_version\": \"5.0.30.0\",\n    \"product_build_id\": \"Verrix15.0\",\n"
                             "    \"product_id_provider\": \"upi1\",\n    \"product_line_name\": \"Verrix\",\n"
                             "    \"product_master_id\": \"Verrix15.0\",\n    \"product_release_id\": \"15.0\"\n}");
    // Message 0 is Initialize, so call 2 has its usage event at 5 and its outcome at 6.
    for (size_t call = 0; call < 3; ++call) {
        EXPECT_EQ(sent[1 + 2 * call].name, "TrackEvent");
        EXPECT_EQ(sent[1 + 2 * call].bytes, usage(run.pid)) << call;
        EXPECT_EQ(sent[2 + 2 * call].bytes, outcome(IMPORT_OUTCOMES[call], run.pid)) << call;
    }
    EXPECT_NE(sent[6].bytes.find("\"Input mesh too small\""), std::string::npos) << sent[6].bytes;
    // Looks at the whole log and not only at the messages, because the library's start and end are
    // recorded under other kinds.
    EXPECT_EQ(run.log.front().name, "InitializeEx");
    EXPECT_EQ(run.log.back().name, "Finalize") << "finalised at process exit";
    // No configuration file anywhere: no mirror and no message file.
    EXPECT_FALSE(fs::exists(folder_.path() / "roaming" / "Kelvaron" / "OVRASDK" / "JSON"));
}

TEST_F(OvraProcess, AllTwelveSetupFormsSendTheSameName)
{
    const ScenarioRun run = this->run("forms");
    EXPECT_EQ(run.outcomes, std::vector<int>(12, 0));
    const std::vector<Record> sent = messages(run);
    // Six combinations of coordinate and index type, each through two setup forms, make 12 calls:
    // 1 + 2 * 12 = 25.
    ASSERT_EQ(sent.size(), 25u);
    for (size_t call = 0; call < 12; ++call) {
        EXPECT_EQ(sent[1 + 2 * call].bytes, usage(run.pid)) << call;
        EXPECT_EQ(sent[2 + 2 * call].bytes, outcome(0, run.pid)) << call;
    }
}

TEST_F(OvraProcess, TSplineBuildsAreTrackedAndItsSettersAndSaveAreNot)
{
    const ScenarioRun run = this->run("tspline");
    const int no_map = Verrix::Outcome::MAP_DATA_MISSING;
    // The scenario does not write down its import's outcome, so the leading 0 belongs to the
    // setter, followed by the two builds and the save.
    EXPECT_EQ(run.outcomes, (std::vector<int> {0, no_map, no_map, Verrix::Outcome::EXPORT_TSPLINE_NOT_BUILT}));
    const std::vector<Record> sent = messages(run);
    // Initialize and the import's two events come first.
    ASSERT_EQ(sent.size(), 7u);
    // Indices 3 and 4 belong to the plain build, 5 and 6 to the mirrored one. With seven messages
    // in total, nothing is left for the setter or the save.
    EXPECT_EQ(sent[3].bytes, event_text("USAGE", "function", "Verrix::Export::TSpline::build", run.pid));
    EXPECT_EQ(sent[4].bytes, outcome(no_map, run.pid));
    EXPECT_EQ(sent[5].bytes, event_text("USAGE", "function", "Verrix::Export::TSpline::build_mirror_symmetry", run.pid));
    EXPECT_EQ(sent[6].bytes, outcome(no_map, run.pid));
    EXPECT_NE(sent[4].bytes.find("\"Map data is missing\""), std::string::npos) << sent[4].bytes;
}

TEST_F(OvraProcess, DisabledTrackingNeverMapsTheLibrary)
{
    const ScenarioRun run = this->run("disabled");
    EXPECT_EQ(run.outcomes, IMPORT_OUTCOMES);
    EXPECT_EQ(run.mapped, "");
    // Checks for the file itself, because an empty log would also yield no records.
    EXPECT_FALSE(run.log_exists);
}

TEST_F(OvraProcess, RefusingLibraryLeavesEveryCallUntracked)
{
    const ScenarioRun run = this->run("import", {{"OVRA_CORE_STANDIN_INIT_STATUS", "12"}});
    EXPECT_EQ(run.outcomes, IMPORT_OUTCOMES);
    // The scenario looks for the mapping after its last call, so by then the refused library must
    // be unmapped again.
    EXPECT_EQ(run.mapped, "");
    EXPECT_TRUE(messages(run).empty());
    // Three imports leave only two records, so later calls do not try to initialise again.
    ASSERT_EQ(run.log.size(), 2u) << "initialised once, finalised at once";
    EXPECT_EQ(run.log[1].name, "Finalize");
}

TEST_F(OvraProcess, EmptySessionIdSendsNoEvent)
{
    const ScenarioRun run = this->run("import", {{"OVRA_CORE_STANDIN_EMPTY_SESSION", "1"}});
    EXPECT_EQ(run.outcomes, IMPORT_OUTCOMES);
    const std::vector<Record> sent = messages(run);
    // Initialize still goes out; the events of all three imports are held back.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "Initialize");
}

TEST_F(OvraProcess, SixteenThreadsShareOneSession)
{
    // The scenario program writes this text as ovradesktopsdk.env into the folder named after its
    // own pid before it makes the first call.
    const ScenarioRun run = this->run("threads", {{"OVRA_SCENARIO_CONFIG", "threads=16\n"}});
    ASSERT_EQ(run.outcomes.size(), 16u);
    std::map<std::string, int> expected_messages;
    for (int t = 0; t < 16; ++t) {
        // The same choice as in the scenario: threads 3, 7, 11 and 15 import the mesh that is too
        // small, so 4 of the 16 fail.
        const int code = t % 4 == 3 ? Verrix::Outcome::INPUT_MESH_TOO_SMALL : 0;
        EXPECT_EQ(run.outcomes[t], code) << t;
        // Counted by text, because the order in which the threads' events arrive is not fixed.
        ++expected_messages[Verrix::Outcome(Verrix::Outcome::ErrorIndex(code)).error_message()];
    }
    const std::vector<Record> sent = messages(run);
    // One Initialize plus two events for each of the 16 threads.
    ASSERT_EQ(sent.size(), 33u);
    int initializations = 0, usages = 0;
    std::map<std::string, int> outcome_messages;
    for (const Record& record : sent) {
        if (record.name == "Initialize") {
            ++initializations;
            continue;
        }
        rapidjson::Document event;
        event.Parse(record.bytes.c_str());
        // Fatal, because the member lookups below need a parsed object.
        ASSERT_FALSE(event.HasParseError()) << record.bytes;
        const std::string name = event["component_name"].GetString();
        const auto& attributes = event["component_attributes"];
        if (name == "VERRIX.W.USAGE") {
            // Each thread calls the same setup method in the same process, so all usage events are
            // byte for byte equal.
            EXPECT_EQ(record.bytes, usage(run.pid));
            ++usages;
        } else {
            ASSERT_EQ(name, "VERRIX.W.OUTCOME");
            ++outcome_messages[attributes["VERRIX.A.OUTCOME.message"].GetString()];
        }
    }
    // A single Initialize, although 16 threads may make the first call at the same moment.
    EXPECT_EQ(initializations, 1);
    EXPECT_EQ(usages, 16);
    EXPECT_EQ(outcome_messages, expected_messages);
    // The configuration was mirrored (root's data folder lies under program data) and the message left.
    const fs::path data = ::geteuid() == 0 ? folder_.path() / "programdata" : folder_.path() / "roaming";
    EXPECT_EQ(read_file(data / "Kelvaron" / "OVRASDK" / "ovradesktopsdk.env"), "threads=16\n");
    // The message is looked for under the roaming folder for root as well; only the mirrored
    // configuration changes its place.
    EXPECT_EQ(read_file(folder_.path() / "roaming" / "Kelvaron" / "OVRASDK" / "JSON" / "InternalMessage.json.user"),
              "{\n    \"_command\": \"InternalMessage\",\n    \"_msg\": \"ReloadConfig\",\n    \"_pid\": " +
                  std::to_string(run.pid) + ",\n    \"reset\": true\n}");
}

TEST_F(OvraProcess, HostFolderIsNeverTried)
{
    // A newer copy beside the host program; the engine library's own copy is loaded all the same.
    const fs::path host = folder_.path() / "host";
    fs::create_directories(host);
    // The program is copied so that its folder differs from the engine library's and can hold a
    // competing core library.
    fs::copy_file(OVRA_SCENARIO, host / "ovra_scenario");
    ovra_test::place_library(OVRA_CORE_V1001, host);
    const ScenarioRun run = this->run("import", {}, host / "ovra_scenario");
    EXPECT_EQ(run.outcomes, IMPORT_OUTCOMES);
    EXPECT_EQ(fs::path(run.mapped), fs::path(OVRA_CORE_LIBRARY));
}

} // namespace
