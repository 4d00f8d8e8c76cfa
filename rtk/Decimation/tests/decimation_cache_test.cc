#include "Decimation/decimate_mesh.hh"

#include "foundation_test_helpers.hh"
#include "test_data.hh"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

using RTK::MeshDecimationMapping;
using RTK::MeshTopology;
using RTK::TriangleInterpolant;
namespace fs = std::filesystem;

std::string read_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

class DecimationCache : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("rtk_decimation_cache_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        input = rtk_test::load_off(testdata::mesh_path("fandisk").string());
        base = RTK::decimation_cache_base_name(input, 1500);
        cache = (dir / (base + ".cache")).string();
        obj = (dir / (base + ".obj")).string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // One call; returns whether it was served from the cache and the Error messages it printed.
    bool run(MeshDecimationMapping& mapping, MeshTopology& output, std::string& errors, double angle = 2.0,
             const MeshTopology* mesh = nullptr, RTK::Interrupter* interrupter = nullptr, bool* result = nullptr)
    {
        rtk_test::MessageRecorder recorder(true);
        bool from_cache = false;
        const bool ok = RTK::decimate_mesh(mapping, mesh ? *mesh : input, 1500, 0, angle, cache, obj, true,
                                           interrupter, output, &from_cache);
        if (result)
            *result = ok;
        errors = recorder.text(RTK::Message::Error);
        return from_cache;
    }

    fs::path dir;
    MeshTopology input;
    std::string base, cache, obj;
};

TEST_F(DecimationCache, SecondCallReadsTheCacheAndAnsweresTheSame)
{
    EXPECT_EQ(base.rfind("decimation_", 0), 0u);
    MeshDecimationMapping first, second;
    MeshTopology out1, out2;
    std::string errors;
    bool ok = false;
    EXPECT_FALSE(run(first, out1, errors, 2.0, nullptr, nullptr, &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(errors, ""); // a missing file is no error
    const std::string obj_bytes = read_bytes(obj), cache_bytes = read_bytes(cache);
    EXPECT_TRUE(run(second, out2, errors));
    EXPECT_EQ(errors, "");
    EXPECT_EQ(read_bytes(obj), obj_bytes);
    EXPECT_EQ(read_bytes(cache), cache_bytes);
    ASSERT_EQ(out1.num_faces(), out2.num_faces());
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> face(0, input.num_faces() - 1);
    for (int i = 0; i < 200; ++i) {
        const TriangleInterpolant p = TriangleInterpolant::make_triangle(face(rng), 0.2, 0.3);
        const TriangleInterpolant a = first.map_position_forward(out1, p), b = second.map_position_forward(out2, p);
        EXPECT_EQ(a, b);
        EXPECT_EQ(first.map_point(out1, out1.vertex(i % out1.num_vertices())),
                  second.map_point(out2, out2.vertex(i % out2.num_vertices())));
    }
}

TEST_F(DecimationCache, ChangedSettingsOrInputRecompute)
{
    MeshDecimationMapping mapping;
    MeshTopology out;
    std::string errors;
    run(mapping, out, errors);
    EXPECT_FALSE(run(mapping, out, errors, 2.5)); // another angle
    EXPECT_NE(errors.find("Decimation cache " + cache + " rejected: angle"), std::string::npos);
    EXPECT_TRUE(run(mapping, out, errors, 2.5));

    MeshTopology moved = input;
    moved.vertex(7).x += 1e-3f;
    EXPECT_FALSE(run(mapping, out, errors, 2.5, &moved));
    EXPECT_NE(errors.find("rejected: input vertex hash"), std::string::npos);

    MeshDecimationMapping hard;
    hard.set_preserve_hard_edges(true);
    EXPECT_FALSE(run(hard, out, errors, 2.5, &moved));
    EXPECT_NE(errors.find("rejected: options"), std::string::npos);
}

TEST_F(DecimationCache, DamagedFilesAreRefusedWithAMessageAndRewritten)
{
    MeshDecimationMapping mapping;
    MeshTopology out;
    std::string errors;
    run(mapping, out, errors);
    const std::string good = read_bytes(cache), good_obj = read_bytes(obj);
    ASSERT_GT(good.size(), 63u);

    // Every cut inside the header and 1000 cuts inside the mapping block.
    std::vector<size_t> cuts;
    for (size_t c = 0; c < 63; ++c)
        cuts.push_back(c);
    std::mt19937 rng(9);
    std::uniform_int_distribution<size_t> inside(63, good.size() - 1);
    for (int i = 0; i < 1000; ++i)
        cuts.push_back(inside(rng));
    for (size_t c : cuts) {
        write_bytes(cache, good.substr(0, c));
        MeshDecimationMapping m;
        MeshTopology o;
        EXPECT_NE(RTK::read_decimation_cache(m, input, 1500, 0, 2.0, cache, obj, o), "") << c;
    }
    // Random single-byte changes are all refused (the hashes guard the block and the mesh file).
    for (int i = 0; i < 10000; ++i) {
        std::string damaged = good;
        const size_t at = std::uniform_int_distribution<size_t>(0, good.size() - 1)(rng);
        damaged[at] = char(damaged[at] ^ (1 + std::uniform_int_distribution<int>(0, 254)(rng)));
        write_bytes(cache, damaged);
        MeshDecimationMapping m;
        MeshTopology o;
        ASSERT_NE(RTK::read_decimation_cache(m, input, 1500, 0, 2.0, cache, obj, o), "") << at;
    }
    // An interrupted run writes nothing.
    fs::remove(cache);
    fs::remove(obj);
    {
        RTK::Interrupter stop;
        stop.interrupt();
        bool result = true;
        run(mapping, out, errors, 2.0, nullptr, &stop, &result);
        EXPECT_FALSE(result);
        EXPECT_FALSE(fs::exists(cache));
        EXPECT_FALSE(fs::exists(obj));
    }
    // A refused file is recomputed and both files rewritten.
    write_bytes(cache, good.substr(0, 100));
    EXPECT_FALSE(run(mapping, out, errors));
    EXPECT_NE(errors.find("rejected"), std::string::npos);
    EXPECT_EQ(read_bytes(cache), good);
    EXPECT_EQ(read_bytes(obj), good_obj);
    // A changed mesh file is refused too.
    std::string obj_damaged = good_obj;
    obj_damaged[obj_damaged.size() / 2] ^= 1;
    write_bytes(obj, obj_damaged);
    EXPECT_FALSE(run(mapping, out, errors));
    EXPECT_NE(errors.find("rejected: decimated mesh file hash"), std::string::npos);
}

TEST_F(DecimationCache, MappingBlockWithMatchingHashesNeverCrashes)
{
    // Byte changes inside the mapping block itself, loaded directly (as if the hashes matched): each is
    // refused or loads a mapping whose queries stay in range.
    MeshDecimationMapping mapping;
    MeshTopology out;
    std::string errors;
    run(mapping, out, errors);
    const std::string block = read_bytes(cache).substr(63);
    std::mt19937 rng(4);
    int loaded = 0;
    rtk_test::MessageRecorder recorder(false);
    for (int i = 0; i < 3000; ++i) {
        std::string damaged = block;
        const size_t at = std::uniform_int_distribution<size_t>(0, block.size() - 1)(rng);
        damaged[at] = char(std::uniform_int_distribution<int>(0, 255)(rng));
        std::istringstream in(damaged, std::ios::binary);
        MeshDecimationMapping m;
        m.attach(&input);
        if (!m.load(in))
            continue;
        ++loaded;
        for (int k = 0; k < 5; ++k) {
            const TriangleInterpolant p = TriangleInterpolant::make_triangle((at + 97 * k) % input.num_faces(), 0.3, 0.3);
            const TriangleInterpolant f = m.map_position_forward(out, p);
            if (f.is_triangle()) {
                EXPECT_LT(f.face(), out.num_faces());
            }
            const TriangleInterpolant b = m.map_position_backward(out, TriangleInterpolant::make_vertex(k));
            if (b.is_triangle()) {
                EXPECT_LT(b.face(), input.num_faces());
            }
        }
    }
    EXPECT_GT(loaded, 0);
    // Version 3 (the old layout) and the mapping block's own magic in the header are refused.
    std::string old = read_bytes(cache);
    old[4] = 3;
    write_bytes(cache, old);
    EXPECT_FALSE(run(mapping, out, errors));
    EXPECT_NE(errors.find("rejected: version"), std::string::npos);
}

} // namespace
