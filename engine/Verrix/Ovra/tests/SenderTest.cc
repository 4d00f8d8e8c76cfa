// Finding, checking, loading and talking to the core library, on copies of the stand-in in temporary
// folders.
#include "OvraTestSupport.hh"

#include "Verrix/Ovra/FileUtils.hh"
#include "Verrix/Ovra/LibraryMessageSender.hh"

#include "Platform/DynamicLibrary.hh"
#include "Platform/FileVersion.hh"

namespace {

namespace fs = std::filesystem;
using namespace Kelvaron::OvraDesktopSDK;
using ovra_test::place_library;
using ovra_test::read_file;
using ovra_test::ScopedVariable;
using ovra_test::TemporaryFolder;

// The tests below read these builds' versions as 0x0001000000000000 and 0x0001000000000001, so
// core_1001 is the newer by the lowest unit. The third build has no message entry.
const fs::path core_1000 = OVRA_CORE_LIBRARY;
const fs::path core_1001 = OVRA_CORE_V1001;
const fs::path core_without_message = OVRA_CORE_NO_MESSAGE;

class OvraSender : public ::testing::Test
{
protected:
    // The log path points into the temporary folder, so each test reads only its own records
    // through log(). The other three variables start from nullptr, and a test that needs a special
    // status, code or reply sets it with a ScopedVariable of its own.
    OvraSender()
        : folder_("sender"), log_("OVRA_CORE_STANDIN_LOG", (folder_.path() / "core.log").c_str()),
          status_("OVRA_CORE_STANDIN_INIT_STATUS", nullptr), code_("OVRA_CORE_STANDIN_RETURN_CODE", nullptr),
          reply_("OVRA_CORE_STANDIN_REPLY", nullptr)
    {
    }

    fs::path engine() const { return folder_.path() / "engine"; }
    fs::path common() const { return folder_.path() / "common"; }
    fs::path shared_bin() const { return common() / "Kelvaron" / "OvraDesktopSDK" / "bin"; }
    // The folder name ends in the id of the running process: process 4711 looks in bin_4711.
    fs::path process_bin() const { return common() / "Kelvaron" / "OvraDesktopSDK" / ("bin_" + std::to_string(::getpid())); }
    LibraryLocations locations() const { return LibraryLocations {engine().wstring(), common().wstring()}; }
    std::string log() const { return read_file(folder_.path() / "core.log"); }

    // Sends one small object and returns the code.
    static std::int32_t send(LibraryMessageSender& _sender, MessageSlot* _reply = nullptr)
    {
        MessageSlot request;
        member(request, "k") = make_string_value("v");
        MessageSlot reply;
        // The sender always gets a local reply to fill, so callers that only check the code need
        // not supply one.
        const std::int32_t code = _sender.send_message("TrackEvent", request, reply);
        if (_reply != nullptr)
            *_reply = std::move(reply);
        return code;
    }

    // Must stay the first member: members are built in declaration order and log_ takes its path
    // from folder_. Destruction runs backwards, so the variables go before the folder.
    TemporaryFolder folder_;
    ScopedVariable log_, status_, code_, reply_;
};

TEST_F(OvraSender, VersionNotesAreReadWithoutLoading)
{
    EXPECT_EQ(Platform::file_version(core_1000), 0x0001000000000000ull);
    EXPECT_EQ(Platform::file_version(core_1001), 0x0001000000000001ull);
    // Zero is the answer for a file without a version as well as for one that cannot be read.
    EXPECT_EQ(Platform::file_version(OVRA_TEST_EXECUTABLE), 0u) << "no note";
    EXPECT_EQ(Platform::file_version("/nonexistent"), 0u);
    // The literal is split after \x7f because the E would otherwise be read as another hex digit.
    // The file holds six bytes, the start of an ELF identification, and ends before the header is
    // complete.
    ovra_test::write_file(folder_.path() / "short.so", "\x7f" "ELF\x02\x01");
    EXPECT_EQ(Platform::file_version(folder_.path() / "short.so"), 0u);
    // Reading the version must leave the file unmapped, since a candidate's version is compared
    // before it is chosen for loading.
    EXPECT_FALSE(Platform::is_mapped(core_1001.string()));
}

TEST_F(OvraSender, TwoCopiesLoadedAtOnceAreTwoLibraries)
{
    // The second load reuses the first one's descriptor number; it must still get its own file.
    const fs::path first = place_library(core_1000, folder_.path() / "a");
    const fs::path second = place_library(core_1001, folder_.path() / "b");
    void* a = Platform::load_trusted_library(first.string());
    void* b = Platform::load_trusted_library(second.string());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_TRUE(Platform::is_mapped(first.string()));
    EXPECT_TRUE(Platform::is_mapped(second.string()));
    // Different handles alone could still lead to the same code; different addresses for the same
    // entry show that both files are mapped separately.
    EXPECT_NE(Platform::library_symbol(a, "ProcessMessage_OvraSDKCore"),
              Platform::library_symbol(b, "ProcessMessage_OvraSDKCore"));
    Platform::release_library(b);
    Platform::release_library(a);
    EXPECT_FALSE(Platform::is_mapped(second.string()));
    EXPECT_EQ(Platform::load_trusted_library((folder_.path() / "missing.so").string()), nullptr);
}

TEST_F(OvraSender, ChoosesByVersionThenPriority)
{
    place_library(core_1000, engine());
    place_library(core_1000, process_bin());
    {
        LibraryMessageSenderOvraSDKWrapper sender(CORE_LIBRARY_FILE, CORE_ENTRY_SUFFIX, true, locations());
        // With false the search returns the folder alone; with true, as further down, it returns
        // the folder with the library file name appended.
        EXPECT_EQ(sender.find_library_folder(false), process_bin().wstring()) << "equal versions: priority 200 wins";
        EXPECT_EQ(send(sender), 0);
        EXPECT_EQ(sender.loaded_location(), process_bin().wstring());
        EXPECT_TRUE(Platform::is_mapped((process_bin() / "libOvraSDKCore.so").string()));
    }
    // The inner scope destroyed the sender, and with it went the mapping. The Finalize record in
    // the log shows that the library was told before it was unmapped.
    EXPECT_FALSE(Platform::is_mapped((process_bin() / "libOvraSDKCore.so").string())) << "released at the end";
    EXPECT_NE(log().find("entry Finalize"), std::string::npos);

    // Now the engine folder holds 1001 against 1000 in the process folder, so version decides
    // before priority is looked at.
    place_library(core_1001, engine());
    LibraryMessageSenderOvraSDKWrapper sender(CORE_LIBRARY_FILE, CORE_ENTRY_SUFFIX, true, locations());
    EXPECT_EQ(sender.find_library_folder(true), (engine() / "libOvraSDKCore.so").wstring()) << "a higher version wins";

    // One folder reached twice is one candidate.
    LibraryMessageSender same(CORE_LIBRARY_FILE, CORE_ENTRY_SUFFIX, true,
                              LibraryLocations {(process_bin() / ".").wstring(), common().wstring()});
    // same_path works like a comparison function: 0 means equal. The engine folder is spelled with
    // a trailing "." here, so a plain string comparison could fail although the folder is the
    // same.
    EXPECT_EQ(same_path(same.find_library_folder(false), process_bin().wstring()), 0);
    // Nothing anywhere: the engine folder.
    LibraryMessageSender none(CORE_LIBRARY_FILE, CORE_ENTRY_SUFFIX, true,
                              LibraryLocations {(folder_.path() / "empty").wstring(), L""});
    // The folder was never created, so a returned folder is no proof that a library exists in it.
    EXPECT_EQ(none.find_library_folder(false), (folder_.path() / "empty").wstring());
}

TEST_F(OvraSender, UntrustedCopiesCountAsMissingAndAreSearchedAgain)
{
    struct Case
    {
        const char* what;
        std::function<void(const fs::path&)> spoil;
    };
    // Each entry breaks one property of an otherwise good copy. 0775 adds write permission for the
    // group only and 0757 for others only, so neither check can hide behind the other.
    const Case cases[] = {
        {"writable by group", [](const fs::path& _file) { ::chmod(_file.c_str(), 0775); }},
        {"writable by others", [](const fs::path& _file) { ::chmod(_file.c_str(), 0757); }},
        {"a symbolic link",
         [](const fs::path& _file) {
             // Two levels up from the library file is the temporary folder itself, so the real
             // file ends up outside the engine folder. It keeps its mode, which leaves the link as
             // the only reason for refusal.
             const fs::path real = _file.parent_path().parent_path() / "real.so";
             fs::rename(_file, real);
             fs::create_symlink(real, _file);
         }},
    };
    for (const Case& c : cases) {
        // Clears what the previous case left, so that every case starts from one fresh copy.
        fs::remove_all(engine());
        const fs::path file = place_library(core_1000, engine());
        c.spoil(file);
        LibraryMessageSenderOvraSDKWrapper sender(CORE_LIBRARY_FILE, CORE_ENTRY_SUFFIX, true, locations());
        EXPECT_EQ(send(sender), OVRA_SDK_ERR_CANNOT_LOAD_LIB) << c.what;
        EXPECT_FALSE(Platform::is_mapped(file.string())) << c.what;
        // Put right, the next message finds it.
        fs::remove(file);
        place_library(core_1000, engine());
        // The same sender object is used again: a failure to find a loadable library is not
        // remembered, unlike a refusal by the library itself in RefusingLibraryIsReleasedForGood.
        EXPECT_EQ(send(sender), 0) << c.what;
    }
}

TEST_F(OvraSender, NewerSharedCopyOnlyWhenItPassesTheCheck)
{
    place_library(core_1000, engine());
    const fs::path shared = place_library(core_1001, shared_bin());
    {
        // First the undisturbed case: the shared 1001 beats the engine's 1000. The block ends the
        // sender so that the next one has to search afresh.
        LibraryMessageSender sender(CORE_LIBRARY_FILE, CORE_ENTRY_SUFFIX, true, locations());
        EXPECT_EQ(send(sender), 0);
        EXPECT_EQ(sender.loaded_location(), shared_bin().wstring());
    }
    ::chmod(shared.c_str(), 0777);
    LibraryMessageSender sender(CORE_LIBRARY_FILE, CORE_ENTRY_SUFFIX, true, locations());
    EXPECT_EQ(send(sender), 0);
    // The higher version no longer helps once the file is writable by everyone; the sender falls
    // back to the older engine copy instead of failing.
    EXPECT_EQ(sender.loaded_location(), engine().wstring());
    EXPECT_FALSE(Platform::is_mapped(shared.string()));
    // A second load of the folder already loaded does nothing.
    EXPECT_TRUE(sender.load_from_folder(engine().wstring()));
    EXPECT_EQ(sender.loaded_location(), engine().wstring());
}

TEST_F(OvraSender, LibraryWithoutMessageEntryIsReleasedBeforeTheNextFolder)
{
    place_library(core_1000, engine());
    const fs::path shared = place_library(core_without_message, shared_bin());
    LibraryMessageSender sender(CORE_LIBRARY_FILE, CORE_ENTRY_SUFFIX, true, locations());
    EXPECT_EQ(send(sender), 0);
    EXPECT_EQ(sender.loaded_location(), engine().wstring());
    EXPECT_FALSE(Platform::is_mapped(shared.string()));
    // The 34 characters are 20 for the first record line, 2 line breaks and 12 of the next record,
    // which is why the name is cut off. They prove the order: the shared copy is initialised, then
    // finalised before the engine copy is initialised.
    EXPECT_EQ(log().substr(0, 34), "entry InitializeEx 0\n\nentry Finali") << "the first copy was finalised";
}

TEST_F(OvraSender, RefusingLibraryIsReleasedForGood)
{
    const fs::path file = place_library(core_1000, engine());
    // Set before the first message, because the library is loaded and initialised only when a
    // message is sent. It stays set for the whole test.
    ScopedVariable refuse("OVRA_CORE_STANDIN_INIT_STATUS", "12");
    LibraryMessageSender sender(CORE_LIBRARY_FILE, CORE_ENTRY_SUFFIX, true, locations());
    EXPECT_EQ(send(sender), 12);
    EXPECT_FALSE(Platform::is_mapped(file.string()));
    // The second message gets the stored status 12 without another load.
    EXPECT_EQ(send(sender), 12);
    EXPECT_EQ(sender.status(), 12);
    const std::string records = log();
    // The first and the last occurrence are at the same position, so there is no second attempt in
    // the log.
    EXPECT_EQ(records.find("entry InitializeEx"), records.rfind("entry InitializeEx")) << "not tried again";
    EXPECT_EQ(records.find("message"), std::string::npos);
}

TEST_F(OvraSender, ReplyCodes)
{
    place_library(core_1000, engine());
    struct Case
    {
        const char* variable;
        const char* value;
        std::int32_t code;
    };
    // Fractional codes are cut towards zero: 4.9 gives 4, and -1.5 gives -1 where rounding down
    // would give -2. A _returnCode that is present but null counts as 0, while an object without
    // that member is an invalid message.
    const Case cases[] = {
        {"OVRA_CORE_STANDIN_RETURN_CODE", "4.9", 4},
        {"OVRA_CORE_STANDIN_RETURN_CODE", "-1.5", -1},
        {"OVRA_CORE_STANDIN_REPLY", "", OVRA_SDK_ERR_INVALID_MESSAGE},
        {"OVRA_CORE_STANDIN_REPLY", "not json", OVRA_SDK_ERR_INVALID_MESSAGE},
        {"OVRA_CORE_STANDIN_REPLY", "[]", OVRA_SDK_ERR_INVALID_MESSAGE},
        {"OVRA_CORE_STANDIN_REPLY", "{\"_returnCode\": null}", 0},
        {"OVRA_CORE_STANDIN_REPLY", "{\"other\": 1}", OVRA_SDK_ERR_INVALID_MESSAGE},
        {"OVRA_CORE_STANDIN_REPLY", "(null)", OVRA_SDK_ERR_INVALID_MESSAGE},
    };
    // One sender serves all cases, so a bad reply must not spoil the messages after it.
    LibraryMessageSenderOvraSDKWrapper sender(CORE_LIBRARY_FILE, CORE_ENTRY_SUFFIX, true, locations());
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so a case does not inherit the previous case's setting.
        ScopedVariable control(c.variable, c.value);
        EXPECT_EQ(send(sender), c.code) << c.variable << "=" << c.value;
    }
    EXPECT_NE(log().find("entry FreeMessage 4\nnull\n"), std::string::npos) << "a null reply reaches FreeMessage";
}

TEST_F(OvraSender, ApiVersionOnlyOnObjects)
{
    place_library(core_1000, engine());
    LibraryMessageSenderOvraSDKWrapper sender(CORE_LIBRARY_FILE, CORE_ENTRY_SUFFIX, true, locations());
    MessageSlot object;
    member(object, "_sdk_api_version") = make_string_value("old");
    MessageSlot array;
    // Index -1 appends, here to an array that is still empty.
    element(array, -1) = make_string_value("x");
    MessageSlot nothing;
    MessageSlot reply;
    EXPECT_EQ(sender.send_message("A", object, reply), 0);
    EXPECT_EQ(sender.send_message("B", array, reply), 0);
    EXPECT_EQ(sender.send_message("C", nothing, reply), OVRA_SDK_ERR_INVALID_MESSAGE)
        << "an empty request text is handed over, and the library finds no JSON in it";
    const std::string records = log();
    // The request is written with four spaces of indentation. This text is 38 characters long and
    // the array below 11, so the records start with "message A 38" and "message B 11"; a change of
    // layout breaks both checks.
    const std::string stamped = "{\n    \"_sdk_api_version\": \"5.0.30.0\"\n}";
    const std::string unchanged = "[\n    \"x\"\n]";
    EXPECT_NE(records.find("message A " + std::to_string(stamped.size()) + "\n" + stamped + "\n"), std::string::npos)
        << records;
    EXPECT_NE(records.find("message B " + std::to_string(unchanged.size()) + "\n" + unchanged + "\n"),
              std::string::npos)
        << records;
    EXPECT_NE(records.find("message C 0\n\n"), std::string::npos) << records;
}

TEST_F(OvraSender, EntrySuffixes)
{
    // Without an explicit suffix the sender takes it from the file name, dropping the extension.
    LibraryMessageSender derived("ovradesktopsdk.env", nullptr);
    EXPECT_EQ(derived.entry_name(3), "ProcessMessage_ovradesktopsdk");
    // Here the folder and the "lib" prefix are dropped as well.
    LibraryMessageSender library("/x/libOvraSDKCore.so", nullptr);
    EXPECT_EQ(library.entry_name(0), "Initialize_OvraSDKCore");
    // With no file name there is nothing to derive, and the entry name stands without an
    // underscore or suffix.
    LibraryMessageSender bare(nullptr, nullptr);
    EXPECT_EQ(bare.entry_name(4), "FreeMessage");
}

} // namespace
