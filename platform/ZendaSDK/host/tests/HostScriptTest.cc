// zenda-host driven as a user drives it: command scripts against the test plug-in, checked by the lines
// the host prints.
#include "HostRun.h"
#include "test_data.hh"

#include <gtest/gtest.h>

#include "terminal_run.hh"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using zendahost_test::HostRun;

// Runs the host as a separate process on short command scripts and compares the records it prints,
// its error text and its exit code with fixed expectations. The fixture gives each test an empty
// directory of its own for the script, the captured output and the scenes or images the script
// writes, and removes it afterwards. A test builds its script as one string, usually starting with
// the plug-in line, then picks records by prefix, or compares positions in the whole output where
// order matters. Output and errors are captured apart, so their order relative to each other
// cannot be checked. The last test starts the host without a script file, because there the
// arguments and the kind of standard input are what is tested.
class HostScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name together keep tests apart when several test processes
        // run at once.
        dir = fs::temp_directory_path() /
              ("zenda_host_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed leaves its directory behind, and process ids come round again.
        // Removing a path that does not exist is no error.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Path(const std::string& name) const { return (dir / name).string(); }

    // Each call writes the same script.txt, out.txt and err.txt, so a second run in one test
    // overwrites the files of the first. The returned HostRun holds copies of the texts and stays
    // valid.
    HostRun Run(const std::string& script) { return zendahost_test::RunHostScript(ZENDA_HOST_EXE, dir, script); }

    // Ends with a newline so that a script can go on right behind it; Mesh() does not, so the text
    // after a mesh path has to bring its own "\n" or further options.
    static std::string Plugin() { return std::string("plugin ") + TEST_PLUGIN + "\n"; }
    static std::string Mesh(const char* name) { return testdata::mesh_path(name).string(); }

    fs::path dir;
};

TEST_F(HostScript, CallsTakePositionalKeywordAndByReferenceArguments)
{
    // The first two "result: " lines come from the plugin and modifier commands, so the calls
    // start at index 2: 2 + 3 = 5, then the same sum with scale:0.5 gives 2.5. The eval prints
    // under its own prefix and does not shift the indexes.
    HostRun r = Run(Plugin() + "node a " + Mesh("fandisk") + "\nmodifier a TestModifier\neval a\n" +
                    "call a/0 testInterface.Add 2 3\n"
                    "call a/0 testInterface.Add 2 3 scale:0.5\n"
                    "call a/0 testInterface.Counters &n &m &v\n");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> results = r.Lines("result: ");
    // An assertion that ends the test here keeps the indexing below from reading past the end of a
    // short list.
    ASSERT_GE(results.size(), 5u) << r.out;
    EXPECT_EQ(results[2], "result: 5");
    EXPECT_EQ(results[3], "result: 2.5");
    EXPECT_EQ(results[4], "result: true");
    EXPECT_EQ(r.Lines("ref: "), (std::vector<std::string>{"ref: n = 1", "ref: m = 1", "ref: v = 2"}));
}

TEST_F(HostScript, DispatchFailuresPrintOneLineEachAndTheScriptGoesOn)
{
    // Six calls that fail in different ways, then one that works. The first two pass one argument
    // too few, and the error arises where the function reads the argument that is not there.
    HostRun r = Run(Plugin() + "node a " + Mesh("fandisk") + "\nmodifier a TestModifier\n" +
                    "call a/0 testInterface.Counters &n &m\n"
                    "call core testCore.NeedsThree 1 2\n"
                    "call a/0 testInterface.NoSuchThing\n"
                    "call a/0 testInterface.Fail 0\n"
                    "call a/0 testInterface.Fail 1\n"
                    "call a/0 testInterface.Missing\n"
                    "call core testCore.NeedsThree 1 2 3\n");
    ASSERT_EQ(r.code, 0) << r.err;
    // Comparing the whole list also catches an extra error or a changed order. The two unknown
    // names fail at different points: NoSuchThing has no id at all, while Missing is resolved to
    // id 4 and is refused only when called.
    EXPECT_EQ(r.Lines("error: "),
              (std::vector<std::string>{
                  "error: Argument index out of bounds, passed into a ZendaSDK::Array::operator[]",
                  "error: Argument index out of bounds, passed into a ZendaSDK::Array::operator[]",
                  "error: unknown function testInterface.NoSuchThing",
                  "error: TestModifier refused the call",
                  "error: TestModifier failed inside",
                  "error: no such function testInterface.Missing (id 4)",
              }));
    // 1 + 2 + 3 = 6 from the last line of the script, which shows that the failures before it did
    // not end the run.
    EXPECT_EQ(r.Lines("result: ").back(), "result: 6");
    EXPECT_TRUE(r.Lines("ref: ").empty()) << "a refused call sets no variable";
}

TEST_F(HostScript, ReturnedObjectsAreKeptIndexedFromOneAndReleased)
{
    // $last stands for the object returned most recently. The calls on it in between return plain
    // values and leave it in place, so four calls in a row can use the same object.
    HostRun r = Run(Plugin() + "node a " + Mesh("fandisk") + "\n" +
                    "call core testCore.MakeResults 3 node:a\n"
                    "call $last TestResults.GetCount\n"
                    "call $last TestResults.GetItem 2\n"   // item 1 (counted from 0) is 2, shown from 1: 3
                    "call $last TestResults.GetItem 0\n"   // index -1: out of range, -1 shows as 0
                    "call $last TestResults.GetKind 2\n"
                    "call core testCore.MakeResults 1\n"); // replaces $last: the first is released
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.Lines("result: "), (std::vector<std::string>{"result: plugin Host test plug-in (2 classes)",
                                                             "result: <TestResults>", "result: 3", "result: 3",
                                                             "result: 0", "result: #odd", "result: <TestResults>"}));
    // The second object was made without the node: argument and therefore reports "no node". Two
    // lines for two objects also show that neither is deleted twice.
    EXPECT_EQ(r.Lines("debug: TestResults"),
              (std::vector<std::string>{"debug: TestResults of a deleted", "debug: TestResults of no node deleted"}));
    // The first object goes when it is replaced, the second at exit.
    EXPECT_LT(r.out.find("TestResults of a deleted"), r.out.rfind("result: <TestResults>"));
}

TEST_F(HostScript, SaveLoadKeepsTheEvaluatedSummariesOfRealMeshes)
{
    for (const char* mesh : {"bunny00", "mpi"}) {
        std::string scene = Path(std::string(mesh) + ".scn");
        // The load brings back a node under the same name, so the second "eval a" evaluates the
        // loaded scene and not the one built by the commands.
        HostRun r = Run(Plugin() + "node a " + Mesh(mesh) + "\nmodifier a TestModifier\nparam a/0 outputMode 1\n" +
                        "eval a\nsave " + scene + "\nload " + scene + "\neval a\n");
        ASSERT_EQ(r.code, 0) << mesh << ": " << r.err;
        std::vector<std::string> evals = r.Lines("eval: ");
        ASSERT_EQ(evals.size(), 2u) << r.out;
        EXPECT_EQ(evals[0], evals[1]) << mesh;
        // Two equal records could both be empty of content; this makes sure the compared summaries
        // describe a mesh.
        EXPECT_NE(evals[0].find("\"faces\":"), std::string::npos);
        // Post-load callbacks by priority, then 258.
        auto early = r.out.find("post-load priority 3"), late = r.out.find("post-load priority 7"),
             loaded = r.out.find("notify 258");
        EXPECT_LT(early, late);
        EXPECT_LT(late, loaded);
        // find gives npos, the largest value, for a text that is not there, so "late < loaded"
        // would also hold without any notify 258. The other two need no such check: if either were
        // npos, one of the strict comparisons above would fail.
        EXPECT_NE(loaded, std::string::npos);
    }
}

TEST_F(HostScript, ABlockSavedAtVersionZeroLoadsMigrated)
{
    std::string scene = Path("old.scn");
    // block-version has to come before the save, since it sets the version the block is written
    // with. A param command without a value prints the current value instead of setting it.
    HostRun r = Run(Plugin() + "node a " + Mesh("fandisk") + "\nmodifier a TestModifier\nparam a/0 engineType 5\n" +
                    "block-version a/0 0 0\nsave " + scene + "\nload " + scene +
                    "\nparam a/0 migrated\nparam a/0 engineType\ncall a/0 testInterface.Counters &n &m &v\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("post-load priority 3 version 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("result: migrated = true"), std::string::npos) << r.out;
    // Blocks never clamp: 5 lies outside the declared 0 .. 2 and survives the round trip.
    EXPECT_NE(r.out.find("result: engineType = 5"), std::string::npos) << r.out;
    // A modifier that was not loaded from an old block reports v = 2, as the first test shows;
    // here the version of the loaded block comes through.
    EXPECT_NE(r.out.find("ref: v = 0"), std::string::npos) << r.out;
}

TEST_F(HostScript, OnlyAChangeThatReachesTheNodeReevaluatesIt)
{
    // Six evaluations but only four ModifyObject runs: the first, the one after outputMode, the
    // one after undo and the one after redo. Setting scale alone and evaluating twice in a row
    // both reuse the earlier result.
    HostRun r = Run(Plugin() + "node a " + Mesh("fandisk") + "\nmodifier a TestModifier\neval a\n" +
                    "param a/0 scale 2\neval a\n"        // answered stop: no ModifyObject
                    "param a/0 outputMode 1\neval a\n"   // succeed: ModifyObject runs
                    "eval a\n"                            // nothing changed
                    "undo\neval a\nredo\neval a\n"
                    "param a/0 outputMode\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.Lines("debug: ModifyObject"),
              (std::vector<std::string>{"debug: ModifyObject a evaluation 1", "debug: ModifyObject a evaluation 2",
                                        "debug: ModifyObject a evaluation 3", "debug: ModifyObject a evaluation 4"}));
    std::vector<std::string> evals = r.Lines("eval: ");
    ASSERT_EQ(evals.size(), 6u);
    EXPECT_EQ(evals[0], evals[1]);
    // The undo takes back only the last change, outputMode. The scale stays 2, but it does not
    // show in the output while that mode is off.
    EXPECT_EQ(evals[4], evals[0]) << "undo restores the unscaled output";
    EXPECT_EQ(evals[5], evals[2]) << "redo scales again";
    // Without this difference the undo and redo checks above would pass even if neither command
    // did anything.
    EXPECT_NE(evals[2], evals[0]);
    EXPECT_NE(r.out.find("result: outputMode = 1"), std::string::npos);
}

// While a plug-in's long computation runs, the host keeps no evaluated copy of any node: the nodes are
// evaluated again afterwards (also one the computation did not change) and give what they gave before.
TEST_F(HostScript, ARunFreesTheEvaluatedCopiesAndTheNextEvaluationMakesThemAgain)
{
    // The third evaluation, of a, comes from the kept copy and runs no ModifyObject. After LongRun
    // both nodes must be computed anew, and the last "eval b" is again served from a copy, which
    // makes two runs per node for six evaluations.
    HostRun r = Run(Plugin() + "node a " + Mesh("fandisk") + "\nnode b " + Mesh("tetrahedron") +
                    "\nmodifier a TestModifier\nmodifier b TestModifier\neval a\neval b\neval a\n"
                    "call a/0 testInterface.LongRun\neval a\neval b\neval b\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.Lines("result: true").size(), 1u) << r.out;
    EXPECT_EQ(r.Lines("debug: ModifyObject"),
              (std::vector<std::string>{"debug: ModifyObject a evaluation 1", "debug: ModifyObject b evaluation 1",
                                        "debug: ModifyObject a evaluation 2", "debug: ModifyObject b evaluation 2"}))
        << r.out;
    // Places the second evaluation of a after the start of the computation; the list above gives
    // only the order of the ModifyObject lines among themselves.
    EXPECT_LT(r.out.find("debug: LongRun working"), r.out.find("debug: ModifyObject a evaluation 2"));
    std::vector<std::string> evals = r.Lines("eval: ");
    ASSERT_EQ(evals.size(), 6u);
    // The records in script order are a, b, a, then after the run a, b, b, so index 3 is compared
    // with 0, and indexes 4 and 5 with 1.
    EXPECT_EQ(evals[3], evals[0]);
    EXPECT_EQ(evals[4], evals[1]);
    EXPECT_EQ(evals[5], evals[1]);
}

TEST_F(HostScript, CloneSendsBothNotificationsWithTheNodeTables)
{
    // The source is evaluated before it is cloned so that its local data holds a count of 1 for
    // the clone to take over.
    HostRun r = Run(Plugin() + "node a " + Mesh("fandisk") + "\nmodifier a TestModifier\neval a\nclone a copy\n" +
                    "eval copy\ncall copy/0 testInterface.Counters &n &m &v\n");
    ASSERT_EQ(r.code, 0) << r.err;
    auto pre = r.out.find("debug: notify 134"), post = r.out.find("debug: notify 135 a->copy");
    // Both positions must be real before they are compared, because a missing second notification
    // would be npos and count as later.
    ASSERT_NE(pre, std::string::npos) << r.out;
    ASSERT_NE(post, std::string::npos) << r.out;
    EXPECT_LT(pre, post);
    // The clone's local data is a copy: its count goes on from the source's.
    EXPECT_NE(r.out.find("debug: ModifyObject copy evaluation 2"), std::string::npos) << r.out;
    // m reads 1 although the evaluation number above is 2, so m does not travel with the copied
    // local data.
    EXPECT_NE(r.out.find("ref: m = 1"), std::string::npos);
}

TEST_F(HostScript, BailOutAndInstancedModifiers)
{
    // The instance command puts the modifier of a on b as well, without making a second one.
    // Counters is then called through b/0 and must report what happened on both nodes.
    HostRun r = Run(Plugin() + "node a " + Mesh("fandisk") + "\nnode b " + Mesh("fandisk") +
                    "\nmodifier a TestModifier\ninstance b a/0\neval a\neval b\n" +
                    "bail-after 3\ncall a/0 testInterface.BailCount\n"
                    "call b/0 testInterface.Counters &n &m &v\n");
    ASSERT_EQ(r.code, 0) << r.err;
    // With bail-after 3 three queries are told to go on and the fourth to stop, hence 4. The
    // newline in the searched text keeps a number such as 40 from matching.
    EXPECT_NE(r.out.find("result: 4\n"), std::string::npos) << "the fourth query answers stop\n" << r.out;
    // One evaluation of each node adds up to 2, since the shared modifier counts them together;
    // two separate modifiers would report 1 each.
    EXPECT_NE(r.out.find("ref: m = 2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ref: n = 2"), std::string::npos) << r.out;
}

TEST_F(HostScript, ServicesPrintTheirRecords)
{
    // The order of the commands carries the test: pick, redraw and time 12 reach the utility while
    // it is on, and the same kinds of command after "utility off" must not. The two Report calls
    // stand on either side of "analytics on".
    HostRun r = Run(Plugin() + "node a " + Mesh("fandisk") + "\nnode b " + Mesh("fandisk") +
                    " --tm 1 0 0 0 1 0 0 0 1 5 6 7\nutility TestUtility\npick b\nredraw\ntime 12\nutility off\n"
                    "pick a\ntime 13\nmodifier a TestModifier\ncall a/0 testInterface.Report\nanalytics on\n"
                    "package TestPackage 1.2.3\nparam a/0 engineType 2\ncall a/0 testInterface.Report\n");
    ASSERT_EQ(r.code, 0) << r.err;
    // Only time 12 is listed; time 13 was sent after the utility was switched off.
    EXPECT_EQ(r.Lines("debug: TestUtility"), (std::vector<std::string>{"debug: TestUtility time 12"}));
    EXPECT_EQ(r.Lines("payload: "), (std::vector<std::string>{"payload: KTEST VERSION=1.2.3 SCALE=2"}));
    EXPECT_EQ(r.Lines("prompt: "), (std::vector<std::string>{"prompt: Pick a node to mark"}));
    EXPECT_EQ(r.Lines("log: "), (std::vector<std::string>{"log: picked b"}));
    // The marker stands at 5 6 7, the last three of the twelve --tm numbers given for the picked
    // node b.
    EXPECT_EQ(r.Lines("draw: "), (std::vector<std::string>{"draw: color 1 0 0", "draw: marker 1 (5 6 7)"}));
    std::vector<std::string> results = r.Lines("result: ");
    // The analytics and package commands and a param that sets a value print no "result: " line,
    // so the last two results are those of the two Report calls.
    EXPECT_EQ(results[results.size() - 2], "result: false") << "no payload while collection is off";
    EXPECT_EQ(results.back(), "result: true");
    EXPECT_NE(r.out.find("result: no pick mode"), std::string::npos);
}

TEST_F(HostScript, NodeOptionsSetValidityTriangleMeshesAndSeams)
{
    std::string curves = Path("seams.txt");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the host opens it.
    std::ofstream(curves) << "0 0 0 1 0 0 1 1 0\n";
    HostRun r = Run(Plugin() + "node a " + Mesh("fandisk") + " --tri --valid 0 10\neval a\n" +
                    "node s " + Mesh("fandisk") + " --seams " + curves + "\nmodifier s TestModifier\neval s\n"
                    "save " + Path("s.scn") + "\nload " + Path("s.scn") + "\neval s\n");
    ASSERT_EQ(r.code, 0) << r.err;
    // Index 0 is node a, index 1 node s before the save and index 2 node s after the load.
    std::vector<std::string> evals = r.Lines("eval: ");
    ASSERT_EQ(evals.size(), 3u);
    EXPECT_NE(evals[0].find("\"object\":\"tri\""), std::string::npos) << evals[0];
    EXPECT_NE(evals[0].find("\"valid\":[0,10]"), std::string::npos) << evals[0];
    EXPECT_NE(evals[1].find("\"object\":\"poly\""), std::string::npos) << evals[1];
    EXPECT_EQ(evals[1], evals[2]);
}

// Bad plug-ins, commands and files: exit 2 with one line on standard error, no crash.
TEST_F(HostScript, BadInputEndsTheRunWithExitTwoAndOneLine)
{
    std::string goodScene = Path("good.scn");
    // Several cases below build on this scene, so the test ends here if it cannot be written.
    ASSERT_EQ(Run(Plugin() + "node a " + Mesh("fandisk") + "\nmodifier a TestModifier\neval a\nsave " + goodScene + "\n").code, 0);
    std::string truncated = Path("truncated.scn");
    {
        auto size = fs::file_size(goodScene);
        fs::copy_file(goodScene, truncated);
        // Cutting the file in half leaves a valid beginning, so the load starts on real data and
        // runs out of it midway.
        fs::resize_file(truncated, size / 2);
    }
    // The permissions are changed on a copy, because the other cases and tests go on loading the
    // original plug-in.
    std::string writable = Path("writable.so");
    fs::copy_file(TEST_PLUGIN, writable);
    ::chmod(writable.c_str(), 0666);
    // The path leads to the real plug-in from the current directory, which the host inherits, so
    // it can only be refused for being relative and not for a missing file.
    std::string relative = fs::relative(TEST_PLUGIN, fs::current_path()).string();

    struct Case {
        // expect is a part of the error line, not the whole of it, so the cases do not depend on
        // the full wording.
        std::string script, expect;
    };
    // Each script has one bad line, after whatever that line needs to be reached. The good scene
    // is loaded without a plug-in, so the class of its modifier is unknown.
    std::vector<Case> cases = {
        {std::string("plugin ") + TEST_PLUGIN_BADVERSION + "\n", "LibVersion 0x69784100 is not 0x69784200"},
        {std::string("plugin ") + TEST_PLUGIN_NOSHUTDOWN + "\n", "missing export LibShutdown"},
        {"plugin " + writable + "\n", "writable by others"},
        {"plugin " + relative + "\n", "must be absolute"},
        {Plugin() + "load " + truncated + "\n", "load " + truncated + ": "},
        {"load " + goodScene + "\n", "unknown modifier class"},
        {Plugin() + "frobnicate\n", "unknown command frobnicate"},
        {Plugin() + "node a /no/such/file.off\n", "/no/such/file.off"},
        {Plugin() + "eval nobody\n", "no node named nobody"},
    };
    for (const Case& c : cases) {
        // The added line would fail too if it were reached. A host that carried on after the bad
        // line would print a second error, and the count of line ends below would be 2.
        HostRun r = Run(c.script + "eval never\n");
        EXPECT_EQ(r.code, 2) << c.script;
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << c.script << " gave: " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(HostScript, OffscreenPanelControlsWriteTheBlockAndFollowIt)
{
    // The first half writes through a control and reads the block with param; then param writes
    // and the control is read back. Last come a button and an undo, both of which must show in the
    // open panel.
    HostRun r = Run(Plugin() + "node a " + Mesh("fandisk") + "\nmodifier a TestModifier\npanel a/0\n" +
                    "widget enabled false\nparam a/0 enabled\n"
                    "widget engineType 5\nparam a/0 engineType\n"
                    "widget scale 2.5\nparam a/0 scale\n"
                    "widget outputMode 1\nparam a/0 outputMode\n"
                    "widget migrated true\nparam a/0 migrated\n"
                    "param a/0 engineType 4\nwidget engineType\n"
                    "param a/0 outputMode 0\nwidget outputMode\n"
                    "widget resetScale click\nwidget scale\n"
                    "widget scale 3\nundo\nwidget scale\n"
                    "panel off\n");
    ASSERT_EQ(r.code, 0) << r.err;
    // A combo control prints its item text with the value, "Scaled (1)", where param prints the
    // bare 1. Setting with param prints nothing, so "engineType = 4" appears once, from the
    // control. The final undo goes from 3 back to the 1 that resetScale had set.
    EXPECT_EQ(r.Lines("result: "),
              (std::vector<std::string>{
                  "result: plugin Host test plug-in (2 classes)", "result: a/0", "result: panel Test Parameters",
                  "result: enabled = false", "result: enabled = false", "result: engineType = 5",
                  "result: engineType = 5", "result: scale = 2.5", "result: scale = 2.5",
                  "result: outputMode = Scaled (1)", "result: outputMode = 1", "result: migrated = true",
                  "result: migrated = true", "result: engineType = 4", "result: outputMode = Input (0)",
                  "result: resetScale = button", "result: scale = 1", "result: scale = 3", "result: undone",
                  "result: scale = 1"}));
}

TEST_F(HostScript, PanelComboItemsAndAnImageOfThePanel)
{
    const std::string image = (dir / "panel.png").string();
    // Ends on purpose at "widget scale items", so the panel-image line behind it is not reached;
    // the next run repeats the script without the widget lines to get the image.
    HostRun r = Run(Plugin() + "node a " + Mesh("fandisk") + "\nmodifier a TestModifier\npanel a/0\n" +
                    "widget outputMode items\nwidget scale items\npanel-image " + image + "\n");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.Lines("result: outputMode"),
              (std::vector<std::string>{"result: outputMode items = Input (0), Scaled (1)"}));
    EXPECT_NE(r.err.find("widget: control scale has no items\n"), std::string::npos) << r.err;
    r = Run(Plugin() + "node a " + Mesh("fandisk") + "\nmodifier a TestModifier\npanel a/0\npanel-image " + image + "\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.Lines("result: panel image").size(), 1u);
    std::ifstream png(image, std::ios::binary);
    // Filled with zeros, so a missing or empty image gives a failed comparison below and not
    // leftover memory.
    char magic[4] = {};
    png.read(magic, 4);
    // A PNG file starts with one byte that is not text, followed by the letters PNG, hence the
    // offset of 1.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
    r = Run(Plugin() + "panel-image " + image + "\n");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("panel-image: no panel is open\n"), std::string::npos) << r.err;
}

TEST_F(HostScript, ANewInputAndNotificationsReachTheModifierAndDeleteRemovesTheNode)
{
    // The second "node a" gives the existing node a new input and leaves its modifier in place.
    // The last eval is meant to fail: it shows that the delete took effect.
    HostRun r = Run(Plugin() + "node a " + Mesh("fandisk") + "\nmodifier a TestModifier\neval a\n" +
                    "node a " + Mesh("bunny00") + "\neval a\n"
                    "notify 113 a/0\n"
                    "delete a\neval a\n");
    EXPECT_EQ(r.code, 2);
    // The exact text also rules out any earlier complaint, for example about using the name a
    // twice.
    EXPECT_EQ(r.err, "no node named a\n");
    std::vector<std::string> evals = r.Lines("eval: ");
    ASSERT_EQ(evals.size(), 2u) << r.out;
    EXPECT_NE(evals[0], evals[1]) << "the new input is evaluated";
    EXPECT_EQ(r.Lines("debug: TestModifier input changed").size(), 2u) << r.out;
    // One run per input: the modifier is still on the node after the input was replaced.
    EXPECT_EQ(r.Lines("debug: ModifyObject").size(), 2u);
}

} // namespace

namespace {

// zenda-host with the arguments, its standard streams on a terminal that nobody types into; a host that
// waits for input is ended after a few seconds (exit code -1).
HostRun RunOnATerminal(const std::vector<std::string>& args)
{
    const testdata::TerminalRun run = testdata::run_on_terminal(ZENDA_HOST_EXE, args, "", 10);
    HostRun r;
    r.code = run.exit_code;
    // A terminal carries standard output and standard error together, so err stays empty and the
    // callers look for error text in out.
    r.out = run.terminal;
    return r;
}

} // namespace

TEST_F(HostScript, CommandLineFollowsTheConventions)
{
    // --help: the usage and every command of the language on standard output.
    const HostRun help = RunOnATerminal({"--help"});
    EXPECT_EQ(help.code, 0) << help.out;
    // Each form is looked up by itself, so the order and the descriptions of the help text may
    // change freely.
    for (const char* form : {"usage: zenda-host", "plugin PATH", "node NAME FILE", "modifier NODE CLASS", "param NODE/INDEX NAME",
                             "eval NODE", "call core|NODE/INDEX|$last", "save PATH", "load PATH", "panel NODE/INDEX|off",
                             "widget OBJECTNAME", "bail-after N", "redraw"})
        EXPECT_NE(help.out.find(form), std::string::npos) << form;
    // No script and a terminal on standard input: the usage, not a silent wait.
    const HostRun bare = RunOnATerminal({});
    // Exit code 2 tells a refusal apart from a host that waited for input and had to be ended,
    // which would give -1.
    EXPECT_EQ(bare.code, 2) << bare.out;
    EXPECT_NE(bare.out.find("usage: zenda-host"), std::string::npos) << bare.out;
    const HostRun unknown = RunOnATerminal({"--frobnicate"});
    EXPECT_EQ(unknown.code, 2) << unknown.out;
    // "-", or no argument with standard input not a terminal: the commands of standard input.
    std::ofstream(Path("stdin.txt")) << Plugin() << "node a " << Mesh("fandisk") << "\nmodifier a TestModifier\n";
    // The text is appended straight to the program name, so " -" brings its own space and ""
    // leaves the command without any argument.
    for (const char* dash : {" -", ""}) {
        // RunHostScript always passes a script file, so the command is built here. The redirection
        // makes standard input a file, which is what lets the run without arguments read commands
        // instead of printing the usage.
        const std::string cmd = "QT_QPA_PLATFORM=offscreen " + std::string(ZENDA_HOST_EXE) + dash + " < " + Path("stdin.txt") +
                                " > " + Path("stdin.out") + " 2>&1";
        const int status = std::system(cmd.c_str());
        // WEXITSTATUS has a meaning only when the process ended by itself, so WIFEXITED is asked
        // first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << dash;
        std::stringstream o;
        o << std::ifstream(Path("stdin.out")).rdbuf();
        // This record comes from the last command of the input, so finding it shows that the
        // commands were read to the end.
        EXPECT_NE(o.str().find("result: a/0"), std::string::npos) << dash << ": " << o.str();
    }
    // A command with too few words prints its form from the same table.
    const HostRun few = Run("modifier a\n");
    EXPECT_EQ(few.code, 2);
    EXPECT_NE(few.err.find("usage: modifier NODE CLASS"), std::string::npos) << few.err;
}
