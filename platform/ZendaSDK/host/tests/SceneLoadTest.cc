// Scene files are untrusted: a refused load names where it failed and leaves the open scene as it was.
#include "PluginLoader.h"
#include "Scene.h"

#include "ZendaSDK/MeshFiles.h"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

TEST(SceneLoad, ARefusedLoadNamesNodeAndChunkAndKeepsTheOpenScene)
{
    std::string error;
    std::unique_ptr<ZendaHost::Plugin> plugin = ZendaHost::LoadPlugin(TEST_PLUGIN, error);
    ASSERT_TRUE(plugin) << error;
    fs::path dir = fs::temp_directory_path() / ("zenda_scene_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string good = (dir / "good.scn").string();
    {
        ZendaHost::Scene scene;
        scene.AddClasses(plugin->Classes());
        auto* obj = new PolyObject;
        ASSERT_TRUE(ZendaSDK::ReadMeshFile(testdata::mesh_path("fandisk").string(), obj->mm));
        INode* node = scene.AddNode("a", obj);
        auto* mod = static_cast<Modifier*>(scene.FindClass("TestModifier")->Create(false));
        node->GetOrMakeDerivedObject()->AddModifier(mod);
        node->EvalWorldState(0);
        ASSERT_TRUE(scene.Save(good, error)) << error;
    }
    std::ifstream in(good, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 200u);

    ZendaHost::Scene open;
    open.AddClasses(plugin->Classes());
    open.AddNode("kept", new PolyObject);
    // Cut inside the node's mesh, inside the modifier table, and just after the header.
    for (std::size_t cut : {bytes.size() - 40, bytes.size() / 2, std::size_t(40)}) {
        std::string bad = (dir / "bad.scn").string();
        std::ofstream(bad, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(cut));
        error.clear();
        EXPECT_FALSE(open.Load(bad, error)) << cut;
        EXPECT_NE(error.find("chunk"), std::string::npos) << error;
        ASSERT_EQ(open.Nodes().size(), 1u);
        EXPECT_EQ(std::wstring(open.Nodes()[0]->GetName()), L"kept");
    }
    // A stack entry naming modifier 7 of a table of one: a reference out of range, refused naming the node.
    {
        const unsigned char entry[] = {0x27, 0x53, 4, 0, 0, 0, 0, 0, 0, 0};
        auto at = std::search(bytes.begin(), bytes.end(), std::begin(entry), std::end(entry));
        ASSERT_NE(at, bytes.end());
        std::vector<char> bad = bytes;
        bad[static_cast<std::size_t>(at - bytes.begin()) + sizeof entry] = 7;
        std::string file = (dir / "bad.scn").string();
        std::ofstream(file, std::ios::binary).write(bad.data(), static_cast<std::streamsize>(bad.size()));
        EXPECT_FALSE(open.Load(file, error));
        EXPECT_NE(error.find("node a, chunk 0x5327: modifier reference 7 out of range"), std::string::npos) << error;
        EXPECT_EQ(std::wstring(open.Nodes()[0]->GetName()), L"kept");
    }
    // Without the plug-in's classes the modifier is an unknown class.
    ZendaHost::Scene bare;
    EXPECT_FALSE(bare.Load(good, error));
    EXPECT_NE(error.find("unknown modifier class"), std::string::npos) << error;
    // The good file loads.
    EXPECT_TRUE(open.Load(good, error)) << error;
    ASSERT_EQ(open.Nodes().size(), 1u);
    EXPECT_EQ(std::wstring(open.Nodes()[0]->GetName()), L"a");
    fs::remove_all(dir);
}

} // namespace
