// The plug-in's log file and the engine's journal over a run, through zenda-host scripts.
#include "RetopologyHost.h"

#include <cstdlib>
#include <iterator>
#include <regex>
#include <sstream>

namespace {

using retopologyhost::HostRun;
using retopologyhost::HostTest;
using retopologyhost::ReadText;

// Starts the host once with a log path in the environment, runs a single retopology, and then
// searches the text of the log for the banners and for one stamped message.
TEST_F(HostTest, TheLogFileHoldsTheBannersAndStampedToolkitMessages)
{
    const std::string log = Path("retopology.log");
    ::setenv("RETOPOLOGY_LOG_FILE", log.c_str(), 1);
    HostRun r = Run("node a " + Mesh("fandisk") + "\nmodifier a RetopologyComponent\nparam a/0 engineType 1\n"
                    "param a/0 numFacesTarget 800\ncall a/0 retopologyInterface.ComputeRetopology\n");
    ::unsetenv("RETOPOLOGY_LOG_FILE");
    // The variable is already unset here, because a failed ASSERT returns from the test at once
    // and would leave later tests in this process with the log path.
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string text = ReadText(log);
    EXPECT_NE(text.find("Starting Zenda"), std::string::npos) << text.substr(0, 400);
    EXPECT_NE(text.find("zenda retopology plugin starting"), std::string::npos);
    EXPECT_NE(text.find("zenda retopology plugin stopping"), std::string::npos);
    // Toolkit messages of the run (here the preprocessing's), each line stamped with the C library's time form.
    const std::regex stamped(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun) \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4} : Done in \d+s\.)");
    // In the pattern `[ \d]\d` accepts a day below ten padded with a space, as asctime writes it.
    EXPECT_TRUE(std::regex_search(text, stamped)) << text.substr(0, 2000);
}

TEST_F(HostTest, TheJournalGoesToDocumentsVerrixOrIsOffWhenTheFolderCannotBeMade)
{
    const char* previous = std::getenv("HOME");
    // The value is copied because a later setenv of HOME may invalidate the pointer getenv
    // returned.
    const std::string keep = previous ? previous : "";
    struct Case {
        const char* what;
        bool makeable;
    };
    for (const Case c : {Case{"a scratch home", true}, Case{"a home that is a file", false}}) {
        // With a regular file as HOME, no folder can be created beneath it whatever the user's
        // permissions.
        const std::string home = Path(c.makeable ? "home" : "home-file");
        if (c.makeable)
            std::filesystem::create_directories(home);
        else
            std::ofstream(home) << "not a folder";
        ::setenv("HOME", home.c_str(), 1);
        HostRun r = Run("node a " + Mesh("fandisk") + "\nmodifier a RetopologyComponent\n"
                        "param a/0 numFacesTarget 600\nparam a/0 verrixDoWriteJournalFile true\n"
                        "call a/0 retopologyInterface.ComputeRetopologyWithInfo &s &t &c\n");
        ::setenv("HOME", keep.c_str(), 1);
        // HOME is put back before this check, so a failed run cannot leave it changed.
        ASSERT_EQ(r.code, 0) << r.err;
        // Expected in both cases: a journal that cannot be written must not make the element fail.
        EXPECT_EQ(r.Lines("ref: s = 1").size(), 1u) << c.what << "\n" << r.out.substr(0, 2000);
        int journals = 0;
        // With an error_code, is_directory returns false for a path that leads through a file
        // instead of throwing.
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::path(home) / "Documents" / "Verrix";
        if (std::filesystem::is_directory(folder, error))
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
                journals += entry.path().filename() == "0000_journal.hh";
        // The engine library and the preprocessing module each keep a journal there.
        if (c.makeable) {
            EXPECT_GE(journals, 1) << c.what;
        } else {
            EXPECT_EQ(journals, 0) << c.what;
        }
    }
}

} // namespace
