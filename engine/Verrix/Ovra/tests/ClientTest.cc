// The client's entry points and the engine's usage session in one process, with the stand-in core
// library in this process's own folder under a temporary common program files folder.
#include "OvraTestSupport.hh"

#include "Verrix/Ovra/Configuration.hh"
#include "Verrix/Ovra/OvraDesktopSDK.hh"
#include "Verrix/Ovra/Session.hh"
#include "Verrix/Test/Options.hh"

#include "Platform/KnownFolders.hh"

namespace {

namespace fs = std::filesystem;
using namespace Kelvaron::OvraDesktopSDK;
using ovra_test::read_file;
using ovra_test::ScopedVariable;

// The process id keeps test processes that run at the same time out of each other's files.
const fs::path root = fs::temp_directory_path() / ("ovra_client_" + std::to_string(::getpid()));

// Everything the client reads and writes lies below `root`; set before the first message.
class ClientFolders : public ::testing::Environment
{
public:
    // The old tree goes first, because a log or mirror left by an earlier process with the same id
    // would falsify the comparisons.
    void SetUp() override
    {
        fs::remove_all(root);
        ::setenv(Platform::COMMON_PROGRAM_FILES_VARIABLE, (root / "common").c_str(), 1);
        ::setenv(Platform::PROGRAM_DATA_VARIABLE, (root / "programdata").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "roaming").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "local").c_str(), 1);
        ::setenv("OVRA_CORE_STANDIN_LOG", (root / "core.log").c_str(), 1);
        const fs::path bin = root / "common" / "Kelvaron" / "OvraDesktopSDK" / ("bin_" + std::to_string(::getpid()));
        ovra_test::place_library(OVRA_CORE_LIBRARY, bin);
        // This text is the source of the mirror that FirstUseMirrorsTheConfigurationOnce expects
        // to find in the data folder.
        ovra_test::write_file(bin / "ovradesktopsdk.env", "setting=1\n");
    }
    void TearDown() override { fs::remove_all(root); }
};
// GoogleTest takes ownership of the object and runs its SetUp before the first test. The pointer
// exists only so that the registration happens during static initialisation.
[[maybe_unused]] ::testing::Environment* const folders = ::testing::AddGlobalTestEnvironment(new ClientFolders);

std::string core_log() { return read_file(root / "core.log"); }

// The log records added by `_action`.
template <typename F>
std::string records_of(F&& _action)
{
    // Works by length: the part of the log beyond the old size belongs to the action. This holds
    // as long as the log only grows, so a test must not remove or shorten it.
    const size_t before = core_log().size();
    _action();
    return core_log().substr(before);
}

// The number is the length of the text in bytes, without the newline that closes the record:
// ("TrackEvent", "{}") gives "message TrackEvent 2", then "{}" on its own line.
std::string record(const std::string& _command, const std::string& _text)
{
    return "message " + _command + " " + std::to_string(_text.size()) + "\n" + _text + "\n";
}

std::string usage_text(const std::string& _function)
{
    return "{\n    \"_sdk_api_version\": \"5.0.30.0\",\n    \"component_attributes\": {\n"
           "        \"VERRIX.A.USAGE.envcode\": \"1\",\n        \"VERRIX.A.USAGE.function\": \"" +
           _function +
           "\"\n    },\n    \"component_name\": \"VERRIX.W.USAGE\",\n    \"component_type\": \"waypoint\",\n"
           "    \"facets\": [\n        \"component\"\n    ],\n    \"scope\": \"C\",\n    \"session_id\": \"standin-session-" +
           std::to_string(::getpid()) + "\",\n    \"type\": \"C\"\n}";
}

// Differs from usage_text in the component name and in the second attribute, which carries the
// outcome's message instead of a function name.
std::string outcome_text(const std::string& _message)
{
    return "{\n    \"_sdk_api_version\": \"5.0.30.0\",\n    \"component_attributes\": {\n"
           "        \"VERRIX.A.OUTCOME.envcode\": \"1\",\n        \"VERRIX.A.OUTCOME.message\": \"" +
           _message +
           "\"\n    },\n    \"component_name\": \"VERRIX.W.OUTCOME\",\n    \"component_type\": \"waypoint\",\n"
           "    \"facets\": [\n        \"component\"\n    ],\n    \"scope\": \"C\",\n    \"session_id\": \"standin-session-" +
           std::to_string(::getpid()) + "\",\n    \"type\": \"C\"\n}";
}

// Collects the log lines of a session. While the base constructor runs, this override is not yet
// in place, so `lines` starts empty and the lines of the first initialize are not in it.
struct RecordingSession : Verrix::Ovra::Session
{
    void log_message(const std::string& _line) override { lines.push_back(_line); }
    std::vector<std::string> lines;
};

TEST(OvraClient, FirstUseMirrorsTheConfigurationOnce)
{
    // The result is not needed; the call itself triggers the mirroring.
    shared_sender();
    EXPECT_EQ(read_file(sdk_data_folder(CONFIGURATION_FILE)), "setting=1\n");
    const fs::path message = root / "roaming" / "Kelvaron" / "OVRASDK" / "JSON" / "InternalMessage.json.user";
    EXPECT_EQ(read_file(message), reload_message_text());
    fs::remove(message);
    // Source and mirror now differ and the message file is gone, so a second sync would have to
    // write the message again. Its absence after the next call proves that none ran.
    ovra_test::write_file(fs::path(sdk_data_folder(CONFIGURATION_FILE)), "changed\n");
    shared_sender();
    EXPECT_FALSE(fs::exists(message)) << "the sync runs once per process";
}

TEST(OvraClient, SessionSendsTheEventsAndLogsThem)
{
    RecordingSession session;
    ASSERT_TRUE(session.initialized);
    EXPECT_EQ(session.session_id, "standin-session-" + std::to_string(::getpid()));
    EXPECT_EQ(session.envcode, "1");
    EXPECT_EQ(session.properties.size(), 2u);
    // The session was built before the recording starts, so its Initialize record is not part of
    // the compared text.
    const std::string sent = records_of([&] {
        session.track_usage("Verrix::Map::Compute::commit");
        session.track_outcome(Verrix::Outcome(Verrix::Outcome::WORK_MESH_NOT_INITIALIZED));
    });
    EXPECT_EQ(sent, record("TrackEvent", usage_text("Verrix::Map::Compute::commit")) +
                        record("TrackEvent", outcome_text("Work mesh is not initialized")));
    // Each event logs its properties in list order and then its return code. No Initialize line
    // appears, since that was logged during construction.
    EXPECT_EQ(session.lines,
              (std::vector<std::string> {
                  "event name: VERRIX.A.USAGE.envcode, event value: 1",
                  "event name: VERRIX.A.USAGE.function, event value: Verrix::Map::Compute::commit",
                  "track_event_raw return message: OVRA_SDK_ERR_SUCCESS",
                  "event name: VERRIX.A.OUTCOME.envcode, event value: 1",
                  "event name: VERRIX.A.OUTCOME.message, event value: Work mesh is not initialized",
                  "track_event_raw return message: OVRA_SDK_ERR_SUCCESS",
              }));
}

TEST(OvraClient, InitializeWithoutSessionIdLeavesTheSessionUnusable)
{
    ScopedVariable empty("OVRA_CORE_STANDIN_EMPTY_SESSION", "1");
    RecordingSession session;
    // Construction has already failed once, but its lines never reached the override; this second
    // call is the one whose lines are checked.
    session.initialize(ovra_wrap::make_product_info("Verrix", 15, 0));
    EXPECT_FALSE(session.initialized);
    // The reply's code is 0 and only the id is empty, so the error line names success. The last
    // line shows that the session still counts as not initialised.
    EXPECT_EQ(session.lines, (std::vector<std::string> {"OvraDesktopSDK::Initialize return: OVRA_SDK_ERR_SUCCESS",
                                                        "Ovra error: OVRA_SDK_ERR_SUCCESS",
                                                        "Couldn't initialize Ovra session"}));
    ScopedVariable opt_out("OVRA_CORE_STANDIN_RETURN_CODE", "4");
    // Cleared so that front() is the first line of the next attempt, not of the previous one.
    session.lines.clear();
    session.initialize(ovra_wrap::make_product_info("Verrix", 15, 0));
    EXPECT_EQ(session.lines.front(), "OvraDesktopSDK::Initialize return: OVRA_SDK_ERR_OPT_OUT");
}

TEST(OvraClient, EntryPointsOnTheirEdges)
{
    // Loading the library here keeps that step out of the part of the log that is measured below.
    ASSERT_EQ(shared_sender().ensure_loaded(), 0);
    Facet::Core bare;
    const std::string sent = records_of([&] { EXPECT_EQ(TrackEvent(nullptr, bare, nullptr), 0); });
    // A null id is sent as an empty "session_id", a facet without sub-facets as null "facets", and
    // a null third argument leaves "_moreData" out.
    EXPECT_EQ(sent, record("TrackEvent", "{\n    \"_sdk_api_version\": \"5.0.30.0\",\n    \"facets\": null,\n"
                                         "    \"session_id\": \"\"\n}"));
    MessageSlot more;
    member(more, "extra") = make_number_value(2);
    const SdkString id("s");
    EXPECT_NE(records_of([&] { TrackEvent(&id, bare, &more); }).find("\"_moreData\": {\n        \"extra\": 2\n    }"),
              std::string::npos);

    Facet::Product product;
    product.set_member("product_line_name", make_string_value("Verrix"));
    // A recognisable old value, so that a slot left alone can be told from one that was cleared.
    SdkStringPtr session_id = SdkString::make("keep");
    {
        ScopedVariable failing("OVRA_CORE_STANDIN_RETURN_CODE", "9");
        EXPECT_EQ(Initialize(product, session_id), 9);
        EXPECT_EQ(std::string(c_text(session_id)), "keep") << "a failed Initialize leaves the id";
    }
    ScopedVariable no_id("OVRA_CORE_STANDIN_REPLY", "{\"_returnCode\": 0}");
    EXPECT_EQ(Initialize(product, session_id), 0);
    // Success without an id clears the slot, whereas failure kept "keep". Session::initialize
    // therefore has to test the pointer before it reads the text.
    EXPECT_EQ(session_id, nullptr);
}

TEST(OvraClient, ReturnCodeNames)
{
    // Covers the whole table and the first value beyond each end, 11 and -1, which must give the
    // fallback name.
    const std::pair<std::int32_t, const char*> names[] = {
        {0, "OVRA_SDK_ERR_SUCCESS"},          {1, "OVRA_SDK_ERR_CANNOT_LOAD_LIB"}, {2, "OVRA_SDK_ERR_INVALID_MESSAGE"},
        {3, "OVRA_SDK_ERR_INVALID_ARGUMENTS"}, {4, "OVRA_SDK_ERR_OPT_OUT"},        {5, "OVRA_SDK_ERR_EMPTY_USER_INFO"},
        {6, "OVRA_SDK_ERR_SETUSERINFORMATION"}, {7, "OVRA_SDK_ERR_INTERNAL_ERROR"}, {8, "OVRA_SDK_ERR_NOT_SUPPORTED"},
        {9, "OVRA_SDK_ERR_NO_COLLECTION"},    {10, "OVRA_SDK_ERR_NOT_READY"},      {11, "OVRA_SDK_ERROR_CODE_??"},
        {-1, "OVRA_SDK_ERROR_CODE_??"},
    };
    for (const auto& [code, name] : names)
        EXPECT_STREQ(Verrix::Ovra::Session::error_name(code), name) << code;
    // The sign simply becomes part of the text: -15 and 0 give "-15.0", and the name in front
    // makes "Verrix-15.0".
    const ovra_wrap::product_info info = ovra_wrap::make_product_info("Verrix", -15, 0);
    EXPECT_EQ(info.product_release_id, "-15.0");
    EXPECT_EQ(info.product_build_id, "Verrix-15.0");
    EXPECT_EQ(info.product_master_id, info.product_build_id);
    EXPECT_EQ(info.product_id_provider, "upi1");
}

// The session behind the free track_usage is built once per process, so this has to be the first
// test that calls it with tracking on. The other tests build session objects of their own and
// leave it unbuilt.
TEST(OvraClient, TrackUsageFollowsTheOption)
{
    int runs = 0;
    const auto failing = [&runs] {
        ++runs;
        return Verrix::Outcome(Verrix::Outcome::WORK_MESH_NOT_INITIALIZED);
    };
    // The first tracked call builds the session (it sends Initialize).
    EXPECT_NE(records_of([&] { Verrix::Ovra::track_usage("f", failing); }).find("message Initialize"), std::string::npos);
    Options::disable_ovra_tracking = true;
    // With the option on, the call still runs and its Outcome comes back, but the log does not
    // grow at all.
    EXPECT_EQ(records_of([&] { EXPECT_EQ(Verrix::Ovra::track_usage("f", failing), Verrix::Outcome::WORK_MESH_NOT_INITIALIZED); }),
              "");
    // The option is global and outlives the test, so it must be switched back for whatever runs
    // next.
    Options::disable_ovra_tracking = false;
    const std::string sent = records_of(
        [&] { EXPECT_EQ(Verrix::Ovra::track_usage("f", failing), Verrix::Outcome::WORK_MESH_NOT_INITIALIZED); });
    // One run for each of the three calls, whether tracked or not.
    EXPECT_EQ(runs, 3);
    // The session exists by now, so the log gains just the two events, usage before outcome, and
    // no further Initialize.
    EXPECT_EQ(sent, record("TrackEvent", usage_text("f")) + record("TrackEvent", outcome_text("Work mesh is not initialized")));
}

} // namespace
