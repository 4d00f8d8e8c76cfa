// The journal switched on by the environment while the library loads. CTest runs this program with
// VERRIX_JOURNAL_BASE set to a freshly emptied folder; it uses the engine only through its public headers
// and the shared library.
#include "Test/Utils/TextFile.hh"
#include "Verrix/Journal/Config.hh"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(ExportedInterfaceEnvironment, JournalIsOnFromLoad)
{
    const char* base = std::getenv("VERRIX_JOURNAL_BASE");
    ASSERT_NE(base, nullptr) << "run this program with VERRIX_JOURNAL_BASE set (CTest entry VerrixJournalFromEnvironment)";
    // No call has been made: the library switched the journal on while it loaded.
    ASSERT_TRUE(Verrix::Journal::Config::on());
    EXPECT_STREQ(Verrix::Journal::Config::base_path(), base);
    const fs::path folder = Verrix::Journal::Config::output_path();
    EXPECT_EQ(folder, fs::path(base) / "Journal0");
    EXPECT_TRUE(fs::exists(folder / "0000_journal.hh"));
    EXPECT_TRUE(fs::exists(folder / "0001_journal.cc"));
    Verrix::Journal::Config::set_on(false);
    EXPECT_FALSE(Verrix::Journal::Config::on());
    EXPECT_NE(::Test::Utils::read_text_file(folder / "0001_journal.cc").find("  return 0;\n}\n"), std::string::npos);
}

} // namespace
