// The editor's journal switches act on the engine library's journal and the preprocessing module's
// together. This executable switches the journals for the rest of the process, so it runs alone.
#include "RetopologyEditor/retopology_editor.hh"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The journal folders below a base folder: those that hold a journal's header ("NNNN_journal.hh"; the
// numbering goes on when a journal is reopened).
int journal_folders(const fs::path& base)
{
    int n = 0;
    if (!fs::exists(base))
        return 0;
    for (const auto& entry : fs::directory_iterator(base)) {
        if (!entry.is_directory())
            continue;
        for (const auto& file : fs::directory_iterator(entry.path()))
            if (file.path().filename().string().size() == 15 &&
                file.path().filename().string().substr(4) == "_journal.hh") {
                ++n;
                break;
            }
    }
    return n;
}

TEST(EditorJournal, BothJournalsOpenBelowTheBaseAndReopenBelowANewOne)
{
    const fs::path root = fs::temp_directory_path() / ("rtk_editor_journal_" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path first = root / "first", second = root / "second";
    fs::create_directories(first);
    fs::create_directories(second);

    RTK::RetopologyEditor::set_journal_base_path(first.string());
    EXPECT_EQ(journal_folders(first), 0); // off: nothing opened
    RTK::RetopologyEditor::set_journal_on(true);
    EXPECT_EQ(journal_folders(first), 2); // the engine's and the module's

    RTK::RetopologyEditor::set_journal_base_path(second.string());
    EXPECT_EQ(journal_folders(second), 2);
    EXPECT_EQ(journal_folders(first), 2); // the old ones stay where they were

    // The same path again reopens nothing.
    RTK::RetopologyEditor::set_journal_base_path(second.string());
    EXPECT_EQ(journal_folders(second), 2);
    RTK::RetopologyEditor::set_journal_on(false);
    fs::remove_all(root);
}

} // namespace
