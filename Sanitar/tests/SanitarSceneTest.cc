// Scenes holding a Mesh Cleaner, loaded back whole, cut at every byte and with every byte changed: loaded or
// refused with one message, never a crash.
#include "PluginLoader.h"
#include "Scene.h"

#include "MeshFixtures.h"

#include <ZendaSDK/FunctionPublishing.h>
#include <ZendaSDK/Util.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Saves one scene with a two-triangle mesh under a Mesh Cleaner, then writes altered copies of the
// file's bytes and loads each into a new scene. The changes are aimed at the cleaner's chunk
// first, then come cuts at each length and a flip of each byte. The plugin has to stay loaded
// throughout, because each scene takes its classes from it.
std::vector<char> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Writes only the first n bytes, which is how the cuts are made. Opening truncates the file, so no
// tail of a longer earlier copy survives, and the temporary stream closes before the caller loads
// the file.
void WriteAll(const std::string& path, const std::vector<char>& bytes, std::size_t n)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(n));
}

} // namespace

TEST(SanitarScene, DamagedCleanerChunksAreRefusedWithOneMessage)
{
    SetDebugSink([](const std::wstring&) {});
    std::string error;
    std::unique_ptr<ZendaHost::Plugin> plugin = ZendaHost::LoadPlugin(SANITAR_PLUGIN, error);
    ASSERT_TRUE(plugin) << error;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("sanitar_scene_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string saved = (dir / "saved.zscene").string(), damaged = (dir / "damaged.zscene").string();
    {
        ZendaHost::Scene scene;
        scene.AddClasses(plugin->Classes());
        auto* obj = new PolyObject;
        // The triangles share only vertex 0, which makes it non-manifold, and each has an open
        // border: the three records expected in the saved chunk.
        obj->mm = fixtures::makeF({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, {{0, 1, 2}, {0, 3, 4}});
        INode* node = scene.AddNode("a", obj);
        auto* mod = static_cast<Modifier*>(scene.FindClass("MeshCleaner")->Create(false));
        node->GetOrMakeDerivedObject()->AddModifier(mod);
        node->EvalWorldState(0);
        auto* fp = dynamic_cast<FPMixinInterface*>(mod->GetInterface(Interface_ID(0x74657dd2, 0x48724e8c)));
        ASSERT_NE(fp, nullptr);
        FPValue result;
        FPParams none;
        ASSERT_EQ(fp->Invoke(0, 0, result, &none), FPS_OK);
        ASSERT_NE(result.obj, nullptr);
        result.obj->AcquireIObject();
        result.obj->ReleaseIObject();
        ASSERT_TRUE(scene.Save(saved, error)) << error;
    }
    const std::vector<char> bytes = ReadAll(saved);
    auto load = [&](const std::string& path, std::string& why) {
        // A new scene for each load, so nothing left by a refused one reaches the next.
        ZendaHost::Scene scene;
        scene.AddClasses(plugin->Classes());
        return scene.Load(path, why);
    };
    ASSERT_TRUE(load(saved, error)) << error;

    // Chunk 1 with three records (the non-manifold vertex and the two triangles' holes): id 1, length
    // 5 + 3 x 28, the repaired mark, N = 3.
    const char head[] = {1, 0, 89, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(head), std::end(head));
    ASSERT_NE(at, bytes.end());
    const std::size_t chunk = static_cast<std::size_t>(at - bytes.begin());
    struct Change {
        std::size_t offset;
        std::vector<char> value;
    };
    // Offset 10 is the mark, saved as 0, and offset 11 the count. A count of 4 would need 5 + 4 x
    // 28 = 117 bytes where the chunk holds 89.
    for (const Change& c : {Change{chunk + 10, {2}}, Change{chunk + 11, {'\xff', '\xff', '\xff', '\xff'}},
                            Change{chunk + 11, {4, 0, 0, 0}}}) {
        std::vector<char> changed = bytes;
        std::copy(c.value.begin(), c.value.end(), changed.begin() + static_cast<long>(c.offset));
        WriteAll(damaged, changed, changed.size());
        std::string why;
        EXPECT_FALSE(load(damaged, why));
        EXPECT_NE(why.find("Mesh Cleaner results"), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << "one message";
    }
    // A cut at a top-level chunk's end is a shorter valid scene; a cut inside the cleaner's chunk is refused.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        WriteAll(damaged, bytes, n);
        std::string why;
        const bool loaded = load(damaged, why);
        // Exactly one of the two must hold: loaded with no message, or refused with one.
        EXPECT_NE(loaded, !why.empty()) << n;
        // 33 is the mark, the count and the first record (1 + 4 + 28), so these cuts reach from
        // the chunk's second byte to the end of record one.
        if (n > chunk && n <= chunk + 10 + 33) {
            EXPECT_FALSE(loaded) << n;
        }
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::vector<char> changed = bytes;
        // The XOR flips two bits, so the byte always differs from the saved one. Some changes
        // still leave a loadable scene, hence only the agreement of result and message is checked.
        changed[i] = static_cast<char>(changed[i] ^ 0x41);
        WriteAll(damaged, changed, changed.size());
        std::string why;
        const bool loaded = load(damaged, why);
        EXPECT_NE(loaded, !why.empty()) << i;
    }
    std::filesystem::remove_all(dir);
}
