// The client's path and file layer in its POSIX form.
#include "OvraTestSupport.hh"

#include "Verrix/Ovra/FileUtils.hh"
#include "Verrix/Ovra/FolderWalk.hh"

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace Kelvaron::OvraDesktopSDK;
using ovra_test::read_file;
using ovra_test::TemporaryFolder;
using ovra_test::write_file;

// Covers the functions that can be judged by their text alone; links are left to the next test.
TEST(OvraPaths, PureOperationsAsATable)
{
    // `got` is filled while the table is built, so all the calls have run before the first
    // comparison; `what` names the row that failed.
    struct Case
    {
        const char* what;
        std::wstring got;
        std::wstring expected;
    };
    // Only a dot inside the last component starts an extension, and not when it is that
    // component's first character: "a.d/b" gains ".e", while "a/.env" stays whole. A trailing
    // separator counts as an empty last component, so the parent of "/a/b/" is "/a/b". In the last
    // row the literal is split because "\xffb" would be read as one hex escape.
    const Case cases[] = {
        {"join after a dot path", join_path(L"./data", L"x"), L"./data/x"},
        {"join after a dot path with separator", join_path(L"./data/", L"x"), L"./data/x"},
        {"join with nothing", join_path(L"/a/b", L""), L"/a/b"},
        {"join plain", join_path(L"/a/b", L"c.txt"), L"/a/b/c.txt"},
        {"join drops a leading separator", join_path(L"/a/", L"/c"), L"/a/c"},
        {"first component of a plain name", first_component(L"libOvraSDKCore.so"), L"libOvraSDKCore.so"},
        {"first component of an absolute path", first_component(L"/usr/lib/x"), L"/usr"},
        {"extension replaced", with_extension(L"a/b.txt", L".log"), L"a/b.log"},
        {"extension replaced without dot", with_extension(L"a/b.txt", L"log"), L"a/b.log"},
        {"extension removed", with_extension(L"a/b.txt", nullptr), L"a/b"},
        {"dot of a folder is no extension", with_extension(L"a.d/b", L"e"), L"a.d/b.e"},
        {"hidden name keeps its dot", with_extension(L"a/.env", nullptr), L"a/.env"},
        {"parent of a file", parent_folder(L"/a/b"), L"/a"},
        {"parent of a top entry", parent_folder(L"/a"), L"/"},
        {"parent of a trailing separator", parent_folder(L"/a/b/"), L"/a/b"},
        {"parent of a plain name", parent_folder(L"a"), L""},
        {"utf-8 round trip", to_wide(to_utf8(L"d\u00e9j\u00e0 \U0001F600")), L"d\u00e9j\u00e0 \U0001F600"},
        {"invalid utf-8 replaced", to_wide(std::string_view("a\xff" "b")), L"a\uFFFDb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;

    // Edited in place: "." and the doubled separator drop out and ".." cancels "b", which leaves
    // "/a/c/d".
    std::wstring path = L"/a/./b/../c//d";
    canonical_path(path);
    EXPECT_EQ(path, L"/a/c/d");
    std::wstring universal = L"/a/b";
    // False together with an unchanged argument means that there was nothing to convert.
    EXPECT_FALSE(universal_path(universal));
    EXPECT_EQ(universal, L"/a/b");
    // same_path answers like a comparison, with 0 for equal. Here ".." and the trailing separator
    // are resolved before the texts are compared.
    EXPECT_EQ(same_path(L"/tmp/../tmp/", L"/tmp"), 0);
    EXPECT_NE(same_path(L"/tmp/A", L"/tmp/a"), 0) << "case matters";
}

TEST(OvraPaths, SamePathSeesThroughLinksOfFolders)
{
    TemporaryFolder folder("paths");
    fs::create_directories(folder.path() / "real");
    fs::create_directory_symlink(folder.path() / "real", folder.path() / "alias");
    // Neither "x" exists, so the link in the folder part has to be resolved even though the last
    // component is missing.
    EXPECT_EQ(same_path((folder.path() / "alias/x").wstring(), (folder.path() / "real/x").wstring()), 0);
}

TEST(OvraFiles, UniqueFilePathCountsUp)
{
    TemporaryFolder folder("files");
    write_file(folder.path() / "canWrite12.34", "x");
    // The plain name "canWrite12.34" is taken, so the counter 1 is added to the stem, in front of
    // the extension: "canWrite121.34".
    EXPECT_EQ(unique_file_path(folder.path().wstring(), L"canWrite12", L"34"), (folder.path() / "canWrite121.34").wstring());
    const std::wstring probe = probe_file_path(folder.path().wstring());
    // rfind with position 0 can match only at the start, which makes this a prefix test. The rest
    // of the name is left open.
    EXPECT_EQ(fs::path(probe).filename().string().rfind("canWrite" + std::to_string(::getpid()) + ".", 0), 0u);
}

TEST(OvraFiles, TextFilesByTheirByteOrderMark)
{
    TemporaryFolder folder("text");
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string text;
    };
    // Strings with zero bytes need their explicit length, or they would end at the first zero: 2
    // bytes of mark, 3 units of 2 bytes and a surrogate pair of 4 make 12. The pair D83D DE00 is
    // one character, U+1F600, and becomes four UTF-8 bytes. Without a mark the bytes are taken as
    // they are, up to the first zero.
    const Case cases[] = {
        {"only a UTF-8 mark", "\xEF\xBB\xBF", ""},
        {"UTF-8 with mark", "\xEF\xBB\xBFh\xC3\xA9", "h\xC3\xA9"},
        {"UTF-16 with mark", std::string("\xFF\xFEh\0\xE9\0=\0\x3D\xD8\x00\xDE", 12), "h\xC3\xA9=\xF0\x9F\x98\x80"},
        {"UTF-16 up to the first zero unit", std::string("\xFF\xFEh\0\0\0i\0", 8), "h"},
        {"plain text up to the first zero", std::string("ab\0cd", 5), "ab"},
        {"empty file", "", ""},
    };
    for (const Case& c : cases) {
        write_file(folder.path() / "t.txt", c.bytes);
        EXPECT_EQ(read_text_file((folder.path() / "t.txt").wstring()), c.text) << c.what;
    }
    // A missing file reads just like an empty one; a caller that must tell them apart has to check
    // for the file itself.
    EXPECT_EQ(read_text_file((folder.path() / "missing").wstring()), "");
    // A plain blocking open of a pipe for reading waits until a writer appears. There is none
    // here, so such an open would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(read_text_file((folder.path() / "pipe").wstring()), "") << "a named pipe does not block the reader";
    write_file(folder.path() / "b.bin", "0123456789");
    // Offset and count are in bytes: 4 bytes from offset 3 are "3456".
    const std::vector<char> middle = read_file_bytes((folder.path() / "b.bin").wstring(), 3, 4);
    EXPECT_EQ(std::string(middle.begin(), middle.end()), "3456");
    // A count of -1 reads to the end of the file, so offset 8 of 10 bytes gives "89".
    const std::vector<char> rest = read_file_bytes((folder.path() / "b.bin").wstring(), 8, -1);
    EXPECT_EQ(std::string(rest.begin(), rest.end()), "89");
}

TEST(OvraFiles, SaveReplacesOnlyAfterACompleteWrite)
{
    TemporaryFolder folder("save");
    const fs::path target = folder.path() / "sub" / "m.json";
    // The folder "sub" does not exist yet, so the save also has to make the folders above its
    // target.
    EXPECT_TRUE(save_file(target.wstring(), "new", 3, L".saving"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_FALSE(fs::exists(folder.path() / "sub" / "m.json.saving"));

    // The temporary file cannot be made (a folder stands in its way): the old file stays as it was.
    fs::create_directories(folder.path() / "sub" / "m.json.saving");
    EXPECT_FALSE(save_file(target.wstring(), "newer", 5, L".saving"));
    EXPECT_EQ(read_file(target), "new");
    // Nothing to write is no successful save.
    EXPECT_FALSE(save_file((folder.path() / "empty").wstring(), "", 0, nullptr));
    // A file that is a link is not written through.
    write_file(folder.path() / "elsewhere", "keep");
    fs::create_symlink(folder.path() / "elsewhere", folder.path() / "link");
    // The save is refused and the file behind the link keeps its text, in contrast to copy_file,
    // which replaces the link.
    EXPECT_FALSE(save_file((folder.path() / "link").wstring(), "x", 1, nullptr));
    EXPECT_EQ(read_file(folder.path() / "elsewhere"), "keep");
}

TEST(OvraFiles, CopyReplacesALinkAtTheTargetInsteadOfWritingThroughIt)
{
    TemporaryFolder folder("copy");
    write_file(folder.path() / "source", "fresh");
    write_file(folder.path() / "elsewhere", "keep");
    fs::create_symlink(folder.path() / "elsewhere", folder.path() / "mirror");
    EXPECT_TRUE(copy_file((folder.path() / "source").wstring(), (folder.path() / "mirror").wstring()));
    EXPECT_EQ(read_file(folder.path() / "elsewhere"), "keep") << "the link's target is never written";
    // The name itself now belongs to a regular file. This is checked apart from the content, since
    // reading through a link would look the same.
    EXPECT_FALSE(fs::is_symlink(folder.path() / "mirror"));
    EXPECT_EQ(read_file(folder.path() / "mirror"), "fresh");
    // A plain file is overwritten, an empty source copies as an empty file, and a folder in the way
    // fails the copy without leaving the temporary file behind.
    write_file(folder.path() / "empty", "");
    EXPECT_TRUE(copy_file((folder.path() / "empty").wstring(), (folder.path() / "mirror").wstring()));
    EXPECT_EQ(read_file(folder.path() / "mirror"), "");
    fs::create_directories(folder.path() / "folder");
    // A file cannot take the place of a folder, so the copy fails at its target; the loop below
    // then looks for remains.
    EXPECT_FALSE(copy_file((folder.path() / "source").wstring(), (folder.path() / "folder").wstring()));
    // Looks at the folder that holds the targets, without going deeper, for names containing
    // ".tmp-".
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST(OvraFiles, DeleteCountsEntriesAndNeverFollowsLinks)
{
    TemporaryFolder folder("delete");
    const fs::path outside = folder.path() / "outside";
    write_file(outside / "precious.txt", "keep");
    const fs::path tree = folder.path() / "tree";
    write_file(tree / "a.txt", "a");
    write_file(tree / "sub" / "b.txt", "b");
    // This link is the trap: a delete that followed it would empty "outside". It has to be removed
    // and counted as a single entry.
    fs::create_directory_symlink(outside, tree / "sub" / "to_outside");
    write_file(tree / "ro.txt", "r");
    // A read-only file must not stop the delete or be missing from the count.
    fs::permissions(tree / "ro.txt", fs::perms::owner_read);

    // a.txt, ro.txt, b.txt, the link, the folder sub and the folder tree itself.
    EXPECT_EQ(delete_path(tree.wstring(), true, nullptr, nullptr), 6);
    // symlink_status looks at the name itself, so even a dangling link left in its place would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(read_file(outside / "precious.txt"), "keep");

    write_file(tree / "x.tmp", "x");
    write_file(tree / "y.txt", "y");
    // Only x.tmp matches. y.txt stays, so the folder cannot go either and the count is 1, not 2.
    EXPECT_EQ(delete_path(tree.wstring(), true, L"*.tmp", nullptr), 1) << "the folder itself is not empty";
    EXPECT_TRUE(fs::exists(tree / "y.txt"));
    // One half of the list is valid and would match y.txt. The whole pattern is rejected all the
    // same, so a typing error cannot lead to a partial delete.
    EXPECT_EQ(delete_path(tree.wstring(), true, L"*.txt;(", nullptr), 0) << "an invalid pattern removes nothing";
    EXPECT_TRUE(fs::exists(tree / "y.txt"));
    // A path that names a file is itself the entry that is removed and counted.
    EXPECT_EQ(delete_path((tree / "y.txt").wstring(), false, nullptr, nullptr), 1);
}

TEST(OvraFiles, SizesAndTimes)
{
    TemporaryFolder folder("size");
    // -1 keeps a missing path apart from an empty file, whose size is 0.
    EXPECT_EQ(path_size((folder.path() / "missing").wstring()), -1);
    write_file(folder.path() / "a", "12345");
    write_file(folder.path() / "d" / "b", "123");
    EXPECT_EQ(path_size((folder.path() / "a").wstring()), 5);
    // A folder's size is the sum of the files at all depths: 5 for "a" and 3 for "d/b" give 8.
    EXPECT_EQ(path_size(folder.path().wstring()), 8);
    std::int64_t written = 0;
    // Times that are not wanted are passed as null. `written` starts at 0, so the bound checked
    // next also shows that the slot was filled.
    EXPECT_TRUE(file_times((folder.path() / "a").wstring(), nullptr, nullptr, &written));
    EXPECT_GT(written, 1600000000);
    EXPECT_FALSE(file_times((folder.path() / "missing").wstring(), nullptr, nullptr, &written));
}

TEST(OvraFiles, MoveAndCopy)
{
    TemporaryFolder folder("move");
    write_file(folder.path() / "a", "A");
    write_file(folder.path() / "b", "B");
    // With the flag off an existing target is refused, and the source has to survive, because the
    // next move uses it again.
    EXPECT_FALSE(move_path((folder.path() / "a").wstring(), (folder.path() / "b").wstring(), false));
    EXPECT_EQ(read_file(folder.path() / "b"), "B");
    EXPECT_TRUE(move_path((folder.path() / "a").wstring(), (folder.path() / "b").wstring(), true));
    EXPECT_EQ(read_file(folder.path() / "b"), "A");
    write_file(folder.path() / "c", "C");
    // The folder "x" is made on the way.
    EXPECT_TRUE(move_path((folder.path() / "c").wstring(), (folder.path() / "x" / "c2").wstring(), true));
    EXPECT_EQ(read_file(folder.path() / "x" / "c2"), "C");
    // The target names a folder, not the new file: "y" is made and the copy lands in it as "y/c2".
    // move_path above takes the full new name instead.
    EXPECT_TRUE(copy_path((folder.path() / "x" / "c2").wstring(), (folder.path() / "y").wstring(), true));
    EXPECT_EQ(read_file(folder.path() / "y" / "c2"), "C");
    EXPECT_FALSE(copy_path((folder.path() / "nothing").wstring(), (folder.path() / "y").wstring(), true));
    // The source is a folder, and with the last flag off folders are not copied.
    EXPECT_FALSE(copy_path((folder.path() / "x").wstring(), (folder.path() / "z").wstring(), false)) << "no folders";
}

// A match is 0, and a miss is -1 from the simple matcher but 1 from the wildcard one. Callers
// therefore have to compare with 0 and not rely on one particular miss value.
TEST(OvraMatchers, SimpleRegExAndWildcards)
{
    // The second argument is case sensitivity: false lets "LOG" match ".log".
    const StdStringMatcherSimple suffix(L"LOG", false, StdStringMatcherSimple::SUFFIX);
    EXPECT_EQ(suffix.match(L"a.log"), 0);
    EXPECT_EQ(suffix.match(L"og"), -1) << "a pattern longer than the text";
    EXPECT_EQ(suffix.match(L"log.a"), -1);
    const StdStringMatcherSimple prefix(L"ab", true, StdStringMatcherSimple::PREFIX);
    EXPECT_EQ(prefix.match(L"abc"), 0);
    EXPECT_EQ(prefix.match(L"Abc"), -1);
    const StdStringMatcherSimple contains(L"b", true, StdStringMatcherSimple::CONTAINS);
    EXPECT_EQ(contains.match(L"abc"), 0);
    const StdStringMatcherSimple whole(L"abc", false, StdStringMatcherSimple::WHOLE);
    EXPECT_EQ(whole.match(L"ABC"), 0);
    // Each part becomes a group of its own, joined by "|"; "*" turns into ".*" and the dot is
    // escaped so that it matches only a dot.
    EXPECT_EQ(wildcard_pattern(L"*.txt;*.log"), L"(.*\\.txt)|(.*\\.log)");
    const auto wildcard = make_matcher(L"*.txt;*.log", false);
    EXPECT_EQ(wildcard->match(L"A.TXT"), 0);
    // The expression must cover the whole text, so ".txt" in the middle is a miss.
    EXPECT_EQ(wildcard->match(L"a.txt.bak"), 1);
    // No pattern gives no matcher at all, so the result has to be tested before use.
    EXPECT_EQ(make_matcher(nullptr, true), nullptr);
}

TEST(OvraWalk, StopsSkipsAndClosesFolders)
{
    TemporaryFolder folder("walk");
    write_file(folder.path() / "d" / "inner", "1");
    write_file(folder.path() / "f", "2");
    FolderWalk walk;
    std::vector<std::string> calls;
    walk.callback = [&](const WalkEntry& _entry) {
        // An entry without a record is the closing call for a folder whose contents are done; its
        // path is still set.
        calls.push_back((_entry.record ? "" : "close ") + fs::path(_entry.path).filename().string());
        return int(FolderWalk::CONTINUE);
    };
    // d, inner and f are counted. The closing call for d is not, and the starting folder is not
    // reported.
    EXPECT_EQ(walk.walk(folder.path().wstring()), 3);
    // The order in which a folder lists its entries is not fixed, so the calls are sorted before
    // the comparison.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string> {"close d", "d", "f", "inner"}));

    // Reads the record without a null test, which works because a skipped folder gets no closing
    // call. d and f make 2; inner is never reached.
    walk.callback = [](const WalkEntry& _entry) { return int(_entry.record->folder ? FolderWalk::SKIP : FolderWalk::CONTINUE); };
    EXPECT_EQ(walk.walk(folder.path().wstring()), 2);
    walk.callback = [](const WalkEntry&) { return int(FolderWalk::STOP); };
    // The entry at which the callback stops is still counted.
    EXPECT_EQ(walk.walk(folder.path().wstring()), 1);
    EXPECT_EQ(walk.walk((folder.path() / "f").wstring()), 1) << "a file is walked as its single entry";
}

} // namespace
