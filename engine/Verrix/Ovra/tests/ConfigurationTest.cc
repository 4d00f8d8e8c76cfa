// The data folder, the writability probe and the configuration mirror with its reload message.
#include "OvraTestSupport.hh"

#include "Verrix/Ovra/Configuration.hh"
#include "Verrix/Ovra/FileUtils.hh"
#include "Verrix/Ovra/Message.hh"

#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace Kelvaron::OvraDesktopSDK;
using ovra_test::read_file;
using ovra_test::TemporaryFolder;
using ovra_test::write_file;

std::string expected_message()
{
    return "{\n    \"_command\": \"InternalMessage\",\n    \"_msg\": \"ReloadConfig\",\n    \"_pid\": " +
           std::to_string(::getpid()) + ",\n    \"reset\": true\n}";
}

TEST(OvraConfiguration, DataFolderChoice)
{
    TemporaryFolder folder("data");
    const std::wstring roaming = (folder.path() / "roaming").wstring();
    const std::wstring program = (folder.path() / "program").wstring();
    EXPECT_EQ(choose_data_folder(false, roaming, program), roaming + L"/Kelvaron/OVRASDK");
    EXPECT_EQ(choose_data_folder(true, roaming, program), program + L"/Kelvaron/OVRASDK") << "root: program data";
    // A user folder in which nothing can be made (even by root): program data, without a further probe.
    EXPECT_EQ(choose_data_folder(false, L"/proc/ovra-none", L"/proc/also-none"), L"/proc/also-none/Kelvaron/OVRASDK");
    EXPECT_FALSE(fs::exists(folder.path() / "roaming")) << "the probe makes nothing that stays";
}

TEST(OvraConfiguration, WritabilityProbe)
{
    TemporaryFolder folder("probe");
    EXPECT_FALSE(can_write(L""));
    EXPECT_TRUE(can_write(folder.path().wstring()));
    EXPECT_TRUE(can_write((folder.path() / "not" / "yet").wstring())) << "the nearest existing ancestor decides";
    write_file(folder.path() / "file", "x");
    EXPECT_TRUE(can_write((folder.path() / "file").wstring()));
    EXPECT_FALSE(can_write(L"/proc/ovra-none/x"));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string> {"file"}) << "probe files are removed";
}

TEST(OvraConfiguration, MessageFileText)
{
    EXPECT_EQ(reload_message_text(), expected_message());
}

TEST(OvraConfiguration, MirrorCases)
{
    TemporaryFolder folder("mirror");
    const fs::path source = folder.path() / "engine" / "ovradesktopsdk.env";
    const fs::path mirror = folder.path() / "data" / "Kelvaron" / "OVRASDK" / "ovradesktopsdk.env";
    const fs::path message = folder.path() / "roaming" / "JSON" / "InternalMessage.json.user";
    const auto run = [&] { return mirror_configuration(source.wstring(), mirror.wstring(), message.wstring()); };

    // Both absent: nothing happens.
    EXPECT_FALSE(run());
    EXPECT_FALSE(fs::exists(message));

    // Source present, mirror absent: the mirror (with its folders) and the message file are made.
    write_file(source, "key=value\n");
    EXPECT_TRUE(run());
    EXPECT_EQ(read_file(mirror), "key=value\n");
    EXPECT_EQ(read_file(message), expected_message());
    EXPECT_FALSE(fs::exists(message.string() + ".saving"));

    // Unchanged: no copy and no message.
    fs::remove(message);
    EXPECT_FALSE(run());
    EXPECT_FALSE(fs::exists(message));

    // A UTF-16 source with the same text as the UTF-8 mirror counts as unchanged.
    write_file(source, std::string("\xFF\xFEk\0e\0y\0=\0v\0a\0l\0u\0e\0\n\0", 22));
    EXPECT_FALSE(run());
    EXPECT_EQ(read_file(mirror), "key=value\n");

    // A changed source replaces the mirror, and an earlier message file.
    write_file(source, "key=other\n");
    write_file(message, "old");
    EXPECT_TRUE(run());
    EXPECT_EQ(read_file(mirror), "key=other\n");
    EXPECT_EQ(read_file(message), expected_message());

    // Source gone: a read-only mirror is removed all the same, and the message is written.
    fs::remove(source);
    fs::remove(message);
    fs::permissions(mirror, fs::perms::owner_read);
    EXPECT_TRUE(run());
    EXPECT_FALSE(fs::exists(mirror));
    EXPECT_EQ(read_file(message), expected_message());
}

TEST(OvraConfiguration, FirstUseRunsOnceUnderConcurrentCallers)
{
    ClientLock lock;
    std::atomic<bool> done {false};
    std::atomic<int> runs {0};
    std::atomic<int> inside {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&] {
            run_once_under_lock(done, lock, [&] {
                ++inside;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++runs;
            });
            // Whoever returns sees the work finished.
            EXPECT_EQ(runs.load(), 1);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(inside.load(), 1);
}

TEST(OvraConfiguration, ClientLockIsRecursive)
{
    ClientLock lock;
    lock.lock();
    lock.lock();
    EXPECT_TRUE(lock.owned_by_caller());
    lock.unlock();
    EXPECT_TRUE(lock.owned_by_caller());
    lock.unlock();
    EXPECT_FALSE(lock.owned_by_caller());
}

} // namespace
